#pragma once
// Answering a modal dialog from a test: the dialog's exec() runs its own
// event loop, so the test acts on it from a timer once it is up.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace fltest {

// Runs `act` on the first modal dialog of type T once it is up (the test
// pumps meanwhile).
template <class T>
void WhenModalOf(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* w = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(w);
    });
    poll->start();
}

// Runs `act` on the modal dialog once it is up.
inline void WhenModal(std::function<void(QWidget*)> act) { WhenModalOf<QWidget>(std::move(act)); }

}  // namespace fltest
