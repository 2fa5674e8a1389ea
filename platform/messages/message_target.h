#pragma once
// In-process window messages and timers: an object that receives numbered
// messages on the thread it lives on, and a table of repeating timers keyed
// by ids the caller chooses.
//
// post() may be called from any thread; the message is queued and
// onMessage() runs later on the target's thread. send() calls onMessage()
// at once on the target's own thread, and from any other thread waits (at
// most the time-out) until the target's thread has run it.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

enum class SendStatus {
    Done,      // onMessage ran; the result is its return value
    TimedOut,  // the target's thread did not get to it in time
    Gone,      // the target was destroyed before it ran
};

class MessageTarget : public QObject {
    Q_OBJECT
public:
    explicit MessageTarget(QObject* parent = nullptr);
    ~MessageTarget() override;

    static constexpr std::chrono::milliseconds kDefaultSendTimeout{5000};
    // The shortest timer period; shorter requests are raised to it.
    static constexpr uint32_t kMinTimerMs = 10;

    void post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // The result of onMessage, or 0 when it did not run (see status).
    long send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
              std::chrono::milliseconds timeout = kDefaultSendTimeout, SendStatus* status = nullptr);

    // Starts (or restarts) the repeating timer `id` with the period ms;
    // onTimer(id) runs on the target's thread. Callable from any thread.
    void setTimer(uintptr_t id, uint32_t ms);
    // Stops timer `id`; false when there is no such timer. No onTimer(id)
    // starts after this returns, whatever thread calls it.
    bool killTimer(uintptr_t id);
    bool hasTimer(uintptr_t id) const;

    // Messages posted or sent from other threads and not yet handled.
    size_t pending() const;

protected:
    virtual long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    virtual void onTimer(uintptr_t id);

    void timerEvent(QTimerEvent* e) override;

private:
    struct SendState;
    struct Item {
        enum Kind { Post, Send, ApplyTimer } kind;
        uint32_t msg = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        std::shared_ptr<SendState> send;
    };
    struct Wanted {
        uint32_t ms;
        uint64_t generation;
    };
    struct Running {
        int qtId;
        uint64_t generation;
    };

    // Queues an item and wakes the target's thread for it. The data travels
    // in our own queue, not inside a Qt event, so that every hand-over
    // between threads goes through our lock (and is visible to checkers).
    void enqueue(Item item);
    Q_INVOKABLE void handleOne();
    // Brings the running timer of `id` in line with the wanted one; runs on
    // the target's thread (Qt timers belong to their thread).
    void applyTimer(uintptr_t id);
    void scheduleApply(uintptr_t id);

    mutable std::mutex inboxMutex_;
    std::deque<Item> inbox_;

    mutable std::mutex mutex_;
    uint64_t generation_ = 0;
    std::unordered_map<uintptr_t, Wanted> wanted_;    // the table callers see
    std::unordered_map<uintptr_t, Running> running_;  // what Qt runs now
    std::unordered_map<int, uintptr_t> byQtId_;
};

}  // namespace platform
