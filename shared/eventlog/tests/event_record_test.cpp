/*
 * Checks the record codec byte by byte, the day file names, and the reading of a day file with a
 * bad record in the middle and a cut one at the end. The codec cases work in memory; the file case
 * writes to the temp directory and removes its file at the end.
 */
#include "shared/eventlog/event_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

TEST(EventRecordTest, BytesAreLittleEndianTimeCodeValue) {
    const auto b = EncodeEventRecord({0x01020304u, 3u, 0x80000001u});
    const std::array<uint8_t, 12> want{4, 3, 2, 1, 3, 0, 0, 0, 1, 0, 0, 0x80};
    EXPECT_EQ(b, want);
    const auto r = DecodeEventRecord(b.data(), b.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (EventLogRecord{0x01020304u, 3u, 0x80000001u}));
}

TEST(EventRecordTest, EveryCutAndUnknownCodeIsRefused) {
    const auto b = EncodeEventRecord({100, 5, 1});
    // Code 5 is valid, so the length alone causes each refusal here.
    for (size_t n = 0; n < kEventRecordSize; ++n) EXPECT_FALSE(DecodeEventRecord(b.data(), n)) << n;
    EXPECT_FALSE(DecodeEventRecord(nullptr, 12));
    for (uint32_t code : {0u, 9u, 0xFFFFFFFFu}) {
        const auto bad = EncodeEventRecord({100, code, 1});
        EXPECT_FALSE(DecodeEventRecord(bad.data(), bad.size())) << code;
    }
    for (uint32_t code = 1; code <= 8; ++code) {
        const auto ok = EncodeEventRecord({100, code, 1});
        EXPECT_TRUE(DecodeEventRecord(ok.data(), ok.size())) << code;
    }
}

TEST(EventRecordTest, DayNames) {
    struct Case { int y, m, d; const char* name; } cases[] = {
        {2003, 12, 24, "031224.log"}, {2000, 1, 1, "000101.log"}, {1999, 12, 31, "991231.log"}, {2026, 2, 28, "260228.log"}};
    for (const auto& c : cases) EXPECT_EQ(EventLogFileName(c.y, c.m, c.d), c.name);
    platform::SystemTime t;
    t.year = 2004; t.month = 3; t.day = 5;
    EXPECT_EQ(EventLogFileName(t), "040305.log");
}

TEST(EventRecordTest, DayFileKeepsGoodRecordsAroundDamage) {
    // The process id keeps test processes that run at the same time off each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("evlog_" + std::to_string(getpid()) + ".log");
    // Code 42 sits between two good records, to show that reading goes on after a refused slot.
    std::vector<EventLogRecord> written{{10, 1, 1}, {11, 42, 7}, {12, 8, 2}};
    for (size_t tail = 0; tail < kEventRecordSize; ++tail) {
        {
            // The inner scope closes the stream, so the bytes are flushed before the file is read
            // back.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const auto& r : written) {
                const auto b = EncodeEventRecord(r);
                out.write(reinterpret_cast<const char*>(b.data()), b.size());
            }
            // Only the first `tail` bytes of this valid record are written, 0 to 11; 12 would make
            // it a third good record.
            const auto extra = EncodeEventRecord({13, 2, 2});
            out.write(reinterpret_cast<const char*>(extra.data()), std::streamsize(tail));
        }
        const auto day = ReadEventLogDay(path);
        ASSERT_TRUE(day.ok);
        EXPECT_EQ(day.tailBytes, tail);
        EXPECT_EQ(day.skipped, 1u);
        ASSERT_EQ(day.records.size(), 2u);
        EXPECT_EQ(day.records[0], written[0]);
        EXPECT_EQ(day.records[1], written[2]);
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(ReadEventLogDay(path).ok);
}

}  // namespace
