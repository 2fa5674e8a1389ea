#include "platform/threads/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using platform::WakeSignal;

TEST(WakeSignal, ANotifyAfterTheTicketEndsTheWaitAtOnceAndABoundEndsItWithout) {
    WakeSignal s;
    const uint32_t ticket = s.Ticket();
    s.Notify();
    s.Wait(ticket);  // would never return if the notify were lost
    EXPECT_NE(s.Ticket(), ticket);
    s.Wait(s.Ticket(), std::chrono::milliseconds(1));  // nobody notifies: the bound ends it
}

// Two threads hand a turn back and forth, each waiting without a bound: a
// lost wake-up would stop the exchange for good.
TEST(WakeSignal, NoWakeUpIsLostBetweenTwoThreads) {
    WakeSignal ping, pong;
    std::atomic<int> turn{0};
    constexpr int kRounds = 2000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            for (;;) {
                const uint32_t t = ping.Ticket();
                if (turn.load() == 2 * i + 1) break;
                ping.Wait(t);
            }
            turn.store(2 * i + 2);
            pong.Notify();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        turn.store(2 * i + 1);
        ping.Notify();
        for (;;) {
            const uint32_t t = pong.Ticket();
            if (turn.load() == 2 * i + 2) break;
            pong.Wait(t);
        }
    }
    other.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
}
