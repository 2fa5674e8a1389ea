#include "playback/core/event_search.h"

#include "platform/testing/temp_dir.h"
#include "shared/eventlog/event_record.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace fs = std::filesystem;

namespace {

int64_t At(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

class EventSearchTest : public ::testing::Test {
protected:
    // Appends records (and optional raw bytes) to the day file of `day`.
    void Write(int64_t day, const std::vector<EventLogRecord>& records, const std::string& raw = "") {
        std::time_t t = std::time_t(day);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::ofstream out(dir_.path() / EventLogFileName(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                          std::ios::binary | std::ios::app);
        for (const auto& r : records) {
            const auto b = EncodeEventRecord(r);
            out.write(reinterpret_cast<const char*>(b.data()), b.size());
        }
        out << raw;
    }
    std::vector<std::tuple<int64_t, int64_t, int, int>> Run(int64_t s, int64_t e, int code, int first = 0, int end = 16) {
        CEventLogSearch search;
        search.SetFolder(dir_.path());
        search.Search(s, e, MakeEventSelection(code, first, end));
        std::vector<std::tuple<int64_t, int64_t, int, int>> out;
        for (auto i = search.First(); i.valid; i = search.Next()) out.emplace_back(i.start, i.end, i.code, i.bit);
        skipped_ = search.SkippedRecords();
        tail_ = search.TailBytes();
        return out;
    }
    uint32_t U(int64_t t) { return uint32_t(t); }
    platform::test::TempDir dir_{"rw_events"};
    size_t skipped_ = 0, tail_ = 0;
};

TEST_F(EventSearchTest, LevelsPulsesAndTheirEdges) {
    const int64_t d1 = At(2004, 1, 5, 0), d2 = At(2004, 1, 6, 0);
    Write(d1, {{U(At(2004, 1, 5, 8)), 5, 0},            // first records only set the state
               {U(At(2004, 1, 5, 8)), 3, 1},            // a relay pulse as first record: nothing
               {U(At(2004, 1, 5, 12)), 3, 1},           // relay at noon: 11:59:55 ~ 12:00:05
               {U(At(2004, 1, 5, 8)), 6, 0},
               {U(At(2004, 1, 5, 22)), 6, 1},           // recording on to the range end
               {U(At(2004, 1, 5, 23, 59, 50)), 5, 1}});  // motion across midnight
    Write(d2, {{U(At(2004, 1, 6, 0, 0, 10)), 5, 0}});
    using R = std::vector<std::tuple<int64_t, int64_t, int, int>>;
    const int64_t end = At(2004, 1, 6, 1);
    EXPECT_EQ(Run(At(2004, 1, 5, 0), end, 0),
              (R{{At(2004, 1, 5, 11, 59, 55), At(2004, 1, 5, 12, 0, 5), 3, 0},
                 {At(2004, 1, 5, 22), end, 6, 0},
                 {At(2004, 1, 5, 23, 59, 50), At(2004, 1, 6, 0, 0, 10), 5, 0}}));
    // Clipped to the range; the range 23:00 - 01:00 reads both days.
    EXPECT_EQ(Run(At(2004, 1, 5, 12), At(2004, 1, 5, 12, 0, 2), 3), (R{{At(2004, 1, 5, 12), At(2004, 1, 5, 12, 0, 2), 3, 0}}));
    EXPECT_EQ(Run(At(2004, 1, 5, 23), end, 5), (R{{At(2004, 1, 5, 23, 59, 50), At(2004, 1, 6, 0, 0, 10), 5, 0}}));
    // Nothing before the range's first day file is read: the motion's start is unknown there.
    EXPECT_TRUE(Run(At(2004, 1, 6, 0), end, 5).empty());
    (void)d2;
}

TEST_F(EventSearchTest, SelectionPicksCodeAndBits) {
    const int64_t d = At(2004, 1, 5, 0);
    Write(d, {{U(At(2004, 1, 5, 9)), 2, 0}, {U(At(2004, 1, 5, 10)), 2, 0b1110}, {U(At(2004, 1, 5, 11)), 2, 0},
              {U(At(2004, 1, 5, 9)), 5, 0}, {U(At(2004, 1, 5, 10)), 5, 0b100}, {U(At(2004, 1, 5, 11)), 5, 0}});
    // Sensor on camera 3 alone: input 3 only.
    const auto one = Run(d, d + 86399, 2, 2, 3);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::get<3>(one[0]), 2);
    // All: codes 1..8 over all bits; equal starts, the later-added first.
    const auto all = Run(d, d + 86399, 0);
    ASSERT_EQ(all.size(), 4u);
    for (const auto& i : all) EXPECT_EQ(std::get<0>(i), At(2004, 1, 5, 10));
    EXPECT_EQ(std::get<2>(all[0]), 5);
}

TEST_F(EventSearchTest, UnknownCodesAndShortTailsAreSkipped) {
    const int64_t d = At(2004, 1, 5, 0);
    Write(d, {{U(At(2004, 1, 5, 9)), 5, 0}, {U(At(2004, 1, 5, 9, 30)), 77, 1}, {U(At(2004, 1, 5, 10)), 5, 1},
              {U(At(2004, 1, 5, 11)), 0, 0}, {U(At(2004, 1, 5, 12)), 5, 0}},
          std::string("\x01\x02\x03\x04\x05", 5));
    const auto r = Run(d, d + 86399, 5);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::get<0>(r[0]), At(2004, 1, 5, 10));
    EXPECT_EQ(std::get<1>(r[0]), At(2004, 1, 5, 12));
    EXPECT_EQ(skipped_, 2u);
    EXPECT_EQ(tail_, 5u);
}

TEST_F(EventSearchTest, EventBarLightsShortEventsInDenseAndSparseRanges) {
    const int64_t d = At(2004, 1, 5, 0);
    // A one-second motion at 10:00:00 while recording is on.
    Write(d, {{U(At(2004, 1, 5, 9)), 5, 0}, {U(At(2004, 1, 5, 9)), 6, 0}, {U(At(2004, 1, 5, 9, 30)), 6, 1},
              {U(At(2004, 1, 5, 10)), 5, 1}, {U(At(2004, 1, 5, 10, 0, 1)), 5, 0}});
    CEventIndicator bar;
    bar.SetFolder(dir_.path());
    auto lit = [&] {
        int n = 0;
        for (int c : bar.Counts()) n += c > 0;
        return n;
    };
    // 100 s range: dense; the event lights at least one slot, full height, recording.
    bar.Compute(5, At(2004, 1, 5, 9, 59, 0), At(2004, 1, 5, 9, 59, 0) + 100);
    EXPECT_GE(lit(), 1);
    EXPECT_EQ(bar.Greatest(), 1);
    const int slot = int(std::find_if(bar.Counts().begin(), bar.Counts().end(), [](int c) { return c; }) - bar.Counts().begin());
    EXPECT_EQ(slot, 192);  // 60 s into 100 s
    EXPECT_EQ(bar.Counts()[size_t(slot)], 16);
    EXPECT_EQ(bar.Recording()[size_t(slot)], 1);
    // One week: exactly one slot.
    bar.Compute(5, d, d + 7 * 86400);
    EXPECT_EQ(lit(), 1);
    // Another type shows nothing.
    bar.Compute(4, d, d + 86400);
    EXPECT_EQ(lit(), 0);
}

}  // namespace
