// The playback setup and storage configuration dialogs driven offscreen,
// with their edge lists as tables, and their screens for review.

#include "client/core/client_settings.h"
#include "client/core/download_folders.h"
#include "client/ui/playback_setup_dialog.h"
#include "client/ui/storage_config_dialog.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/registry/registry.h"
#include "platform/msgbox/message_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <unistd.h>

#include <fstream>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// Fresh settings and program folder, message boxes counted (`boxes`).
class DialogsTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
    }
};

// ---- playback setup -------------------------------------------------------------

class PlaybackSetupTest : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        // Slots 0 to 11 get recorders 0, 1 and 2, four each (slot 7 gives 7 / 4 = 1). Slots from
        // 12 on keep the default CCameraSetup and stand for unassigned ones, which the opening
        // test expects to be disabled.
        setups_.assign(kSlotCount, CCameraSetup{});
        for (int s = 0; s < 12; ++s) {
            setups_[size_t(s)].recorderIndex = uint16_t(s / 4);
            setups_[size_t(s)].camera = uint16_t(s);
        }
        setups_[5].camera = kNoIndex;  // no camera assigned
        // The save path of the download folders.
        save_ = dir_ / "save";
        fs::create_directories(save_);
        WriteRegistryDword("Recycle", "SavePathNum", 1);
        WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
        WriteRegistryString("Recycle", "SavePath0", save_.string());
        // A fixed clock makes the proposed begin predictable: 1700000000 - 86400 = 1699913600, one
        // day back to the second.
        links_.now = [] { return std::time_t(1700000000); };  // 2023-11-14 22:13:20 UTC
        // Slot 2 alone reports a different status, so it has a camera and is still unusable. That
        // keeps it apart from slot 5, which is disabled for want of a camera.
        links_.slotStatus = [](int s) { return s == 2 ? 3 : 1; };
        // Read through `this` at call time, so a test can change mode_ and the next dialog it
        // builds sees the new mode.
        links_.displayMode = [this] { return mode_; };
        // Stands in for the download: it records the arguments and leaves a day folder behind.
        // That folder shows the order of steps, since it survives OK only if the old folders are
        // cleared before the fetch, and survives a repeated request only if clearing is skipped
        // too.
        links_.fetchRemoteRecording = [this](std::time_t b, std::time_t e, uint32_t m) {
            fetches_.push_back({b, e, m});
            // The download writes into the folders the dialog emptied.
            fs::create_directories(save_ / "USER" / "QmrTmp" / "Camera1" / "20231113");
        };
        links_.playerClose = [this] { ++closes_; };
        links_.browserRefresh = [this] { ++refreshes_; };
        links_.browserResetAndHide = [this] { ++resets_; };
        links_.backToLive = [this] { mode_ = 1; };
    }
    struct Fetch {
        std::time_t begin, end;
        uint32_t mask;
    };
    std::vector<CCameraSetup> setups_;
    PlaybackSetupLinks links_;
    fs::path save_;
    int mode_ = 4;
    std::vector<Fetch> fetches_;
    // Counted rather than flagged, so that a call made twice, or made by a refused OK, shows up in
    // the totals.
    int closes_ = 0, refreshes_ = 0, resets_ = 0;
};

TEST_F(PlaybackSetupTest, OpensOnYesterdayWithTenMinutesAndDisablesUnusableSlots) {
    CPlaybackSetupDlg d(setups_, links_);
    // Converted to local time from the same instant the dialog should propose, so the date and
    // time checks don't depend on the time zone of the machine.
    const QDateTime yesterday = QDateTime::fromSecsSinceEpoch(1700000000 - 86400);
    EXPECT_EQ(d.DateEdit()->date(), yesterday.date());
    EXPECT_EQ(d.TimeEdit()->time(), yesterday.time());
    EXPECT_EQ(d.LengthEdit()->text(), "10");
    for (int s = 0; s < kSlotCount; ++s) {
        const bool usable = s < 12 && s != 2 && s != 5;  // 2 disconnected, 5 without camera, 12.. unassigned
        EXPECT_EQ(d.Channel(s)->isEnabled(), usable) << s;
        EXPECT_FALSE(d.Channel(s)->isChecked());
    }
    // The dialog is never shown here, so isVisible() would be false for every child. isVisibleTo()
    // asks whether the button would appear if its dialog were shown.
    EXPECT_TRUE(d.ExitButton()->isVisibleTo(&d));  // remote playback mode
    SaveScreen(d, "playback_setup.png");
    mode_ = kDisplayModeLive;
    CPlaybackSetupDlg live(setups_, links_);
    EXPECT_FALSE(live.ExitButton()->isVisibleTo(&live));
}

TEST_F(PlaybackSetupTest, LengthIsCappedAtSixtyAsTyped) {
    CPlaybackSetupDlg d(setups_, links_);
    // Only the upper bound is applied while typing: 75 becomes 60, 60 is left as it is, and -3
    // passes through unchanged.
    struct Case { const char* typed; const char* shown; } cases[] = {{"75", "60"}, {"60", "60"}, {"5", "5"}, {"-3", "-3"}};
    for (const Case& c : cases) {
        d.LengthEdit()->setText(c.typed);
        d.OnLengthChange();
        EXPECT_EQ(d.LengthEdit()->text(), c.shown) << c.typed;
    }
}

TEST_F(PlaybackSetupTest, OkDownloadsOnceAndTheSameRequestSkipsTheDownload) {
    // Something of an earlier download that OK must clear first.
    fs::create_directories(save_ / "USER" / "QmrTmp" / "Camera3" / "20231101");
    {
        // Each step has its own dialog in its own scope, so nothing carries over in the widgets.
        // What a later dialog knows of the earlier request comes from outside it, such as the
        // values under "Recycle" in the registry.
        CPlaybackSetupDlg d(setups_, links_);
        d.OnOK();  // no channel: the message, nothing else
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Please select one channel at least !");
        EXPECT_TRUE(fetches_.empty());
        d.Channel(0)->setChecked(true);
        d.Channel(3)->setChecked(true);
        d.LengthEdit()->setText("15");
        d.OnOK();
        ASSERT_EQ(fetches_.size(), 1u);
        // One bit for each ticked channel: channels 0 and 3 give 1 + 8 = 9. The length of 15
        // minutes reaches the download as a span of 900 seconds.
        EXPECT_EQ(fetches_[0].mask, 0x9u);
        EXPECT_EQ(fetches_[0].end - fetches_[0].begin, 15 * 60);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The counts cover both presses of OK, so a total of one also shows that the refused press
        // without a channel neither closed the player nor refreshed the browser.
        EXPECT_EQ(closes_, 1);
        EXPECT_EQ(refreshes_, 1);
        EXPECT_FALSE(fs::exists(save_ / "USER" / "QmrTmp" / "Camera3"));
        EXPECT_EQ(ReadRegistryDword("Recycle", "TimeLength", 0), 15u);
        EXPECT_EQ(ReadRegistryDword("Recycle", "Channel", 0), 0x9u);
    }
    {
        // Reopened: the stored begin is proposed; the same request skips.
        CPlaybackSetupDlg d(setups_, links_);
        EXPECT_EQ(d.Begin(), fetches_[0].begin);
        d.Channel(0)->setChecked(true);
        d.Channel(3)->setChecked(true);
        d.LengthEdit()->setText("15");
        d.OnOK();
        // Still the one fetch from the first dialog. The folder check below matters as much: had
        // the skipped request emptied the folders all the same, there would be nothing left to
        // play.
        EXPECT_EQ(fetches_.size(), 1u);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(fs::exists(save_ / "USER" / "QmrTmp" / "Camera1" / "20231113"));
    }
    {
        // Exit: browser reset, folders emptied, request cleared, live mode.
        CPlaybackSetupDlg d(setups_, links_);
        d.OnExit();
        EXPECT_EQ(resets_, 1);
        EXPECT_EQ(mode_, 1);
        EXPECT_FALSE(fs::exists(save_ / "USER" / "QmrTmp" / "Camera1"));
        // The fallback given is 7, so reading 0 shows that the value was stored as zero and not
        // merely removed.
        for (const char* v : {"BeginTime", "TimeLength", "Channel"}) EXPECT_EQ(ReadRegistryDword("Recycle", v, 7), 0u);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    CPlaybackSetupDlg again(setups_, links_);
    // With the stored request cleared, a new dialog goes back to proposing the same time
    // yesterday.
    EXPECT_EQ(again.Begin(), std::time_t(1700000000 - 86400));
}

TEST_F(PlaybackSetupTest, DeleteFolderTreeNeverFollowsLinksAndEmptyPathsDeleteNothing) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep" / "a.qmr") << "x";
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "Camera1" / "20231113");
    std::ofstream(tree / "Camera1" / "20231113" / "2023111310_01.qmr") << "y";
    // Two kinds of link sit inside the tree. Recursing through the directory link would delete
    // `outside/keep`, so links have to be removed as entries of their own. They do have to go, or
    // the tree could not be removed as the next checks expect.
    fs::create_directory_symlink(outside, tree / "Camera1" / "link");
    fs::create_symlink(outside / "keep" / "a.qmr", tree / "file-link");
    DeleteFolderTree((tree / "").string());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside / "keep" / "a.qmr"));

    // A link given as the folder itself is left alone, with what it names.
    fs::create_directory_symlink(outside, dir_ / "as-link");
    // The trailing slash is the hard part: path lookup then resolves the link to its target, so a
    // plain check of the path would see an ordinary directory and empty `outside`.
    DeleteFolderTree((dir_ / "as-link" / "").string());
    EXPECT_TRUE(fs::exists(outside / "keep" / "a.qmr"));

    // No save path: nothing under the working folder is touched.
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir_ / "work" / "QmrTmp" / "Camera1");
    fs::current_path(dir_ / "work");
    WriteRegistryString("Recycle", "SavePath0", "");
    ClearDownloadFolders();
    DeleteFolderTree("");
    // The working folder belongs to the whole process, so it is put back before the check, whose
    // failure must not leave later tests running in a temporary folder.
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir_ / "work" / "QmrTmp" / "Camera1"));
}

// ---- storage configuration ------------------------------------------------------

class StorageConfigTest : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        for (const char* d : {"a", "b", "c", "sys"}) fs::create_directories(dir_ / d);
        // Device by the first letter of the folder's last name; the program
        // folder is on device 's'.
        links_.device = [this](const std::string& path) -> dev_t {
            // The first letter of the last path component serves as the device number, so `a` and
            // `a2` share a device while `d1` is on another. A path without a last component, such
            // as "/", gives device 0 unless it lies under dir_.
            const std::string name = fs::path(path).lexically_normal().filename().string();
            if (path.rfind(dir_.string(), 0) == 0 && (name.empty() || name == dir_.filename().string())) return 's';
            return name.empty() ? 0 : dev_t(name[0]);
        };
        // Looks up before indexing, so asking for an unknown path adds no entry to sizes_ and
        // reports a default DiskSize.
        links_.size = [this](const std::string& path) { return sizes_.count(path) ? sizes_[path] : DiskSize{}; };
        // Samples the flag at the moment of the call. A test can then tell that the switch flag
        // was raised while the save path was being repointed, and check separately that it was
        // lowered afterwards.
        links_.repoint = [this] { repointedUnderFlag_ = flag_.load(); };
        links_.savePathSwitch = &flag_;
    }
    std::string P(const char* name) const { return (dir_ / name).string(); }
    StorageConfigLinks links_;
    std::map<std::string, DiskSize> sizes_;
    std::atomic<bool> flag_{false};
    bool repointedUnderFlag_ = false;
};

TEST_F(StorageConfigTest, FirstOpeningWritesTheWorkingFolderAndDefaults) {
    CStorageConfigDlg d(links_);
    EXPECT_EQ(ReadRegistryDword("Recycle", "SavePathNum", 0), 1u);
    // The fallback 9 differs from the expected 0, so this passes only if the constructor wrote the
    // value.
    EXPECT_EQ(ReadRegistryDword("Recycle", "CurrentSaveNum", 9), 0u);
    EXPECT_EQ(ReadRegistryString("Recycle", "SavePath0", "", 256), fs::current_path().string());
    EXPECT_EQ(d.MinSpaceEdit()->text(), "450");
    EXPECT_EQ(d.SafetyEdit()->text(), "6000");
    ASSERT_EQ(d.List()->topLevelItemCount(), 1);
    EXPECT_TRUE(d.List()->topLevelItem(0)->isSelected());
}

TEST_F(StorageConfigTest, AddRefusalsDeleteAndValidation) {
    WriteRegistryDword("Recycle", "SavePathNum", 3);
    WriteRegistryString("Recycle", "SavePath0", P("a"));
    WriteRegistryString("Recycle", "SavePath1", P("b"));
    WriteRegistryString("Recycle", "SavePath2", P("c"));
    WriteRegistryDword("Recycle", "MinDiskSpace", 800);
    WriteRegistryDword("Recycle", "MinSafeSpace", 7000);
    sizes_[P("a")] = {2048, 4096};
    sizes_[P("b")] = {1000, 2000};
    sizes_[P("c")] = {600, 900};
    sizes_[P("d1")] = {480, 1000};
    sizes_[P("sys1")] = {480, 1000};
    sizes_[P("e1")] = {450, 1000};
    sizes_[P("d2")] = {9000, 20000};
    CStorageConfigDlg d(links_);
    EXPECT_EQ(d.MinSpaceEdit()->text(), "800");
    EXPECT_EQ(d.SafetyEdit()->text(), "7000");
    ASSERT_EQ(d.List()->topLevelItemCount(), 3);
    EXPECT_TRUE(d.List()->topLevelItem(0)->isSelected());
    EXPECT_FALSE(d.List()->topLevelItem(1)->isSelected());
    EXPECT_TRUE(d.List()->topLevelItem(2)->isSelected());
    // The sum of the free sizes of the three listed paths: 2048 + 1000 + 600 = 3648 MB. Below,
    // 2048 MB is shown as 2048 / 1024 = 2 GB, while 600 MB stays in megabytes.
    EXPECT_EQ(d.TotalFree(), 3648u);
    EXPECT_EQ(d.List()->topLevelItem(0)->text(1), "2. 0 GB");
    EXPECT_EQ(d.List()->topLevelItem(2)->text(1), "600. 0 MB");

    struct Case {
        const char* folder;
        bool added;
    } cases[] = {
        {"", false},      // empty folder
        {"a2", false},    // the device of a listed path
        {"e1", false},    // 450 MB free: not above 450
        {"sys1", false},  // the program folder's device with 480 MB
        {"d1", true},     // 480 MB on another device
        {"d2", false},    // d is now listed
    };
    // The cases build on each other and their order counts: `d2` has 9000 MB free and is refused
    // only because `d1` was added just before it. A refusal gives exactly one message and an
    // addition none.
    for (const Case& c : cases) {
        const int rows = d.List()->topLevelItemCount();
        const size_t messages = boxes.size();
        // The empty case clears the field explicitly, because P("") would give the test folder
        // itself and not an empty path.
        d.FolderEdit()->setText(*c.folder ? QString::fromStdString(P(c.folder)) : QString());
        if (*c.folder == 'a' || *c.folder == 'd' || *c.folder == 'e') sizes_[P(c.folder)];
        d.OnAdd();
        EXPECT_EQ(d.List()->topLevelItemCount(), rows + (c.added ? 1 : 0)) << c.folder;
        EXPECT_EQ(boxes.size(), messages + (c.added ? 0 : 1)) << c.folder;
    }
    EXPECT_EQ(d.TotalFree(), 3648u + 480u);
    SaveScreen(d, "storage_config.png");

    // Delete removes the current row.
    d.List()->setCurrentItem(d.List()->topLevelItem(1));
    d.OnDelete();
    ASSERT_EQ(d.List()->topLevelItemCount(), 3);
    // Row 1 was `b` with 1000 MB free, so the total falls from 4128 to 3128 and the rows left are
    // `a`, `c` and `d1`.
    EXPECT_EQ(d.TotalFree(), 3648u + 480u - 1000u);

    // 300 is raised to 450 and nothing is written.
    d.MinSpaceEdit()->setText("300");
    // A value that is too low is corrected in its field and the save is given up, so the user sees
    // the change before it takes effect. It takes three calls here: the first raises 300 to 450,
    // the second 10 to 6000, and the third finds both acceptable and writes.
    EXPECT_FALSE(d.SaveSettings());
    EXPECT_EQ(d.MinSpaceEdit()->text(), "450");
    EXPECT_EQ(ReadRegistryDword("Recycle", "MinDiskSpace", 0), 800u);
    d.SafetyEdit()->setText("10");
    EXPECT_FALSE(d.SaveSettings());
    EXPECT_EQ(d.SafetyEdit()->text(), "6000");
    EXPECT_TRUE(d.SaveSettings());
    EXPECT_EQ(ReadRegistryDword("Recycle", "MinDiskSpace", 0), 450u);
    EXPECT_EQ(ReadRegistryDword("Recycle", "SavePathNum", 0), 3u);
    // The remaining paths are numbered afresh without a gap: `c` moves from SavePath2 to SavePath1
    // and `d1` takes SavePath2.
    EXPECT_EQ(ReadRegistryString("Recycle", "SavePath1", "", 256), P("c"));
    EXPECT_EQ(ReadRegistryString("Recycle", "SavePath2", "", 256), P("d1"));
    EXPECT_TRUE(repointedUnderFlag_);
    EXPECT_FALSE(flag_.load());
}

TEST_F(StorageConfigTest, SingleRowDeleteAndRootFolderAreRefused) {
    WriteRegistryDword("Recycle", "SavePathNum", 1);
    WriteRegistryString("Recycle", "SavePath0", P("a"));
    links_.pickFolder = [](const std::string&) { return std::string("/"); };
    CStorageConfigDlg d(links_);
    d.List()->setCurrentItem(d.List()->topLevelItem(0));
    d.OnDelete();
    EXPECT_EQ(d.List()->topLevelItemCount(), 1);
    EXPECT_EQ(boxes.size(), 1u);
    d.FolderEdit()->setText("keep");
    d.OnBrowse();
    // Choosing the root folder gives a message and leaves the earlier text in the field.
    EXPECT_EQ(d.FolderEdit()->text(), "keep");
    EXPECT_EQ(boxes.size(), 2u);
    // A folder the system cannot size counts 0 MB and is refused.
    StorageConfigLinks real;
    CStorageConfigDlg plain(real);
    plain.FolderEdit()->setText(QString::fromStdString(P("no/such/folder")));
    // Counted after construction, since the dialog has already listed the path stored in the
    // registry.
    const int rows = plain.List()->topLevelItemCount();
    plain.OnAdd();
    EXPECT_EQ(plain.List()->topLevelItemCount(), rows);
}

}  // namespace
}  // namespace fl
