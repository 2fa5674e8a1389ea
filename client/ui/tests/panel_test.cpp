// The control panel over the staged skin and layout: the build's channel
// buttons and tooltips, mouse routing and camera tiles, page commands,
// record and exit questions, the PTZ pane against a recording link, the
// workers' posts, and every page saved as a screen.
#include "client/core/client_strings.h"
#include "client/core/control_socket.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/skin_slider.h"
#include "client/ui/tests/panel_test_support.h"
#include "platform/ini/ini.h"
#include "platform/messages/message_target.h"
#include "platform/threads/owned_thread.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTextDocument>

#include <fstream>

namespace fl {
namespace {

using namespace fltest;

// ---- the build ----

TEST_F(PanelTest, ChannelButtonsAndTooltipsAfterTheBuild) {
    // Two separate rules meet here. A button is enabled at the build if the slot is displayed,
    // with or without a recorder. A tooltip needs a recorder and at least one of display, record
    // and schedule.
    struct Case {
        int slot;
        bool display, record, schedule;
        int recorder, camera;
        bool enabled, tool;
    } cases[] = {
        {0, true, false, false, 0, 1, true, true},        // displayed and assigned
        {1, false, false, true, 1, 2, false, true},       // schedule only: disabled, with a tooltip
        {2, true, false, false, 0xFFFF, 0xFFFF, true, false},  // display, no server: no tooltip
        {3, false, true, false, 0, 3, false, true},       // record only
        {4, false, false, false, 0, 4, false, false},     // nothing set
    };
    // The slots are assigned before the build, which reads them to enable the buttons and make the
    // tooltips.
    for (const Case& c : cases) Assign(c.slot, c.recorder, c.camera, c.display, c.record, c.schedule);
    CControlPanelWnd& p = Build();
    for (const Case& c : cases) {
        CSkinButton& b = p.ChannelButton(c.slot);
        EXPECT_EQ(b.enabled, c.enabled ? 1 : 0) << c.slot;
        // Buttons start checked and pressed even where they are disabled, so checked tells nothing
        // about whether a slot is in use.
        EXPECT_EQ(b.checked, 1) << c.slot;
        EXPECT_EQ(b.state, CSkinButton::kPressed) << c.slot;
        EXPECT_EQ(p.HasTool(kCmdChannel0 + c.slot), c.tool) << c.slot;
    }
    EXPECT_EQ(p.ToolText(kCmdChannel0), "Channel1 / Recorder <0>");
    EXPECT_EQ(p.Page(), 1);
    EXPECT_EQ(p.BottomName(), "PANEL_BOTTOM_1");
    EXPECT_EQ(p.RightName(), "PANEL_RIGHT_2");
    EXPECT_TRUE(p.AskBeforeRecord());
    EXPECT_TRUE(p.Running());
    // A process-wide flag beside the panel's own Running(): 1 while a panel is up, 0 after a
    // failed build or OnDestroy().
    EXPECT_EQ(g_panelRunning.load(), 1);
    // Storage and network stay enabled; the other setup buttons not.
    EXPECT_TRUE(p.ButtonById(kCmdStorage)->enabled);
    EXPECT_TRUE(p.ButtonById(kCmdNetwork)->enabled);
    EXPECT_FALSE(p.ButtonById(kCmdCameraSetup)->enabled);
    EXPECT_FALSE(p.ButtonById(kCmdBack)->enabled);
    EXPECT_TRUE(p.ButtonById(kCmdAppExit)->enabled);
    EXPECT_TRUE(boxes_.empty());
}

// The build leaves both buttons disabled, as neither slot is displayed. Painting is what enables
// them, so a changed schedule or recording state shows at the next paint without a new build.
TEST_F(PanelTest, PaintEnablesScheduledAndRecordedChannels) {
    Assign(0, 0, 0, false, false, true);
    Assign(1, 0, 1, false, true, false);
    CControlPanelWnd& p = Build();
    p.Render();
    EXPECT_EQ(p.ChannelButton(0).enabled, 1);  // schedule
    EXPECT_EQ(p.ChannelButton(1).enabled, 0);  // record only while record-all is on
    // With the question off, OnRecord() switches recording at once instead of going through the
    // login.
    p.SetAskBeforeRecord(false);
    p.OnRecord();
    p.Render();
    EXPECT_EQ(p.ChannelButton(1).enabled, 1);
    EXPECT_EQ(p.ChannelButton(1).normalName(), "RECORDSTATUS_UP");
}

// Camera names come from the recorder after the panel is built, so the tooltip is made again when
// the mouse moves over the button. The name is looked up by the slot's camera: camera 1 takes the
// second entry, "Yard <b>x</b>".
TEST_F(PanelTest, ChannelTooltipGainsTheCameraNameOnceItArrives) {
    Assign(0, 0, 1, true);
    // The socket is there but has no names yet, so the first move must cope with a camera index
    // beyond an empty list.
    controls_.push_back(std::make_unique<CControlSocket>());
    CControlPanelWnd& p = Build();
    const QPoint at = p.ChannelButton(0).rect().center();
    p.OnMouseMove(0, at.x(), at.y());
    EXPECT_EQ(p.ToolText(kCmdChannel0), "Channel1 / Recorder <0>");
    controls_[0]->cameraNames = {"Gate", "Yard <b>x</b>"};
    p.OnMouseMove(0, at.x(), at.y());
    EXPECT_EQ(p.ToolText(kCmdChannel0), "Channel1 / Recorder <0> / Yard <b>x</b>");
    // Shown as the characters they are, not as markup.
    QTextDocument doc;
    // Reads the tooltip as HTML and turns it back into plain text. Without escaping, "<0>" and
    // "<b>" would be taken for tags and vanish from the result.
    doc.setHtml(PlainToolTip(p.ToolText(kCmdChannel0)));
    EXPECT_EQ(doc.toPlainText().toStdString(), "Channel1 / Recorder <0> / Yard <b>x</b>");
    p.SetChannelTool(0, "Gate 2 / Recorder <0> / Gate");
    EXPECT_EQ(p.ToolText(kCmdChannel0), "Gate 2 / Recorder <0> / Gate");
    p.SetChannelTool(0, "");
    EXPECT_FALSE(p.HasTool(kCmdChannel0));
}

TEST_F(PanelTest, MissingLayoutKeyKeepsThePreviousRectangleAndSaysSo) {
    const std::string path = (dir_ / "fllayo.bin").string();
    std::string text = readFile(path), alarm;
    // The leading line break makes the search match the whole key and not the end of a longer one.
    const size_t at = text.find("\nexit=");
    ASSERT_NE(at, std::string::npos);
    // Erases from the "e" of the key up to and including its line break. The count is the break's
    // position minus at, since the start is at + 1 and the break itself goes too; the neighbouring
    // lines stay whole.
    text.erase(at + 1, text.find('\n', at + 1) - at);
    writeFile(path, text);
    CControlPanelWnd& p = Build();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], LoadResourceString(5002));
    // The build goes on after the message. A failed read leaves the numbers alone, so the exit
    // button ends up on the rectangle read just before it, that of the alarm status button.
    EXPECT_EQ(p.ButtonById(kCmdAppExit)->rect(), p.ButtonById(kCmdAlarmStatus)->rect()) << alarm;
}

// An empty library makes the build give up: the caller gets null, one message is shown and the
// running flag stays 0.
TEST_F(PanelTest, NoSkinFailsTheBuildWithTheMissingFilesMessage) {
    SkinLibrary none;
    PanelEnv env = Env();
    env.skin = &none;
    // The frame is made by hand and MakeControlPanel called directly, because Build() returns a
    // reference and this panel is not to exist.
    frame_ = std::make_unique<QWidget>();
    QWidget* w = MakeControlPanel(frame_.get(), QRect(0, 0, 1024, 768), std::move(env));
    EXPECT_EQ(w, nullptr);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], LoadResourceString(5002));
    EXPECT_EQ(g_panelRunning.load(), 0);
}

// ---- mouse routing and camera tiles ----

TEST_F(PanelTest, CameraTilesPerLayout) {
    for (int s = 0; s < 16; ++s) Assign(s, 0, s, true);
    CControlPanelWnd& p = Build();
    // Copies the tile numbers, so the state before a click can be compared with the state after
    // it.
    auto shown = [] {
        std::vector<int> v;
        for (int s = 0; s < 16; ++s) v.push_back(g_nSlotTile[s]);
        return v;
    };
    // 16: nothing changes.
    Click(p.ChannelButton(5).rect());
    EXPECT_EQ(g_nTilesShown, 16);
    EXPECT_EQ(g_nSlotTile[5], 5);
    // 4 with four shown: a fifth, unchecked button takes no press.
    g_nTileCount = 4;
    for (int s = 0; s < 16; ++s) {
        // Sets by hand what a change to four tiles would leave: slots 0 to 3 on tiles 0 to 3 and
        // the rest hidden. The buttons' checks must agree with the tile numbers, since a click
        // goes by both.
        g_nSlotTile[s] = s < 4 ? s : -1;
        p.SetCameraButton(s, s < 4);
    }
    g_nTilesShown = 4;
    const auto before = shown();
    Click(p.ChannelButton(6).rect());
    EXPECT_EQ(shown(), before);
    // A shown one is hidden and the rest renumbered.
    Click(p.ChannelButton(1).rect());
    // Slot 1 gives up tile 1 and the later ones move down, slot 2 from 2 to 1 and slot 3 from 3 to
    // 2, so the tiles in use stay 0 to count - 1 without a gap.
    EXPECT_EQ(g_nTilesShown, 3);
    EXPECT_EQ(g_nSlotTile[0], 0);
    EXPECT_EQ(g_nSlotTile[1], -1);
    EXPECT_EQ(g_nSlotTile[2], 1);
    EXPECT_EQ(g_nSlotTile[3], 2);
    EXPECT_EQ(p.ChannelButton(1).checked, 0);
    // Now below the layout: an unchecked one is shown, in tile order.
    Click(p.ChannelButton(9).rect());
    // The new camera takes the next free tile, which is the old count: 3 tiles were in use, so
    // slot 9 gets number 3.
    EXPECT_EQ(g_nTilesShown, 4);
    EXPECT_EQ(g_nSlotTile[9], 3);
    EXPECT_EQ(p.ChannelButton(9).checked, 1);
    // 9 works alike.
    g_nTileCount = 9;
    Click(p.ChannelButton(12).rect());
    // Raising the layout to nine made room again, so slot 12 joins the four already shown on tile
    // 4.
    EXPECT_EQ(g_nTilesShown, 5);
    EXPECT_EQ(g_nSlotTile[12], 4);
    // 1: any button makes its camera the only one.
    g_nTileCount = 1;
    Click(p.ChannelButton(7).rect());
    EXPECT_EQ(g_nTilesShown, 1);
    // The single layout replaces instead of adding: slot 7 takes tile 0 and the other slots fall
    // back to -1, whatever was shown before.
    for (int s = 0; s < 16; ++s) EXPECT_EQ(g_nSlotTile[s], s == 7 ? 0 : -1) << s;
    EXPECT_EQ(p.ChannelButton(7).checked, 1);
    EXPECT_EQ(p.ChannelButton(0).checked, 0);
}

// Buttons of different pages can share a place on the panel. Changing the page disables the old
// page's buttons and enables the new one's, and the tooltips change with them, so a click reaches
// the page on view.
TEST_F(PanelTest, PagesRouteTheirOwnButtonsOnly) {
    CControlPanelWnd& p = Build();
    // The setup page's storage button lies where page 1's playback is: on
    // page 1 it takes nothing.
    bool storage = false;
    PanelEnv env = Env();
    (void)env;
    // Copied before the click, which changes the page and with it the button's state.
    QRect setupRect = p.ButtonById(kCmdSetup)->rect();
    Click(setupRect);
    EXPECT_EQ(p.Page(), 2);
    EXPECT_FALSE(p.ButtonById(kCmdSetup)->enabled);
    EXPECT_TRUE(p.ButtonById(kCmdBack)->enabled);
    EXPECT_TRUE(p.ButtonById(kCmdCameraSetup)->enabled);
    EXPECT_FALSE(p.ButtonById(kCmdUserManage)->enabled);  // "alice" is not root
    EXPECT_TRUE(p.HasTool(kCmdNetwork));
    EXPECT_FALSE(p.HasTool(kCmdRecord));
    Click(p.ButtonById(kCmdBack)->rect());
    EXPECT_EQ(p.Page(), 1);
    EXPECT_TRUE(p.HasTool(kCmdRecord));
    EXPECT_FALSE(p.HasTool(kCmdNetwork));
    (void)storage;
}

// The name is compared with its case, so "Root" gets no user management. The name is set before
// each build, and the panel is dropped before the next one is made.
TEST_F(PanelTest, OnlyRootSeesUserManagement) {
    for (const char* name : {"root", "Root"}) {
        user_.name = name;
        CControlPanelWnd& p = Build();
        p.OnCommand(kCmdSetup);
        EXPECT_EQ(p.ButtonById(kCmdUserManage)->enabled, std::string(name) == "root") << name;
        panel_.reset();
    }
}

TEST_F(PanelTest, PlaybackMenuOffersLocalAndRemote) {
    CControlPanelWnd& p = Build();
    QStringList items;
    // Stands in for showing the menu: it notes the entries and triggers the first, the local one.
    // The texts are copied here, while the menu still exists.
    p.playbackMenuHook = [&](QMenu& m) {
        for (QAction* a : m.actions()) items << a->text();
        m.actions().at(0)->trigger();
    };
    int shows = 0, plays = 0;
    // Counts up for a show and down for a hide, so the 0 after Back means the one show was matched
    // by one hide.
    p.showPlaybackPanel = [&](bool show) { shows += show ? 1 : -1; };
    p.playLocalSelection = [&] { ++plays; };
    p.OnCommand(kCmdPlayback);
    Drain();
    EXPECT_EQ(items, QStringList({"Local Playback", "Remote Playback"}));
    EXPECT_EQ(p.Page(), 3);
    EXPECT_EQ(p.BottomName(), "PANEL_BOTTOM_2");
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(plays, 1);
    // isVisibleTo() asks whether the slider would show if the frame did, so the test works without
    // putting the frame on the screen.
    EXPECT_TRUE(p.PositionSlider()->isVisibleTo(frame_.get()));
    EXPECT_TRUE(p.HasTool(kCmdBack));
    p.OnCommand(kCmdBack);
    EXPECT_EQ(p.Page(), 1);
    EXPECT_EQ(shows, 0);
    EXPECT_FALSE(p.PositionSlider()->isVisibleTo(frame_.get()));
}

TEST_F(PanelTest, BackOnRemotePlaybackOpensPlaybackSetupAgain) {
    PanelEnv env = Env();
    int setups = 0;
    bool answer = true;
    // Captures answer by reference, so the same hook accepts the first time and cancels the
    // second.
    env.dialogs.playbackSetup = [&](QWidget*) {
        ++setups;
        return answer;
    };
    CControlPanelWnd& p = Build(std::move(env));
    p.OnCommand(kCmdRemotePlayback);
    EXPECT_EQ(p.Page(), 4);
    EXPECT_TRUE(p.HasTool(kCmdBackup));
    answer = false;
    p.OnCommand(kCmdBack);
    // Entering the page asked once and Back asked again. The second answer is a cancel, which
    // keeps the user on page 4 and doesn't drop to the main page.
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(p.Page(), 4);
}

TEST_F(PanelTest, PlaybackSetupsBackButtonReturnsToTheMainPage) {
    PanelEnv env = Env();
    // The hook needs the panel, but it goes into the environment before the panel is built. The
    // pointer is filled after Build(), so the hook may use it once a command runs and not before.
    CControlPanelWnd* panel = nullptr;
    bool leave = false;
    env.dialogs.playbackSetup = [&](QWidget*) {
        if (!leave) return true;
        // Leaves the page while the setup dialog's call is still running. The false that follows
        // would normally keep page 4, so the panel must notice that the page has changed
        // meanwhile.
        panel->LeaveRemotePlayback();  // the dialog's own back button, then its Cancel
        return false;
    };
    CControlPanelWnd& p = Build(std::move(env));
    panel = &p;
    p.OnCommand(kCmdRemotePlayback);
    ASSERT_EQ(p.Page(), 4);
    leave = true;
    p.OnCommand(kCmdBack);
    EXPECT_EQ(p.Page(), 1);
    EXPECT_EQ(p.BottomName(), "PANEL_BOTTOM_1");
    EXPECT_TRUE(p.ButtonById(kCmdSetup)->enabled);
    EXPECT_FALSE(p.PositionSlider()->isVisibleTo(frame_.get()));
}

// The panel holds the Download Progress dialog the program gives it; a
// remote download's threads report to it over the panel's channel list,
// and it closes by itself once every recorder is done.
TEST_F(PanelTest, RemoteDownloadReportsToThePanelsProgressDialog) {
    // Slots 0 and 5 are on recorder 0 and slot 2 is on recorder 1, so one recorder's end finishes
    // two channels.
    Assign(0, 0, 0, true);
    Assign(2, 1, 4, true);
    Assign(5, 0, 1, true);
    PanelEnv env = Env();
    int made = 0;
    // Called once, during the build. The dialog gets a pointer to the panel's list of channels,
    // which SetDownloadRequest() fills later, so that list has to stay at the same address for as
    // long as the dialog lives.
    env.dialogs.downloadProgress = [&](QWidget* owner, const std::vector<uint16_t>* chosen) {
        ++made;
        return std::unique_ptr<IDownloadProgress>(new CDownloadProgressDlg(chosen, &user_.cameras, owner));
    };
    CControlPanelWnd& p = Build(std::move(env));
    EXPECT_EQ(made, 1);
    auto* dlg = dynamic_cast<CDownloadProgressDlg*>(p.DownloadProgress());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->parentWidget(), &p);
    const std::time_t ten = 36000;
    // The last argument has one bit per slot: 0b100101 has bits 0, 2 and 5 set, which gives
    // channels 0, 2 and 5. The span is 600 seconds.
    p.SetDownloadRequest(ten, ten + 600, 0b100101);
    EXPECT_EQ(p.DownloadedChannels(), (std::vector<uint16_t>{0, 2, 5}));
    EXPECT_EQ(p.downloadEnd, ten + 600);
    dlg->Reset(p.downloadBegin, p.downloadEnd);
    // 300 of 600 seconds is 50 percent of one channel. The other two stand at 0, so the mean of
    // the three is 50 / 3, cut to 16.
    dlg->Step(2, ten + 300);
    EXPECT_EQ(dlg->Position(), 16);  // 50 / 3
    platform::OwnedThread recorder0, recorder1;
    // Set up before RunModal(), which blocks until the dialog closes. The threads start inside its
    // event loop, so their reports come while the dialog is on view and must cross to the UI
    // thread.
    WhenModal([&](QWidget* w) {
        EXPECT_EQ(w, dlg);
        recorder0.Start("fl-test-dl-0", [&](std::stop_token) {
            // Brings channel 0 to its end. MarkServerDone(0) then completes both channels of
            // recorder 0, and the dialog still waits for recorder 1, which may be done sooner or
            // later than this.
            dlg->Step(0, ten + 600);
            dlg->MarkServerDone(0);  // slots 0 and 5
        });
        recorder1.Start("fl-test-dl-1", [&](std::stop_token) { dlg->MarkServerDone(1); });
    });
    bool gaveUp = false;  // far above the 2 s, should the close never come
    // Tied to dlg, so the timer goes with the dialog when the panel is freed and can't write to
    // gaveUp after the test has returned.
    QTimer::singleShot(60000, dlg, [&] {
        gaveUp = true;
        dlg->reject();
    });
    // A dialog that closes by itself ends with the cancel code. gaveUp tells that from a close
    // forced by the timer above.
    EXPECT_EQ(dlg->RunModal(), IDCANCEL);
    EXPECT_FALSE(gaveUp);
    EXPECT_EQ(dlg->Position(), 100);
    // Both threads hold dlg, so they have to be finished before the panel, and the dialog with it,
    // is freed below.
    EXPECT_TRUE(recorder0.JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(recorder1.JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // The panel frees its dialog with itself.
    QPointer<QDialog> alive(dlg);
    panel_.reset();
    EXPECT_TRUE(alive.isNull());
}

// ---- playback bar and slider ----

TEST_F(PanelTest, PlaybackBarDirectionsAndSliderDrag) {
    CControlPanelWnd& p = Build();
    std::vector<uint32_t> forwarded;
    std::vector<int> seeks;
    std::vector<bool> drags;
    bool exists = false;
    // The hooks take the place of the playback window: this one says whether it exists, and the
    // others write down what it would have been told.
    p.playbackPanelExists = [&] { return exists; };
    p.playbackHandler = [&](uint32_t id) { forwarded.push_back(id); };
    p.seekPlayback = [&](int v) { seeks.push_back(v); };
    p.setPlaybackDragging = [&](bool on) { drags.push_back(on); };
    // Without the playback window only the direction and looks change.
    p.OnPlaybackCommand(kCmdPlayPlay);
    // The direction is kept by the panel itself, so it changes even when there is no window to
    // forward the command to.
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(p.Direction(), PlaybackDirection::Play);
    EXPECT_EQ(p.ButtonById(kCmdPlayPlay)->checked, 1);
    exists = true;
    p.OnPlaybackCommand(1492);  // save: no look refresh
    EXPECT_EQ(p.Direction(), PlaybackDirection::Play);
    p.OnPlaybackCommand(kCmdPlayMoveToEnd);
    // Going to the end also stops: the slider stands at 100, the direction is None and the play
    // button is released.
    EXPECT_EQ(p.Position(), 100);
    EXPECT_EQ(p.PositionSlider()->value(), 100);
    EXPECT_EQ(p.Direction(), PlaybackDirection::None);
    EXPECT_EQ(p.ButtonById(kCmdPlayPlay)->checked, 0);
    // Dragging while playing backward plays backward again at the end.
    p.OnPlaybackCommand(kCmdPlayBackward);
    forwarded.clear();
    // The second argument is false while the slider is being dragged and true when it is let go.
    // The first move reports the drag's start and the last one its end, hence true, false in
    // drags.
    p.OnSliderMoved(40, false);
    p.OnSliderMoved(40, true);
    EXPECT_EQ(seeks.back(), 40);
    EXPECT_EQ(drags, std::vector<bool>({true, false}));
    // The list was cleared after the command that started the backward play, so what remains is
    // the one sent again at the end of the drag.
    EXPECT_EQ(forwarded, std::vector<uint32_t>({kCmdPlayBackward}));
    // Paused: the drag's end resumes nothing.
    p.OnPlaybackCommand(kCmdPlayPause);
    // The pause was forwarded too, so it is cleared before the drag is judged.
    forwarded.clear();
    p.OnSliderMoved(10, false);
    p.OnSliderMoved(10, true);
    EXPECT_TRUE(forwarded.empty());
    // The player's ticks move the slider unless it is dragged.
    p.SetPositionFromPlayer(55);
    EXPECT_EQ(p.PositionSlider()->value(), 55);
    p.OnSliderMoved(20, false);
    p.SetPositionFromPlayer(70);
    // The drag was begun with false and not ended, so the tick of 70 is dropped and the slider
    // stays at 55. Otherwise the player would pull it out of the user's hand.
    EXPECT_EQ(p.PositionSlider()->value(), 55);
}

// ---- record and exit ----

TEST_F(PanelTest, RecordAsksAndRefusesAWrongPassword) {
    Assign(0, 0, 0, true, true);
    CControlPanelWnd& p = Build();
    // The fixture answers the login dialog with these fields. A wrong password gives one message,
    // a cancel gives none, and both leave recording off.
    loginPassword_ = "wrong";
    p.OnCommand(kCmdRecord);
    EXPECT_FALSE(p.Recording());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Incorrect password!");
    loginAnswer_ = false;  // Cancel: no message
    p.OnCommand(kCmdRecord);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(p.Recording());
    loginAnswer_ = true;
    loginPassword_ = "secret";
    p.OnCommand(kCmdRecord);
    EXPECT_TRUE(p.Recording());
    EXPECT_EQ(p.ButtonById(kCmdRecord)->checked, 1);
    // The slot is set to record, so its button takes the record pictures as soon as recording
    // starts, without waiting for a status pass.
    EXPECT_EQ(p.ChannelButton(0).normalName(), "RECORDSTATUS_UP");
    // The main frame's disk-full stop asks nothing.
    p.SetAskBeforeRecord(false);
    // Remembers how often the login was asked, so an unwanted question shows as a higher count.
    const int asked = logins_;
    // The same call switches both ways: recording was on, so this one stops it and gives the
    // channel its plain pictures back.
    p.OnRecord();
    EXPECT_EQ(logins_, asked);
    EXPECT_FALSE(p.Recording());
    EXPECT_EQ(p.ChannelButton(0).normalName(), "CHANNEL_UP");
}

// Exit has two gates in a fixed order, the login and then the confirmation. A wrong user stops at
// the first, so the confirmation isn't even asked.
TEST_F(PanelTest, ExitNeedsTheUserAndTheConfirmation) {
    CControlPanelWnd& p = Build();
    loginId_ = "bob";
    p.OnCommand(kCmdAppExit);
    EXPECT_EQ(exits_, 0);
    EXPECT_EQ(abouts_, 0);
    EXPECT_EQ(boxes_.back(), "Incorrect password!");
    loginId_ = "alice";
    aboutAnswer_ = false;
    p.OnCommand(kCmdAppExit);
    EXPECT_EQ(abouts_, 1);
    EXPECT_EQ(exits_, 0);
    aboutAnswer_ = true;
    p.OnCommand(kCmdAppExit);
    EXPECT_EQ(exits_, 1);
    // The reconnect timer has to be gone once the exit is under way, or it could start new
    // connections while the program closes.
    EXPECT_FALSE(p.Target()->hasTimer(kTimerReconnect));
}

TEST_F(PanelTest, EmptyHooksDoNothing) {
    PanelEnv env = Env();
    // Calling an empty std::function throws, so each of these commands has to test its hook first.
    // A missing answer counts as a no: the page stays, nothing records and no message appears.
    env.dialogs = PanelDialogHooks();
    CControlPanelWnd& p = Build(std::move(env));
    for (uint32_t id : {kCmdCenterManage, kCmdUserManage, kCmdCameraSetup, kCmdScheduleRecord, kCmdSensorStatus,
                        kCmdRelayControl, kCmdAlarmControl, kCmdStorage, kCmdNetwork, kCmdAlarmStatus,
                        kCmdRemotePlayback, kCmdBackup, kCmdAppExit, kCmdRecord})
        p.OnCommand(id);
    EXPECT_EQ(p.Page(), 1);
    EXPECT_FALSE(p.Recording());
    EXPECT_TRUE(boxes_.empty());
}

// ---- timers ----

TEST_F(PanelTest, ReconnectionUsesConsecutivePortsForUnconnectedRecorders) {
    // Both ends belong to the range, so two ports are on offer for the two recorders.
    range_ = {5000, 5001};
    CControlPanelWnd& p = Build();
    p.Reconnect();
    // One pass makes one discovery, however many recorders are to be connected.
    EXPECT_EQ(discoveries_, 1);
    ASSERT_EQ(connects_.size(), 2u);
    EXPECT_EQ(connects_[0].first, 0);
    EXPECT_EQ(connects_[1].first, 1);
    // p and p + 1 inside the inclusive range, wrapping.
    EXPECT_EQ(connects_[1].second, connects_[0].second == 5000 ? 5001 : 5000);
    connects_.clear();
    // With a range of one port the wrap leads back to the same number, so both recorders get 6000.
    range_ = {6000, 6000};
    p.Reconnect();
    ASSERT_EQ(connects_.size(), 2u);
    EXPECT_EQ(connects_[0].second, 6000);
    EXPECT_EQ(connects_[1].second, 6000);
}

TEST_F(PanelTest, StatusPassSetsPicturesAndStartsTheBlinkOnce) {
    Assign(0, 0, 0, true, false, true);
    CControlPanelWnd& p = Build();
    std::array<int, 16> st{};
    st[0] = 3;
    st[1] = 2;
    st[2] = 1;
    // The statuses travel packed in the first number and the flags in the second. kStatusBlink
    // says that some slot is to blink, kStatusBlinkChanged that this differs from the pass before;
    // both together start the timer.
    p.OnMessage(kMsgStatusPass, PackStatuses(st), kStatusBlink | kStatusBlinkChanged);
    EXPECT_EQ(p.SlotStatus(0), 3);
    EXPECT_EQ(p.ChannelButton(0).normalName(), "VIDEOLOSSSTATUS_UP");
    EXPECT_EQ(p.ChannelButton(1).normalName(), "RECORDSTATUS_UP");
    EXPECT_EQ(p.ChannelButton(2).normalName(), "CHANNEL_UP");
    EXPECT_TRUE(p.Target()->hasTimer(kTimerChannelBlink));
    // Blink phases: status-3 buttons only.
    p.ChannelButton(1).checked = 1;
    p.BlinkChannelButtons();
    // The blink has two phases, first released and then pressed. Button 1, with status 2, keeps
    // the check it was given through both.
    EXPECT_EQ(p.ChannelButton(0).checked, 0);
    EXPECT_EQ(p.ChannelButton(0).state, CSkinButton::kNormal);
    p.BlinkChannelButtons();
    EXPECT_EQ(p.ChannelButton(0).checked, 1);
    EXPECT_EQ(p.ChannelButton(0).state, CSkinButton::kPressed);
    EXPECT_EQ(p.ChannelButton(1).checked, 1);
    // From 3 to 2: the pass's pictures, the blink leaves it alone.
    st[0] = 2;
    // Changed without kStatusBlink means no slot blinks any more, so the timer is stopped.
    p.OnMessage(kMsgStatusPass, PackStatuses(st), kStatusBlinkChanged);
    EXPECT_FALSE(p.Target()->hasTimer(kTimerChannelBlink));
    EXPECT_EQ(p.ChannelButton(0).normalName(), "RECORDSTATUS_UP");
}

TEST_F(PanelTest, AlarmBlinkPhasesAndTheReportStopsIt) {
    PanelEnv env = Env();
    std::string shownText;
    // Gets the panel's text by reference: what the dialog leaves in it is what the panel keeps, so
    // an emptied text clears the pending alarms.
    env.dialogs.alarmMessage = [&](QWidget*, std::string& text) {
        shownText = text;
        text.clear();  // OK empties it
    };
    CControlPanelWnd& p = Build(std::move(env));
    p.AppendAlarmText("Rec <1> -> Motion\r\n");
    p.StartAlarmBlink();
    EXPECT_TRUE(p.Target()->hasTimer(kTimerAlarmBlink));
    EXPECT_EQ(p.AlarmPhase(), 0);
    p.BlinkAlarmButton();
    // Phases 0 and 1 take turns. The third call further down leaves phase 1, so the picture taken
    // there shows the button lit.
    EXPECT_EQ(p.AlarmPhase(), 1);
    p.BlinkAlarmButton();
    EXPECT_EQ(p.AlarmPhase(), 0);
    p.BlinkAlarmButton();
    const QImage lit = p.Render();
    p.OnCommand(kCmdAlarmStatus);
    // Opening the report ends the blink. The button must come back to rest whichever phase it was
    // in.
    EXPECT_FALSE(p.Target()->hasTimer(kTimerAlarmBlink));
    EXPECT_EQ(shownText, "Rec <1> -> Motion\r\n");
    EXPECT_TRUE(p.AlarmText().empty());
    // The blink draws the pressed picture; afterwards the button rests.
    const QRect r = p.ButtonById(kCmdAlarmStatus)->rect();
    // Compares the button's own rectangle, because a change anywhere else on the panel would make
    // the whole pictures differ.
    EXPECT_NE(lit.copy(r), p.Render().copy(r));
}

TEST_F(PanelTest, ClockPassPostsTextsAndTheSecondZeroTick) {
    PanelEnv env = Env();
    int ticks = 0;
    // Counts how often due schedules are started. Two passes and one message leave it at 1, so the
    // start hangs on the message and not on the pass itself.
    env.runDueSchedules = [&] { ++ticks; };
    CControlPanelWnd& p = Build(std::move(env));
    ClockThread& clock = p.Clock();
    // Saturday 7 March 2026 at 09:05:00 exactly, so the second is 0 and one pass shows the new
    // second, the new texts and the tick together.
    const platform::SystemTime t{2026, 3, 0, 7, 9, 5, 0, 0};
    const uintptr_t flags = clock.Pass(t);
    EXPECT_EQ(flags, uintptr_t(kClockTexts | kClockNewSecond | kClockSecondZero));
    EXPECT_EQ(clock.Texts().time, "09:05:00");
    EXPECT_EQ(clock.Texts().date, "03/07/2026");
    EXPECT_TRUE(clock.Texts().withSpace);
    // The same second again: only the tick.
    platform::SystemTime later = t;
    later.milliseconds = 500;
    // The second hasn't changed, so the texts aren't made again. The tick flag goes by the second
    // being 0 and is raised again.
    EXPECT_EQ(clock.Pass(later), uintptr_t(kClockSecondZero));
    p.OnMessage(kMsgClockPass, flags, 0);
    EXPECT_EQ(ticks, 1);
    // Full screen: no texts, but the second and the tick go on.
    p.PauseClockDrawing();
    platform::SystemTime next = t;
    next.minute = 6;
    // While drawing is paused the clock still has to see the seconds, or schedules due during full
    // screen would be missed.
    EXPECT_EQ(clock.Pass(next), uintptr_t(kClockNewSecond | kClockSecondZero));
    p.ResumeClockDrawing();
    // The PTZ and playback pages: clock and date, no free space.
    p.OnCommand(kCmdPtz);
    // A new second is needed, as the same one again would make no new texts and leave the old
    // withSpace in place.
    next.second = 1;
    clock.Pass(next);
    EXPECT_FALSE(clock.Texts().withSpace);
}

TEST_F(PanelTest, WorkersRunAndStopWithinTheirBounds) {
    PanelEnv env = Env();
    // Wakes at once and with short periods, so the real threads deliver within the test instead of
    // at their normal pace.
    env.clockFirstWake = std::chrono::milliseconds(0);
    env.clockPeriod = std::chrono::milliseconds(20);
    env.statusFirstWake = std::chrono::milliseconds(0);
    env.statusHalfPeriod = std::chrono::milliseconds(10);
    Assign(0, 1, 0, true);  // recorder 1 is not connected: blinks
    CControlPanelWnd& p = Build(std::move(env));
    // The workers post to the panel, so the test has to keep the event loop running while it waits
    // for the status and the blink timer.
    ASSERT_TRUE(PumpUntil([&] { return p.SlotStatus(0) == 3 && p.Target()->hasTimer(kTimerChannelBlink); }));
    ASSERT_TRUE(PumpUntil([&] { return !p.Clock().Texts().time.empty(); }));
    // Has to end both threads before it returns; the checks follow at once, with no waiting in
    // between.
    p.OnDestroy();
    EXPECT_FALSE(p.Clock().running());
    EXPECT_FALSE(p.Status().running());
    EXPECT_EQ(p.Clock().exitCode(), ClockThread::kExitCode);
    EXPECT_EQ(p.Status().exitCode(), StatusBlinkThread::kExitCode);
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(g_panelRunning.load(), 0);
}

// ---- PTZ pane ----

class PtzTest : public PanelTest {
protected:
    // Puts two PTZ cameras on two recorders and opens the page. The ptz marks go by slot, 0 and 1,
    // while the calls to the link name the cameras 3 and 5.
    CControlPanelWnd& BuildPtz() {
        Assign(0, 0, 3, true);
        Assign(1, 1, 5, true);
        user_.cameras[0].ptz = 1;
        user_.cameras[1].ptz = 1;
        CControlPanelWnd& p = Build();
        p.OnCommand(kCmdPtz);
        return p;
    }
    // Goes through the panel's mouse handling and not OnCommand(), so the button is really held.
    // Drain() lets the posted command run before the test looks at the link.
    void Press(uint32_t id) {
        const QPoint c = panel_->ButtonById(id)->rect().center();
        panel_->OnLButtonDown(1, c.x(), c.y());
        Drain();
    }
    void ReleaseAt(const QPoint& at) {
        panel_->OnLButtonUp(0, at.x(), at.y());
        Drain();
    }
    // Filters the link's log down to the moves and stops, since opening the page has already
    // logged a connect.
    std::vector<PtzCall> Ops() const {
        std::vector<PtzCall> v;
        for (const PtzCall& c : ptz_->calls)
            if (c.what == "op") v.push_back(c);
        return v;
    }
};

TEST_F(PtzTest, EnteringThePageTakesTheFirstPtzCamera) {
    CControlPanelWnd& p = BuildPtz();
    EXPECT_EQ(p.Page(), 5);
    EXPECT_EQ(p.CurrentPtzCamera(), 0);
    ASSERT_FALSE(ptz_->calls.empty());
    // The numbers are the recorder and the camera on it, so slot 0 shows as 0 and 3.
    EXPECT_EQ(ptz_->calls[0], (PtzCall{"connect", 0, 3, 0, 0}));
    EXPECT_TRUE(p.ButtonById(kCmdPtzPad0)->enabled);
    EXPECT_FALSE(p.ButtonById(kCmdPtzPad0 + 2)->enabled);
    // Owned now: the pane takes input.
    p.RefreshPtzPane();
    // Connecting alone doesn't enable the pane's buttons; it takes a refresh after the session is
    // held.
    EXPECT_TRUE(p.ButtonById(kCmdFocusIn)->enabled);
    // Choosing the current camera again sends nothing.
    const size_t n = ptz_->calls.size();
    p.OnCommand(kCmdPtzPad0);
    EXPECT_EQ(ptz_->calls.size(), n);
    // Another camera: the old session released first.
    p.OnCommand(kCmdPtzPad0 + 1);
    // Exactly two calls, in this order: the session on recorder 0 is given up before the one on
    // recorder 1 is asked for, so the panel doesn't hold two cameras at once.
    ASSERT_EQ(ptz_->calls.size(), n + 2);
    EXPECT_EQ(ptz_->calls[n], (PtzCall{"disconnect", 0, 3, 0, 0}));
    EXPECT_EQ(ptz_->calls[n + 1], (PtzCall{"connect", 1, 5, 0, 0}));
    EXPECT_EQ(p.CurrentPtzCamera(), 1);
    // Back releases the held session and clears the choice.
    p.OnCommand(kCmdBack);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"disconnect", 1, 5, 0, 0}));
    EXPECT_EQ(p.CurrentPtzCamera(), -1);
    EXPECT_EQ(p.Page(), 1);
}

TEST_F(PtzTest, PresetsDwellAndSpeed) {
    CControlPanelWnd& p = BuildPtz();
    // A reference into the panel's own state, so it shows the effect of each command that follows.
    PtzCameraState& st = p.PtzState(0);
    // Outside setup mode a preset changes nothing.
    p.OnCommand(kCmdPreset0 + 2);
    // -1 means that no preset is chosen.
    EXPECT_EQ(st.preset, -1);
    p.OnCommand(kCmdPresetSetup);
    EXPECT_NE(st.setupMode, 0u);
    EXPECT_FALSE(p.ButtonById(kCmdSavePreset)->enabled);  // no preset chosen
    p.OnCommand(kCmdPreset0 + 2);
    EXPECT_EQ(st.preset, 2);
    EXPECT_EQ(st.presets[2], (rproto::PtzPresetEntry{3, 7}));  // the recorder's values
    EXPECT_TRUE(p.ButtonById(kCmdSavePreset)->enabled);
    EXPECT_EQ(p.ButtonById(kCmdPreset0 + 2)->checked, 1);
    EXPECT_EQ(p.ButtonById(kCmdPreset0)->normalName(), "PRESETA_SUP");
    for (int i = 0; i < 20; ++i) p.OnCommand(kCmdIncDwell);
    // Twenty steps are more than the range has, so the value must stop at its end. It is an index
    // from 0 to 10 and not the text shown: 10 reads "255" and 0 reads "5".
    EXPECT_EQ(st.presets[2].dwell, 10);
    EXPECT_STREQ(DwellText(st.presets[2].dwell), "255");
    for (int i = 0; i < 20; ++i) p.OnCommand(kCmdDecDwell);
    EXPECT_EQ(st.presets[2].dwell, 0);
    EXPECT_STREQ(DwellText(0), "5");
    for (int i = 0; i < 20; ++i) p.OnCommand(kCmdIncSpeed);
    // The speed index runs from 0 to 12, and 12 reads "60".
    EXPECT_EQ(st.presets[2].speed, 12);
    EXPECT_STREQ(SpeedText(12), "60");
    for (int i = 0; i < 20; ++i) p.OnCommand(kCmdDecSpeed);
    EXPECT_EQ(st.presets[2].speed, 0);
    p.OnCommand(kCmdSavePreset);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"preset", 0, 2, 0, 0}));
    // Clear: nothing sent, values not set, save off; selecting again takes
    // the recorder's values again.
    const size_t n = ptz_->calls.size();
    p.OnCommand(kCmdClearPreset);
    // 0xFFFF marks a value that isn't set.
    EXPECT_EQ(st.presets[2], (rproto::PtzPresetEntry{0xFFFF, 0xFFFF}));
    EXPECT_FALSE(p.ButtonById(kCmdSavePreset)->enabled);
    p.OnCommand(kCmdSavePreset);
    // The count is unchanged: a preset without values isn't sent, even if the command comes
    // although its button is disabled.
    EXPECT_EQ(ptz_->calls.size(), n);
    p.OnCommand(kCmdIncDwell);  // a value not set stays not set
    // Stepping up from the mark would otherwise give a number that looks like a real setting.
    EXPECT_EQ(st.presets[2].dwell, 0xFFFF);
    p.OnCommand(kCmdPreset0 + 2);
    EXPECT_EQ(st.presets[2], (rproto::PtzPresetEntry{3, 7}));
}

// Auto pan needs a group first. Without one the user gets a message and nothing goes to the
// recorder.
TEST_F(PtzTest, SpeedGroupAndAutoPan) {
    CControlPanelWnd& p = BuildPtz();
    p.OnCommand(kCmdAutoPan);
    EXPECT_EQ(boxes_.back(), "Please select an AutoPan Group.");
    EXPECT_TRUE(Ops().empty());
    p.OnCommand(kCmdGroup0 + 2);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"group", 0, 2, 0, 0}));
    EXPECT_EQ(p.ButtonById(kCmdGroup0 + 2)->checked, 1);
    p.OnCommand(kCmdSpeed0 + 3);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"speed", 0, 3, 0, 0}));
    // The button is a switch with one id: the first press sends the start and takes the stop
    // pictures and tooltip, the second sends kCmdStopPan and takes the old look back.
    p.OnCommand(kCmdAutoPan);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"op", 0, int(kCmdAutoPan), 0, 0}));
    EXPECT_EQ(p.ButtonById(kCmdAutoPan)->normalName(), "STOPPAN_UP");
    EXPECT_EQ(p.ToolText(kCmdAutoPan), "Stop Auto Pan");
    p.OnCommand(kCmdAutoPan);
    EXPECT_EQ(ptz_->calls.back(), (PtzCall{"op", 0, int(kCmdStopPan), 0, 0}));
    EXPECT_EQ(p.ButtonById(kCmdAutoPan)->normalName(), "AUTOPAN_UP");
}

TEST_F(PtzTest, HeldMoveButtonStopsOnReleaseAnywhere) {
    CControlPanelWnd& p = BuildPtz();
    p.RefreshPtzPane();
    const uint32_t up = kCmdFocusIn + 5;  // 2073
    ASSERT_EQ(up, 2073u);
    // Released over the button: the move, then one stop.
    Press(up);
    ReleaseAt(p.ButtonById(up)->rect().center());
    // The button is released on top of itself, where a button can post a second time. That must
    // lead neither to another move nor to a second stop.
    EXPECT_EQ(Ops(), (std::vector<PtzCall>{{"op", 0, 2073, 0, 0}, {"op", 0, 2080, 0, 0}}));
    ptz_->calls.clear();
    // Released far away: still one stop.
    Press(up);
    ReleaseAt(QPoint(950, 20));
    // The release is seen by the panel although it is far from the button. Without the stop the
    // camera would go on moving.
    EXPECT_EQ(Ops(), (std::vector<PtzCall>{{"op", 0, 2073, 0, 0}, {"op", 0, 2080, 0, 0}}));
    EXPECT_EQ(p.ButtonById(up)->state, CSkinButton::kNormal);
    ptz_->calls.clear();
    // Leaving the page while held.
    Press(kCmdFocusIn + 10);  // down
    p.OnCommand(kCmdBack);
    // No release comes in this case, so leaving the page has to send the stop itself.
    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].a, 2078);
    EXPECT_EQ(ops[1].a, 2080);
}

// ---- screens ----

TEST_F(PanelTest, EveryPageSavedAsAScreen) {
    // A mix for the pictures: the recorders alternate, slots 0 to 9 are displayed, and every third
    // slot records.
    for (int s = 0; s < 16; ++s) Assign(s, s % 2, s, s < 10, s % 3 == 0);
    user_.cameras[0].ptz = 1;
    CControlPanelWnd& p = Build();
    std::array<int, 16> st{};
    for (int s = 0; s < 10; ++s) st[size_t(s)] = s == 4 ? 3 : 1;
    p.OnMessage(kMsgStatusPass, PackStatuses(st), kStatusBlink | kStatusBlinkChanged);
    // A fixed time, so the saved clock doesn't change from run to run. The pass prepares the
    // texts, and the message after it puts them on the panel.
    p.Clock().Pass({2026, 12, 0, 17, 20, 15, 42, 0});
    p.OnMessage(kMsgClockPass, kClockTexts, 0);
    const QImage page1 = p.Render();
    Save("panel_page1_main.png");
    p.OnCommand(kCmdSetup);
    Save("panel_page2_setup.png");
    EXPECT_NE(page1, p.Render());
    p.OnCommand(kCmdBack);
    p.playbackMenuHook = [](QMenu& m) { m.actions().at(0)->trigger(); };
    p.OnCommand(kCmdPlayback);
    Drain();
    p.OnPlaybackCommand(kCmdPlayPlay);
    Save("panel_page3_local_playback.png");
    p.OnCommand(kCmdBack);
    PanelEnv env = Env();
    (void)env;
    // The first panel goes before the second is built. The second is needed because its playback
    // setup hook has to be in the environment at the build.
    panel_.reset();
    PanelEnv remote = Env();
    remote.dialogs.playbackSetup = [](QWidget*) { return true; };
    CControlPanelWnd& q = Build(std::move(remote));
    q.OnCommand(kCmdRemotePlayback);
    Save("panel_page4_remote_playback.png");
    q.OnCommand(kCmdBack);
    q.OnCommand(kCmdPtz);
    q.RefreshPtzPane();
    // Setup mode has to be on before the preset is chosen, as a preset does nothing outside it.
    q.OnCommand(kCmdPresetSetup);
    q.OnCommand(kCmdPreset0 + 1);
    Save("panel_page5_ptz.png");
    // The pad row's band is black behind the pads and part of the window.
    EXPECT_TRUE(q.OwnRegion().contains(q.ButtonById(kCmdPtzPad0)->rect()));
}

// Runs through what decides the logo: without branding the skin's own, with branding the picture
// named in the ini file, and the skin's OEMLOGO where that picture isn't usable.
TEST_F(PanelTest, LogoRules) {
    struct Case {
        const char* ini;  // null: no branding file
        const char* want;
    } cases[] = {{nullptr, "LOGO"}, {"[OEM]\nLOGO_PAN=missing.bmp\n", "OEMLOGO"},
                 {"[OEM]\nLOGO_PAN=../logo.bmp\n", "OEMLOGO"}, {"[OEM]\nLOGO_PAN=logo.bmp\n", "file"}};
    QImage file(200, 100, QImage::Format_RGB32);
    // One colour throughout, so the pixel read below is the same however the picture is fitted
    // into the logo's rectangle.
    file.fill(QColor(10, 200, 30));
    file.save(QString::fromStdString((dir_ / "logo.bmp").string()));
    for (const Case& c : cases) {
        PanelEnv env = Env();
        env.branding = c.ini != nullptr;
        if (c.ini) {
            // The unnamed stream closes at the end of the statement, so the file is complete
            // before the build reads it. Each case overwrites the one before.
            std::ofstream(dir_ / "Farlook.ini") << c.ini;
        }
        CControlPanelWnd& p = Build(std::move(env));
        int r[4];
        ASSERT_TRUE(ReadLayoutRect("Control1", "logo", r));
        const QImage shot = p.Render();
        // Looks at the point 40 right and 20 down from the logo's corner. The skin pictures are
        // compared at their own pixel (40, 20), so they have to be drawn unscaled from that
        // corner.
        const QColor at = shot.pixelColor(r[0] + 40, r[1] + 20);
        if (std::string(c.want) == "file") {
            EXPECT_EQ(at, QColor(10, 200, 30)) << c.ini;
        } else {
            const QImage pic = skin_.bitmap(c.want);
            EXPECT_EQ(at, pic.pixelColor(40, 20)) << c.want;
        }
        panel_.reset();
    }
}

}  // namespace
}  // namespace fl
