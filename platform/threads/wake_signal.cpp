#include "platform/threads/wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform {

namespace {
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}
}  // namespace

void WakeSignal::Wait(uint32_t ticket, const timespec* timeout) {
    // Counted before the word is compared: a notify either sees this waiter
    // or changes the word first, and then the wait does not begin.
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    if (seq_.load(std::memory_order_seq_cst) == ticket) Futex(&seq_, FUTEX_WAIT_PRIVATE, ticket, timeout);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

void WakeSignal::Wait(uint32_t ticket) { Wait(ticket, nullptr); }

void WakeSignal::Wait(uint32_t ticket, std::chrono::nanoseconds bound) {
    if (bound <= std::chrono::nanoseconds::zero()) return;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(bound);
    const timespec timeout{time_t(s.count()), long((bound - s).count())};
    Wait(ticket, &timeout);
}

void WakeSignal::Notify() {
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) Futex(&seq_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

}  // namespace platform
