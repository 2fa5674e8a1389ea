// The recording catalogue: which files of a channel cover a range, found
// under which folders, and in which order.

#include "playback/core/recording_catalog.h"
#include "shared/storage/recording_names.h"
#include "playback/core/language_table.h"
#include "playback/core/viewer_settings.h"

#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The fields are local calendar time whatever the name says, since the conversion is fromLocal.
// Ranges, file times and expected results go through this one helper, so they agree in any time
// zone.
std::time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

// Makes a file of `size` filler bytes with a chosen last-write time, creating the folders above
// it. Pass 0 for an empty file; the default of 64 just makes it non-empty.
void touch(const fs::path& p, std::time_t mtime, size_t size = 64) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement. The time has to be set after
    // that, because a later flush would replace it with the present moment.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(p.c_str(), tv);
}

// Registry key whose values SavePath0 and SavePath1 name the folders that the tests want scanned.
const char* kRecycle = "Software\\Quillon Systems\\QMR\\Backup\\Recycle";

// Gives each test its own folder tree and registry file. A test writes its save paths, calls
// InitSettings, creates files with touch and then scans.
class CatalogTest : public ::testing::Test {
protected:
    // The store is redirected before the test body touches the registry. The program folder is
    // really created, while a_ and b_ are just names until touch puts something below them.
    void SetUp() override {
        store_ = tmp_.path() / "registry.dat";
        setenv("KX_REGISTRY_FILE", store_.c_str(), 1);
        program_ = tmp_.path() / "prog";
        fs::create_directories(program_);
        a_ = tmp_.path() / "a";
        b_ = tmp_.path() / "b";
    }
    // Runs from 00:00:00 to 23:59:59 local time, so the range stops short of the next day's
    // midnight.
    CTimeRange day(int y, int mo, int d) const { return CTimeRange(PlayTime(utc(y, mo, d), 0), PlayTime(utc(y, mo, d, 23, 59, 59), 0)); }
    // Joins each entry's name to the folder its index points at and cuts off the temporary path,
    // so expected lists can start at "/a" or "/b" on any machine. The order is that of Entries().
    std::vector<std::string> names(const CRecordingCatalog& c) const {
        std::vector<std::string> out;
        for (const auto& e : c.Entries()) out.push_back(c.Folders()[size_t(e.folderIndex)].substr(tmp_.path().string().size()) + e.name);
        return out;
    }

    platform::test::TempDir tmp_{"rw_catalog"};
    fs::path store_, program_, a_, b_;
};

// Hour 11 is created before hour 9, so the expected order cannot come from creation order. Hour 10
// exists under both save paths; the copy in a_ was last written 10 seconds earlier and therefore
// comes first.
TEST_F(CatalogTest, FilesOfTheRangeInHourOrderWithOlderCopiesFirst) {
    auto& reg = platform::Registry::instance();
    reg.setString(kRecycle, "SavePath0", a_.string());
    // This path ends in a slash and SavePath0 does not; both forms must give the same kind of
    // folder name.
    reg.setString(kRecycle, "SavePath1", b_.string() + "/");
    viewer::InitSettings(program_.string());
    const std::time_t t0 = utc(2004, 1, 5, 12);
    touch(a_ / "Camera3/20040105/2004010511_03.qmr", t0);
    touch(a_ / "Camera3/20040105/2004010509_03.qmr", t0);
    touch(a_ / "Camera3/20040105/2004010510_03.qmr", t0 - 10);  // the older copy
    touch(b_ / "Camera3/20040105/2004010510_03.qmr", t0);
    touch(a_ / "Camera3/20040105/2004010510_03.log", t0);       // side index: not a recording
    touch(a_ / "Camera3/20040106/2004010610_03.qmr", t0);       // another day
    // Its name lies inside the range, so its size of 0 is what keeps it out of the list. The last
    // check makes sure that it is passed over and not deleted.
    touch(a_ / "Camera3/20040105/2004010508_03.qmr", t0, 0);    // just made by the recorder
    touch(a_ / "Camera4/20040105/2004010510_04.qmr", t0);       // another camera
    CRecordingCatalog c;
    c.SetChannel(3, 1);
    ASSERT_EQ(c.ScanSavePaths(day(2004, 1, 5)), 0);
    EXPECT_EQ(names(c), (std::vector<std::string>{"/a/Camera3/2004010509_03.qmr",
                                                   "/a/Camera3/2004010510_03.qmr",
                                                   "/b/Camera3/2004010510_03.qmr",
                                                   "/a/Camera3/2004010511_03.qmr"}));
    // A video file covers its whole hour.
    EXPECT_EQ(c.Entries()[0].fileSpan.End(), PlayTime(utc(2004, 1, 5, 9, 59, 59), 0));
    // The empty file stays on the disk.
    EXPECT_TRUE(fs::exists(a_ / "Camera3/20040105/2004010508_03.qmr"));
}

// The first two digits of a folder name are ignored and the year is taken as 20xx: "20040105" is
// read from "040105" as 2004-01-05, and "19991231" from "991231".
TEST_F(CatalogTest, FolderNamesAreDatedByTheirThirdToEighthCharacters) {
    auto& reg = platform::Registry::instance();
    reg.setString(kRecycle, "SavePath0", a_.string());
    viewer::InitSettings(program_.string());
    // "19991231" reads as 2099-12-31.
    touch(a_ / "Camera1/19991231/2099123110_01.qmr", utc(2099, 12, 31, 11));
    CRecordingCatalog c;
    c.SetChannel(1, 1);
    // The result is still 0 although nothing matches: a camera folder was found, and an empty list
    // is not an error.
    ASSERT_EQ(c.ScanSavePaths(day(1999, 12, 31)), 0);
    EXPECT_EQ(c.Count(), 0);
    ASSERT_EQ(c.ScanSavePaths(day(2099, 12, 31)), 0);
    EXPECT_EQ(c.Count(), 1);
}

// The fake clock fixes "now" at 2004-02-02 08:30, which makes the fallback time predictable. It is
// used for the year 2000, for month 13 and for a name too short to hold a date; the valid name
// keeps its own hour.
TEST_F(CatalogTest, AFileNamedInTheYear2000IsDatedNow) {
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(utc(2004, 2, 2, 8, 30)));
    platform::setClock(&clock);
    EXPECT_EQ(ParseFileNameTime("2000010112_01.qmr"), utc(2004, 2, 2, 8, 30));
    EXPECT_EQ(ParseFileNameTime("2004010512_01.qmr"), utc(2004, 1, 5, 12));
    EXPECT_EQ(ParseFileNameTime("2004130512_01.qmr"), utc(2004, 2, 2, 8, 30));
    EXPECT_EQ(ParseFileNameTime("x.qmr"), utc(2004, 2, 2, 8, 30));
    // Takes the local clock out of use before it is destroyed. The checks above are EXPECT, not
    // ASSERT, so this line is reached even when one of them fails.
    platform::setClock(nullptr);
}

// The link's name passes as a day inside the range, so the date alone does not stop the walk.
// Following it would reach the same recording again through Camera1/20040105/20040105/20040105,
// and so on; a count of 1 shows that this does not happen.
TEST_F(CatalogTest, ALinkBackUpTheTreeIsWalkedOnce) {
    auto& reg = platform::Registry::instance();
    reg.setString(kRecycle, "SavePath0", a_.string());
    viewer::InitSettings(program_.string());
    touch(a_ / "Camera1/20040105/2004010510_01.qmr", utc(2004, 1, 5, 11));
    // A link named like a day folder that points back at the camera folder.
    fs::create_directory_symlink(a_ / "Camera1", a_ / "Camera1/20040105/20040105");
    CRecordingCatalog c;
    c.SetChannel(1, 1);
    ASSERT_EQ(c.ScanSavePaths(day(2004, 1, 5)), 0);
    EXPECT_EQ(c.Count(), 1);
}

// Audio is asked for as channel 0 with second argument 0, where the camera tests pass 1. The start
// comes from the name, 10:00, and the end from the last write, 10:20, instead of 10:59:59 as for a
// video file of that hour.
TEST_F(CatalogTest, AudioFilesSpanToTheirLastWrite) {
    auto& reg = platform::Registry::instance();
    reg.setString(kRecycle, "SavePath0", a_.string());
    viewer::InitSettings(program_.string());
    touch(a_ / "Audio/20040105/2004010510_00.qmr", utc(2004, 1, 5, 10, 20));
    CRecordingCatalog c;
    c.SetChannel(0, 0);
    ASSERT_EQ(c.ScanSavePaths(day(2004, 1, 5)), 0);
    ASSERT_EQ(c.Count(), 1);
    EXPECT_EQ(c.Entries()[0].fileSpan.End(), PlayTime(utc(2004, 1, 5, 10, 20), 0));
    EXPECT_EQ(c.Entries()[0].audio.rateDivisor, 1u);
    EXPECT_EQ(c.Entries()[0].audio.start, int64_t(utc(2004, 1, 5, 10)));
}

// No save path is set and the program folder is empty, so there is nowhere to look. That gives 16,
// unlike a folder without matching files, which gives 0.
TEST_F(CatalogTest, NoFolderAtAllGives16) {
    viewer::InitSettings(program_.string());
    CRecordingCatalog c;
    c.SetChannel(2, 1);
    EXPECT_EQ(c.ScanSavePaths(day(2004, 1, 5)), 16);
}

// From backup media: only the program folder's own camera folders, settings
// and language from Playbook.INI, and the settings store never opened, so no
// store file appears beside the media.
TEST_F(CatalogTest, InIniModeOnlyTheProgramFolderCountsAndNoStoreIsMade) {
    const fs::path media = tmp_.path() / "media" / "Rewindo";
    const fs::path mediaStore = tmp_.path() / "media" / "registry.dat";
    // Moves the store path beside the media, so that a store opened by mistake would appear
    // exactly where the last two checks look.
    setenv("KX_REGISTRY_FILE", mediaStore.c_str(), 1);
    // The folder is spelled "camera2" here and "Camera3" in other tests; it must be found in
    // either case.
    touch(media / "camera2/20040105/2004010510_02.qmr", utc(2004, 1, 5, 11));
    fs::create_directories(media / "SetupLang" / "REWINDO");
    // Model id, language, camera count and date form all come from this text. The sections
    // "System" and "system" are both read.
    std::ofstream(media / "playbook.ini") << "[System]\nxyz=1028\nLanguage=1036\n[Camera]\nNumber=4\n[system]\nDateForm=2\n";
    std::ofstream(media / "SetupLang/REWINDO/REWINDOString_fra.bin") << "[StringTable]\nIDS_TIP_STRING_1=Son\n";
    viewer::InitSettings(media.string());
    ASSERT_TRUE(viewer::CurrentSettings().iniMode);
    EXPECT_EQ(viewer::ReadModelId(), 1028);
    EXPECT_STREQ(viewer::SkinBundleOf(viewer::ReadModelId()), "orbsprorewindores1.rcc");
    EXPECT_EQ(viewer::ReadCameraCount(), 4);
    EXPECT_EQ(viewer::ReadDateForm(), 2);
    CLanguageTable lang;
    lang.Load(true);
    // Text 0 is stored under IDS_TIP_STRING_1, as these keys count from one. Language 1036 selects
    // the "fra" file written above.
    EXPECT_EQ(lang.Text(0), "Son");
    CRecordingCatalog c;
    c.SetChannel(2, 1);
    ASSERT_EQ(c.ScanSavePaths(day(2004, 1, 5)), 0);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_FALSE(fs::exists(mediaStore));
    EXPECT_FALSE(fs::exists(mediaStore.string() + ".lock"));
}

TEST(ViewerSettingsTest, ModelIdsChooseTheSkinBundle) {
    struct Case { int id; const char* bundle; };
    // 66564 is 65536 + 1028 and 66565 is 65536 + 1029; each gives the same bundle as its smaller
    // id. An id of 0 gets the plain bundle.
    const Case cases[] = {{1028, "orbsprorewindores1.rcc"}, {1029, "rewindores1.rcc"}, {257, "orbsprorewindores1.rcc"},
                          {66564, "orbsprorewindores1.rcc"}, {66565, "rewindores1.rcc"}, {0, "rewindores1.rcc"}};
    for (const Case& c : cases) EXPECT_STREQ(viewer::SkinBundleOf(c.id), c.bundle) << c.id;
}

// The folder given to InitSettings is empty, so no language file can be loaded. Ids 9 and 1033
// both lead to the English file. Index 4 gives key number 5, while index 52 has a key with a name
// of its own.
TEST(LanguageTableTest, IdsChooseFilesAndMissingTextsFallBackToEnglish) {
    platform::test::TempDir tmp{"rw_lang"};
    viewer::InitSettings(tmp.path().string());
    EXPECT_NE(CLanguageTable::GetFileName(1036).find("REWINDOString_fra.bin"), std::string::npos);
    EXPECT_NE(CLanguageTable::GetFileName(9).find("REWINDOString_en.bin"), std::string::npos);
    EXPECT_NE(CLanguageTable::GetFileName(1033).find("REWINDOString_en.bin"), std::string::npos);
    EXPECT_EQ(ViewerTextKey(4), "IDS_TIP_STRING_5");
    EXPECT_EQ(ViewerTextKey(52), "IDS_MASK_COLOR");
    // Nothing loaded: every text is the built-in English one.
    EXPECT_EQ(GetLocalisedText(4), "16 Channels");
    EXPECT_EQ(GetLocalisedText(IDX_ERROR), "Error");
    EXPECT_EQ(GetLocalisedText(IDX_MASK_COLOR), "Change mask color");
    // For a dialog text without a translation, the caller's third argument is the fallback.
    EXPECT_EQ(GetDialogText("IDD_X", "IDC_Y", "OK"), "OK");
}

}  // namespace
