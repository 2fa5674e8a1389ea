/*
 * Drives the daily event log with a fake wall clock and reads the files back as raw 12-byte
 * records. The fixture points the log at a folder inside a temporary directory; a test sets the
 * clock, calls Write or Init, and Records decodes the file named after that date. File name and
 * record time both follow the clock, so the wall time has to be set before the first write. The
 * codec test needs neither clock nor folder.
 */
#include "recorder/alarms/event_log.h"
#include "alarm_test_env.h"

#include "platform/clock/clock.h"

#include <sys/stat.h>

namespace {

// Local noon of a date, as the fake clock's wall time.
std::chrono::system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
    platform::SystemTime t{};
    t.year = uint16_t(y);
    t.month = uint16_t(mo);
    t.day = uint16_t(d);
    t.hour = uint16_t(h);
    t.minute = uint16_t(mi);
    t.second = uint16_t(s);
    return std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(t));
}

class EventLog : public ::testing::Test {
protected:
    platform::test::TempDir dir{"kx-evlog"};
    platform::FakeClock clock;
    CEventLogFile log;
    void SetUp() override {
        platform::setClock(&clock);
        // Only the path is set here. Tests that call Write directly make the folder themselves,
        // while the Init test relies on Init to make it.
        log.SetFolder(dir.path() / "EventLog");
    }
    void TearDown() override {
        log.Close();
        platform::setClock(nullptr);
    }
    std::vector<EventLogRecord> Records(const std::string& name) {
        const std::string bytes = ReadText(dir.path() / "EventLog" / name);
        EXPECT_EQ(bytes.size() % 12, 0u) << name;
        std::vector<EventLogRecord> out;
        for (size_t p = 0; p + 12 <= bytes.size(); p += 12)
            out.push_back(*DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data() + p), 12));
        return out;
    }
};

TEST(EventRecord, EncodedLittleEndianAndDamagedRecordsRefused) {
    const auto b = EncodeEventRecord({0x01020304, 2, 5});
    const std::array<uint8_t, 12> want{4, 3, 2, 1, 2, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(b, want);
    for (size_t cut = 0; cut < 12; ++cut) EXPECT_FALSE(DecodeEventRecord(b.data(), cut)) << cut;
    ASSERT_TRUE(DecodeEventRecord(b.data(), 12));
    EXPECT_EQ(DecodeEventRecord(b.data(), 12)->value, 5u);
    // 0 and 9 sit just outside the codes 1 to 8; 0xFFFFFFFF would slip through an upper bound
    // compared as signed, where it is -1.
    for (uint32_t code : {0u, 9u, 0xFFFFFFFFu}) {
        auto bad = EncodeEventRecord({1, code, 0});
        EXPECT_FALSE(DecodeEventRecord(bad.data(), 12)) << code;
    }
}

struct DayCase {
    const char* what;
    std::array<int, 6> before, after;
    const char* first;
    const char* second;
};

TEST_F(EventLog, TheWholeDateDecidesTheDaysFile) {
    // The third case keeps day 5 and 10:00:00 and moves just the month, so comparing day numbers
    // alone would put both records into 040305.log.
    const DayCase cases[] = {
        {"midnight", {2003, 12, 23, 23, 59, 59}, {2003, 12, 24, 0, 0, 1}, "031223.log", "031224.log"},
        {"month end", {2004, 1, 31, 23, 59, 30}, {2004, 2, 1, 0, 0, 30}, "040131.log", "040201.log"},
        {"same day number next month", {2004, 3, 5, 10, 0, 0}, {2004, 4, 5, 10, 0, 0}, "040305.log",
         "040405.log"},
        {"year end", {2004, 12, 31, 23, 59, 0}, {2005, 1, 1, 0, 1, 0}, "041231.log", "050101.log"},
    };
    for (const auto& c : cases) {
        // The same log object runs through all cases with rising dates, so each case after the
        // first also starts with a change of day.
        std::filesystem::remove_all(dir.path() / "EventLog");
        std::filesystem::create_directories(dir.path() / "EventLog");
        const auto& a = c.before;
        const auto& b = c.after;
        clock.setWall(Local(a[0], a[1], a[2], a[3], a[4], a[5]));
        log.Write(EventCode::Motion, 1);
        EXPECT_TRUE(log.IsOpen()) << c.what;
        clock.setWall(Local(b[0], b[1], b[2], b[3], b[4], b[5]));
        log.Write(EventCode::Motion, 0);
        ASSERT_EQ(Records(c.first).size(), 1u) << c.what;
        ASSERT_EQ(Records(c.second).size(), 1u) << c.what;
        EXPECT_EQ(Records(c.second)[0].value, 0u);
        EXPECT_EQ(Records(c.second)[0].time, uint32_t(platform::clock().nowTimeT()));
    }
}

TEST_F(EventLog, StaysOpenWithinItsMinuteAndClosesAtTheFirstRecordOfALaterOne) {
    std::filesystem::create_directories(dir.path() / "EventLog");
    clock.setWall(Local(2003, 12, 24, 10, 15, 5));
    log.Write(EventCode::Sensor, 1);
    log.Write(EventCode::Sensor, 5);
    EXPECT_TRUE(log.IsOpen());
    // 10:15:05 becomes 10:16:05. The record of the new minute is still written, giving three, and
    // the file is closed after it.
    clock.advance(std::chrono::seconds(60));
    log.Write(EventCode::Sensor, 0);
    EXPECT_FALSE(log.IsOpen());
    const auto r = Records("031224.log");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].value, 5u);  // written (not buffered) while the file stayed open
}

TEST_F(EventLog, InitMakesTheFolderAndWritesEveryCodeWithZeroEachTime) {
    clock.setWall(Local(2003, 12, 24, 8, 0, 0));
    log.Init();
    log.Init();
    // Both calls fall on the same day, so the second appends: indexes 0 to 7 hold codes 1 to 8,
    // and 8 to 15 repeat them.
    const auto r = Records("031224.log");
    ASSERT_EQ(r.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(r[i].code, uint32_t(i % 8 + 1));
        EXPECT_EQ(r[i].value, 0u);
    }
}

TEST_F(EventLog, AnUnwritableFolderCostsTheRecordAndEveryLaterWriteTriesAgain) {
    if (geteuid() == 0) {
        // Root writes anywhere: use a folder that is a file instead.
        WriteText(dir.path() / "EventLog", "not a folder");
    } else {
        std::filesystem::create_directories(dir.path() / "EventLog");
        chmod((dir.path() / "EventLog").c_str(), 0500);
    }
    clock.setWall(Local(2003, 12, 24, 8, 0, 0));
    log.Write(EventCode::Alarm, 1);
    EXPECT_FALSE(log.IsOpen());
    // Removes either the plain file or the directory; the latter must be empty, which holds
    // because the failed write could create nothing in it.
    std::filesystem::remove(dir.path() / "EventLog");
    chmod(dir.path().c_str(), 0700);
    std::filesystem::create_directories(dir.path() / "EventLog");
    chmod((dir.path() / "EventLog").c_str(), 0700);
    // The clock has not moved since the failed write, so the retry does not wait for a new minute.
    // The lost record is not queued: value 2 stands alone.
    log.Write(EventCode::Alarm, 2);
    const auto r = Records("031224.log");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 2u);
}

}  // namespace
