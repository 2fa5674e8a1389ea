#pragma once
// A wake-up for one kind of event between threads, on the kernel's futex
// with no mutex around it: a woken waiter returns without taking a lock, so
// neither side makes a second system call for the lock as a condition
// variable's wake-up does. A notify with nobody waiting makes none.
//
// A waiter takes a ticket, checks its own condition (state the notifier
// changed before notifying, in atomics), and waits with the ticket: a
// notify after the ticket was taken ends the wait at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

class WakeSignal {
public:
    uint32_t Ticket() const { return seq_.load(std::memory_order_seq_cst); }
    // Waits until a notify after `ticket` (or a spurious wake), or the
    // bound: the caller checks its condition again.
    void Wait(uint32_t ticket);
    void Wait(uint32_t ticket, std::chrono::nanoseconds bound);
    // Wakes every waiter.
    void Notify();

private:
    void Wait(uint32_t ticket, const timespec* timeout);
    std::atomic<uint32_t> seq_{0};
    std::atomic<int> waiters_{0};
};

}  // namespace platform
