// The clock thread's schedule and governor, driven wake by wake under a fake
// clock, and the ageing of remote clients' send intervals.

#include "recorder/ui/clock_thread.h"

#include "recorder/core/app_globals.h"
#include "recorder/ui/panel_ids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Holds the rates in memory, one row of five per channel. The setting number is used directly as
// the index into the row, without a range check.
class FakeRates : public IChannelRates {
public:
    // display, record, -, configured display, configured record
    std::vector<std::array<int, 5>> ch;
    int ChannelCount() const override { return static_cast<int>(ch.size()); }
    int GetSetting(int c, int e) const override { return ch[c][e]; }
    void SetSetting(int c, int e, int v) override { ch[c][e] = v; }
};

// Stands in for everything the clock step reaches outside itself: it counts the calls, keeps the
// posted messages in order and feeds scripted CPU loads to the governor.
class RecordingSink : public ClockCpuSink {
public:
    bool opView = true;
    std::vector<int> samples;  // served in turn; then 50
    size_t nextSample = 0;
    FakeRates rates;
    std::vector<uint32_t> posted;
    int callOuts = 0, ageings = 0, shows = 0, datesDrawn = 0;

    void ShowClock(const platform::SystemTime&, bool drawDate) override {
        ++shows;
        datesDrawn += drawDate ? 1 : 0;
    }
    bool OpViewExists() override { return opView; }
    void PostTimingMessage(uint32_t msg) override { posted.push_back(msg); }
    void AgeClientSlots() override { ++ageings; }
    // Each scripted value is served once; after the last one the load stays at 50.
    int SampleCpuLoad() override { return nextSample < samples.size() ? samples[nextSample++] : 50; }
    IChannelRates* ChannelRates() override { return &rates; }
    void LoadCallOutAvailability() override { ++callOuts; }
};

// A time of 2026-03-02 in UTC, the tests' local time zone.
std::chrono::system_clock::time_point at(int h, int m, int s) {
    const std::time_t base = 1772409600;  // 2026-03-02 00:00:00 UTC
    // Plain second arithmetic from midnight: at(10, 10, 0) is the base plus 36600.
    return std::chrono::system_clock::from_time_t(base + h * 3600 + m * 60 + s);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone has to be set before any time is broken down, so that the hours given to at()
        // are the hours the step sees.
        setenv("TZ", "UTC", 1);
        tzset();
        platform::setClock(&clock_);
    }
    void TearDown() override {
        // The program clock points at a member of this fixture, so it must be taken back before
        // the fixture is destroyed.
        platform::setClock(nullptr);
        g_sharedClock.reset();
    }
    // One wake of the thread: the shared clock refreshed from the program clock.
    bool wake() {
        // The step does not read the program clock itself here; without the refresh it would be
        // given the previous wake's time again.
        g_sharedClock.refresh();
        return ClockCpuStep(state_, g_sharedClock.now(), sink_);
    }

    platform::FakeClock clock_;
    ClockCpuState state_;
    RecordingSink sink_;
};

TEST_F(ClockTest, MinuteTenGetsAllFourMessagesInOrderAndMinuteElevenThree) {
    using namespace panel;
    clock_.setWall(at(10, 10, 0));
    ASSERT_TRUE(wake());
    // At 10:10:00 the second is 0 and the minute is even, so all four periods fall due in the same
    // wake, shortest first.
    EXPECT_EQ(sink_.posted, (std::vector<uint32_t>{WM_CLOCK_SECOND, WM_CLOCK_5SECONDS, WM_CLOCK_MINUTE,
                                                   WM_CLOCK_2MINUTES}));
    EXPECT_EQ(sink_.callOuts, 1);

    sink_.posted.clear();
    clock_.setWall(at(10, 11, 0));
    ASSERT_TRUE(wake());
    // Minute 11 is odd, so the two-minute message is missing, and the call-out data is not loaded
    // again.
    EXPECT_EQ(sink_.posted, (std::vector<uint32_t>{WM_CLOCK_SECOND, WM_CLOCK_5SECONDS, WM_CLOCK_MINUTE}));
    EXPECT_EQ(sink_.callOuts, 1);
}

TEST_F(ClockTest, HalfSecondWakesActOncePerSecondOverFourMinutes) {
    // Starts two seconds before the hour and off the full second: the wakes fall at .250 and .750,
    // so each second is seen twice and must act once. 480 wakes cover 240 seconds, up to
    // 10:03:57.750.
    clock_.setWall(at(9, 59, 58) + 250ms);
    std::map<uint32_t, int> counts;
    int acted = 0;
    for (int i = 0; i < 4 * 60 * 2; ++i) {  // 4 minutes of 500 ms wakes
        acted += wake() ? 1 : 0;
        clock_.advance(500ms);
    }
    for (uint32_t m : sink_.posted) ++counts[m];
    EXPECT_EQ(acted, 240);
    EXPECT_EQ(sink_.shows, 240);
    EXPECT_EQ(sink_.ageings, 240);
    EXPECT_EQ(counts[panel::WM_CLOCK_SECOND], 240);
    // Every fifth second from 10:00:00 to 10:03:55 makes 48.
    EXPECT_EQ(counts[panel::WM_CLOCK_5SECONDS], 48);
    EXPECT_EQ(counts[panel::WM_CLOCK_MINUTE], 4);    // 10:00, 10:01, 10:02, 10:03
    EXPECT_EQ(counts[panel::WM_CLOCK_2MINUTES], 2);  // 10:00, 10:02
    EXPECT_EQ(sink_.callOuts, 1);                    // 10:00
}

TEST_F(ClockTest, WithoutOperatorViewOnlyTheClockRuns) {
    sink_.opView = false;
    clock_.setWall(at(10, 10, 0));
    // The wake counts as acted even without the view, because the clock was shown.
    EXPECT_TRUE(wake());
    EXPECT_FALSE(wake());  // same second
    EXPECT_EQ(sink_.shows, 1);
    EXPECT_TRUE(sink_.posted.empty());
    EXPECT_EQ(sink_.ageings, 0);
    EXPECT_EQ(sink_.nextSample, 0u);  // no CPU sample either
}

// One row of the governor table: the CPU samples fed in and the rates expected on both channels
// afterwards.
struct GovernorCase {
    const char* name;
    std::vector<int> samples;
    int display, record;  // after the samples, from 10 and 5
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case readably when it
// fails.
void PrintTo(const GovernorCase& c, std::ostream* os) {
    *os << "samples {";
    for (size_t i = 0; i < c.samples.size(); ++i) *os << (i ? ", " : "") << c.samples[i];
    *os << "} -> display " << c.display << ", record " << c.record;
}

class GovernorTest : public ::testing::TestWithParam<GovernorCase> {};

TEST_P(GovernorTest, FourSamplesDecide) {
    const auto& c = GetParam();
    FakeRates rates;
    // Current rates equal the configured ones, so a low average has nothing to raise and only
    // lowering can show. Two channels check that both are changed alike.
    rates.ch = {{10, 5, 0, 10, 5}, {10, 5, 0, 10, 5}};
    ClockCpuState st;
    // The very first sample is averaged with three zeros; start past it.
    CpuGovernorStep(st, 0, &rates);
    for (int s : c.samples) CpuGovernorStep(st, s, &rates);
    for (const auto& ch : rates.ch) {
        EXPECT_EQ(ch[kRateDisplay], c.display);
        EXPECT_EQ(ch[kRateRecord], c.record);
    }
}

// Rates change only when a group of four is full. Four times 90 averages 90 and takes 10 and 5 to
// 9 and 4; eight samples decide twice and reach 8 and 3. An average of 75, or 343 / 4 cut to 85,
// leaves them alone, and three samples do not complete a group.
INSTANTIATE_TEST_SUITE_P(
    Averages, GovernorTest,
    ::testing::Values(GovernorCase{"Above85LowersByOne", {90, 90, 90, 90}, 9, 4},
                      GovernorCase{"Average75Keeps", {90, 90, 60, 60}, 10, 5},
                      GovernorCase{"Average85Keeps", {86, 86, 86, 85}, 10, 5},  // 85.75 rounds down
                      GovernorCase{"ThreeSamplesDecideNothing", {90, 90, 90}, 10, 5},
                      GovernorCase{"EightSamplesLowerTwice", {90, 90, 90, 90, 90, 90, 90, 90}, 8, 3}),
    [](const ::testing::TestParamInfo<GovernorCase>& info) { return std::string(info.param.name); });

TEST(Governor, FirstSampleIsAveragedWithThreeZeros) {
    FakeRates rates;
    rates.ch = {{5, 5, 0, 10, 10}};
    ClockCpuState st;
    CpuGovernorStep(st, 100, &rates);  // (100 + 0 + 0 + 0) / 4 = 25: raise
    EXPECT_EQ(st.average, 25);
    EXPECT_EQ(rates.ch[0][kRateDisplay], 6);
    // The published load is the raw sample, not the average of 25.
    EXPECT_EQ(g_cpuLoad.load(), 100);
}

TEST_F(ClockTest, HeavyLoadStopsTheDateUntilTheLoadFalls) {
    sink_.rates.ch = {{1, 1, 0, 1, 1}};  // configured at 1: nothing to raise either
    // The leading 0 is used up by the first decision, so the four 90s and the four 60s each form a
    // whole group, decided at wakes 5 and 9.
    sink_.samples = {0, 90, 90, 90, 90, 60, 60, 60, 60};
    clock_.setWall(at(12, 0, 1));
    for (int i = 0; i < 9; ++i) {
        wake();
        clock_.advance(1s);
    }
    // Wake 5 found nothing to lower: wakes 6-9 draw no date; wake 9's
    // average (60) clears the flag.
    EXPECT_EQ(sink_.shows, 9);
    // The date is drawn before the governor runs in the same wake: wake 5 still draws it although
    // it sets the flag, and wake 9 does not although it clears it. That leaves wakes 1 to 5.
    EXPECT_EQ(sink_.datesDrawn, 5);
    EXPECT_FALSE(state_.heavyLoad);
    EXPECT_EQ(sink_.rates.ch[0][kRateDisplay], 1);
    // The loop has already advanced the clock, so this is a new second and the step acts again,
    // now with the flag cleared.
    wake();
    EXPECT_EQ(sink_.datesDrawn, 6);
}

TEST(ClientSlots, SilentClientSlowsDownAndActiveOneKeepsItsPace) {
    ClientSlotPacing slots[3];
    slots[0].used = true;
    slots[0].intervalMs = 90;
    slots[1].used = true;
    slots[1].intervalMs = 90;
    slots[2].intervalMs = 90;  // free: left alone
    std::vector<int> seen;
    for (int tick = 0; tick < 3; ++tick) {
        // Ageing sets the count back to zero, so the active client has to send again before each
        // tick; otherwise it would be treated as silent from the second tick on.
        slots[1].intervalCommands = 4;
        AgeClientSlots(slots, 3);
        seen.push_back(slots[0].intervalMs);
        EXPECT_EQ(slots[1].intervalCommands.load(), 0);
    }
    // The first silent tick adds 20 to the 90, the next two add 200 each.
    EXPECT_EQ(seen, (std::vector<int>{110, 310, 510}));
    EXPECT_EQ(slots[1].intervalMs.load(), 90);
    EXPECT_EQ(slots[2].intervalMs.load(), 90);
}

TEST(ClientSlots, SilentClientStopsAtTheLongestInterval) {
    ClientSlotPacing slot;
    slot.used = true;
    // Another 200 would give 20100, so the first tick already meets the limit of 20000 and later
    // ticks stay there.
    slot.intervalMs = 19900;
    std::vector<int> seen;
    for (int tick = 0; tick < 3; ++tick) {
        AgeClientSlots(&slot, 1);
        seen.push_back(slot.intervalMs);
    }
    EXPECT_EQ(seen, (std::vector<int>{20000, 20000, 20000}));
}

TEST(ClockThread, RunsTheStepsAndStopsWithItsExitCode) {
    class Counting : public RecordingSink {
    public:
        // Atomic because the clock thread increments it while the test polls. It is raised after
        // the base class has recorded the call.
        std::atomic<int> wakes{0};
        void ShowClock(const platform::SystemTime& t, bool d) override {
            RecordingSink::ShowClock(t, d);
            ++wakes;
        }
    } sink;
    sink.opView = false;
    // Declared after the sink and so destroyed before it; the thread holds a pointer to the sink.
    ClockCpuThread thread;
    thread.Start(&sink, 0ms, 5ms);
    for (int i = 0; i < 400 && sink.wakes.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(thread.Stop(2000ms));
    EXPECT_GE(sink.wakes.load(), 1);
    EXPECT_EQ(thread.exitCode(), 31);
    // This test has no fixture to tidy up after it, so it resets the shared clock itself.
    g_sharedClock.reset();
}

}  // namespace
