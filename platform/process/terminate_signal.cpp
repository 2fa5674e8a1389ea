/*
 * Carries SIGTERM and SIGINT out of the signal handler into the Qt event loop. The handler writes
 * one byte into a socket pair; a notifier on the other end reads it and runs the action, which may
 * therefore do things a signal handler must not.
 */
#include "platform/process/terminate_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace platform {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[0], &c, 1);  // async-signal-safe
}

}  // namespace

void OnTerminateSignal(std::function<void()> action) {
    // A second call returns here and leaves the first action in place.
    if (g_signalPipe[0] >= 0 || !QCoreApplication::instance()) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [action = std::move(action)] {
                         char c = 0;
                         // One byte is taken per activation; any left over wakes the notifier
                         // again.
                         [[maybe_unused]] ssize_t n = ::read(g_signalPipe[1], &c, 1);
                         if (action) action();
                     });
    // Installed last, so the handler cannot run before the socket pair and its reader exist.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform
