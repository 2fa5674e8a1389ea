#include "platform/messages/message_target.h"

#include <QThread>
#include <QTimerEvent>

#include <condition_variable>

namespace platform {

// What a waiting sender and the target's thread share.
struct MessageTarget::SendState {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;  // the target's thread has taken it
    bool finished = false;
    bool cancelled = false;  // the sender stopped waiting
    bool gone = false;       // the target was destroyed first
    long result = 0;
};

MessageTarget::MessageTarget(QObject* parent) : QObject(parent) {}

MessageTarget::~MessageTarget() {
    // Senders still waiting learn at once that nobody will answer.
    std::lock_guard lock(inboxMutex_);
    for (auto& item : inbox_) {
        if (!item.send) continue;
        std::lock_guard sl(item.send->mutex);
        item.send->gone = true;
        item.send->cv.notify_all();
    }
    inbox_.clear();
}

long MessageTarget::onMessage(uint32_t, uintptr_t, intptr_t) { return 0; }

void MessageTarget::onTimer(uintptr_t) {}

void MessageTarget::enqueue(Item item) {
    // The wake-up is queued under the lock: the destructor takes it too, so
    // a sender that is waiting never posts to a target already gone.
    std::lock_guard lock(inboxMutex_);
    inbox_.push_back(std::move(item));
    QMetaObject::invokeMethod(this, "handleOne", Qt::QueuedConnection);
}

size_t MessageTarget::pending() const {
    std::lock_guard lock(inboxMutex_);
    return inbox_.size();
}

void MessageTarget::post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    enqueue({Item::Post, msg, wParam, lParam, nullptr});
}

long MessageTarget::send(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::chrono::milliseconds timeout,
                         SendStatus* status) {
    if (QThread::currentThread() == thread()) {
        if (status) *status = SendStatus::Done;
        return onMessage(msg, wParam, lParam);
    }
    auto state = std::make_shared<SendState>();
    enqueue({Item::Send, msg, wParam, lParam, state});

    std::unique_lock lock(state->mutex);
    const bool settled = state->cv.wait_for(lock, timeout, [&] { return state->finished || state->gone; });
    if (!settled) {
        // If it has not started it never will; if it runs, its result is dropped.
        state->cancelled = true;
        if (status) *status = SendStatus::TimedOut;
        return 0;
    }
    if (status) *status = state->finished ? SendStatus::Done : SendStatus::Gone;
    return state->finished ? state->result : 0;
}

// One wake-up per queued item; the oldest item goes first. A handler
// that runs a nested event loop (a modal dialog) sees the later items
// handled inside it, so a dialog never stalls the messages behind it.
void MessageTarget::handleOne() {
    Item item;
    {
        std::lock_guard lock(inboxMutex_);
        if (inbox_.empty()) return;
        item = std::move(inbox_.front());
        inbox_.pop_front();
    }
    switch (item.kind) {
        case Item::Post: onMessage(item.msg, item.wParam, item.lParam); break;
        case Item::Send: {
            {
                std::lock_guard lock(item.send->mutex);
                item.send->started = true;
                if (item.send->cancelled) return;
            }
            const long r = onMessage(item.msg, item.wParam, item.lParam);
            std::lock_guard lock(item.send->mutex);
            item.send->result = r;
            item.send->finished = true;
            item.send->cv.notify_all();
            break;
        }
        case Item::ApplyTimer: applyTimer(item.wParam); break;
    }
}

void MessageTarget::setTimer(uintptr_t id, uint32_t ms) {
    {
        std::lock_guard lock(mutex_);
        wanted_[id] = {std::max(ms, kMinTimerMs), ++generation_};
    }
    scheduleApply(id);
}

bool MessageTarget::killTimer(uintptr_t id) {
    bool known;
    {
        std::lock_guard lock(mutex_);
        known = wanted_.erase(id) > 0;
    }
    if (known) scheduleApply(id);
    return known;
}

bool MessageTarget::hasTimer(uintptr_t id) const {
    std::lock_guard lock(mutex_);
    return wanted_.count(id) > 0;
}

void MessageTarget::scheduleApply(uintptr_t id) {
    if (QThread::currentThread() == thread())
        applyTimer(id);
    else
        enqueue({Item::ApplyTimer, 0, id, 0, nullptr});
}

void MessageTarget::applyTimer(uintptr_t id) {
    std::lock_guard lock(mutex_);
    const auto want = wanted_.find(id);
    const auto run = running_.find(id);
    if (run != running_.end()) {
        if (want != wanted_.end() && want->second.generation == run->second.generation) return;
        QObject::killTimer(run->second.qtId);
        byQtId_.erase(run->second.qtId);
        running_.erase(run);
    }
    if (want == wanted_.end()) return;
    const int qtId = QObject::startTimer(std::chrono::milliseconds(want->second.ms), Qt::PreciseTimer);
    if (qtId == 0) {
        wanted_.erase(want);
        return;
    }
    running_[id] = {qtId, want->second.generation};
    byQtId_[qtId] = id;
}

void MessageTarget::timerEvent(QTimerEvent* e) {
    uintptr_t id;
    {
        std::lock_guard lock(mutex_);
        const auto q = byQtId_.find(e->timerId());
        if (q == byQtId_.end()) {
            QObject::timerEvent(e);
            return;
        }
        id = q->second;
        // Killed or re-set from another thread, change not applied yet.
        const auto want = wanted_.find(id);
        const auto run = running_.find(id);
        if (want == wanted_.end() || run == running_.end() ||
            want->second.generation != run->second.generation)
            return;
    }
    onTimer(id);
}

}  // namespace platform
