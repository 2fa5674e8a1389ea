// Settings, save path, history log, language table, layout rectangles,
// watchdog messages and the start-up rules of the client core.
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/layout_rect.h"
#include "client/core/messages.h"
#include "client/core/startup_rules.h"
#include "client/core/users.h"
#include "client/core/watchdog_messages.h"
#include "client/core/tests/client_test_env.h"

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"

#include <unistd.h>

#include <array>

#include <filesystem>
#include <vector>

namespace fl {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty client key and collects message box texts in boxes_ instead of showing
// them, with IDOK as the answer.
class SettingsTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it must go before the fixture does. The language
        // table is shared by the whole process and is cleared so that a loaded language does not
        // reach the next test.
        setMessageBoxHandlerForTesting(nullptr);
        AppLanguageTable().Clear();
        ProgramFolderTest::TearDown();
    }
    std::vector<std::string> boxes_;
};

TEST_F(SettingsTest, RegistryReadsGiveTheDefaultWhenMissingOrTooLong) {
    EXPECT_EQ(ReadRegistryDword("network", "UDP_Port", 9190), 9190u);
    WriteRegistryDword("network", "UDP_Port", 7000);
    EXPECT_EQ(ReadRegistryDword("network", "UDP_Port", 9190), 7000u);
    // A 32-bit write is 4 bytes whatever length the caller says.
    const uint32_t v = 0x01020304;
    WriteRegistrySetting("network", "odd", &v, REG_DWORD, 1);
    EXPECT_EQ(ReadRegistryDword("network", "odd", 0), 0x01020304u);

    WriteRegistryString("Setup", "version", "3.5.1");
    EXPECT_EQ(ReadRegistryString("Setup", "version", "3.5", 255), "3.5.1");
    // The text has 5 characters and the limit is 4. The result is the whole default, never a
    // shortened "3.5.".
    EXPECT_EQ(ReadRegistryString("Setup", "version", "3.5", 4), "3.5");  // does not fit: the default
    EXPECT_EQ(ReadRegistryString("Setup", "missing", "", 255), "");
    EXPECT_EQ(ClientKeyPath("setup"), "SOFTWARE\\Quillon Systems\\Farlook\\setup");
}

TEST_F(SettingsTest, FirstStartSavePathIsTheCurrentFolder) {
    const fs::path old = fs::current_path();
    // The current folder belongs to the whole process, so it is changed only around the call and
    // put back before the checks.
    fs::current_path(dir_);
    const std::string path = GetCurrentSavePath();
    fs::current_path(old);
    EXPECT_EQ(path, dir_.string() + "/USER/");
    EXPECT_TRUE(fs::is_directory(dir_ / "USER"));
    EXPECT_EQ(ReadRegistryDword("Recycle", "SavePathNum", 0), 1u);
    // The default of 9 differs from the expected 0, which proves that the index was really written
    // and is not just missing.
    EXPECT_EQ(ReadRegistryDword("Recycle", "CurrentSaveNum", 9), 0u);
    EXPECT_EQ(ReadRegistryString("Recycle", "SavePath0", "", 255), dir_.string());
    EXPECT_NE(readFile(HistoryLogPath()).find("> Current Path : " + dir_.string() + "\r\n"), std::string::npos);
}

TEST_F(SettingsTest, SavePathFolderIsFoundWhateverItsCaseAndEmptyPathsAreRefused) {
    fs::create_directories(dir_ / "disk2" / "User");
    WriteRegistryDword("Recycle", "SavePathNum", 2);
    WriteRegistryDword("Recycle", "CurrentSaveNum", 1);
    // The stored path already ends in a slash, and the result must not contain a double one. The
    // folder on disk is named "User", and its own spelling is returned.
    WriteRegistryString("Recycle", "SavePath1", (dir_ / "disk2").string() + "/");
    EXPECT_EQ(GetCurrentSavePath(), (dir_ / "disk2" / "User").string() + "/");
    WriteRegistryString("Recycle", "SavePath1", "");
    EXPECT_EQ(GetCurrentSavePath(), "");
    // A path that does not exist gives the same empty result as an empty path, so a caller has one
    // value to test for failure.
    WriteRegistryString("Recycle", "SavePath1", (dir_ / "no" / "such").string());
    EXPECT_EQ(GetCurrentSavePath(), "");
}

TEST(UserNames, UnsafeNamesNeverBecomeFolders) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Only the exact names "." and ".." are refused, so "..." passes. Both kinds of slash, the tab
    // and the 0x7f character are refused wherever they appear in the name.
    const std::vector<Case> cases = {{"root", true}, {"Ann Lee", true}, {"", false}, {".", false},
                                     {"..", false},  {"a/b", false},    {"a\\b", false}, {"tab\there", false},
                                     {"...", true},  {"x\x7f", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeUserName(c.name), c.safe) << c.name;
        EXPECT_EQ(UserFolderPath("/s/USER/", c.name).empty(), !c.safe) << c.name;
    }
    // An empty save path yields an empty folder even for a good name, so a failed
    // GetCurrentSavePath does not turn into a path relative to somewhere else.
    EXPECT_EQ(UserFolderPath("", "root"), "");
    EXPECT_EQ(UserFolderPath("/s/USER/", "root"), "/s/USER/root");
}

TEST_F(SettingsTest, HistoryLogStampsCutsAndRotates) {
    // The third field is the weekday and the fourth is the day, so this is 4 March, as the
    // expected stamp shows.
    platform::FakeClock fixed(std::chrono::system_clock::from_time_t(platform::Clock::fromLocal({2026, 3, 0, 4, 5, 6, 7, 0})));
    platform::setClock(&fixed);
    WriteHistoryLog("%s", std::string(300, 'e').c_str());
    platform::setClock(nullptr);
    EXPECT_EQ(readFile(HistoryLogPath()), "<2026/03/04 05:06:07> " + std::string(255, 'e') + "\r\n");

    // Exactly at the limit the log is appended to; beyond it, it rotates.
    writeFile(HistoryLogPath(), std::string(kHistoryLogLimit, 'x'));
    WriteHistoryLog("grows");
    EXPECT_FALSE(fs::exists(dir_ / "FLhistory.old"));
    EXPECT_GT(fs::file_size(HistoryLogPath()), kHistoryLogLimit);
    writeFile(dir_ / "FLhistory.old", "older");
    WriteHistoryLog("fresh");
    // The old log is the limit plus one line: 22 characters of stamp with its space, 5 for "grows"
    // and 2 for the line end. This also shows that the earlier "older" file was replaced.
    EXPECT_EQ(fs::file_size(dir_ / "FLhistory.old"), kHistoryLogLimit + 22 + 5 + 2);
    const std::string now = readFile(HistoryLogPath());
    EXPECT_NE(now.find("> fresh\r\n"), std::string::npos);
    EXPECT_LT(now.size(), 64u);
}

TEST_F(SettingsTest, LanguageFileByIdAndFallbacks) {
    // Ids are matched as whole numbers: 7 selects the German file, but 1031 falls back to the
    // English one, although 1036 selects the French one.
    EXPECT_STREQ(CLanguageTable::GetFileName(7), "FLString_ger.bin");
    EXPECT_STREQ(CLanguageTable::GetFileName(1031), "FLString_en.bin");
    EXPECT_STREQ(CLanguageTable::GetFileName(1036), "FLString_fra.bin");

    fs::create_directories(dir_ / "SetupLang" / "FL");
    writeFile(dir_ / "SetupLang/FL/FLString_en.bin",
              "[StringTable]\nIDS_ERROR=\nIDS_APP_NAME=" + std::string(600, 'n') + "\n[IDD_X]\nlong=" +
                  std::string(300, 'd') + "\n");
    writeFile(dir_ / "SetupLang/FL/FLString_ger.bin", "[StringTable]\nIDS_ERROR=Fehler\n");

    // No "setup" key: nothing loads; every text is its resource.
    AppLanguageTable().Load();
    EXPECT_EQ(AppLanguageTable().languageId(), 0);
    EXPECT_EQ(GetString(15, 32), "Error");
    EXPECT_EQ(GetDialogText("IDD_X", "long", "tmpl"), "tmpl");

    struct Case {
        const char* what;
        bool dword;
        uint32_t id;
        int expectId;
        const char* file;
    };
    // The id and the file are checked apart, because a missing French file changes the file to
    // English but leaves the id at 1036. The last case must end on the English file, since the
    // text checks after the loop read from it.
    const std::vector<Case> cases = {{"German", true, 7, 7, "FLString_ger.bin"},
                                     {"full German id", true, 1031, 1031, "FLString_en.bin"},
                                     {"French without its file", true, 1036, 1036, "FLString_en.bin"},
                                     {"string-typed value", false, 7, 0, "FLString_en.bin"}};
    for (const Case& c : cases) {
        if (c.dword)
            WriteRegistryDword("setup", "Language", c.id);
        else
            WriteRegistryString("setup", "Language", "7");
        AppLanguageTable().Load();
        EXPECT_EQ(AppLanguageTable().languageId(), c.expectId) << c.what;
        EXPECT_EQ(fs::path(AppLanguageTable().filePath()).filename().string(), c.file) << c.what;
    }
    // English file: the empty entry falls back, 600 characters are held as 511, 300 as 255.
    EXPECT_EQ(GetString(15, 32), "Error");
    // The first number is the place in the table and the second the resource used when that entry
    // is empty or out of range. This entry is filled, so its text wins, cut to 511 characters.
    EXPECT_EQ(GetString(131, 5014), std::string(511, 'n'));
    EXPECT_EQ(GetDialogText("IDD_X", "long", "tmpl"), std::string(255, 'd'));
    EXPECT_EQ(GetString(154, 32), "Error");  // past the table: the resource
    WriteRegistryDword("setup", "Language", 7);
    AppLanguageTable().Load();
    EXPECT_EQ(GetString(15, 32), "Fehler");
}

TEST_F(SettingsTest, LayoutRectanglesFollowTheReaderRules) {
    // The "odd" line tests number parsing: a leading space is skipped, the x after 7 is dropped,
    // both signs are read and the fifth number is ignored. The "long" value has 64 characters, one
    // more than is kept.
    writeFile(dir_ / "fllayo.bin", "[Control1]\nopviewarea=10,20\nodd= 7x,-3,+4,5,9\nlong=" + std::string(62, '1') +
                                       ",2\nempty=\n");
    struct Case {
        const char* key;
        bool found;
        std::array<int, 4> rect;
    };
    const std::vector<Case> cases = {
        {"opviewarea", true, {10, 20, 0, 0}},
        {"odd", true, {7, -3, 4, 5}},
        {"long", true, {2147483647, 0, 0, 0}},  // cut at 63 characters: ",2" is gone
        {"empty", false, {-1, -1, -1, -1}},
        {"missing", false, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // The -1 values show whether the array was touched. A key that is not found must leave all
        // four as they were, while a short value such as "10,20" fills the rest with 0.
        int r[4] = {-1, -1, -1, -1};
        boxes_.clear();
        EXPECT_EQ(ReadLayoutRect("Control1", c.key, r), c.found) << c.key;
        EXPECT_EQ((std::array<int, 4>{r[0], r[1], r[2], r[3]}), c.rect) << c.key;
        if (!c.found) {
            ASSERT_EQ(boxes_.size(), 1u) << c.key;
            EXPECT_NE(boxes_[0].find("Some files are missing or destroyed"), std::string::npos);
        }
    }
}

TEST(WatchdogMessages, DecodedAtTheEdge) {
    using namespace watchdog;
    struct Case {
        uint64_t w;
        int64_t l;
        Command expect;
    };
    // The low 32 bits of 0x1'0000'0069 are 105, so a decoder that cut the value down first would
    // report a full disk. Width is therefore tested before the command is chosen.
    const std::vector<Case> cases = {
        {105, 0, DiskFull{}},
        {106, 7, SavePathChanged{}},
        {107, 0, Other{107}},
        {0, 0, Other{0}},
        {0x1'0000'0069ull, 0, Refused{"wParam wider than 32 bits"}},
        {105, int64_t(1) << 40, Refused{"lParam wider than 32 bits"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.w, c.l), c.expect) << c.w;
    EXPECT_EQ(StartArgument(4242), "/h4242");
}

TEST(StartupRules, LocalPortsStayInsideTheRange) {
    struct Case {
        PortRange range;
        unsigned r;
        uint16_t base;
    };
    // The port is the lower end plus r modulo the number of ports. For 5000 to 5002 and r = 4 that
    // is 5000 + 4 % 3 = 5001. Reversed bounds are swapped, so 6000 to 5000 with r = 3 gives 5003.
    const std::vector<Case> cases = {
        {{1025, 65535}, 0, 1025},   {{1025, 65535}, 32767, 33792}, {{5000, 5000}, 12345, 5000},
        {{6000, 5000}, 3, 5003},    {{5000, 5002}, 4, 5001},
    };
    for (const Case& c : cases) EXPECT_EQ(BaseLocalPort(c.range, c.r), c.base) << c.r;
    EXPECT_EQ(RecorderLocalPort({1025, 65535}, 65534, 0), 65534);
    // The range has 64511 ports and the base is at offset 64509. Adding 2 gives 64511, which wraps
    // to offset 0 and so to port 1025.
    EXPECT_EQ(RecorderLocalPort({1025, 65535}, 65534, 2), 1025);  // wraps inside the range
    EXPECT_EQ(RecorderLocalPort({5000, 5000}, 5000, 3), 5000);
}

TEST(StartupRules, SlotAddressesLiteralNameOrNone) {
    EXPECT_EQ(ResolveSlotAddress("192.168.0.5"), "192.168.0.5");
    EXPECT_EQ(ResolveSlotAddress("localhost"), "127.0.0.1");
    // Names under .invalid are reserved and never resolve. The broadcast address marks a slot
    // without a usable address, and the empty text gives the same result.
    EXPECT_EQ(ResolveSlotAddress("no-such-host.invalid"), "255.255.255.255");
    EXPECT_EQ(ResolveSlotAddress(""), "255.255.255.255");
}

TEST(StartupRules, LinkQualityAndPtzBits) {
    EXPECT_EQ(LinkQualityInterval(0), 10);
    EXPECT_EQ(LinkQualityInterval(10), 4000);
    EXPECT_EQ(LinkQualityInterval(11), -1);
    CUser u;
    CServerManager s;
    s.ptzMask = 0x2;
    u.recorders = {s};
    CCameraSetup c33, c0, none;
    c33.recorderIndex = 0;
    c33.camera = 33;
    c0.recorderIndex = 0;
    c0.camera = 0;
    u.cameras = {c33, c0, none};
    // The flags are worked out here for all slots, and GetSlotPtzFlag reads them afterwards. The
    // value is the masked bit itself, so camera 33 gives 0x2 and not 1, while an unassigned slot
    // or an index past the last slot gives 0.
    UpdateSlotPtzFlags(u);
    EXPECT_EQ(GetSlotPtzFlag(u, 0), 2u);  // camera 33 tests bit 1
    EXPECT_EQ(GetSlotPtzFlag(u, 1), 0u);
    EXPECT_EQ(GetSlotPtzFlag(u, 2), 0u);
    EXPECT_EQ(GetSlotPtzFlag(u, 16), 0u);
}

}  // namespace
}  // namespace fl
