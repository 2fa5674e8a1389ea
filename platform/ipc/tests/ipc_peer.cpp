// The second program of the window-message tests.
//   client <class>  talks to the test's window and exits 0 when all went well
//   serve <class>   registers the class and answers until told to quit (0x502)
//   stall <class>   registers the class and never runs its event loop
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/message_target.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int runClient(const std::string& cls) {
    auto w = platform::RemoteWindow::find(cls);
    if (!w) return 10;
    if (!w->post(0x500, 7, -3)) return 11;
    platform::IpcStatus st{};
    if (w->send(0x501, 40, 2, 5s, &st) != 42 || st != platform::IpcStatus::Done) return 12;
    const char text[] = "hello";
    if (w->copyData(0x00030002, text, 5, 9, 5s, &st) != 5 || st != platform::IpcStatus::Done) {
        return 13;
    }
    // A status query: the answer is posted back on this connection.
    if (w->send(1039, 100, 0, 5s, &st) != 1) return 14;
    auto back = w->receive(5s);
    if (!back || back->msg != 1039 || back->wParam != 101 || back->lParam != 4242) return 15;
    // The one-shot form opens its own connection.
    if (!platform::IpcPostMessage(cls, 0x503, 1, 2)) return 16;
    return 0;
}

class Answering : public platform::MessageTarget {
protected:
    long onMessage(uint32_t msg, uintptr_t w, intptr_t) override {
        if (msg == 0x502) QCoreApplication::quit();
        return long(w) * 2;
    }
};

int runServer(int argc, char** argv, bool stall) {
    QCoreApplication app(argc, argv);
    Answering target;
    platform::WindowListener listener(&target);
    std::string error;
    if (!listener.listen(argv[2], &error)) {
        std::fprintf(stderr, "listen: %s\n", error.c_str());
        return 20;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (stall) {
        sleep(60);
        return 0;
    }
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "client") == 0) return runClient(argv[2]);
    if (std::strcmp(argv[1], "serve") == 0) return runServer(argc, argv, false);
    if (std::strcmp(argv[1], "stall") == 0) return runServer(argc, argv, true);
    return 2;
}
