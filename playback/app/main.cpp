// Rewindo: the playback viewer.
#include "playback/app/playback_app.h"
#include "playback/app/playback_main_dlg.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

// The signal handler writes to element 0 and the event loop reads from element 1; both stay -1
// until socketpair succeeds.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt any code, so the handler makes just the async-signal-safe write call and
// leaves the Qt work to the notifier.
void OnTerminate(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[0], &c, 1);
}

// SIGTERM and SIGINT close the playback window as its close box does, so
// the recorder gets its closing notice.
void CloseOnTerminate(QPointer<QWidget>* window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [window] {
        char c = 0;
        [[maybe_unused]] ssize_t n = read(g_signalPipe[1], &c, 1);
        if (*window) (*window)->close();
    });
    // The handlers go in after the socket pair exists, so they have a valid descriptor to write
    // to.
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
    QCoreApplication::setApplicationName("Rewindo");
    QPointer<QWidget> shown;
    CloseOnTerminate(&shown);
    CPlaybackApp::Options options;
    options.runMainDialog = [&shown](CPlaybackApp& app) {
        CPlaybackMainDlg window(&app);
        // The window lives in this stack frame. The QPointer clears itself when the window is
        // destroyed, so the early return below leaves no dangling pointer.
        shown = &window;
        if (!window.OnInitDialog()) return;
        window.OnStartTimer();
        window.RunModal();
        shown = nullptr;
    };
    CPlaybackApp app(std::move(options));
    app.InitInstance();
    app.ExitInstance();
    return 0;
}
