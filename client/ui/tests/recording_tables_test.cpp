// The Video Table and the downloaded-file browser over hour files written
// by the recording writer: days in the tree, one row per ten-minute slice
// with frames, the range a row plays, Esc, and their screens.

#include "client/core/client_settings.h"
#include "client/core/player_link.h"
#include "client/ui/recording_table_dialog.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "shared/storage/storage.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTreeWidget>

#include <fstream>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// These tests write recording hour files with the storage writer and check what two dialogs make
// of them: their day tree, their row list and the range they hand to playback. The save-path
// registry values and the frames come first, then a dialog is built, a day is selected and a row
// is played. The fixture replaces the shared Playback() links with recorders, so each open, pause
// or close lands in its vectors and counters. No player is needed, and the expected row ends are
// those of the last written frame.
std::time_t At(int y, int mo, int d, int h, int mi, int s) { return platform::Clock::fromLocal(y, mo, d, h, mi, s); }

// `count` frames of the camera from `start` every `intervalMs` below root.
void WriteFrames(const std::string& root, int camera, std::time_t start, int count, int intervalMs) {
    // Cameras count from 1 here, as in the folder name Camera3, while playback channels count from
    // 0.
    CStorage s(camera, start, root, true);
    const std::vector<uint8_t> frame(200, 0x42);
    for (int i = 0; i < count; ++i) {
        const int64_t ms = int64_t(i) * intervalMs;
        const std::time_t t = start + std::time_t(ms / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        // The stamp holds minute, second and millisecond but no hour, so each run of frames must
        // stay within the hour of its start. Frame 511 at 500 ms gives 255500 ms, so a start at
        // 10:03:00 leads to 10:07:15 and 500 ms.
        const HourStamp stamp = MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(ms % 1000));
        ASSERT_TRUE(s.AppendVideoFrame(frame.data(), 320, 240, 16, platform::MakeFourCC("MP42"), 200, true, t, &stamp,
                                       true));
    }
    // Closed before returning, so that a dialog reading the folder next does not meet a file still
    // being written.
    s.Close();
}

// Finds a child by its first column. A null parent gives null, so year, month and day lookups can
// be nested and one check of the final result covers a missing level.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

class RecordingTablesTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        UiApp();
        ProgramFolderTest::SetUp();
        // Settings left in the client's key by another test would change the save paths, so the
        // key goes before any test writes its own.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        setups_.assign(kSlotCount, CCameraSetup{});
        for (int s = 0; s < kSlotCount; ++s) setups_[size_t(s)].name = "Cam " + std::to_string(s + 1);
        // The links are shared by the whole process and these lambdas capture the fixture.
        // TearDown must reset them, or a later call would reach a destroyed object.
        Playback() = PlaybackLinks{};
        Playback().open = [this](std::time_t b, std::time_t e, int source) {
            opens_.push_back({b, e, source});
            return 0;
        };
        Playback().close = [this] { ++closes_; };
        Playback().command = [this](int c) {
            commands_.push_back(c);
            return 0;
        };
        Playback().showOneTile = [this](int channel) { oneTile_ = channel; };
        Playback().setPlaybackButtonState = [this](int state) { buttonState_ = state; };
        Playback().hidePanel = [this] { ++hides_; };
    }
    void TearDown() override {
        Playback() = PlaybackLinks{};
        ProgramFolderTest::TearDown();
    }
    struct Open {
        std::time_t begin, end;
        int source;
    };
    std::vector<CCameraSetup> setups_;
    std::vector<Open> opens_;
    std::vector<int> commands_;
    // The tile starts at -1, which is no channel, so a test can tell that a selection has set it.
    int closes_ = 0, oneTile_ = -1, buttonState_ = 0, hides_ = 0;
};

TEST_F(RecordingTablesTest, VideoTableListsDaysAndTenMinuteSlicesOfEverySavePath) {
    const fs::path a = dir_ / "saveA", b = dir_ / "saveB";
    const std::string userA = (a / "USER" / "ann").string() + "/", userB = (b / "USER" / "ann").string() + "/";
    WriteRegistryDword("Recycle", "SavePathNum", 2);
    WriteRegistryString("Recycle", "SavePath0", a.string());
    WriteRegistryString("Recycle", "SavePath1", b.string());
    // Frames in 10:03-10:07 (exactly one index block of 512) and 10:41-10:55:
    // the blocks do not span the gap.
    WriteFrames(userA, 3, At(2003, 10, 13, 10, 3, 0), 512, 500);
    WriteFrames(userA, 3, At(2003, 10, 13, 10, 41, 0), 420, 2000);
    // The same day of camera 3 under the second save path.
    WriteFrames(userB, 3, At(2003, 10, 13, 12, 0, 0), 100, 1000);
    // Day folders that are no days, and a file of another system.
    for (const char* junk : {"20031301", "19991231", "2003101", "2003101x"})
        fs::create_directories(fs::path(userA) / "Camera3" / junk);
    // The temporary stream closes at the end of the statement. Its day folder already exists
    // through the frames above, and the three rows expected below show that this hour 11 file adds
    // none.
    std::ofstream(fs::path(userA) / "Camera3" / "20031013" / "2003101311_03.qmr") << "OLDFORMAT";

    CVideoTableDlg d(setups_, "ann");
    EXPECT_EQ(CVideoTableDlg::Instance(), &d);
    ASSERT_EQ(d.Table().rows.size(), 3u);  // two save paths and the program folder
    QTreeWidgetItem* root = d.Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "ann");
    QTreeWidgetItem* cam3 = root->child(2);
    ASSERT_EQ(cam3->text(0), "Cam 3");
    ASSERT_EQ(cam3->childCount(), 1);  // only 2003
    QTreeWidgetItem* day = Child(Child(Child(cam3, "2003"), "10"), "13");
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(Child(cam3, "2003")->childCount(), 1);  // no month 13
    // The last leaf: the last camera has no days, its item stays selected.
    EXPECT_EQ(d.Tree()->currentItem(), root->child(15));
    EXPECT_TRUE(d.Rows().empty());

    // Selecting the day runs the dialog's handler at once: it shows the camera's tile, pauses the
    // player and fills the rows. Camera 3 is channel 2.
    d.Tree()->setCurrentItem(day);
    EXPECT_EQ(d.Camera(), 3);
    EXPECT_EQ(oneTile_, 2);
    EXPECT_EQ(commands_.back(), kPlayerPause);
    EXPECT_EQ(d.SelectedDay(), "20031013");
    ASSERT_EQ(d.Rows().size(), 3u);
    EXPECT_EQ(d.Rows()[0].timeText, "10:03:00");
    EXPECT_EQ(d.Rows()[0].end, At(2003, 10, 13, 10, 7, 15));
    EXPECT_EQ(d.Rows()[1].timeText, "10:41:00");
    // Frame 419 lies 838 seconds after 10:41:00, which is 10:54:58. The run crosses 10:50 but
    // stays one row.
    EXPECT_EQ(d.Rows()[1].end, At(2003, 10, 13, 10, 54, 58));
    EXPECT_EQ(d.Rows()[2].timeText, "12:00:00");
    // Rows of one day are gathered from several save paths, so each row keeps the folder its file
    // came from.
    EXPECT_EQ(d.Rows()[2].folder, userB + "Camera3/20031013/");
    EXPECT_EQ(d.List()->topLevelItem(1)->text(1), "2003101310_03.qmr");

    d.PlaySelected(1);
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].begin, At(2003, 10, 13, 10, 41, 0));
    EXPECT_EQ(opens_[0].end, At(2003, 10, 13, 10, 54, 58));
    EXPECT_EQ(opens_[0].source, kSourceOwnRecordings);
    EXPECT_EQ(buttonState_, 1);
    EXPECT_EQ(d.SelectedFile(), userA + "Camera3/20031013/2003101310_03.qmr");
    // An index past the three rows must leave playback alone, hence the unchanged count.
    d.PlaySelected(7);  // no such row
    EXPECT_EQ(opens_.size(), 1u);

    d.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A plain QDialog would close on Esc; this one has to stay open.
    QApplication::sendEvent(&d, &esc);
    EXPECT_TRUE(d.isVisible());
    SaveScreen(d, "video_table.png");
    d.ResetAndHide();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(hides_, 1);
    // Hiding the table ends with an open whose begin and end are equal, an empty range.
    EXPECT_EQ(opens_.back().begin, opens_.back().end);
}

TEST_F(RecordingTablesTest, OneIndexBlockOverSeveralSlicesGivesOneRow) {
    const fs::path a = dir_ / "save";
    WriteRegistryDword("Recycle", "SavePathNum", 1);
    WriteRegistryString("Recycle", "SavePath0", a.string());
    const std::string user = (a / "USER" / "ann").string() + "/";
    // 10:00-10:35 in one block of 211 frames.
    WriteFrames(user, 1, At(2004, 2, 1, 10, 0, 0), 211, 10000);
    // FolderRows is called without a dialog. Frame 210 lies 2100 seconds after the start, so the
    // row ends at 10:35:00 although it touches four ten-minute slices.
    const auto rows = FolderRows(user + "Camera1/20040201/");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timeText, "10:00:00");
    EXPECT_EQ(rows[0].end, At(2004, 2, 1, 10, 35, 0));
}

TEST_F(RecordingTablesTest, DownloadBrowserListsOnlyTheDownloadFolder) {
    const fs::path save = dir_ / "save";
    WriteRegistryDword("Recycle", "SavePathNum", 1);
    WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    WriteRegistryString("Recycle", "SavePath0", save.string());
    const std::string download = (save / "USER" / "QmrTmp").string() + "/";
    // Frames in minutes 0-4 of the hour, downloaded for slot 2 (Camera2).
    WriteFrames(download, 2, At(2005, 6, 7, 8, 0, 0), 60, 5000);
    // Has the name of an hour file but not its content; the single row expected below shows that
    // it is left out.
    std::ofstream(fs::path(download) / "Camera2" / "20050607" / "2005060709_02.qmr") << "not a recording";
    // The user's own recordings are not the browser's.
    WriteFrames((save / "USER" / "ann").string() + "/", 2, At(2005, 6, 8, 8, 0, 0), 10, 1000);

    CDownloadBrowserDlg d(setups_, "ann");
    // The last camera has no dates: its item stays selected, the list empty.
    QTreeWidgetItem* root = d.Tree()->topLevelItem(0);
    EXPECT_EQ(d.Tree()->currentItem(), root->child(15));
    QTreeWidgetItem* day = Child(Child(Child(root->child(1), "2005"), "06"), "07");
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(Child(Child(root->child(1), "2005"), "06")->childCount(), 1);  // not the user's own day 08
    d.Tree()->setCurrentItem(day);
    ASSERT_EQ(d.Rows().size(), 1u);
    EXPECT_EQ(d.Rows()[0].timeText, "08:00:00");
    // The last of 60 frames lies 59 * 5 = 295 seconds after 08:00:00.
    EXPECT_EQ(d.Rows()[0].end, At(2005, 6, 7, 8, 4, 55));
    d.PlaySelected(0);
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].source, kSourceDownloaded);
    SaveScreen(d, "download_browser.png");
    d.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&d, &esc);
    EXPECT_TRUE(d.isVisible());
    d.ResetAndHide();
    // Unlike the Video Table test, which looks for an empty range, this one expects the close link
    // to be called once.
    EXPECT_EQ(closes_, 1);
    EXPECT_FALSE(d.isVisible());
}

}  // namespace
}  // namespace fl
