// The PTZ page: choosing a camera and its session, presets with their
// dwell and speed, speeds, auto-pan groups and the held move buttons.
#include "client/ui/control_panel.h"

#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/ui/live_view.h"

#include <QPainter>

namespace fl {

namespace {

// A preset stores indexes into these two tables, not the values themselves: dwell index 3 is shown
// as "30" and speed index 10 as "20". The last valid indexes, 10 and 12, are repeated as limits in
// OnDwellSpeedStep, so a change of table length must be made there too.
constexpr const char* kDwellTexts[11] = {"5", "10", "15", "30", "60", "90", "120", "150", "180", "210", "255"};
constexpr const char* kSpeedTexts[13] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "20", "30", "60"};
constexpr uint16_t kNotSet = 0xFFFF;

}  // namespace

// An index past the table gives nullptr, which includes kNotSet (65535). DrawPtzValues relies on
// this to leave an unset value blank.
const char* DwellText(uint16_t index) { return index < 11 ? kDwellTexts[index] : nullptr; }
const char* SpeedText(uint16_t index) { return index < 13 ? kSpeedTexts[index] : nullptr; }

// Tells whether the current camera has a recorder and the PTZ controller reports that recorder as
// owned. Nothing is cached, so the answer follows currentPtz_ at once, and a slot beyond the
// user's camera list counts as not owned.
bool CControlPanelWnd::PtzOwned() const {
    if (currentPtz_ < 0 || !env_.user || size_t(currentPtz_) >= env_.user->cameras.size() || !ptz_) return false;
    const CCameraSetup& c = env_.user->cameras[size_t(currentPtz_)];
    return c.recorderIndex != kNoIndex && ptz_->Owned(c.recorderIndex);
}

bool CControlPanelWnd::autoPanRunning() const {
    return currentPtz_ >= 0 && ptzStates_[size_t(currentPtz_)].autoPan != 0;
}

// Hands PTZ control from one camera to another: release the old session, select the slot, open the
// new session, then bring that camera into cell 0. The switch to a single view comes first, so it
// happens even when the id turns out to select no new camera.
void CControlPanelWnd::OnPtzCamera(uint32_t id) {
    CLiveView* live = LiveViewWindow();
    if (live && g_nTileCount != 1) live->OnCommand(kCmdView1);
    if (id == kCmdAlarmControl) return;  // 2018: no PTZ camera
    const int slot = int(id) - int(kCmdPtzPad0);
    if (slot < 0 || slot > 15 || slot == currentPtz_ || !env_.user || size_t(slot) >= env_.user->cameras.size())
        return;
    // The old session has to be given up before currentPtz_ changes, because PtzOwned looks only
    // at the current slot. A non-zero result abandons the switch.
    if (currentPtz_ >= 0 && PtzOwned()) {
        const CCameraSetup& old = env_.user->cameras[size_t(currentPtz_)];
        if (ptz_->Disconnect(old.recorderIndex, old.camera) != 0) return;  // the old camera stays current
    }
    // Set before the next ownership test, which must judge the new camera. If its recorder is
    // already owned, Connect is skipped.
    currentPtz_ = slot;
    const CCameraSetup& c = env_.user->cameras[size_t(slot)];
    if (!PtzOwned() && ptz_->Connect(c.recorderIndex, c.camera) != 0) return;
    // The camera alone: the tile of cell 0 off, then this one.
    for (int s = 0; s < 16; ++s)
        if (g_nSlotTile[s] == 0 && s != slot) {
            OnCameraTile(s);
            break;
        }
    // A slot that already shows in cell 0 is left alone, since another call would turn its tile
    // off.
    if (g_nSlotTile[slot] != 0) OnCameraTile(slot);
    UpdatePtzButtons();
}

void CControlPanelWnd::OnPresetSetup() {
    if (currentPtz_ < 0) return;
    // The complement turns zero into all ones and back to zero, so the mode may only be tested as
    // zero or non-zero, not compared with 1.
    ptzStates_[size_t(currentPtz_)].setupMode = ~ptzStates_[size_t(currentPtz_)].setupMode;
    UpdatePresetButtons();
}

// Selects a preset for editing, which is possible only in setup mode. The id must lie within the
// 16 preset commands, as the index taken from it is not checked here.
void CControlPanelWnd::OnPreset(uint32_t id) {
    if (currentPtz_ < 0 || !PtzOwned()) return;
    PtzCameraState& st = ptzStates_[size_t(currentPtz_)];
    if (!st.setupMode) return;
    const int p = int(id - kCmdPreset0);
    st.preset = p;
    // An unset dwell marks an entry not read yet. Entries already read keep their local edits when
    // selected again.
    if (st.presets[size_t(p)].dwell == kNotSet) {
        const CCameraSetup& c = env_.user->cameras[size_t(currentPtz_)];
        st.presets[size_t(p)] = ptz_->Preset(c.recorderIndex, p);
    }
    UpdatePresetButtons();
}

// Moves the selected preset's dwell or speed one table step and stops at either end: dwell index
// 10 stays 10 on a further increase. Unset values are skipped, otherwise a decrease would turn
// 65535 into 65534, which no longer reads as unset. The change stays local until kCmdSavePreset
// sends it.
void CControlPanelWnd::OnDwellSpeedStep(uint32_t id) {
    if (currentPtz_ < 0) return;
    PtzCameraState& st = ptzStates_[size_t(currentPtz_)];
    if (st.preset >= 0 && st.preset < 16) {
        rproto::PtzPresetEntry& e = st.presets[size_t(st.preset)];
        switch (id) {
            case kCmdIncDwell:
                if (e.dwell != kNotSet && e.dwell < 10) ++e.dwell;
                break;
            case kCmdDecDwell:
                if (e.dwell != kNotSet && e.dwell > 0) --e.dwell;
                break;
            case kCmdIncSpeed:
                if (e.speed != kNotSet && e.speed < 12) ++e.speed;
                break;
            case kCmdDecSpeed:
                if (e.speed != kNotSet && e.speed > 0) --e.speed;
                break;
            default: break;
        }
    }
    UpdatePresetButtons();
}

// Unlike preset edits, a speed goes to the recorder at once. It is also kept per camera, so the
// right button lights up again when the user returns to that camera.
void CControlPanelWnd::OnPtzSpeed(uint32_t id) {
    if (currentPtz_ < 0) return;
    const int v = int(id - kCmdSpeed0);
    ptzStates_[size_t(currentPtz_)].speed = v;
    ptz_->SetSpeed(env_.user->cameras[size_t(currentPtz_)].recorderIndex, uint16_t(v));
    UpdatePtzButtons();
}

void CControlPanelWnd::OnPtzGroup(uint32_t id) {
    if (currentPtz_ < 0) return;
    const int v = int(id - kCmdGroup0);
    ptzStates_[size_t(currentPtz_)].group = v;
    ptz_->SetGroup(env_.user->cameras[size_t(currentPtz_)].recorderIndex, uint16_t(v));
    UpdatePtzButtons();
}

// Only the held move buttons look at `pressed`; the preset and auto-pan commands act the same
// whatever its value.
void CControlPanelWnd::OnPtzOperation(uint32_t id, bool pressed) {
    if (currentPtz_ < 0 || !env_.user || size_t(currentPtz_) >= env_.user->cameras.size()) return;
    PtzCameraState& st = ptzStates_[size_t(currentPtz_)];
    const int server = env_.user->cameras[size_t(currentPtz_)].recorderIndex;
    switch (id) {
        case kCmdSavePreset: {
            if (st.preset < 0 || st.preset > 15) return;
            const rproto::PtzPresetEntry e = st.presets[size_t(st.preset)];
            if (e.dwell == kNotSet && e.speed == kNotSet) return;
            ptz_->SetPreset(server, uint16_t(st.preset), e.dwell, e.speed);
            UpdatePresetButtons();
            UpdatePtzButtons();
            return;
        }
        case kCmdClearPreset:
            // Clears the local copy and sends nothing. As the dwell becomes unset, selecting this
            // preset again reads it back through OnPreset.
            if (st.preset >= 0 && st.preset < 16) st.presets[size_t(st.preset)] = {kNotSet, kNotSet};
            UpdatePresetButtons();
            return;
        case kCmdAutoPan:
            // Auto-pan needs a group chosen through OnPtzGroup; a negative group means none, and
            // the state stays as it was.
            if (st.group < 0) {
                ShowLocalizedMessage(133, 5016, 15, 32, MB_ICONSTOP);
                return;
            }
            // The flag flips first and the command follows the new value: 0 becomes 1 and sends
            // kCmdAutoPan, 1 becomes 0 and sends kCmdStopPan.
            st.autoPan = st.autoPan ? 0 : 1;
            ptz_->Operation(server, st.autoPan ? kCmdAutoPan : kCmdStopPan);
            break;
        default:
            // A press starts the movement and the release sends the stop, so both events must
            // reach this handler. The range test depends on the command ids from kCmdFocusIn to
            // kCmdDownRight being consecutive.
            if (id >= kCmdFocusIn && id <= kCmdDownRight) ptz_->Operation(server, pressed ? int(id) : int(kCmdPtzStop));
            break;
    }
    UpdatePtzButtons();
}

// Brings the edit buttons, the setup button and the preset pictures in line with the current
// camera's state. It enables no preset button; UpdatePtzButtons does that.
void CControlPanelWnd::UpdatePresetButtons() {
    const bool owned = PtzOwned();
    const PtzCameraState* st = currentPtz_ >= 0 ? &ptzStates_[size_t(currentPtz_)] : nullptr;
    const bool setup = st && st->setupMode;
    for (size_t k = 0; k < 4; ++k) edits_[k].Enable(owned && setup);
    edits_[5].Enable(owned && setup);
    bool bothSet = false;
    if (st && st->preset >= 0 && st->preset < 16) {
        const rproto::PtzPresetEntry& e = st->presets[size_t(st->preset)];
        bothSet = e.dwell != kNotSet && e.speed != kNotSet;
    }
    // This button also needs both values of the selected preset to be set.
    edits_[4].Enable(owned && setup && bothSet);
    // Without a session only the edit buttons change; the setup and preset buttons keep their last
    // look.
    if (!owned) {
        update(kPtzPane);
        return;
    }
    presetSetup_.checked = setup ? 1 : 0;
    presetSetup_.state = setup ? CSkinButton::kPressed : CSkinButton::kNormal;
    for (int k = 0; k < 16; ++k) {
        CSkinButton& b = presets_[size_t(k)];
        // k = 0 gives "PRESETA" and k = 15 gives "PRESETP". In setup mode the button's own
        // setupName replaces the "_UP" picture.
        const std::string letter(1, char('A' + k));
        const std::string base = "PRESET" + letter;
        b.SetBitmaps(setup ? b.setupName : base + "_UP", base + "_DW", base + "_ON", base + "_UN");
        const bool selected = setup && st->preset == k;
        b.checked = selected ? 1 : 0;
        b.state = selected ? CSkinButton::kPressed : CSkinButton::kNormal;
    }
    update(kPtzPane);
}

void CControlPanelWnd::UpdatePtzButtons() {
    const bool owned = PtzOwned();
    const PtzCameraState* st = currentPtz_ >= 0 ? &ptzStates_[size_t(currentPtz_)] : nullptr;
    for (int k = 0; k < 16; ++k) {
        // The current camera's pad is lit even without ownership, so the selection stays visible.
        CSkinButton& pad = pads_[size_t(k)];
        pad.checked = k == currentPtz_ ? 1 : 0;
        pad.state = k == currentPtz_ ? CSkinButton::kPressed : CSkinButton::kNormal;
        pad.Invalidate();
        presets_[size_t(k)].Enable(owned);
    }
    const bool running = st && st->autoPan;
    const std::string pan = running ? "STOPPAN" : "AUTOPAN";
    autoPan_.SetBitmaps(pan + "_UP", pan + "_DW", pan + "_ON", pan + "_UN");
    // The tip is replaced only where one is already registered, so its text follows the picture
    // between start and stop.
    if (HasTool(kCmdAutoPan)) AddTool(kCmdAutoPan, autoPan_.rect(), running ? TipText(75, 2067) : TipText(74, 2066));
    for (int k = 0; k < 4; ++k) {
        CSkinButton& g = groups_[size_t(k)];
        CSkinButton& s = speeds_[size_t(k)];
        g.Enable(owned);
        s.Enable(owned);
        if (owned) {
            g.checked = st && st->group == k ? 1 : 0;
            g.state = g.checked ? CSkinButton::kPressed : CSkinButton::kNormal;
            s.checked = st && st->speed == k ? 1 : 0;
            s.state = s.checked ? CSkinButton::kPressed : CSkinButton::kNormal;
        }
    }
    autoPan_.Enable(owned);
    presetSetup_.Enable(owned);
    for (CSkinButton& b : ops_) b.Enable(owned);
    update(kPtzPane);
    autoPan_.Invalidate();
}

void CControlPanelWnd::RefreshPtzPane() {
    UpdatePresetButtons();
    UpdatePtzButtons();
    update(kPtzPane);
}

// Draws the selected preset's speed and dwell, and only in setup mode; the painter's pen is
// restored for whatever is drawn next.
void CControlPanelWnd::DrawPtzValues(QPainter& p) {
    if (currentPtz_ < 0) return;
    const PtzCameraState& st = ptzStates_[size_t(currentPtz_)];
    if (!st.setupMode || st.preset < 0 || st.preset > 15) return;
    const rproto::PtzPresetEntry& e = st.presets[size_t(st.preset)];
    p.save();
    p.setPen(QColor(0x48, 0x44, 0x70));
    auto draw = [&](const QRect& r, const char* text) {
        if (!text) return;
        p.drawText(r.adjusted(0, 3, 0, 0), Qt::AlignCenter, QString::fromLatin1(text));
    };
    draw(time2_, SpeedText(e.speed));
    draw(time1_, DwellText(e.dwell));
    p.restore();
}

}  // namespace fl
