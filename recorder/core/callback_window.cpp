/*
 * Passes messages on to an atomically held owner. Create installs an owner only where none is set,
 * by compare-and-exchange, and Destroy clears it.
 */
#include "recorder/core/callback_window.h"

CCallbackWindow::CCallbackWindow(QObject* parent) : platform::MessageTarget(parent) {
    setObjectName(kClassName);
}

CCallbackWindow::~CCallbackWindow() = default;

bool CCallbackWindow::Create(CCallbackOwner* owner) {
    CCallbackOwner* none = nullptr;
    owner_.compare_exchange_strong(none, owner);
    return true;
}

void CCallbackWindow::Destroy() { owner_.store(nullptr); }

long CCallbackWindow::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Loaded once, so the pointer tested is the pointer called even if Destroy runs in between.
    CCallbackOwner* owner = owner_.load();
    return owner ? static_cast<long>(owner->OnCallbackMessage(this, msg, wParam, lParam)) : 0;
}
