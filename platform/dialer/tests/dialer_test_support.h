#pragma once
// The event loop the dialers run on, and a wait with a generous bound.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace dialertest {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "platform_dialer_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until f() holds or 30 s have passed; f()'s last value.
template <class F>
bool PumpUntil(F f, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace dialertest
