// Kestra: the recorder program.
#include "recorder/app/main_frame.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/exit_mode.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[0], &c, 1);
}

// SIGTERM and SIGINT leave the program as the watchdog's plain exit does:
// monitoring stops and the recording files are closed properly.
void LeaveOnTerminate(CRecorderApp& app) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&app] {
        char c = 0;
        [[maybe_unused]] ssize_t n = read(g_signalPipe[1], &c, 1);
        if (CMainFrame* frame = app.MainFrame())
            frame->RequestExit(ExitRequestCode(ExitMode::Plain));
        else
            app.PostQuit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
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
