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
    const auto back = log.Worked();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "Camera 5: recording writes again (6000 frames not written)");
    EXPECT_FALSE(log.Worked());
    EXPECT_TRUE(log.MayTry(now));
    // A new run of failures is told again from its start.
    const auto again = log.Failed(now, "Read-only file system");
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("Read-only file system"), std::string::npos);
}
