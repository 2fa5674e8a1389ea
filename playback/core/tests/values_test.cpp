// Tables of the viewer's small rules: time values, the CPU governor, the
// pixel conversions, caption dates and the sound output's start byte.

#include "shared/playback/audio_player.h"
#include "playback/core/pacing.h"
#include "playback/core/play_time.h"
#include "playback/core/viewer_settings.h"
#include "shared/image/pixel_convert.h"
#include "shared/playback/frame_decoder.h"

#include "platform/audio/wave_file.h"

#include <thread>

#include <gtest/gtest.h>

// 12.100 minus 10.200 borrows a second and gives 1.900, while 1.700 plus 0.600 carries one and
// gives 2.300. The constructor carries as well: 2500 ms adds two seconds to 5 and leaves 500.
// Duration takes days, hours, minutes, seconds and milliseconds: 86400 + 7200 + 180 + 4 = 93784
// seconds.
TEST(PlayTimeTest, ArithmeticCarriesAndBorrowsMilliseconds) {
    EXPECT_EQ(PlayTime(12, 100) - PlayTime(10, 200), PlayTime(1, 900));
    EXPECT_EQ(PlayTime(1, 700) + PlayTime(0, 600), PlayTime(2, 300));
    EXPECT_EQ(PlayTime(5, 2500), PlayTime(7, 500));
    EXPECT_EQ(PlayTime::Duration(1, 2, 3, 4, 5), PlayTime(93784, 5));
    EXPECT_LT(PlayTime(3, 1), PlayTime(3, 2));
    EXPECT_GT(PlayTime(4, 0), PlayTime(3, 999));
}

TEST(PlayTimeTest, TimelineMapsPositionsWithoutOverflow) {
    CTimeline tl;
    tl.SetResolution(1000);
    // Start and end are equal, so there is no length to divide by, and the position has to come
    // out as 0.
    CTimeRange empty(PlayTime(100, 0), PlayTime(100, 0));
    tl.SetRange(empty);
    tl.SetTime(PlayTime(100, 0));
    EXPECT_EQ(tl.Position(), 0u);
    // 200 days: the 32-bit product would overflow past 155 days.
    CTimeRange longRange(PlayTime(0, 0), PlayTime(200 * 86400, 0));
    // Half of the range at a resolution of 1000 is position 500. Going the other way, position 250
    // is a quarter of 200 days, which is day 50.
    tl.SetRange(longRange);
    tl.SetTime(PlayTime(100 * 86400, 0));
    EXPECT_EQ(tl.Position(), 500u);
    tl.SetPosition(250);
    EXPECT_EQ(tl.Time(), PlayTime(50 * 86400, 0));
}

TEST(CpuGovernorTest, RatesFollowTheAverageLoad) {
    struct Case { int load; int samples; int rate; };
    // A long run at 95 brings the rate down to 4, while steady loads of 50 and 80 leave it at 30.
    // A load of -1 must not move it either.
    const Case cases[] = {{95, 60, 4}, {50, 60, 30}, {-1, 20, 30}, {80, 20, 30}};
    for (const Case& c : cases) {
        CpuRateGovernor g;
        for (int i = 0; i < c.samples; ++i) g.SampleCpuLoad(c.load);
        EXPECT_EQ(g.FrameRate(), c.rate) << "load " << c.load;
    }
    CpuRateGovernor g;
    // With three empty entries the average is about 95 / 4 = 23, then 47, 71, 95 and 95 with the
    // four samples that follow. Only the last two are high, which fits the small drop from 30 to
    // 28.
    g.SampleCpuLoad(95);  // the first sample already adapts: three empty entries, a low average
    EXPECT_EQ(g.FrameRate(), 30);
    for (int i = 0; i < 4; ++i) g.SampleCpuLoad(95);
    EXPECT_EQ(g.FrameRate(), 28);
}

TEST(PixelConvertTest, SixteenBitPixelsExpandToBlueGreenRed) {
    // Widening shifts the bits up and leaves the low ones zero, so full white does not reach 0xFF:
    // five set bits become 0xF8 and six become 0xFC.
    const uint16_t p565 = 0xFFFF, p555 = 0x7FFF;
    uint8_t out[3];
    Rgb565ToRgb24(&p565, out, 1);
    EXPECT_EQ(out[0], 0xF8);
    EXPECT_EQ(out[1], 0xFC);
    EXPECT_EQ(out[2], 0xF8);
    Rgb555ToRgb24(&p555, out, 1);
    EXPECT_EQ(out[0], 0xF8);
    EXPECT_EQ(out[1], 0xF8);
    EXPECT_EQ(out[2], 0xF8);
    // Full blue and red without green: 0x1F << 11 | 0x1F = 0xF81F.
    const uint8_t bgr[3] = {0xFF, 0x00, 0xFF};
    uint16_t q = 0;
    Rgb24ToRgb565(bgr, &q, 1);
    EXPECT_EQ(q, 0xF81F);
    // Green grows from five bits to six by moving up one place, 0x03E0 << 1 = 0x07C0. The new
    // lowest green bit stays zero, otherwise the result would be 0x07E0.
    const uint16_t green555 = 0x03E0;
    Rgb555ToRgb565(&green555, &q, 1);
    EXPECT_EQ(q, 0x07C0);
}

TEST(DateFormTest, CaptionDatesFollowTheDateForm) {
    // A day of 5 and a month of 1 differ, so a form that swapped them would show. FormatDateTime
    // uses local time, which is why the expected hour depends on the time zone of the run.
    const std::time_t t = 1073311389;  // 2004-01-05 14:03:09 UTC (tests run in UTC)
    EXPECT_EQ(viewer::FormatDateTime(t, 0), "1/5/04 14:03:09");
    EXPECT_EQ(viewer::FormatDateTime(t, 1), "04/1/5 14:03:09");
    EXPECT_EQ(viewer::FormatDateTime(t, 2), "5/1/04 14:03:09");
}

TEST(AudioPlayerTest, PlayFromRoundsToWholeSampleFrames) {
    platform::WaveFormat mono{1, 22050, 16};
    // Three seconds of 16-bit mono: 22050 * 2 * 3 = 132300 bytes. At 44100 bytes a second, 1500 ms
    // is byte 66150, already on a 2-byte frame.
    std::vector<uint8_t> pcm(22050 * 2 * 3);
    const auto wave = platform::makeWave(mono, pcm.data(), pcm.size());
    CAudioPlayer player(platform::makeAudioOutput("null"));
    ASSERT_TRUE(player.Load(wave.data(), wave.size()));
    EXPECT_EQ(player.LengthMs(), 3000u);
    EXPECT_TRUE(player.PlayFrom(1500));
    EXPECT_EQ(player.LastStartByte(), 66150u);
    // Stereo 16-bit: 4-byte frames; 1 ms is 176.4 bytes, rounded down to 176.
    platform::WaveFormat stereo{2, 44100, 16};
    // The same 132300 bytes last only 750 ms as 44100 Hz stereo, so a start at 5000 ms lies past
    // the end.
    const auto wave2 = platform::makeWave(stereo, pcm.data(), pcm.size());
    ASSERT_TRUE(player.Load(wave2.data(), wave2.size()));
    EXPECT_TRUE(player.PlayFrom(1));
    EXPECT_EQ(player.LastStartByte() % 4, 0u);
    EXPECT_FALSE(player.PlayFrom(5000));  // beyond the end: stops
    EXPECT_FALSE(player.Playing());
}

// Both spellings of a folder give the same parent, which keeps its closing slash. A name without
// any separator has no parent and gives an empty string.
TEST(GetParentFolderTest, DropsOneTrailingSeparator) {
    EXPECT_EQ(GetParentFolder("/media/disk/Camera3/"), "/media/disk/");
    EXPECT_EQ(GetParentFolder("/media/disk/Camera3"), "/media/disk/");
    EXPECT_EQ(GetParentFolder("name"), "");
}

#include "platform/threads/owned_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Waits (with a generous bound) until the condition holds.
template <class F>
bool WaitFor(F f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!f()) {
        // The condition is tested once more after the deadline, so one that came true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > end) return f();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(PacingTest, TheTimerTicksAtTheFrameRateAndOnlyAsksForDrawing) {
    CpuRateGovernor governor;  // 30 a second: a tick once more than 33 ms gathered
    std::atomic<int> ticks{0}, draws{0};
    std::atomic<bool> suspended{false};
    std::string tickThread;
    std::mutex m;
    PlaybackTimer::Hooks hooks;
    hooks.suspended = [&] { return suspended.load(); };
    hooks.crossingGap = [] { return false; };
    hooks.tick = [&] {
        // The hook runs on the test's thread for the periods given by hand and on the timer's own
        // thread after Start, hence the lock around the string and the atomic counters.
        std::lock_guard g(m);
        tickThread = platform::thisThreadName();
        ++ticks;
    };
    hooks.draw = [&] { ++draws; };
    PlaybackTimer timer(governor, hooks);
    // Periods by hand: 33 ms is not yet more than 1000 / 30.
    timer.OnPeriod(std::chrono::milliseconds(33));
    EXPECT_EQ(ticks.load(), 0);
    // 33 + 33 = 66 ms gathered is past the limit, yet gives one tick, not two.
    timer.OnPeriod(std::chrono::milliseconds(33));
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_EQ(draws.load(), 1);
    suspended = true;
    timer.OnPeriod(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks.load(), 1);  // suspended: nothing, and the accumulator starts again
    suspended = false;
    ASSERT_TRUE(timer.Start());
    // One tick was made by hand, so reaching four means the timer thread made at least three and
    // was the last to write its name.
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 4; }));
    timer.Stop();
    std::lock_guard g(m);
    EXPECT_EQ(tickThread, "rw-timer");
}

TEST(PacingTest, TheCpuThreadLowersTheRateUnderLoad) {
    CpuRateGovernor governor;
    CpuUsageThread cpu(governor);
    // A constant load of 95 sampled every millisecond lets the rate fall to its minimum quickly.
    // WaitFor's long bound is only there for a slow machine.
    ASSERT_TRUE(cpu.Start({}, [] { return 95; }, std::chrono::milliseconds(1)));
    ASSERT_TRUE(WaitFor([&] { return governor.FrameRate() == CpuRateGovernor::kMinRate; }));
    cpu.Stop();
}
