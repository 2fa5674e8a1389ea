// The control panel's commands: pages, dialogs, exit and record, camera
// tiles, the playback bar and its slider, Esc, tooltips per page.
#include "client/ui/control_panel.h"

#include "client/core/control_socket.h"
#include "client/core/language_table.h"
#include "client/ui/fl_dialogs.h"
#include "client/ui/live_view.h"
#include "client/ui/skin_slider.h"
#include "platform/messages/forwarding_target.h"
#include "shared/storage/storage.h"

#include <QMenu>

#include <algorithm>

namespace fl {

// Stores the names and the flag; the pages that call this finish with RedrawPanel. The right-hand
// picture is the same in both cases.
void CControlPanelWnd::SwitchBackgrounds(bool mainBottom) {
    rightName_ = "PANEL_RIGHT_2";
    bottomName_ = mainBottom ? "PANEL_BOTTOM_1" : "PANEL_BOTTOM_2";
    inputs_.mainBottom = mainBottom;
}

// The exit and record question: the Login hook's pair against the
// logged-in user through the client's one user check.
bool CControlPanelWnd::CheckUser() {
    // A missing login hook or user counts as not confirmed, so exit is refused, and so is a record
    // change while confirm_ is set.
    if (!env_.dialogs.login || !env_.user) return false;
    return CheckLoggedInUser(this, *env_.user, env_.dialogs.login) == UserCheck::Confirmed;
}

// Bit s of the mask stands for slot s: 0x5 has bits 0 and 2 set, so downloaded_ becomes {0, 2}.
// The list is cleared first so that slots of an earlier request do not remain.
void CControlPanelWnd::SetDownloadRequest(std::time_t begin, std::time_t end, uint32_t slotMask) {
    downloadBegin = begin;
    downloadEnd = end;
    downloaded_.clear();
    for (uint16_t s = 0; s < kSlotCount; ++s)
        if (slotMask & (1u << s)) downloaded_.push_back(s);
}

void CControlPanelWnd::LeaveRemotePlayback() {
    // Set before the command because kCmdBack on page 4 would open the remote playback setup again
    // instead of going back to the main page.
    page_ = 1;
    OnCommand(kCmdBack);
}

// Sorts the id ranges out first and leaves the single commands to the switch. True means the id
// was recognized, even when a hook is not set or the user declined; false comes from an unknown id
// or from a view command without a live view. page_ follows the commands: 1 main, 2 setup, 3 local
// playback, 4 remote playback, 5 PTZ.
bool CControlPanelWnd::OnCommand(uint32_t id, intptr_t lParam) {
    CLiveView* live = LiveViewWindow();
    // The hook may be empty; the live view is refreshed either way.
    auto modal = [&](const std::function<void(QWidget*)>& hook) {
        if (hook) hook(this);
        if (live) live->update();
    };
    if (id >= kCmdChannel0 && id < kCmdChannel0 + 16) {
        OnCameraTile(int(id - kCmdChannel0));
        return true;
    }
    if (id >= 1490 && id <= 1503) {
        if (id == kCmdBackup) {
            if (env_.dialogs.exportBackup) env_.dialogs.exportBackup(this);
        } else {
            OnPlaybackCommand(id);
        }
        return true;
    }
    // The order of the tests matters: the named ranges are picked out first, and whatever remains
    // up to 2081 goes to OnPtzOperation, which is told whether lParam is nonzero. A new id in this
    // span needs its own test before that last branch.
    if (id >= kCmdPtzPad0 && id <= 2081) {
        if (id <= kCmdPtzPad0 + 15)
            OnPtzCamera(id);
        else if (id == kCmdPresetSetup)
            OnPresetSetup();
        else if (id >= kCmdPreset0 && id < kCmdPreset0 + 16)
            OnPreset(id);
        else if (id >= kCmdSpeed0 && id < kCmdSpeed0 + 4)
            OnPtzSpeed(id);
        else if (id >= kCmdGroup0 && id < kCmdGroup0 + 4)
            OnPtzGroup(id);
        else if (id >= kCmdDecDwell && id <= kCmdIncSpeed)
            OnDwellSpeedStep(id);
        else
            OnPtzOperation(id, lParam != 0);
        return true;
    }
    switch (id) {
        case kCmdRecord: OnRecord(); return true;
        case kCmdSetup:
            page_ = 2;
            SwitchBackgrounds(true);
            EnableMainPageButtons(false);
            EnableSetupPageButtons(true);
            SetMainPageTips(false);
            SetSetupPageTips(true);
            RedrawPanel();
            return true;
        case kCmdPlayback: {
            // The menu is a local object and its actions go with it, so the choice has to be made
            // before this case ends. exec() blocks for that long, and playbackMenuHook replaces it
            // when set.
            QMenu menu(this);
            QAction* local = menu.addAction(QString::fromStdString(
                GetDialogText("IDR_Playback", "ID_LOCALPLAYBACK", "Local Playback")));
            QAction* remote = menu.addAction(QString::fromStdString(
                GetDialogText("IDR_Playback", "ID_REMOTEPLAYBACK", "Remote Playback")));
            connect(local, &QAction::triggered, this, [this] { PostCommand(kCmdLocalPlayback); });
            connect(remote, &QAction::triggered, this, [this] { PostCommand(kCmdRemotePlayback); });
            menu.setObjectName("PlaybackMenu");
            if (playbackMenuHook) playbackMenuHook(menu);
            else menu.exec(mapToGlobal(QPoint(240, 650)));
            RedrawPanel();
            return true;
        }
        case kCmdLocalPlayback:
            page_ = 3;
            // The flush comes before the playback hooks, so the selection starts after the
            // recorders have been told to flush. Empty entries are skipped.
            if (env_.channelRecorders)
                for (auto& r : *env_.channelRecorders)
                    if (r) r->Flush(true);
            if (showPlaybackPanel) showPlaybackPanel(true);
            if (playLocalSelection) playLocalSelection();
            EnterPlaybackPage(false);
            return true;
        case kCmdRemotePlayback: {
            // page_ changes after the setup dialog has agreed, so a refusal or a missing hook
            // leaves the panel on the page it was on.
            if (!env_.dialogs.playbackSetup || !env_.dialogs.playbackSetup(this)) return true;
            page_ = 4;
            if (showPlaybackPanel) showPlaybackPanel(true);
            if (showDownloadBrowser) showDownloadBrowser();
            EnterPlaybackPage(true);
            return true;
        }
        case kCmdPtz: {
            page_ = 5;
            SwitchBackgrounds(false);
            EnableMainPageButtons(false);
            // The live view gives up a strip at its bottom as high as one pad button: a bottom of
            // 599 and a height of 40 give 559. Starting from liveArea_ and not from the current
            // geometry keeps a repeated command from shrinking it again.
            if (live && !liveArea_.isEmpty()) {
                QRect r = liveArea_;
                r.setBottom(r.bottom() - pads_[0].rect().height());
                live->setGeometry(r);
            }
            setup_[0].Enable(true);
            if (env_.updateSlotPtzFlags) env_.updateSlotPtzFlags();
            // Pads are enabled for cameras marked as PTZ, and first keeps the lowest of them. A
            // camera already in use takes precedence; with currentPtz_ at -1 and cameras 3 and 7
            // marked, first is 3 and the pad command is kCmdPtzPad0 + 3.
            int first = -1;
            for (int k = 0; k < 16; ++k) {
                const bool ptz = env_.user && size_t(k) < env_.user->cameras.size() && env_.user->cameras[size_t(k)].ptz;
                pads_[size_t(k)].Enable(ptz);
                if (ptz && first < 0) first = k;
            }
            OnPtzCamera(currentPtz_ >= 0 ? kCmdPtzPad0 + uint32_t(currentPtz_)
                                         : first >= 0 ? kCmdPtzPad0 + uint32_t(first) : kCmdAlarmControl);
            SetMainPageTips(false);
            SetPtzPageTips(true);
            UpdatePtzButtons();
            UpdatePresetButtons();
            RedrawPanel();
            return true;
        }
        case kCmdBack:
            // From remote playback, Back leads to the playback setup again, and declining it
            // leaves page 4 in place. LeaveRemotePlayback is the way around this.
            if (page_ == 4) {
                OnCommand(kCmdRemotePlayback);
                return true;
            }
            // The held operation is released while currentPtz_ still names its camera. The camera
            // is then disconnected if PtzOwned() holds, and the index goes back to -1 last because
            // the lookup of the setup needs it.
            if (page_ == 5) {
                ReleaseHeldOperation();
                if (live && !liveArea_.isEmpty()) live->setGeometry(liveArea_);
                if (currentPtz_ >= 0) {
                    const CCameraSetup& c = env_.user->cameras[size_t(currentPtz_)];
                    if (PtzOwned()) ptz_->Disconnect(c.recorderIndex, c.camera);
                    currentPtz_ = -1;
                }
            }
            BackToMain();
            return true;
        case kCmdCenterManage:
            // Holds for as long as the hook runs, so the hook has to return after its dialog has
            // closed and not before.
            inputs_.statusPaused = true;
            modal(env_.dialogs.centerManage);
            inputs_.statusPaused = false;
            return true;
        case kCmdFullScreen:
        // 2007 to 2009 are the live view's own ids for one, four and nine tiles, so they are
        // passed on unchanged.
        case 2007:
        case 2008:
        case 2009:
        case kCmdView16:
            return live ? live->OnCommand(int(id)) : false;
        case kCmdAlarmStatus:
            // The blinking is stopped before the message hook runs, so the alarm button stays
            // still while the message is up.
            target_->killTimer(kTimerAlarmBlink);
            alarmBlinking_ = false;
            update(alarm_.rect());
            if (env_.dialogs.alarmMessage) env_.dialogs.alarmMessage(this, alarmText_);
            return true;
        case kCmdUserManage: modal(env_.dialogs.userManage); return true;
        case kCmdCameraSetup:
            modal(env_.dialogs.cameraSetup);
            // The dialog may have changed the cameras, so the inputs are published again before
            // the redraw.
            PublishInputs();
            RedrawPanel();
            return true;
        case kCmdScheduleRecord: modal(env_.dialogs.scheduleRecord); return true;
        case kCmdSensorStatus:
        case kCmdRelayControl:
        case kCmdAlarmControl:
            if (env_.dialogs.statusDialog) env_.dialogs.statusDialog(this, int(id));
            if (live) live->update();
            return true;
        case kCmdStorage: modal(env_.dialogs.storage); return true;
        case kCmdNetwork: modal(env_.dialogs.networkSetup); return true;
        case kCmdAppExit:
            // Exit has two gates, the login check and then the about hook's consent, and a refusal
            // at either leaves everything running. Past them the live connections and discovery
            // close, the reconnect timer stops so that it cannot fire during shutdown, the
            // schedule tasks are cleared, and appExit comes last.
            if (!CheckUser()) return true;
            if (!env_.dialogs.about || !env_.dialogs.about(this)) return true;
            if (env_.closeLiveAndDiscovery) env_.closeLiveAndDiscovery();
            target_->killTimer(kTimerReconnect);
            if (env_.clearScheduleTasks) env_.clearScheduleTasks();
            if (env_.appExit) env_.appExit();
            return true;
        default: return false;
    }
}

// Shared by local and remote playback; the caller sets page_ and shows the playback panel first.
// The first setup button serves as Back here, so it is enabled and given its tip separately from
// the rest of the setup page. Remote playback also gets a tip for the backup command.
void CControlPanelWnd::EnterPlaybackPage(bool remote) {
    SwitchBackgrounds(false);
    EnableMainPageButtons(false);
    setup_[0].Enable(true);
    slider_->show();
    companion_->show();
    SetMainPageTips(false);
    SetPlaybackTips(true);
    AddTool(kCmdBack, setup_[0].rect(), TipText(50, kCmdBack));
    if (remote) AddTool(kCmdBackup, bar_[0].rect, TipText(0, 1));
    raise();
    RedrawPanel();
}

// Does not look at which page is being left: it hides or disables the controls and removes the
// tips of all the others. Calling it from any page therefore gives the same main page.
void CControlPanelWnd::BackToMain() {
    page_ = 1;
    SwitchBackgrounds(true);
    if (resetVideoTable) resetVideoTable();
    if (showPlaybackPanel) showPlaybackPanel(false);
    slider_->hide();
    companion_->hide();
    EnableMainPageButtons(true);
    EnableSetupPageButtons(false);
    EnablePtzPageButtons(false);
    SetMainPageTips(true);
    SetPlaybackTips(false);
    SetSetupPageTips(false);
    SetPtzPageTips(false);
    RemoveTool(kCmdBack);
    RedrawPanel();
    if (CLiveView* live = LiveViewWindow()) {
        live->lower();
        live->update();
    }
}

// Flips the record-all state: 0 becomes 1, and anything else becomes 0. Button pictures change
// just for cameras marked for recording. Switching off closes the channel recorders, while
// switching on opens none here.
void CControlPanelWnd::OnRecord() {
    if (confirm_ && !CheckUser()) return;
    const bool on = recordAll_ == 0;
    recordAll_ = on ? 1 : 0;
    inputs_.recordAll = on;
    for (int i = 0; env_.user && i < 16 && size_t(i) < env_.user->cameras.size(); ++i) {
        if (!env_.user->cameras[size_t(i)].record) continue;
        if (on)
            channels_[size_t(i)].SetBitmaps("RECORDSTATUS_UP", "RECORDSTATUS_DW", "RECORDSTATUS_UP", "CHANNEL_UN");
        else
            channels_[size_t(i)].SetBitmaps("CHANNEL_UP", "CHANNEL_DW", "CHANNEL_UP", "CHANNEL_UN");
    }
    if (!on && env_.channelRecorders)
        for (size_t i = 0; i < env_.channelRecorders->size() && i < 16; ++i)
            if ((*env_.channelRecorders)[i]) (*env_.channelRecorders)[i]->Close();
    CSkinButton& rec = main_[1];
    rec.checked = on ? 1 : 0;
    rec.state = on ? CSkinButton::kPressed : CSkinButton::kNormal;
    rec.Invalidate();
    update();
}

// With 16 tiles a click changes nothing. With one tile the clicked slot replaces the one shown; in
// the other layouts the click adds the slot or takes it out. Adding needs a free tile, so a click
// on an unplaced slot in a full layout leaves the placement as it was.
void CControlPanelWnd::OnCameraTile(int slot) {
    if (slot < 0 || slot >= 16) return;
    const int layout = g_nTileCount;
    if (layout == 16) return;
    if (layout == 1) {
        ShowSlotAlone(slot);
        for (int s = 0; s < 16; ++s) SetCameraButton(s, s == slot);
    } else {
        CSkinButton& b = channels_[size_t(slot)];
        if (g_nSlotTile[slot] == -1) {
            if (g_nTilesShown < layout) {
                g_nSlotTile[slot] = layout;  // placed by the renumbering below
                SetCameraButton(slot, true);
                ++g_nTilesShown;
            }
        } else {
            g_nSlotTile[slot] = -1;
            b.checked = 0;
            b.state = CSkinButton::kNormal;
            --g_nTilesShown;
        }
        // Packs the placed slots into tiles 0, 1, 2 and so on in slot order, leaving no gap. With
        // slots 0, 2 and 5 in a layout of four, taking out slot 2 moves slot 5 from tile 2 to 1.
        // Adding slot 3 instead puts slots 0, 2, 3 and 5 on tiles 0 to 3.
        int cell = 0;
        for (int s = 0; s < 16; ++s)
            if (g_nSlotTile[s] != -1) g_nSlotTile[s] = cell < layout ? cell++ : -1;
    }
    RedrawCameraButtons();
    if (CLiveView* live = LiveViewWindow()) live->PaintTiles();
}

// The playback panel's handler gets the id first, then the bar follows. Ids 1492 to 1496 leave
// direction and buttons untouched. The three play commands set their direction, and the rest clear
// it. Moving to the start or end also puts the slider at 0 or 100.
void CControlPanelWnd::OnPlaybackCommand(uint32_t id) {
    const bool exists = playbackPanelExists ? playbackPanelExists() : false;
    if (exists && playbackHandler) playbackHandler(id);
    bool refresh = true;
    switch (id) {
        case 1492:
        case 1493:
        case 1494:
        case 1495:
        case 1496: refresh = false; break;
        case kCmdPlayBackward: direction_ = PlaybackDirection::Backward; break;
        case kCmdPlayPause: direction_ = PlaybackDirection::Pause; break;
        case kCmdPlayPlay: direction_ = PlaybackDirection::Play; break;
        case kCmdPlayMoveToStart:
        case kCmdPlayMoveToEnd:
            direction_ = PlaybackDirection::None;
            position_ = id == kCmdPlayMoveToStart ? 0 : 100;
            slider_->setValue(position_);
            slider_->update();
            break;
        default: direction_ = PlaybackDirection::None; break;
    }
    if (refresh) SetPlaybackButtonState(false);
}

// The pressed look is derived from direction_ alone, so at most one of buttons 9, 10 and 11 is
// down and the others return to normal. With reset set, none stays down.
void CControlPanelWnd::SetPlaybackButtonState(bool reset) {
    if (reset) direction_ = PlaybackDirection::None;
    for (size_t k = 0; k < 14; ++k) {
        CSkinButton& b = bar_[k].button;
        const bool on = (k == 9 && direction_ == PlaybackDirection::Backward) ||
                        (k == 10 && direction_ == PlaybackDirection::Pause) ||
                        (k == 11 && direction_ == PlaybackDirection::Play);
        b.checked = on ? 1 : 0;
        b.state = on ? CSkinButton::kPressed : CSkinButton::kNormal;
        b.Invalidate();
    }
}

// During a drag each move seeks at once, with positions held to 0 to 100, so 120 seeks to 100. The
// end of a drag does not seek again, because the last move already did; an end without a drag
// before it seeks once.
void CControlPanelWnd::OnSliderMoved(int position, bool endTrack) {
    if (!endTrack) {
        if (setPlaybackDragging) setPlaybackDragging(true);
        dragging_ = true;
        position_ = std::clamp(position, 0, 100);
        if (seekPlayback) seekPlayback(position_);
        return;
    }
    if (seekPlayback && !dragging_) seekPlayback(std::clamp(position, 0, 100));
    dragging_ = false;
    if (setPlaybackDragging) setPlaybackDragging(false);
    // Sent after the dragging flag is off, so that play or backward play is commanded again from
    // the new position. With pause or no direction nothing is sent.
    if (direction_ == PlaybackDirection::Play)
        OnPlaybackCommand(kCmdPlayPlay);
    else if (direction_ == PlaybackDirection::Backward)
        OnPlaybackCommand(kCmdPlayBackward);
}

void CControlPanelWnd::SetPositionFromPlayer(int percent) {
    // While the user drags, the player's own position is ignored; otherwise the slider would be
    // pulled away from the mouse.
    if (dragging_ || !slider_) return;
    slider_->setValue(std::clamp(percent, 0, 100));
}

void CControlPanelWnd::OnChar(int ch) {
    // 27 is the character code of Esc.
    if (ch != 27) return;
    if (env_.leaveFullScreen) env_.leaveFullScreen();
    ResumeClockDrawing();
}

// ---------------------------------------------------------------- pages

void CControlPanelWnd::EnableMainPageButtons(bool enable) {
    for (CSkinButton& b : main_) b.Enable(enable);
}

void CControlPanelWnd::EnableSetupPageButtons(bool enable) {
    for (size_t k = 0; k < setup_.size(); ++k) {
        if (setup_[k].id() == kCmdNetwork) continue;  // keeps its state from the build
        // User management needs the user named "root" as well as the page being enabled, so
        // without a user it stays disabled.
        if (setup_[k].id() == kCmdUserManage)
            setup_[k].Enable(enable && env_.user && env_.user->name == "root");
        else
            setup_[k].Enable(enable);
    }
}

void CControlPanelWnd::EnablePtzPageButtons(bool enable) {
    // This button is shared with the setup and playback pages, so disabling the PTZ page disables
    // it for them too.
    setup_[0].Enable(enable);
    for (auto* group : {&pads_, &presets_}) for (CSkinButton& b : *group) b.Enable(enable);
    for (CSkinButton& b : groups_) b.Enable(enable);
    for (CSkinButton& b : ops_) b.Enable(enable);
    for (CSkinButton& b : speeds_) b.Enable(enable);
    for (CSkinButton& b : edits_) b.Enable(enable);
    autoPan_.Enable(enable);
    presetSetup_.Enable(enable);
}

void CControlPanelWnd::SetMainPageTips(bool show) {
    // Entry k belongs to main_[k], and the loop runs to main_.size(), so a button added there
    // needs its entry here or the read goes past the table.
    static const int tips[11] = {37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
    for (size_t k = 0; k < main_.size(); ++k) {
        if (show)
            AddTool(main_[k].id(), main_[k].rect(), TipText(tips[k], int(main_[k].id())));
        else
            RemoveTool(main_[k].id());
    }
}

void CControlPanelWnd::SetSetupPageTips(bool show) {
    // Paired with setup_ by position in the same way. The numbers do not run on evenly, with 153
    // at index 5, so they cannot be computed from k.
    static const int tips[9] = {50, 51, 52, 53, 54, 153, 55, 56, 57};
    for (size_t k = 0; k < setup_.size(); ++k) {
        if (show)
            AddTool(setup_[k].id(), setup_[k].rect(), TipText(tips[k], int(setup_[k].id())));
        else
            RemoveTool(setup_[k].id());
    }
}

void CControlPanelWnd::SetPtzPageTips(bool show) {
    auto tip = [&](CSkinButton& b, int index) {
        if (show)
            AddTool(b.id(), b.rect(), TipText(index, int(b.id())));
        else
            RemoveTool(b.id());
    };
    tip(setup_[0], 50);
    // The text numbers run in blocks: pads 58 to 73, presets 77 to 92, operations 93 to 104,
    // speeds 105 to 108 and groups 109 to 112. Auto pan and preset setup fill 74 to 76 between
    // them, so a longer group would run into the next block.
    for (int k = 0; k < 16; ++k) {
        tip(pads_[size_t(k)], 58 + k);
        tip(presets_[size_t(k)], 77 + k);
    }
    // The text is chosen when the tips are set, according to whether auto pan is running at that
    // moment.
    tip(autoPan_, autoPanRunning() ? 75 : 74);
    tip(presetSetup_, 76);
    for (int k = 0; k < 12; ++k) tip(ops_[size_t(k)], 93 + k);
    for (int k = 0; k < 4; ++k) {
        tip(speeds_[size_t(k)], 105 + k);
        tip(groups_[size_t(k)], 109 + k);
    }
    // increase dwell, decrease dwell, increase speed, decrease speed, save, clear
    static const int edits[6] = {114, 113, 116, 115, 117, 118};
    for (size_t k = 0; k < 6; ++k) tip(edits_[k], edits[k]);
}

// Adding takes the rectangle from the bar entry, while removing needs just the button's id. Entry
// 0 uses TipText(0, 1), the same text EnterPlaybackPage gives the backup command.
void CControlPanelWnd::SetPlaybackTips(bool show) {
    for (size_t i = 0; i < 14; ++i) {
        CSkinButton& b = bar_[i].button;
        if (show)
            AddTool(b.id(), bar_[i].rect, TipText(int(i), int(i) + 1));
        else
            RemoveTool(b.id());
    }
}

}  // namespace fl
