#pragma once
// Answering a modal dialog from a test: the dialog's exec() runs its own
// event loop, so the test acts on it from a timer once it is up.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace fltest {

// Runs `act` on the modal dialog once it is up (the test pumps meanwhile).
inline void WhenModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(w);
    });
    poll->start();
}

}  // namespace fltest
