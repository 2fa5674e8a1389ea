#pragma once
// A message target that hands each message and timer to its owner's
// handlers, for windows that keep their message code in their own class.

#include "platform/messages/message_target.h"

#include <functional>
#include <utility>

namespace platform {

class ForwardingTarget final : public MessageTarget {
public:
    using MessageHandler = std::function<long(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;
    using TimerHandler = std::function<void(uintptr_t id)>;

    // An empty handler ignores what it would receive.
    explicit ForwardingTarget(MessageHandler onMessage, TimerHandler onTimer = {})
        : onMessage_(std::move(onMessage)), onTimer_(std::move(onTimer)) {}

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return onMessage_ ? onMessage_(msg, wParam, lParam) : 0;
    }
    void onTimer(uintptr_t id) override {
        if (onTimer_) onTimer_(id);
    }

private:
    MessageHandler onMessage_;
    TimerHandler onTimer_;
};

}  // namespace platform
