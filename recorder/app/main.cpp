// Kestra: the recorder program.
#include "recorder/app/main_frame.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/exit_mode.h"

#include "platform/process/terminate_signal.h"

#include <cstdio>

namespace {

// SIGTERM and SIGINT leave the program as the watchdog's plain exit does:
// monitoring stops and the recording files are closed properly.
void LeaveOnTerminate(CRecorderApp& app) {
    platform::OnTerminateSignal([&app] {
        if (CMainFrame* frame = app.MainFrame())
            frame->RequestExit(ExitRequestCode(ExitMode::Plain));
        else
            app.PostQuit(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    CKestraApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Kestra");
    CRecorderApp app;
    if (!app.InitInstance()) {
        // Other refusals have said why in a message box.
        if (app.LastStartResult() == CRecorderApp::StartResult::SecondInstance)
            std::fprintf(stderr, "Kestra is already running for this user; this start ends.\n");
        app.ExitInstance();
        return 0;
    }
    LeaveOnTerminate(app);
    return app.Run();
}
