#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;
using platform::Clock;
using platform::FakeClock;
using platform::SystemTime;

namespace {

// Runs the test body under a fixed time zone, restoring the old one after.
class ClockTz : public ::testing::Test {
protected:
    void useTz(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override {
        if (const char* old = getenv("TZ")) saved_ = old, hadTz_ = true;
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
        tzset();
        platform::setClock(nullptr);
    }
    std::string saved_;
    bool hadTz_ = false;
};

}  // namespace

TEST_F(ClockTz, LocalFieldsAndMillisecondsInUtc) {
    useTz("UTC0");
    // 2024-02-29 23:59:58.765 UTC, a Thursday.
    const auto tp = system_clock::from_time_t(1709251198) + milliseconds(765);
    const SystemTime st = Clock::toLocal(tp);
    EXPECT_EQ(st, (SystemTime{2024, 2, 4, 29, 23, 59, 58, 765}));
    EXPECT_EQ(Clock::fromLocal(st), 1709251198);
}

TEST_F(ClockTz, BeforeEpochKeepsPositiveMilliseconds) {
    useTz("UTC0");
    const SystemTime st = Clock::toLocal(system_clock::from_time_t(0) - milliseconds(250));
    EXPECT_EQ(st, (SystemTime{1969, 12, 3, 31, 23, 59, 59, 750}));
}

TEST_F(ClockTz, DaylightSavingChosenByLibrary) {
    // Central Europe: summer time from the last Sunday of March.
    useTz("CET-1CEST,M3.5.0,M10.5.0/3");
    const SystemTime winter{2024, 1, 0, 15, 12, 0, 0, 0};
    const SystemTime summer{2024, 7, 0, 15, 12, 0, 0, 0};
    EXPECT_EQ(Clock::fromLocal(winter), 1705316400);  // 11:00 UTC
    EXPECT_EQ(Clock::fromLocal(summer), 1721037600);  // 10:00 UTC
    const SystemTime back = Clock::toLocal(system_clock::from_time_t(1721037600));
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.dayOfWeek, 1);  // Monday
}

TEST_F(ClockTz, FakeClockInstalledAndRemoved) {
    useTz("UTC0");
    FakeClock fake(system_clock::from_time_t(1000));
    platform::setClock(&fake);
    const uint64_t t0 = platform::clock().tickMs();
    fake.advance(milliseconds(1500));
    EXPECT_EQ(platform::clock().tickMs() - t0, 1500u);
    EXPECT_EQ(platform::clock().nowTimeT(), 1001);
    EXPECT_EQ(platform::clock().localNow().milliseconds, 500);
    platform::setClock(nullptr);
    EXPECT_GT(platform::clock().nowTimeT(), 1700000000);
}

TEST(Clock, RealTicksMoveForward) {
    Clock c;
    const uint64_t a = c.tickMs();
    const uint64_t b = c.tickMs();
    EXPECT_LE(a, b);
}
