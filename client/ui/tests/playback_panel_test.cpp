// The playback panel and its image adjust panel driven in Qt's offscreen
// platform over real recordings; their screens are saved for review.
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/player.h"
#include "client/core/tests/client_test_env.h"
#include "client/ui/image_adjust_panel.h"
#include "client/ui/playback_panel.h"
#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/display/display_check.h"
#include "platform/registry/registry.h"
#include "platform/msgbox/message_box.h"
#include "shared/playback/tests/recording_fixture.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace fl {
namespace {

namespace fs = std::filesystem;
using platform::MakeFourCC;

// QApplication keeps references to argc and argv for its whole life, so all of them are static.
// The application is created on the first call and never deleted, which keeps it alive past the
// last widget.
QApplication& App() {
    static int argc = 1;
    static char name[] = "fl_playback_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void SaveScreen(QWidget& w, const char* file) {
    fs::create_directories(FL_TEST_SCREENS_DIR);
    w.grab().save(QString(FL_TEST_SCREENS_DIR) + "/" + file);
}

// Each test gets its own program folder and panel, but the player, the registry, the screen size
// and the message box handler are shared by the process, so SetUp and TearDown put them back by
// hand.
class PanelTest : public ProgramFolderTest {
protected:
    static void SetUpTestSuite() {
        App();
        ASSERT_EQ(PIQ_CodecInit(), 0);
    }
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // Clears the settings an earlier test left; it has to come before SavePath0 is written
        // below.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        fs::copy_file(fs::path(FL_TEST_STAGE) / "fllayo.bin", dir_ / "fllayo.bin");
        ASSERT_TRUE(skin_.load(std::string(FL_TEST_STAGE) + "/FarlookRES.rcc"));
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
        // answer_ is read when a box is shown, so a test can change its reply between two
        // commands. Caption and text are joined with a bar, as in "Warning|...".
        setMessageBoxHandlerForTesting([this](const std::string& caption, const std::string& text, unsigned) {
            boxes_.push_back(caption + "|" + text);
            return answer_;
        });
        ResetPlayerForTesting();
        ThePlayer().SetUserName("ann");
        const std::string save = (dir_ / "save").string();
        WriteRegistryString("Recycle", "SavePath0", save);
        // Recordings are written here. The path joins the save path set in the registry with the
        // user name given to the player, so the three must agree for the player to find them.
        user_ = save + "/USER/ann/";
    }
    void TearDown() override {
        // The panel closes the player's range as it goes, so it is destroyed before the player is
        // reset.
        panel_.reset();
        ResetPlayerForTesting();
        setMessageBoxHandlerForTesting(nullptr);
        platform::setScreenSizeForTesting(std::nullopt);
        ProgramFolderTest::TearDown();
    }
    // The new panel is constructed before the assignment destroys the old one, and Create runs
    // after both. References from an earlier Make are dangling from here on.
    CPlaybackPanelDlg& Make(PlaybackPanelLinks links = {}) {
        panel_ = std::make_unique<CPlaybackPanelDlg>(nullptr, &skin_, std::move(links));
        return *panel_;
    }
    // Runs the engine's timers for a while (the real ones, on the panel).
    void RunTimers(int ms) {
        // qWait keeps the event loop running, so timers fire; a plain sleep would hold them up.
        QTest::qWait(ms);
    }

    SkinLibrary skin_;
    std::unique_ptr<CPlaybackPanelDlg> panel_;
    std::vector<std::string> boxes_;
    int answer_ = IDYES;
    std::string user_;
};

// Three displays cover the choices: 640x480 is refused with one message box, 800x600 is used as it
// is, and 1920x1080 gets the 1024x768 panel.
TEST_F(PanelTest, TheDisplayDecidesTheGeometryOrRefusesTheWindow) {
    platform::setScreenSizeForTesting(platform::DisplaySize{640, 480});
    EXPECT_FALSE(Make().Create());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], GetString(15, 32) + "|" + GetString(16, 33));
    platform::setScreenSizeForTesting(platform::DisplaySize{800, 600});
    ASSERT_TRUE(Make().Create());
    EXPECT_EQ(panel_->ScreenWidth(), 800);
    // One tile on an 800-wide screen at zoom level 2.
    EXPECT_EQ(panel_->TileOf(0).width, 640);
    EXPECT_EQ(panel_->TileOf(0).height, 446);
    EXPECT_EQ(panel_->TileOf(0).x, 24);  // (644 - 640) / 2 + 22
    platform::setScreenSizeForTesting(platform::DisplaySize{1920, 1080});
    ASSERT_TRUE(Make().Create());
    EXPECT_EQ(panel_->ScreenWidth(), 1024);
    EXPECT_EQ(panel_->DialogRect(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(panel_->windowTitle(), "Farlook Playback");
    EXPECT_EQ(ThePlayer().ChannelCount(), 17);
}

TEST_F(PanelTest, LayoutsZoomAndChannelCounts) {
    ASSERT_TRUE(Make().Create());
    auto& p = *panel_;
    EXPECT_EQ(p.ZoomLevel(), 2);
    p.OnZoomIn();  // stays at 2
    EXPECT_EQ(p.ZoomLevel(), 2);
    EXPECT_EQ(p.TileOf(0).x, 241);
    EXPECT_EQ(p.TileOf(0).y, 94);
    EXPECT_EQ(p.TileOf(0).width, 640);
    EXPECT_EQ(p.TileOf(0).height, 480);
    p.OnZoomOut();
    p.OnZoomOut();
    p.OnZoomOut();  // stays at 0
    EXPECT_EQ(p.ZoomLevel(), 0);
    // Zooming keeps the centre: level 2 has 241 + 640 / 2 = 561 and 94 + 480 / 2 = 334, and level
    // 0 has 401 + 320 / 2 = 561 and 214 + 240 / 2 = 334.
    EXPECT_EQ(p.TileOf(0).x, 401);
    EXPECT_EQ(p.TileOf(0).y, 214);
    EXPECT_EQ(p.TileOf(0).width, 320);
    EXPECT_EQ(p.TileOf(0).height, 240);

    p.SetLayout(9, 0);
    EXPECT_EQ(p.TileOf(0).x, 223);
    EXPECT_EQ(p.TileOf(0).y, 24);
    EXPECT_EQ(p.TileOf(0).width, 223);
    EXPECT_EQ(p.TileOf(0).height, 204);
    // Tile 4 is the middle of the 3 by 3 grid, one step right and one down from tile 0. A step is
    // the tile size plus a gap of 4: 223 + 4 = 227 and 204 + 4 = 208.
    EXPECT_EQ(p.TileOf(4).x, 223 + 227);
    EXPECT_EQ(p.TileOf(4).y, 24 + 208);
    EXPECT_TRUE(p.TileOf(8).visible);
    EXPECT_FALSE(p.TileOf(9).visible);
    // Player channels count from 1 and tiles from 0, so channel 9 belongs to tile 8, the last one
    // shown.
    EXPECT_TRUE(ThePlayer().Channel(9).selected);
    EXPECT_FALSE(ThePlayer().Channel(10).selected);  // unselected: neither stepped nor drawn

    p.SetLayout(6, 0);  // not a square
    for (int c = 0; c < 16; ++c) EXPECT_FALSE(p.TileOf(c).visible) << c;

    // The same panel gives a new count after each write, so the setting is not fixed when the
    // panel opens. Zero falls back to 16.
    WriteRegistryDword("system", "xyz", 0x0204);
    EXPECT_EQ(p.GetChannelCount(), 8);
    WriteRegistryDword("system", "xyz", 0);
    EXPECT_EQ(p.GetChannelCount(), 16);
}

TEST_F(PanelTest, MissingLayoutKeysAreReportedAndThePanelStillOpens) {
    // Replaces the complete layout file from SetUp before the panel is made, leaving one key in
    // the section. The first box must name the missing background rectangle.
    writeFile(dir_ / "fllayo.bin", "[playback]\r\nrcRewindoDlg=0,0,1024,768\r\n");
    ASSERT_TRUE(Make().Create());
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_[0].find("Reading ini file failed:playback rcBackGround"), std::string::npos) << boxes_[0];
}

TEST_F(PanelTest, PlaysRecordingsFromTheControlPanelsButtonsAndSwallowsEsc) {
    const std::time_t t0 = platform::Clock::fromLocal(2003, 4, 10, 14, 0, 0);
    pbtest::RecordingWriter rec;
    rec.Video(user_, 1, MakeFourCC("MP42"), t0, 0, 200, 100, 10);
    rec.Video(user_, 2, MakeFourCC("MJPG"), t0, 0, 100, 200);
    std::vector<int> slider;
    PlaybackPanelLinks links;
    links.setSlider = [&](int v) { slider.push_back(v); };
    ASSERT_TRUE(Make(std::move(links)).Create());
    auto& p = *panel_;
    p.show();
    p.SetLayout(4, 0);
    ASSERT_EQ(PlayerOpen(t0, t0 + 20, 0), 0);
    // The test opened the range itself, so it has to pass the result on to the panel. Opening
    // alone leaves no direction button pressed.
    p.OnOpenResult(0);
    EXPECT_EQ(p.PressedButton(), CPlaybackPanelDlg::kNoDirectionButton);
    EXPECT_TRUE(p.OnCommand(kBtnPlay));
    EXPECT_TRUE(PlayerIsPlaying());
    // Waits in steps of 20 ms, up to 200 times or about 4 seconds, and stops at the first slider
    // value, so a slow machine does not fail the test.
    for (int i = 0; i < 200 && slider.empty(); ++i) RunTimers(20);
    ASSERT_FALSE(slider.empty());  // the position slider follows each tick
    p.SetSliderDragged(true);
    const size_t before = slider.size();
    RunTimers(200);
    EXPECT_EQ(slider.size(), before);  // not while the control panel drags it
    p.SetSliderDragged(false);

    // Esc does nothing to the window.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // QWidget's own key handler ignores keys it does not use, so an event still accepted after
    // sending shows that the panel took Esc itself.
    QApplication::sendEvent(&p, &esc);
    EXPECT_TRUE(esc.isAccepted());
    EXPECT_TRUE(p.isVisible());

    EXPECT_TRUE(p.OnCommand(kBtnPause));
    EXPECT_FALSE(PlayerIsPlaying());
    p.Repaint();
    // The text is checked only up to the minute, because the seconds depend on how long playback
    // ran before the pause.
    EXPECT_NE(p.ClockText().find("2003/04/10 Thu. 14:00:"), std::string::npos) << p.ClockText();
    SaveScreen(p, "farlook_playback_panel.png");
    // The picture of channel 1 is in its tile; the others show the logo.
    const auto& t = p.TileOf(0);
    EXPECT_NE(p.Frame().pixel(t.x + t.width / 2, t.y + t.height / 2), p.Frame().pixel(t.x + 1, 1));

    EXPECT_TRUE(p.OnCommand(kBtnMoveToEnd));
    EXPECT_EQ(p.SliderPosition(), 100);
    EXPECT_TRUE(p.OnCommand(kBtnMoveToStart));
    EXPECT_EQ(p.SliderPosition(), 0);
    EXPECT_TRUE(p.OnCommand(kBtnNextFrame));
    EXPECT_TRUE(p.OnCommand(kBtnPreviousFrame));
    EXPECT_TRUE(p.OnCommand(kBtnBackward));
    EXPECT_EQ(ThePlayer().Direction(), -1);
    // The result tells whether the panel took the command; this id is not one it handles.
    EXPECT_FALSE(p.OnCommand(1504));

    PlayerCommand(6);
    // The panel going closes the range (and releases the decoders).
    panel_.reset();
    EXPECT_EQ(ThePlayer().State(), kPlayerClosed);
}

TEST_F(PanelTest, DeleteAsksFirstAndRefreshesTheVideoTable) {
    const fs::path file = dir_ / "2003041014_01.qmr";
    writeFile(file, "QMDB....");
    int refreshed = 0;
    PlaybackPanelLinks links;
    // The table gets the panel's widget as its parent, and Qt deletes it along with that parent.
    links.makeVideoTable = [](QWidget* parent) { return new QWidget(parent); };
    links.selectedFilePath = [&] { return file.string(); };
    links.refreshList = [&] { ++refreshed; };
    ASSERT_TRUE(Make(std::move(links)).Create());
    // With the answer No, the file must stay and the list must not be refreshed. The second
    // command, answered Yes, must do both, and also leaves the player closed.
    answer_ = IDNO;
    panel_->OnCommand(kBtnDelete);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Warning|Do you want to delete the file : " + file.string() + " ?");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(refreshed, 0);
    answer_ = IDYES;
    panel_->OnCommand(kBtnDelete);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(ThePlayer().State(), kPlayerClosed);
    panel_->OnCommand(kBtnDelete);  // gone: no question
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(PanelTest, LogoFilesAreTakenFromTheProgramFolderOnly) {
    QImage logo(64, 48, QImage::Format_RGB32);
    logo.fill(Qt::red);
    logo.save(QString::fromStdString((dir_ / "pan.bmp").string()));
    fs::create_directories(dir_ / "../outside");
    logo.save(QString::fromStdString((dir_ / "../outside/oem.bmp").string()));
    fs::create_symlink(dir_ / "../outside/oem.bmp", dir_ / "link.bmp");
    // The refused paths climb out with "..", are absolute, or are a link inside the folder whose
    // target lies outside. The image outside is a valid one, so it is its place and not its
    // content that keeps it from loading. pan.bmp loads under either key.
    struct Case {
        std::string pan, oem;
        bool panLoaded, oemLoaded;
    } cases[] = {{"pan.bmp", "../outside/oem.bmp", true, false},
                 {"/etc/passwd", "link.bmp", false, false},
                 {"missing.bmp", "pan.bmp", false, true}};
    for (const Case& c : cases) {
        writeFile(dir_ / "Farlook.ini", "[PLAYBACK]\r\nLOGO_Pan=" + c.pan + "\r\n[OEM]\r\nLOGO=" + c.oem + "\r\n");
        ASSERT_TRUE(Make().Create());
        EXPECT_EQ(panel_->HasPlaybackLogo(), c.panLoaded) << c.pan;
        EXPECT_EQ(panel_->HasProductLogo(), c.oemLoaded) << c.oem;
    }
    // This folder lies beside dir_ and not in it, so the test removes it itself.
    fs::remove_all(dir_ / "../outside");
}

TEST_F(PanelTest, ImageAdjustPausesWhileDraggingResetsAndMovesFromThreePixels) {
    const std::time_t t0 = platform::Clock::fromLocal(2003, 4, 10, 14, 0, 0);
    pbtest::RecordingWriter rec;
    rec.Video(user_, 1, MakeFourCC("MP42"), t0, 0, 100, 100, 10);
    ASSERT_TRUE(Make().Create());
    auto& p = *panel_;
    p.show();
    ASSERT_EQ(PlayerOpen(t0, t0 + 10, 0), 0);
    p.OnCommand(kBtnImageAdjust);
    CImageAdjustPanel* a = p.ImageAdjust();
    ASSERT_TRUE(a->isVisible());

    // Command 0 starts playback, so that pressing the slider has something to pause. Release
    // resumes only what the press paused: after command 6 the same pair leaves the player paused.
    PlayerCommand(0);
    a->OnSliderPressed();
    EXPECT_FALSE(PlayerIsPlaying());
    a->Slider(3)->setValue(50);
    a->OnSliderReleased();
    EXPECT_TRUE(PlayerIsPlaying());  // resumed
    EXPECT_EQ(PlayerImageAdjustment().hue, 50);
    PlayerCommand(6);
    a->OnSliderPressed();  // paused: only repaints
    a->OnSliderReleased();
    EXPECT_FALSE(PlayerIsPlaying());

    // The hue is applied where the pictures are drawn.
    p.Repaint();
    ASSERT_TRUE(ThePlayer().Channel(1).pictureValid);
    // The same paused picture is drawn twice, first with hue 50 and then after the reset, so a
    // difference between the images comes from the adjustment.
    QImage turned(320, 240, QImage::Format_RGB32), plain(320, 240, QImage::Format_RGB32);
    {
        // The block ends the painter before the image is compared.
        QPainter q(&turned);
        EXPECT_EQ(PlayerDrawChannel(0, q, 0, 0, 320, 240), 0);
    }
    SaveScreen(p, "farlook_playback_image_adjust.png");
    SaveScreen(*a, "farlook_image_adjust_panel.png");
    // The reset commands run from 1530 in slider order, so 1533 is 1530 + 3 and resets Slider(3),
    // the hue.
    a->OnCommand(1533);  // reset slider 4
    EXPECT_EQ(a->Slider(3)->value(), 0);
    EXPECT_TRUE(PlayerImageAdjustment().Neutral());
    {
        QPainter q(&plain);
        EXPECT_EQ(PlayerDrawChannel(0, q, 0, 0, 320, 240), 0);
    }
    EXPECT_NE(turned, plain);
    a->Slider(0)->setValue(40);
    a->OnCommand(1530);
    EXPECT_EQ(a->Slider(0)->value(), 0);

    // Dragging the window: 2 pixels do nothing, 3 move it by 3.
    const QPoint start = a->pos();
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The event is built by hand to carry the held left button and a global position. The press
    // was at x = 5, so x = 7 is a move of 2 pixels, and x = 8 below is one of 3.
    QMouseEvent two(QEvent::MouseMove, QPointF(7, 5), a->mapToGlobal(QPointF(7, 5)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(a, &two);
    EXPECT_EQ(a->pos(), start);
    QMouseEvent three(QEvent::MouseMove, QPointF(8, 5), a->mapToGlobal(QPointF(8, 5)), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(a, &three);
    EXPECT_EQ(a->pos(), start + QPoint(3, 0));
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, QPoint(8, 5));
    // The button toggles: the first command showed the adjust panel, and this one hides it.
    p.OnCommand(kBtnImageAdjust);
    EXPECT_FALSE(a->isVisible());
}

TEST_F(PanelTest, SaveAndPrintGoThroughTheirPickers) {
    const std::time_t t0 = platform::Clock::fromLocal(2003, 4, 10, 14, 0, 0);
    pbtest::RecordingWriter rec;
    rec.Video(user_, 1, MakeFourCC("MP42"), t0, 0, 50, 100, 10);
    const fs::path out = dir_ / "snaps";
    fs::create_directories(out);
    int printed = 0;
    // Stands in for a printer: it counts started jobs and lets the panel paint on an image. The
    // image is a member because the returned pointer has to stay valid after StartJob.
    struct CountingJobs : IPrintJobs {
        int* n;
        QImage page{480, 360, QImage::Format_RGB32};
        QPaintDevice* StartJob(const std::string&) override {
            ++*n;
            return &page;
        }
        void EndJob() override {}
    };
    PlaybackPanelLinks links;
    links.chooseFolder = [&](QWidget*) { return out.string(); };
    links.choosePrinter = [&](QWidget*, int* copies) -> std::unique_ptr<IPrintJobs> {
        *copies = 2;
        auto j = std::make_unique<CountingJobs>();
        // The job object is given away to the panel, so it counts through a pointer into the
        // test's own variable, which can still be read afterwards.
        j->n = &printed;
        return j;
    };
    ASSERT_TRUE(Make(std::move(links)).Create());
    ASSERT_EQ(PlayerOpen(t0, t0 + 5, 0), 0);
    PlayerCommand(0);
    panel_->OnCommand(kBtnSave);
    EXPECT_FALSE(PlayerIsPlaying());  // paused for the picker
    // Counts the entries in the chosen folder: one recorded channel gives one saved file.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1);
    panel_->OnCommand(kBtnPrint);
    EXPECT_EQ(printed, 1);  // one channel, two copies in one job
}

}  // namespace
}  // namespace fl
