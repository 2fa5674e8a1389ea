#include "recorder/core/callback_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct MessageEvent : QEvent {
    MessageEvent(unsigned m, uintptr_t w, intptr_t l) : QEvent(kMessageEvent), message(m), wParam(w), lParam(l) {}
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

}  // namespace

CCallbackWindow::CCallbackWindow(QObject* parent) : QObject(parent) {
    setObjectName(kClassName);
}

CCallbackWindow::~CCallbackWindow() = default;

bool CCallbackWindow::Create(CCallbackOwner* owner) {
    if (created_) return true;
    owner_ = owner;
    created_ = true;
    return true;
}

void CCallbackWindow::Destroy() {
    owner_ = nullptr;
    created_ = false;
}

void CCallbackWindow::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    QCoreApplication::postEvent(this, new MessageEvent(message, wParam, lParam));
}

intptr_t CCallbackWindow::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) return dispatch(message, wParam, lParam);
    intptr_t result = 0;
    QMetaObject::invokeMethod(
        this, [&] { result = dispatch(message, wParam, lParam); }, Qt::BlockingQueuedConnection);
    return result;
}

bool CCallbackWindow::event(QEvent* e) {
    if (e->type() == kMessageEvent) {
        auto* m = static_cast<MessageEvent*>(e);
        dispatch(m->message, m->wParam, m->lParam);
        return true;
    }
    return QObject::event(e);
}

intptr_t CCallbackWindow::dispatch(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return owner_ ? owner_->OnCallbackMessage(this, message, wParam, lParam) : 0;
}
