// The backup list's bytes, its reader against damaged lists, and the hour
// selection by file name.

#include "recorder/ui/backup/backup_list.h"

#include "backup_fixture.h"

using namespace backup;
using backuptest::Local;
using backuptest::Slurp;

namespace {

// Spells out the little-endian bytes by hand, so the expected lists do not depend on the encoder
// under test. Le(0x10000) is 00 00 01 00.
std::string Le(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The year keeps its last two digits. Year, month and day are padded with blanks and the time with
// zeros, so 2003 becomes " 3" and the length stays at twenty. The weekday, third in the struct,
// does not appear.
TEST(BackupList, StampIsTwentyCharactersForAnyTime) {
    struct Case {
        platform::SystemTime t;
        const char* text;
    } cases[] = {
        {{2003, 4, 4, 10, 14, 5, 9, 0}, "$< 3/ 4/10 14:05:09>"},
        {{2026, 12, 4, 31, 23, 59, 59, 999}, "$<26/12/31 23:59:59>"},
        {{2000, 1, 6, 1, 0, 0, 0, 0}, "$< 0/ 1/ 1 00:00:00>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListStamp(c.t), c.text);
        EXPECT_EQ(ListStamp(c.t).size(), kListStampSize);
    }
    // The name uses hour, minute and second only; the date plays no part.
    EXPECT_EQ(ListFileName({2026, 3, 2, 17, 4, 5, 9, 0}), "~040509.tmp");
}

TEST(BackupList, CountsReadTenUntilTheListIsEnded) {
    platform::test::TempDir dir("kx-backup-list");
    const std::string file = (dir.path() / "~000000.tmp").string();
    const platform::SystemTime t{2026, 3, 2, 17, 14, 5, 9, 0};
    BackupListWriter w;
    ASSERT_TRUE(w.Begin(file, t));
    // This size needs more than 32 bits. The record keeps the low 32, so 0x123456789 is expected
    // below as 0x23456789.
    ASSERT_TRUE(w.Add("/rec/Camera2/20260317/2026031710_02.qmr", 0x1'2345'6789ull));
    ASSERT_TRUE(w.Add("/a", 5));
    // Flushes every open C output stream, so that Slurp sees what the writer, still open, has
    // buffered.
    std::fflush(nullptr);
    // Begun: both counts 10 whatever was added.
    const std::string open = Slurp(file);
    ASSERT_GE(open.size(), kListHeaderSize);
    // The header is 28 bytes: the 20 character stamp and two 4 byte counts.
    EXPECT_EQ(open.substr(0, 28), "$<26/ 3/17 14:05:09>" + Le(10) + Le(10));
    // End puts its two arguments in place of the tens in the header and leaves the records as they
    // were.
    ASSERT_TRUE(w.End(2, 0x10000));
    const std::string bytes = Slurp(file);
    // A record is the path length, the path without a terminator, and the size; 39 is the length
    // of this path.
    const std::string rec1 = Le(39) + "/rec/Camera2/20260317/2026031710_02.qmr" + Le(0x23456789);
    const std::string rec2 = Le(2) + "/a" + Le(5);
    EXPECT_EQ(bytes, "$<26/ 3/17 14:05:09>" + Le(2) + Le(0x10000) + rec1 + rec2);
    // An existing list is never taken over.
    BackupListWriter again;
    EXPECT_FALSE(again.Begin(file, t));
    EXPECT_EQ(Slurp(file), bytes);
}

// Every cut of a list and every hostile field: the reader hands out the
// whole records before the damage and then a reason, never a broken record.
TEST(BackupList, ReaderStopsAtDamageWithAReason) {
    platform::test::TempDir dir("kx-backup-list");
    const std::string file = (dir.path() / "list.tmp").string();
    const std::string head = EncodeListHeader({2026, 3, 2, 17, 14, 5, 9, 0}, 2, 2);
    const std::string r1 = EncodeListRecord("/s/Camera1/20260317/2026031710_01.qmr", 100);
    const std::string r2 = EncodeListRecord("/s/Camera1/20260317/2026031710_01.log", 0xFFFFFFFF);
    const std::string whole = head + r1 + r2;
    // The header is 28 bytes and each record 45 (4 + 37 + 4), so the cuts run from 0 to 118. Cuts
    // of 28 to 72 leave no whole record, 73 to 117 leave one, and only 118 leaves both.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        backuptest::WriteText(file, whole.substr(0, cut));
        BackupListReader r;
        // A list without its full header is refused by Open itself; from 28 bytes on, damage shows
        // up in Next.
        if (cut < kListHeaderSize) {
            EXPECT_FALSE(r.Open(file)) << cut;
            continue;
        }
        ASSERT_TRUE(r.Open(file)) << cut;
        EXPECT_EQ(r.FileCount(), 2u);
        size_t whole_records = cut >= whole.size() ? 2 : cut >= head.size() + r1.size() ? 1 : 0;
        for (size_t i = 0; i < whole_records; ++i) {
            std::string why;
            auto rec = r.Next(&why);
            ASSERT_TRUE(rec) << cut << " " << why;
            EXPECT_EQ(rec->size, i == 0 ? 100u : 0xFFFFFFFFu);  // read unsigned
        }
        // This holds for the uncut list too: after the last record Next returns nothing and still
        // gives a reason.
        std::string why;
        EXPECT_FALSE(r.Next(&why)) << cut;
        EXPECT_FALSE(why.empty());
    }
    // The intact header lets Open succeed, so the refusal has to come from Next. A length of
    // 0xFFFFFFFF would be -1 if read as signed. The path with a zero byte is built with an
    // explicit length, as the literal alone would stop at that byte.
    struct Hostile {
        std::string record;
        const char* why;
    } hostile[] = {
        {Le(0) + Le(5), "a path length out of range"},
        {Le(kMaxListPath + 1) + std::string(64, 'a'), "a path length out of range"},
        {Le(0xFFFFFFFF) + "abc", "a path length out of range"},
        {Le(3) + std::string("a\0b", 3) + Le(1), "a path holds a zero byte"},
    };
    for (const Hostile& h : hostile) {
        backuptest::WriteText(file, head + h.record);
        BackupListReader r;
        ASSERT_TRUE(r.Open(file));
        std::string why;
        EXPECT_FALSE(r.Next(&why));
        EXPECT_EQ(why, h.why);
    }
}

TEST(BackupList, HourSelectionKeepsBothEnds) {
    // Selection goes by whole hours that touch the range: 10:30 still takes in the file of hour
    // 10, and 12:15 the file of hour 12.
    const std::time_t from = Local(2026, 3, 17, 10, 30), to = Local(2026, 3, 17, 12, 15);
    struct Case {
        const char* name;
        std::time_t begin, end;
        bool selected;
    } cases[] = {
        {"2026031709_02.qmr", from, to, false},
        {"2026031710_02.qmr", from, to, true},
        {"2026031710_02.log", from, to, true},
        {"2026031711_02.qmr", from, to, true},
        {"2026031712_02.qmr", from, to, true},
        {"2026031713_02.qmr", from, to, false},
        {"2026031810_02.qmr", from, to, false},
        // The hour's last second meets the range's first, and the other way.
        {"2026031710_02.qmr", Local(2026, 3, 17, 10, 59, 59), to, true},
        {"2026031710_02.qmr", Local(2026, 3, 17, 11, 0, 0), to, false},
        {"2026031712_02.qmr", from, Local(2026, 3, 17, 12, 0, 0), true},
        {"2026031712_02.qmr", from, Local(2026, 3, 17, 11, 59, 59), false},
        // Names that are no recording: the numbers end at the first non-digit.
        {"~temp.qmr", from, to, false},
        {"2026", from, to, false},
        {"", from, to, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HourSelected(HourOfName(c.name), c.begin, c.end), c.selected) << c.name << " " << c.begin;
    // Parsing stops at the x, after all ten digits are read. The last second belongs to the hour,
    // which is why an hour ending at 10:59:59 meets a range starting there.
    const FileHour h = HourOfName("2026031710x");
    EXPECT_EQ(h.first, Local(2026, 3, 17, 10));
    EXPECT_EQ(h.last, Local(2026, 3, 17, 10, 59, 59));
}

}  // namespace
