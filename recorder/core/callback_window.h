#pragma once
// A hidden receiver that turns messages into calls on its owner object: the
// owner implements OnCallbackMessage and gets every message posted or sent
// to the window, on the thread the window lives in.

#include "platform/messages/message_target.h"

#include <atomic>
#include <cstdint>

class CCallbackWindow;

class CCallbackOwner {
public:
    virtual ~CCallbackOwner() = default;
    virtual intptr_t OnCallbackMessage(CCallbackWindow* window, unsigned message, uintptr_t wParam,
                                       intptr_t lParam) = 0;
};

class CCallbackWindow : public platform::MessageTarget {
public:
    static constexpr const char* kClassName = "InvisibleWindowClass";

    explicit CCallbackWindow(QObject* parent = nullptr);
    ~CCallbackWindow() override;

    // Binds the owner; true (when already created: true, the owner kept).
    bool Create(CCallbackOwner* owner);
    bool IsCreated() const { return owner_.load() != nullptr; }
    // Drops the owner; later messages get the default answer 0.
    void Destroy();

    // Delivery goes through post() and send() of the message target.

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

private:
    std::atomic<CCallbackOwner*> owner_{nullptr};
};
