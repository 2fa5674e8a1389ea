// The watchdog's edges: its window's messages, its start arguments and its
// settings as the registry holds them, each from a table of good, short and
// hostile input.
#include "shared/watchdog/watchdog_settings.h"
#include "shared/watchdog/watchdog_window.h"

#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

using namespace watchdog_window;

// One row feeds a raw message to Decode. The fields are wider than the 32-bit values expected from
// them, so that rows can hold numbers which do not fit.
struct MessageCase {
    const char* name;
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;
    std::optional<Request> expected;  // nullopt: refused
};
// GoogleTest finds this by its name and prints the row's name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, DecodeToTheTypedRequestOrRefuse) {
    const MessageCase& c = GetParam();
    const Decoded d = Decode(c.msg, c.wParam, c.lParam);
    EXPECT_EQ(d.request, c.expected);
    // A refusal text and a request exclude each other: a decoded message has an empty refusal, a
    // refused one must say why.
    EXPECT_EQ(d.refusal.empty(), c.expected.has_value()) << d.refusal;
}

// The wide rows guard against cutting values to 32 bits before checking them: 0x100000000 + 100
// would become 100, a plain status query, and 1 << 32 would become 0. INT_MAX is the largest pid
// taken, and one more is refused. An unknown request number that fits 32 bits is not an error but
// comes back as OtherRequest, and an argument a request has no use for, such as 77 or -1 with
// status, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        MessageCase{"status", 1039, 100, 77, StatusQuery{}},
        MessageCase{"version", 1039, 1000, 0, VersionExchange{}},
        MessageCase{"recycle", 1039, 1258, 0, RecycleRequest{}},
        MessageCase{"end", 1039, 1260, 0, EndRequest{}},
        MessageCase{"watch", 1039, 1259, 4242, WatchProgram{4242}},
        MessageCase{"watchLargestPid", 1039, 1259, INT_MAX, WatchProgram{INT_MAX}},
        MessageCase{"otherRequest", 1039, 7, 0, OtherRequest{7}},
        MessageCase{"largestRequest", 1039, 0xFFFFFFFFull, 0, OtherRequest{0xFFFFFFFFu}},
        MessageCase{"negativeArgument", 1039, 100, -1, StatusQuery{}},
        // hostile
        MessageCase{"otherMessage", 1040, 100, 0, std::nullopt},
        MessageCase{"noMessage", 0, 0, 0, std::nullopt},
        MessageCase{"wideRequest", 1039, 0x100000000ull + 100, 0, std::nullopt},
        MessageCase{"wideArgument", 1039, 100, int64_t(1) << 32, std::nullopt},
        MessageCase{"wideNegativeArgument", 1039, 100, INT64_MIN, std::nullopt},
        MessageCase{"watchNoPid", 1039, 1259, 0, std::nullopt},
        MessageCase{"watchNegativePid", 1039, 1259, -5, std::nullopt},
        MessageCase{"watchPidTooLarge", 1039, 1259, int64_t(INT_MAX) + 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows that leave out the pid expect 0, so the "/x" rows also check that an end request carries no
// pid.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<StartArgs::Kind> kind;  // nullopt: refused
    pid_t pid = 0;
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class StartArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(StartArguments, ParseOrRefuse) {
    const ArgsCase& c = GetParam();
    std::string error;
    const auto a = ParseStartArgs(c.args, &error);
    // This has to stop the test on a mismatch, because the lines below read both optionals without
    // asking again.
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << error;
    if (!a) {
        // A refusal without a text would leave the user with no reason, so each refused row needs
        // one.
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(a->kind, *c.kind);
    EXPECT_EQ(a->pid, c.pid);
}

// The letter may be in either case, but after "/h" only digits are taken. The sign and space rows
// matter because the usual C number parsers would accept "+4" and " 12". The number 2147483648 is
// one above INT_MAX, so it does not fit a pid. Exactly one argument is allowed: none and two are
// both refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StartArguments,
    ::testing::Values(ArgsCase{"watch", {"/h1234"}, StartArgs::Watch, 1234},
                      ArgsCase{"watchUpper", {"/H77"}, StartArgs::Watch, 77},
                      ArgsCase{"end", {"/x"}, StartArgs::End},
                      ArgsCase{"endUpper", {"/X"}, StartArgs::End},
                      ArgsCase{"none", {}, std::nullopt},
                      ArgsCase{"two", {"/h1", "/x"}, std::nullopt},
                      ArgsCase{"handleMissing", {"/h"}, std::nullopt},
                      ArgsCase{"handleZero", {"/h0"}, std::nullopt},
                      ArgsCase{"handleNegative", {"/h-4"}, std::nullopt},
                      ArgsCase{"handlePlus", {"/h+4"}, std::nullopt},
                      ArgsCase{"handleTooLarge", {"/h2147483648"}, std::nullopt},
                      ArgsCase{"handleTrailing", {"/h12x"}, std::nullopt},
                      ArgsCase{"handleSpace", {"/h 12"}, std::nullopt},
                      ArgsCase{"endTrailing", {"/xx"}, std::nullopt},
                      ArgsCase{"other", {"/s"}, std::nullopt},
                      ArgsCase{"empty", {""}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- settings ---------------------------------------------------------------

const std::string kKey = "SOFTWARE\\Test\\Backup\\Recycle";

// The seed changes the registry after the common values are in, the check looks at the settings
// read from it, and notes is the number of corrections the reader must report.
struct SettingsCase {
    const char* name;
    std::function<void(platform::Registry&)> seed;
    std::function<void(const watchdog_core::WatchdogSettings&)> check;
    int notes;  // corrections named
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(Settings, ReadWithDefaultsAndCorrections) {
    platform::test::TempDir dir("kx-wd-settings");
    platform::Registry reg(dir / "registry.dat");
    // Each row starts from one valid save path, so a row that seeds nothing is a complete setup,
    // and a seed can overwrite either value.
    reg.setDword(kKey, "SavePathNum", 1);
    reg.setString(kKey, "SavePath0", "/srv/a");
    GetParam().seed(reg);
    const auto s = watchdog_core::ReadWatchdogSettings(reg, kKey);
    GetParam().check(s);
    // The exact count is compared, so a silent correction fails the row just as a needless note
    // does.
    EXPECT_EQ(int(s.notes.size()), GetParam().notes) << ::testing::PrintToString(s.notes);
}

using S = watchdog_core::WatchdogSettings;
using R = platform::Registry;

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingsCase{"missingTakeTheDefaults", [](R&) {},
                     [](const S& s) {
                         // These are the values taken when nothing is stored. The row expects no
                         // notes: a missing value is not a correction.
                         EXPECT_TRUE(s.enable);
                         EXPECT_EQ(s.minDiskMb, 450u);
                         EXPECT_EQ(s.minSafeMb, 6000u);
                         EXPECT_FALSE(s.moveMode);
                         EXPECT_EQ(s.current, 0);
                         EXPECT_EQ(s.currentPath, "/srv/a");
                         ASSERT_EQ(s.savePaths.size(), 1u);
                     },
                     0},
        SettingsCase{"smallDiskValues",
                     [](R& r) {
                         r.setDword(kKey, "Enable", 0);
                         // Small values are fine as long as the minimum stays below the safe
                         // space, here 4 below 8, so they are kept without a note.
                         r.setDword(kKey, "MinDiskSpace", 4);
                         r.setDword(kKey, "MinSafeSpace", 8);
                     },
                     [](const S& s) {
                         EXPECT_FALSE(s.enable);
                         EXPECT_EQ(s.minDiskMb, 4u);
                         EXPECT_EQ(s.minSafeMb, 8u);
                     },
                     0},
        SettingsCase{"zeroThresholdIsOutOfRange", [](R& r) { r.setDword(kKey, "MinDiskSpace", 0); },
                     [](const S& s) { EXPECT_EQ(s.minDiskMb, 450u); }, 1},
        SettingsCase{"negativeThresholdIsOutOfRange", [](R& r) { r.setDword(kKey, "MinSafeSpace", 0xFFFFFFFF); },
                     [](const S& s) { EXPECT_EQ(s.minSafeMb, 6000u); }, 1},
        SettingsCase{"largestThreshold",
                     [](R& r) {
                         r.setDword(kKey, "MinSafeSpace", watchdog_core::kMaxThresholdMb);
                         // The minimum is set one below the largest value because it must stay
                         // under the safe space; with both at the maximum there would be a
                         // correction and a note.
                         r.setDword(kKey, "MinDiskSpace", watchdog_core::kMaxThresholdMb - 1);
                     },
                     [](const S& s) { EXPECT_EQ(s.minSafeMb, watchdog_core::kMaxThresholdMb); }, 0},
        SettingsCase{"minimumNotBelowQuota",
                     [](R& r) {
                         r.setDword(kKey, "MinDiskSpace", 500);
                         r.setDword(kKey, "MinSafeSpace", 500);
                     },
                     [](const S& s) {
                         // For equal values the minimum gives way: 500 and 500 become 499 and 500,
                         // with one note for the pair.
                         EXPECT_EQ(s.minDiskMb, 499u);
                         EXPECT_EQ(s.minSafeMb, 500u);
                     },
                     1},
        SettingsCase{"bothOne",
                     [](R& r) {
                         r.setDword(kKey, "MinDiskSpace", 1);
                         r.setDword(kKey, "MinSafeSpace", 1);
                     },
                     [](const S& s) {
                         // Lowering the minimum from 1 would give 0, which is out of range, so
                         // here the safe space moves up to 2 instead.
                         EXPECT_EQ(s.minDiskMb, 1u);
                         EXPECT_EQ(s.minSafeMb, 2u);
                     },
                     1},
        SettingsCase{"savePathsRelativeAndEmptySkipped",
                     [](R& r) {
                         // Four slots are announced: 0 is good, 1 is empty, 2 is relative and 3 is
                         // good. The two skipped slots together give one note.
                         r.setDword(kKey, "SavePathNum", 4);
                         r.setString(kKey, "SavePath1", "");
                         r.setString(kKey, "SavePath2", "rec/b");
                         r.setString(kKey, "SavePath3", "/srv/d");
                         r.setDword(kKey, "CurrentSaveNum", 3);
                     },
                     [](const S& s) {
                         ASSERT_EQ(s.savePaths.size(), 2u);
                         // A path keeps its slot number when slots before it are skipped.
                         // CurrentSaveNum 3 therefore means slot 3, although that path is at
                         // position 1 of the list.
                         EXPECT_EQ(s.savePaths[1], (watchdog_core::SavePath{3, "/srv/d"}));
                         EXPECT_EQ(s.currentPath, "/srv/d");
                     },
                     1},
        SettingsCase{"tooManySavePaths", [](R& r) { r.setDword(kKey, "SavePathNum", 1000); },
                     [](const S& s) { EXPECT_EQ(s.savePaths.size(), 1u); }, 1},
        SettingsCase{"negativeSavePathCount", [](R& r) { r.setDword(kKey, "SavePathNum", 0xFFFFFFFF); },
                     [](const S& s) {
                         // 0xFFFFFFFF reads as a negative count, so the list stays empty. The
                         // current path is still found, which means it must not depend on the
                         // list.
                         EXPECT_TRUE(s.savePaths.empty());
                         EXPECT_EQ(s.currentPath, "/srv/a");  // the recorder still records there
                     },
                     1},
        SettingsCase{"currentNamesNoPath", [](R& r) { r.setDword(kKey, "CurrentSaveNum", 5); },
                     [](const S& s) { EXPECT_TRUE(s.currentPath.empty()); }, 1},
        SettingsCase{"currentNegative", [](R& r) { r.setDword(kKey, "CurrentSaveNum", 0xFFFFFFFF); },
                     [](const S& s) { EXPECT_TRUE(s.currentPath.empty()); }, 1},
        SettingsCase{"moveToFolders",
                     [](R& r) {
                         // PathList holds the number of folders, and the folders are stored under
                         // the plain names "0", "1" and "2". The relative one is dropped with a
                         // note and the others keep their order.
                         r.setDword(kKey, "PathList", 3);
                         r.setString(kKey, "0", "/mnt/x");
                         r.setString(kKey, "1", "relative");
                         r.setString(kKey, "2", "/mnt/y");
                     },
                     [](const S& s) {
                         EXPECT_TRUE(s.moveMode);
                         EXPECT_EQ(s.moveTo, (std::vector<std::string>{"/mnt/x", "/mnt/y"}));
                     },
                     1},
        SettingsCase{"moveToWithoutUsableFolderStaysMove",
                     [](R& r) { r.setDword(kKey, "PathList", 1); },
                     [](const S& s) {
                         // A PathList above zero decides the mode, not the folders found. Falling
                         // back to the other mode because a folder is missing would change what
                         // happens to the recordings.
                         EXPECT_TRUE(s.moveMode);
                         EXPECT_TRUE(s.moveTo.empty());
                     },
                     1},
        SettingsCase{"tooManyMoveFolders", [](R& r) {
                         r.setDword(kKey, "PathList", 50);
                         // All 50 folders are valid, so only the limit can shorten the list, and
                         // the cut is reported by one note.
                         for (int i = 0; i < 50; ++i) r.setString(kKey, std::to_string(i), "/m" + std::to_string(i));
                     },
                     [](const S& s) { EXPECT_EQ(s.moveTo.size(), size_t(watchdog_core::kMaxMoveFolders)); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Slot 1 is written with slot 0 also present, so a write that had no effect would read back the
// default slot and give "/srv/a".
TEST(SettingsWrite, CurrentSaveNumIsWrittenAndReadBack) {
    platform::test::TempDir dir("kx-wd-settings");
    platform::Registry reg(dir / "registry.dat");
    reg.setDword(kKey, "SavePathNum", 2);
    reg.setString(kKey, "SavePath0", "/srv/a");
    reg.setString(kKey, "SavePath1", "/srv/b");
    ASSERT_TRUE(watchdog_core::WriteCurrentSaveNum(reg, kKey, 1));
    EXPECT_EQ(watchdog_core::ReadWatchdogSettings(reg, kKey).currentPath, "/srv/b");
}

}  // namespace
