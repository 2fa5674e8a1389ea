/*
 * Checks calendar conversion under fixed time zones, swapping in a fake clock, and the parsing and
 * effect of a clock shift. Tests that depend on the zone use the fixture, which saves TZ before
 * the body and puts it back afterwards, since the variable and the installed clock are shared by
 * the whole process. The other tests need no fixture.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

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
        // setenv alone does not refresh the C library's zone data; tzset does.
        tzset();
    }
    void SetUp() override {
        // The text is copied at once, because a later setenv may invalidate the pointer getenv
        // gave.
        if (const char* old = getenv("TZ")) saved_ = old, hadTz_ = true;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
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
    // -0.25 s floors to second -1, which leaves 750 ms: 23:59:59.750 on Wednesday, 31 December
    // 1969.
    const SystemTime st = Clock::toLocal(system_clock::from_time_t(0) - milliseconds(250));
    EXPECT_EQ(st, (SystemTime{1969, 12, 3, 31, 23, 59, 59, 750}));
}

TEST_F(ClockTz, DaylightSavingChosenByLibrary) {
    // Central Europe: summer time from the last Sunday of March.
    useTz("CET-1CEST,M3.5.0,M10.5.0/3");
    // The weekday is left at 0 although both dates are Mondays; fromLocal does not read it.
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
    // 1000 s plus 1.5 s is 1001.5 s: the whole seconds give 1001 and the rest 500 ms.
    EXPECT_EQ(platform::clock().nowTimeT(), 1001);
    EXPECT_EQ(platform::clock().localNow().milliseconds, 500);
    platform::setClock(nullptr);
    EXPECT_GT(platform::clock().nowTimeT(), 1700000000);
}

TEST(Clock, RealTicksMoveForward) {
    Clock c;
    const uint64_t a = c.tickMs();
    const uint64_t b = c.tickMs();
    // Equality is allowed, as both reads can fall in the same millisecond.
    EXPECT_LE(a, b);
}

TEST(ClockShift, TextsOfWholeSeconds) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    const Case cases[] = {
        {"0", 0},
        {"3600", 3600},
        {"-86399", -86399},
        {"3155760000", 3155760000LL},
        {nullptr, {}},
        {"", {}},
        {"+5", {}},
        {"5s", {}},
        {" 5", {}},
        {"1.5", {}},
        {"--1", {}},
        {"3155760001", {}},
        {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        const auto shift = platform::parseClockShift(c.text);
        // An ASSERT, so that a mismatch ends the test before an empty optional is dereferenced.
        ASSERT_EQ(shift.has_value(), c.seconds.has_value()) << (c.text ? c.text : "(null)");
        if (shift) {
            EXPECT_EQ(shift->count(), *c.seconds) << c.text;
        }
    }
}

TEST(ClockShift, WallTimeMovesIntervalsDoNot) {
    const platform::ShiftedClock shifted(hours(-30));
    const auto before = system_clock::now();
    const auto steadyBefore = steady_clock::now();
    const auto wall = shifted.now();
    const auto steady = shifted.steadyNow();
    const auto after = system_clock::now();
    // The shifted reading lies between two real ones, so no tolerance is needed.
    EXPECT_GE(wall, before - hours(30));
    EXPECT_LE(wall, after - hours(30));
    EXPECT_GE(steady, steadyBefore);
}
