// Kestra: the recorder program.
#include "recorder/app/main_frame.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/exit_mode.h"

#include "platform/process/terminate_signal.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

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

// Where the network services listen, for a recorder run by tests on one
// host: $KX_NETWORK_ADDRESS (dotted IPv4; discovery then answers on that
// interface) and $KX_DATAGRAM_PORT (the live-video sending port). Unset:
// any address and port 9191.
CRecorderApp::Options OptionsFromEnvironment() {
    CRecorderApp::Options options;
    if (const char* a = std::getenv("KX_NETWORK_ADDRESS"); a && *a) {
        in_addr addr{};
        if (inet_pton(AF_INET, a, &addr) == 1)
            options.networkAddress = ntohl(addr.s_addr);
        else
            std::fprintf(stderr, "KX_NETWORK_ADDRESS is not an IPv4 address: \"%s\"; any address is used.\n", a);
    }
    if (const char* p = std::getenv("KX_DATAGRAM_PORT"); p && *p) {
        char* end = nullptr;
        const long port = std::strtol(p, &end, 10);
        if (*end == '\0' && port > 0 && port < 65536)
            options.datagramPort = uint16_t(port);
        else
            std::fprintf(stderr, "KX_DATAGRAM_PORT is not a port: \"%s\"; 9191 is used.\n", p);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    CKestraApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Kestra");
    CRecorderApp app(OptionsFromEnvironment());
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
