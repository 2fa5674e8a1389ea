// Farlook: the remote client.
#include "client/app/client_app.h"
#include "client/app/main_frame.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[0], &c, 1);
}

// SIGTERM and SIGINT end the message loop; the exit then runs as usual.
void LeaveOnTerminate() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c = 0;
        [[maybe_unused]] ssize_t n = read(g_signalPipe[1], &c, 1);
        QCoreApplication::exit(0);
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
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp app;
    if (!app.InitInstance()) {
        // Refusals have said why in a message box; a second start raised the first.
        app.ExitInstance();
        return 0;
    }
    LeaveOnTerminate();
    const int rc = QCoreApplication::exec();
    app.ExitInstance();
    return rc;
}
