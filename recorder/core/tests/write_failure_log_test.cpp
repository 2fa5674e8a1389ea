#include "recorder/core/write_failure_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

// A disk refuses every frame for ten minutes at ten frames a second: the log
// gets the start, a count a minute and the end, not a line per frame; tries
// back off to one per 30 s.
TEST(WriteFailureLog, FullDiskIsToldOnceThenCountedAMinute) {
    WriteFailureLog log(4);
    std::vector<std::string> lines;
    WriteFailureLog::Clock::time_point now{};
    int tries = 0, skipped = 0;
    for (int frame = 0; frame < 6000; ++frame, now += 100ms) {
        if (!log.MayTry(now)) {
            ++skipped;
            continue;
        }
        ++tries;
        if (auto line = log.Failed(now, "No space left on device")) lines.push_back(*line);
    }
    ASSERT_GE(lines.size(), 10u);
    EXPECT_LE(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Camera 5: recording cannot write (No space left on device); retrying quietly");
    EXPECT_NE(lines[1].find("frames not written in the last minute (No space left on device)"), std::string::npos);
    EXPECT_LT(tries, 40);  // 1, 2, 4, 8, 16 s, then every 30 s
    EXPECT_FALSE(log.Worked(now)) << "told once writes have worked for a minute";
    EXPECT_FALSE(log.Worked(now + 59s));
    const auto back = log.Worked(now + 60s);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "Camera 5: recording writes again (6000 frames not written)");
    EXPECT_FALSE(log.Worked(now + 61s));
    now += 61s;
    EXPECT_TRUE(log.MayTry(now));
    // A new run of failures is told again from its start.
    const auto again = log.Failed(now, "Read-only file system");
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("Read-only file system"), std::string::npos);
}

// A nearly full disk takes a frame now and then: the run of failures goes on
// quietly (no "cannot write" or "writes again" for each), the frames are
// still counted once a minute, and the end comes after a steady minute.
TEST(WriteFailureLog, ADiskThatTakesAFrameNowAndThenDoesNotFlap) {
    WriteFailureLog log(0);
    std::vector<std::string> lines;
    WriteFailureLog::Clock::time_point now{};
    for (int frame = 0; frame < 3000; ++frame, now += 100ms) {  // five minutes
        if (!log.MayTry(now)) continue;
        const bool fits = frame % 37 == 5;
        if (auto line = fits ? log.Worked(now) : log.Failed(now, "No space left on device")) lines.push_back(*line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Camera 1: recording cannot write (No space left on device); retrying quietly");
    EXPECT_LE(lines.size(), 6u) << "the start and a count a minute";
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find("frames not written in the last minute"), std::string::npos) << lines[i];
    // Space returns: every frame is tried and written; the end is told once.
    int ends = 0, written = 0;
    for (int frame = 0; frame < 1200; ++frame, now += 100ms) {
        if (!log.MayTry(now)) {
            ASSERT_EQ(written, 0) << "once a write works, every frame is tried";
            continue;
        }
        ++written;
        if (auto line = log.Worked(now)) {
            ++ends;
            EXPECT_NE(line->find("recording writes again ("), std::string::npos);
        }
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(log.Failing());
}
