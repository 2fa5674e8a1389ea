// The capture library's hardware watchdog on a simulated card. The library
// is linked into this test, so the program clock it measures slots with is
// the test's: slot time moves at will while the card's own watchdog runs on
// real time (2 s without a kick resets the machine).

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "capture/tests/sim_cards.h"
#include "platform/clock/clock.h"
#include "platform/threads/owned_thread.h"

using gktest::Card;
using gktest::SimCards;
using gktest::WaitFor;
using namespace std::chrono_literals;

namespace {

// Steady time that moves only when told; the wall clock can jump on its
// own. Counts the watchdog thread's looks at the steady clock, one a cycle.
class SlotClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now() + std::chrono::nanoseconds(wallShift.load());
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        if (platform::thisThreadName() == "kx-watchdog") cycles.fetch_add(1);
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady.load()));
    }
    void Advance(std::chrono::nanoseconds d) { steady.fetch_add(d.count()); }
    // Waits until the thread has started `n` more cycles.
    bool WaitCycles(int n) {
        const int target = cycles.load() + n;
        return WaitFor([&] { return cycles.load() >= target; });
    }
    std::atomic<int64_t> steady{1'000'000'000'000};
    std::atomic<int64_t> wallShift{0};
    mutable std::atomic<int> cycles{0};
};

int WatchdogThreads() {
    int n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "kx-watchdog";
    }
    return n;
}

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock_);
        ASSERT_TRUE(cards_.up) << cards_.error;
        ASSERT_EQ(PIQ_InitCapture(0, nullptr, 0xFF), 0);
    }
    void TearDown() override {
        PIQ_CloseWatchDog();
        PIQ_CloseCapture();
        platform::setClock(nullptr);
    }
    sim::Chip& Chip0() { return cards_.Chip(0); }
    bool Reset() {
        return WaitFor([&] { return Chip0().WatchdogResets() > 0; });
    }

    SlotClock clock_;
    SimCards cards_{{Card(2, 0)}};
};

}  // namespace

TEST(WatchdogRefusals, EveryCallNeedsItsState) {
    EXPECT_EQ(PIQ_InitWatchDog(), 1);  // capture not initialised
    int slot = 5;
    EXPECT_EQ(PIQ_SetWatchDog(&slot), 1);
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(PIQ_ClrWatchDog(0), 1);
    EXPECT_EQ(PIQ_ClearWatchDogTimer(0), 1);
    EXPECT_EQ(PIQ_CloseWatchDog(), 1);
}

TEST_F(Watchdog, TwelveSlotsThenRefusalsAndFreedSlotsComeBack) {
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    for (int i = 0; i < 12; ++i) {
        int slot = -5;
        ASSERT_EQ(PIQ_SetWatchDog(&slot), 0);
        EXPECT_EQ(slot, i);
    }
    int slot = 0;
    EXPECT_EQ(PIQ_SetWatchDog(&slot), 1);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(PIQ_SetWatchDog(nullptr), 1);
    for (int bad : {12, -1, 100}) {
        EXPECT_EQ(PIQ_ClearWatchDogTimer(bad), 1) << bad;
        EXPECT_EQ(PIQ_ClrWatchDog(bad), 1) << bad;
    }
    ASSERT_EQ(PIQ_ClrWatchDog(7), 0);
    EXPECT_EQ(PIQ_ClrWatchDog(7), 1);  // not taken any more
    EXPECT_EQ(PIQ_ClearWatchDogTimer(7), 1);
    ASSERT_EQ(PIQ_SetWatchDog(&slot), 0);
    EXPECT_EQ(slot, 7);
}

TEST_F(Watchdog, OneThreadEnablesTheLineAndCloseReleasesIt) {
    EXPECT_FALSE(Chip0().WatchdogEnabled());
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    EXPECT_TRUE(Chip0().WatchdogEnabled());
    EXPECT_EQ(PIQ_InitWatchDog(), 0);  // enabled already: no second thread
    EXPECT_TRUE(WaitFor([] { return WatchdogThreads() == 1; }));
    ASSERT_TRUE(clock_.WaitCycles(6));  // three seconds of kicks
    EXPECT_EQ(PIQ_CloseWatchDog(), 0);
    EXPECT_FALSE(Chip0().WatchdogEnabled());  // released before the call returned
    EXPECT_EQ(Chip0().Peek(0x118) & 0x400u, 0u);
    EXPECT_EQ(WatchdogThreads(), 0);
    EXPECT_EQ(PIQ_CloseWatchDog(), 1);
    EXPECT_EQ(Chip0().WatchdogResets(), 0);
}

// Bumps every 30 s keep the kicks going; exactly 60 s after the thread last
// saw a bump is not yet stale, a moment later is, and the card resets.
TEST_F(Watchdog, ASlotStaleForMoreThanSixtySecondsStopsTheKicks) {
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    int slot = -1;
    ASSERT_EQ(PIQ_SetWatchDog(&slot), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(PIQ_ClearWatchDogTimer(slot), 0);
        ASSERT_TRUE(clock_.WaitCycles(2));
        clock_.Advance(30s);
    }
    ASSERT_EQ(PIQ_ClearWatchDogTimer(slot), 0);
    ASSERT_TRUE(clock_.WaitCycles(2));
    clock_.Advance(60s);
    ASSERT_TRUE(clock_.WaitCycles(6));
    EXPECT_EQ(Chip0().WatchdogResets(), 0);
    clock_.Advance(1ms);
    EXPECT_TRUE(Reset());
    // Close still returns, and leaves the line enabled: the reset stands.
    EXPECT_EQ(PIQ_CloseWatchDog(), 0);
    EXPECT_TRUE(Chip0().WatchdogEnabled());
}

TEST_F(Watchdog, AWallClockJumpResetsNothing) {
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    int slot = -1;
    ASSERT_EQ(PIQ_SetWatchDog(&slot), 0);
    ASSERT_TRUE(clock_.WaitCycles(1));
    clock_.wallShift.store(std::chrono::nanoseconds(24h).count());
    ASSERT_TRUE(clock_.WaitCycles(6));
    clock_.wallShift.store(-std::chrono::nanoseconds(24h).count());
    ASSERT_TRUE(clock_.WaitCycles(6));
    EXPECT_EQ(Chip0().WatchdogResets(), 0);
    EXPECT_TRUE(Chip0().WatchdogEnabled());
}

// Heartbeats past the counter's range start again at 1 rather than turning
// negative (a negative count would read as no bump at all).
TEST_F(Watchdog, TheCounterWrapsAtTenThousand) {
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    int slot = -1;
    ASSERT_EQ(PIQ_SetWatchDog(&slot), 0);
    ASSERT_TRUE(clock_.WaitCycles(1));
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(PIQ_ClearWatchDogTimer(slot), 0);
    clock_.Advance(61s);
    ASSERT_TRUE(clock_.WaitCycles(6));
    EXPECT_EQ(Chip0().WatchdogResets(), 0);
}

TEST_F(Watchdog, CaptureStartsKeepTheLineEnabled) {
    ASSERT_EQ(PIQ_InitWatchDog(), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(PIQ_StartCapture(), 0);
        EXPECT_TRUE(Chip0().WatchdogEnabled());
        ASSERT_TRUE(clock_.WaitCycles(2));
        ASSERT_EQ(PIQ_StopCapture(), 0);
    }
    EXPECT_EQ(Chip0().WatchdogResets(), 0);
}
