/*
 * Runs the client's main panel as one widget that places its buttons from a layout file, paints
 * them from a skin and turns mouse input into commands. Create builds the buttons first, then
 * starts a clock worker, a status worker and the timers for probing and reconnecting recorders.
 * The workers read a snapshot written by PublishInputs and report back as messages to target_,
 * where OnMessage passes them to OnClockPass and OnStatusPass, which change what Paint draws.
 * Button presses take the same road, from PostCommand through target_ to OnCommand. page_ selects
 * the visible buttons, so Paint and ForPageButtons must agree on each page's set. OnDestroy has to
 * stop the workers before the members they point to go away.
 */
#include "client/ui/control_panel.h"

#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/language_table.h"
#include "client/core/layout_rect.h"
#include "client/core/messages.h"
#include "client/ui/live_view.h"
#include "client/ui/skin_slider.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/messages/forwarding_target.h"
#include "shared/skin/skin_library.h"
#include "shared/ui/rect_ltrb.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <filesystem>

namespace fl {

// Set to 1 by OnCreate and back to 0 by OnDestroy, beside the panel's own running_. It is atomic
// so that other threads can read it without a lock.
std::atomic<int> g_panelRunning{0};

namespace {

// The panel that ControlPanelWnd() returns, not owned here. Create sets it before OnCreate runs,
// so code reached during creation can already find the panel, and takes it back if creation fails.
CControlPanelWnd* g_panel = nullptr;

// Adapter of the PTZ calls onto the recorders' control connections.
class ControlPtzLink final : public IPtzLink {
public:
    // Keeps a pointer to the list, not a copy, so the list must outlive this object. The socket is
    // looked up again at each call, which means a replaced entry or a grown list is picked up
    // without telling the link.
    explicit ControlPtzLink(std::vector<std::unique_ptr<CControlSocket>>* controls) : controls_(controls) {}
    bool Owned(int server) const override {
        const CControlSocket* c = at(server);
        return c && c->ptzConnected != 0;
    }
    // A missing recorder or a preset number outside 0 to kPtzPresets - 1 gives the pair 0xFFFF,
    // 0xFFFF instead of an error, so callers have to test for that value.
    rproto::PtzPresetEntry Preset(int server, int preset) const override {
        const CControlSocket* c = at(server);
        if (!c || preset < 0 || preset >= rproto::kPtzPresets) return {0xFFFF, 0xFFFF};
        return c->ptzPresets[size_t(preset)];
    }
    int Connect(int server, uint16_t camera) override { return call(server, [&](CControlSocket& c) { return c.PtzConnect(camera); }); }
    int Disconnect(int server, uint16_t camera) override {
        return call(server, [&](CControlSocket& c) { return c.PtzDisconnect(camera); });
    }
    int Operation(int server, int id) override { return call(server, [&](CControlSocket& c) { return c.PtzOperation(id); }); }
    int SetSpeed(int server, uint16_t v) override { return call(server, [&](CControlSocket& c) { return c.PtzSetSpeed(v); }); }
    int SetGroup(int server, uint16_t v) override { return call(server, [&](CControlSocket& c) { return c.PtzSetGroup(v); }); }
    int SetPreset(int server, uint16_t p, uint16_t d, uint16_t s) override {
        return call(server, [&](CControlSocket& c) { return c.PtzSetPreset(p, d, s); });
    }

private:
    // The negative test has to come before the cast: -1 as size_t would be a huge number, and the
    // size test alone would then be the only guard. An entry may also hold no socket, so the
    // result can be null even for a valid index.
    CControlSocket* at(int server) const {
        if (!controls_ || server < 0 || size_t(server) >= controls_->size()) return nullptr;
        return (*controls_)[size_t(server)].get();
    }
    // Runs f on the recorder's socket and hands back its result. Without a socket f is not run and
    // the result is -1, which is how the PTZ calls above report a recorder that is not there.
    template <class F>
    int call(int server, F f) {
        CControlSocket* c = at(server);
        return c ? f(*c) : -1;
    }
    std::vector<std::unique_ptr<CControlSocket>>* controls_;
};

// LOGO_PAN names a plain file of the program folder: no folder part, no "..".
bool PlainFileName(const std::string& name) {
    // The last test refuses ".." anywhere in the name, so even a harmless "logo..bmp" is turned
    // down, while "FL_logopan.bmp" passes. An empty name is refused because the folder itself
    // would be looked up instead.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "." && name != ".." && name.find("..") == std::string::npos;
}

}  // namespace

CControlPanelWnd* ControlPanelWnd() { return g_panel; }

// Names from the recorders are plain text, never markup: escaped inside a
// paragraph, so the tooltip shows exactly the characters received.
QString PlainToolTip(const std::string& text) {
    // Qt guesses whether a tooltip is plain or rich text from its content. The paragraph settles
    // that guess as rich text, the escaping then shows a name such as "<b>" literally, and
    // white-space:pre keeps runs of spaces and stops wrapping.
    return "<p style='white-space:pre'>" + QString::fromStdString(text).toHtmlEscaped() + "</p>";
}

// env is moved into env_ at the start, so everything after that must read env_, as the PTZ link
// does with env_.controls. target_ receives messages and timer ticks for the panel and calls back
// into it through this, so it must not outlive the panel.
CControlPanelWnd::CControlPanelWnd(QWidget* parent, PanelEnv env)
    : QWidget(parent),
      env_(std::move(env)),
      target_(std::make_unique<platform::ForwardingTarget>(
          [this](uint32_t m, uintptr_t w, intptr_t l) { return OnMessage(m, w, l); },
          [this](uintptr_t id) { OnTimer(id); })),
      ptz_(std::make_unique<ControlPtzLink>(env_.controls)) {
    setObjectName("ControlPan");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    if (env_.dialogs.downloadProgress) downloadProgress_ = env_.dialogs.downloadProgress(this, &downloaded_);
    // Starts with sixteen tiles and the plain mapping in which slot k shows in tile k.
    g_nTilesShown = 16;
    for (int k = 0; k < kSlotCount; ++k) g_nSlotTile[k] = k;
    // The panel logo: only with the branding file, and only a plain file
    // name of the program folder.
    if (env_.branding) {
        // File names are appended to this string directly, so it has to end with a path separator.
        // LOGO_PAN falls back to "FL_logopan.bmp" when the ini file does not name a picture.
        const std::string dir = platform::appDir();
        const std::string name =
            platform::ini::getString(platform::resolveNoCase(dir + "Farlook.ini"), "OEM", "LOGO_PAN", "FL_logopan.bmp", 259);
        // With an error code, is_regular_file answers false on a file system error instead of
        // throwing out of the constructor.
        std::error_code ec;
        if (PlainFileName(name) && std::filesystem::is_regular_file(platform::resolveNoCase(dir + name), ec))
            logo_ = QImage(QString::fromStdString(platform::resolveNoCase(dir + name).string()));
        // Records that the file is there, separately from whether QImage could read it. Paint
        // falls back to the "OEMLOGO" picture when this is false.
        logoLoaded_ = PlainFileName(name) && std::filesystem::is_regular_file(platform::resolveNoCase(dir + name), ec);
    }
}

// OnDestroy comes first because both workers hold pointers to target_ and inputs_, which are
// destroyed after this body. Each registration is cleared only if it still names this panel, so a
// newer panel that has taken over stays registered.
CControlPanelWnd::~CControlPanelWnd() {
    OnDestroy();
    if (g_panel == this) g_panel = nullptr;
    if (ControlPanel() == this) SetControlPanel(nullptr);
    if (LiveViewPanel() == this) SetLiveViewPanel(nullptr);
}

// Returns null when creation fails, with the half-built panel already deleted. On success the Qt
// parent owns the panel; without a parent the caller does.
QWidget* MakeControlPanel(QWidget* parent, const QRect& rect, PanelEnv env) {
    auto* panel = new CControlPanelWnd(parent, std::move(env));
    if (!panel->Create(rect)) {
        delete panel;
        return nullptr;
    }
    return panel;
}

platform::MessageTarget* CControlPanelWnd::Target() const { return target_.get(); }

// Replaces the link to the recorders made in the constructor and destroys the old one, so a
// pointer to the earlier link must not be kept.
void CControlPanelWnd::SetPtzLink(std::unique_ptr<IPtzLink> link) { ptz_ = std::move(link); }

bool CControlPanelWnd::Create(const QRect& rect) {
    setGeometry(rect);
    g_panel = this;
    if (!OnCreate()) {
        g_panel = nullptr;
        return false;
    }
    show();
    return true;
}

// The skin is built before anything is registered or started. If that fails, created_ is still
// false and the OnDestroy called by the destructor has nothing to undo. PublishInputs must run
// before the two Start calls, otherwise the first pass of a worker would see an unfilled snapshot.
bool CControlPanelWnd::OnCreate() {
    if (!CreateSkin()) return false;
    SetControlPanel(this);
    SetLiveViewPanel(this);
    running_ = true;
    g_panelRunning = 1;
    PublishInputs();
    clock_.Start(target_.get(), &inputs_, platform::appDir(), env_.clockFirstWake, env_.clockPeriod);
    status_.Start(target_.get(), &inputs_, env_.statusFirstWake, env_.statusHalfPeriod);
    if (env_.loadSchedules) env_.loadSchedules();
    target_->setTimer(kTimerProbe, env_.probeMs);
    target_->setTimer(kTimerReconnect, env_.reconnectMs);
    confirm_ = 1;
    // From here on OnDestroy has work to do. Setting it earlier would make OnDestroy stop workers
    // that were not yet started.
    created_ = true;
    ApplyMask();
    return true;
}

// Stop is asked and the waits woken; each join is bounded, and a late
// thread is still joined (it is never killed).
void CControlPanelWnd::OnDestroy() {
    // Makes a second call harmless: the destructor calls this again even if the panel was already
    // taken down, and it then returns at once.
    if (!created_) return;
    created_ = false;
    running_ = false;
    g_panelRunning = 0;
    clock_.Stop(std::chrono::milliseconds(2000));
    status_.Stop(std::chrono::milliseconds(2000));
    for (uintptr_t id : {kTimerProbe, kTimerReconnect, kTimerChannelBlink, kTimerAlarmBlink}) target_->killTimer(id);
}

bool CControlPanelWnd::Running() const { return running_.load(); }

// ---------------------------------------------------------------- skin

QRect CControlPanelWnd::ReadRect(const char* section, const std::string& key) {
    // QRect's right() and bottom() are the last pixel inside, while the layout form uses the edge
    // just past it. A rectangle at left 10 with width 20 has right() 29, so 30 goes into r[2].
    int r[4] = {lastRect_.left(), lastRect_.top(), lastRect_.right() + 1, lastRect_.bottom() + 1};
    // QRect calls a rectangle null when its width and height are both 0, wherever it lies. One at
    // 50,60 without size is therefore put back to 0,0 and does not hand its position on to the
    // next key.
    if (lastRect_.isNull()) r[0] = r[1] = r[2] = r[3] = 0;
    ReadLayoutRect(section, key, r);  // a missing key says so and leaves the rectangle as it stood
    // The result becomes the starting value for the next read, so a missing key repeats the
    // rectangle read just before it. This makes the order of the ReadRect calls in CreateSkin part
    // of the layout: moving a call changes what its neighbour falls back to.
    lastRect_ = RectFromLtrb(r);
    return lastRect_;
}

void CControlPanelWnd::MakeButton(CSkinButton& b, const QRect& r, uint32_t id, const std::string& base,
                                  bool normalIsSup) {
    // The bitmap names come from one base name and four endings. "EXIT" gives EXIT_UP, EXIT_DW,
    // EXIT_ON and EXIT_UN; with normalIsSup, "SAVE" starts with SAVE_SUP instead of SAVE_UP, the
    // other three staying the same.
    b.Create(this, env_.skin, r, r, id, std::string());
    b.SetBitmaps(base + (normalIsSup ? "_SUP" : "_UP"), base + "_DW", base + "_ON", base + "_UN");
}

std::string CControlPanelWnd::TipText(int index, int fallbackId) const { return GetString(index, fallbackId); }

std::string CControlPanelWnd::ChannelTip(int i, bool withCamera) const {
    // Builds "camera / recorder", or "camera / recorder / name on the recorder" when withCamera is
    // set. An empty result means there is no tip to show: the slot has no setup, its indexes are
    // kNoIndex or past the recorder list, or the recorder has not supplied a name for that camera.
    if (!env_.user || size_t(i) >= env_.user->cameras.size()) return {};
    const CCameraSetup& c = env_.user->cameras[size_t(i)];
    if (c.recorderIndex == kNoIndex || c.camera == kNoIndex || c.recorderIndex >= env_.user->recorders.size())
        return {};
    std::string text = c.name + " / " + env_.user->recorders[c.recorderIndex].name;
    if (withCamera) {
        const CControlSocket* s = Control(c.recorderIndex);
        // Without the recorder's own name the whole tip is dropped, not shortened. OnMouseMove
        // ignores an empty tip, so the two-part text set by CreateSkin stays until the names
        // arrive.
        if (!s || s->cameraNames.empty() || c.camera >= s->cameraNames.size()) return {};
        text += " / " + s->cameraNames[c.camera];
    }
    return text;
}

bool CControlPanelWnd::CreateSkin() {
    // Without a loaded skin there is nothing to draw with, so the user gets a message and Create
    // fails before any worker or timer starts.
    if (!env_.skin || !env_.skin->isLoaded()) {
        AppMessageBox(InsertArgument(GetString(119, 5002), "FarlookRES.rcc"), nullptr, MB_OK);
        return false;
    }
    // Clears the carried-over rectangle, so a missing "clock" key gives an empty rectangle and not
    // one left from an earlier read.
    lastRect_ = QRect();
    clockRect_ = ReadRect("Control1", "clock");
    dateRect_ = ReadRect("Control1", "date");
    statusRect_ = ReadRect("Control1", "status");
    page_ = 1;
    rightName_ = "PANEL_RIGHT_2";
    bottomName_ = "PANEL_BOTTOM_1";
    // The returned rectangle is not kept, but the call still sets lastRect_, which is what
    // "conpanarea0" falls back to if its key is missing. Removing the line would change that
    // fallback.
    ReadRect("Control1", "campad");
    area0_ = ReadRect("Control1", "conpanarea0");
    area1_ = ReadRect("Control1", "conpanarea1");
    for (int i = 0; i < 16; ++i) {
        // Slot i reads the keys "v0" to "v15" and gets the command kCmdChannel0 + i. The same
        // offset is used by the tooltips, so the sixteen command ids have to stay consecutive.
        channelRects_[size_t(i)] = ReadRect("Control1", "v" + std::to_string(i));
        CSkinButton& b = channels_[size_t(i)];
        b.Create(this, env_.skin, channelRects_[size_t(i)], channelRects_[size_t(i)], kCmdChannel0 + i, {});
        b.SetBitmaps("CHANNEL_UP", "CHANNEL_DW", "CHANNEL_UP", "CHANNEL_UN");
        const CCameraSetup* c =
            env_.user && size_t(i) < env_.user->cameras.size() ? &env_.user->cameras[size_t(i)] : nullptr;
        // Only a starting value: Paint works out enabled again for each channel button from the
        // camera setup and the recording state.
        b.enabled = c && c->display ? 1 : 0;
        b.checked = 1;
        b.state = CSkinButton::kPressed;
        // A slot that is only recorded or scheduled, not displayed, still gets a tip, because its
        // button can be lit by recording.
        if (c && (c->display || c->record || c->schedule)) {
            const std::string tip = ChannelTip(i, false);
            if (!tip.empty()) AddTool(kCmdChannel0 + i, channelRects_[size_t(i)], tip);
        }
    }
    logoRect_ = ReadRect("Control1", "logo");
    MakeButton(alarm_, ReadRect("Control1", "alarmstatus"), kCmdAlarmStatus, "ALARMSTATUS");
    AddTool(kCmdAlarmStatus, alarm_.rect(), TipText(49, 2011));
    struct Def {
        const char* key;
        uint32_t id;
        const char* base;
        int tip;
    };
    static const Def mains[11] = {{"exit", kCmdAppExit, "EXIT", 37},         {"record", kCmdRecord, "RECORD", 39},
                                  {"setup", kCmdSetup, "SETUP", 40},         {"playback", kCmdPlayback, "PLAYBACK", 41},
                                  {"ptz", kCmdPtz, "PTZ", 42},               {"centermanage", kCmdCenterManage, "CENTERMANAGE", 43},
                                  {"fullscreen", kCmdFullScreen, "FULLSCREEN", 44}, {"view1", 2007, "VIEW1", 45},
                                  {"view4", 2008, "VIEW4", 46},             {"view9", 2009, "VIEW9", 47},
                                  {"view16", 2010, "VIEW16", 48}};
    for (size_t k = 0; k < 11; ++k) {
        // The command id does double duty: it identifies the button and its tool, and it is the
        // fallback text id when the language table is asked for the tip.
        MakeButton(main_[k], ReadRect("Control1", mains[k].key), mains[k].id, mains[k].base);
        AddTool(mains[k].id, main_[k].rect(), TipText(mains[k].tip, int(mains[k].id)));
    }
    static const Def setups[9] = {{"back", kCmdBack, "BACK", 50},
                                  {"usermanage", kCmdUserManage, "USERMANAGE", 51},
                                  {"storage", kCmdStorage, "STORAGE", 52},
                                  {"camerasetup", kCmdCameraSetup, "CAMERASETUP", 53},
                                  {"schedulerecord", kCmdScheduleRecord, "SCHEDULERECORD", 54},
                                  {"network", kCmdNetwork, "NETWORK", 153},
                                  {"sensorstatus", kCmdSensorStatus, "SENSORSTATUS", 55},
                                  {"relaycontrol", kCmdRelayControl, "RELAYCONTROL", 56},
                                  {"alarmcontrol", kCmdAlarmControl, "ALARMCONTROL", 57}};
    for (size_t k = 0; k < 9; ++k) MakeButton(setup_[k], ReadRect("Control1", setups[k].key), setups[k].id, setups[k].base);
    if (!CreatePlaybackBar()) return false;
    // The PTZ page, in table order.
    for (int k = 0; k < 16; ++k) {
        // Keys and pictures differ in case: pad 0 reads the key "ptza" and uses the bitmaps
        // "PTZA_...", pad 15 reads "ptzp" and uses "PTZP_...".
        const char letter = char('a' + k), upper = char('A' + k);
        MakeButton(pads_[size_t(k)], ReadRect("Control1", std::string("ptz") + letter), kCmdPtzPad0 + k,
                   std::string("PTZ") + upper);
        pads_[size_t(k)].Enable(false);
    }
    MakeButton(autoPan_, ReadRect("Control1", "autopan"), kCmdAutoPan, "AUTOPAN");
    autoPan_.Enable(false);
    for (int g = 0; g < 4; ++g) {
        // The four group buttons share the bitmaps "SPEEDA" to "SPEEDD" with the speed buttons
        // made further down; only their layout keys and command ids differ.
        MakeButton(groups_[size_t(g)], ReadRect("Control1", std::string("group") + char('a' + g)), kCmdGroup0 + g,
                   std::string("SPEED") + char('A' + g));
        groups_[size_t(g)].Enable(false);
    }
    MakeButton(presetSetup_, ReadRect("Control1", "ptzsetup"), kCmdPresetSetup, "PTZSETUP");
    presetSetup_.Enable(false);
    for (int k = 0; k < 16; ++k) {
        CSkinButton& b = presets_[size_t(k)];
        MakeButton(b, ReadRect("Control1", std::string("preset") + char('a' + k)), kCmdPreset0 + k,
                   std::string("PRESET") + char('A' + k));
        // Presets carry one more bitmap name than the other buttons, for example "PRESETA_SUP",
        // next to the four that MakeButton sets.
        b.setupName = std::string("PRESET") + char('A' + k) + "_SUP";
        b.Enable(false);
    }
    // The order here is the order of the command ids starting at kCmdFocusIn. PostCommand finds a
    // button again as ops_[id - kCmdFocusIn], so keys, bitmaps and ids must be reordered together
    // or not at all.
    static const char* opKeys[12] = {"ptzfocusin", "ptzfocusout", "ptzzoomin", "ptzzoomout", "ul",   "up",
                                     "ur",         "left",        "right",     "dl",         "down", "dr"};
    static const char* opBases[12] = {"PTZFOCUSIN", "PTZFOCUSOUT", "PTZZOOMIN", "PTZZOOMOUT", "UL",   "UP",
                                      "UR",         "LEFT",        "RIGHT",     "DL",         "DOWN", "DR"};
    for (int k = 0; k < 12; ++k) {
        MakeButton(ops_[size_t(k)], ReadRect("Control1", opKeys[k]), kCmdFocusIn + k, opBases[k]);
        ops_[size_t(k)].Enable(false);
    }
    ss_ = ReadRect("Control1", "ss");
    stopTime_ = ReadRect("Control1", "stoptime");
    rotateSpeed_ = ReadRect("Control1", "rotatespeed");
    time1_ = ReadRect("Control1", "time1");
    time2_ = ReadRect("Control1", "time2");
    for (int s = 0; s < 4; ++s) {
        MakeButton(speeds_[size_t(s)], ReadRect("Control1", std::string("speed") + char('a' + s)), kCmdSpeed0 + s,
                   std::string("SPEED") + char('A' + s));
        speeds_[size_t(s)].Enable(false);
    }
    // Both pairs of plus and minus buttons use the same "INC" and "DEC" pictures. These six are
    // made with normalIsSup, so their normal look is the _SUP bitmap.
    static const Def edits[6] = {{"inc1", kCmdIncDwell, "INC", 0}, {"dec1", kCmdDecDwell, "DEC", 0},
                                 {"inc2", kCmdIncSpeed, "INC", 0}, {"dec2", kCmdDecSpeed, "DEC", 0},
                                 {"save", kCmdSavePreset, "SAVE", 0}, {"clear", kCmdClearPreset, "CLEAR", 0}};
    for (size_t k = 0; k < 6; ++k) {
        MakeButton(edits_[k], ReadRect("Control1", edits[k].key), edits[k].id, edits[k].base, true);
        edits_[k].Enable(false);
    }
    EnableMainPageButtons(true);
    for (size_t k : {0, 1, 3, 4, 6, 7, 8}) setup_[k].Enable(false);  // storage and network stay enabled
    // This key is optional, so its presence is tested before ReadLayoutRect, which reports a
    // missing key. It is read into zeros and not through ReadRect, so an absent "opviewarea" does
    // not inherit the rectangle of the last button.
    int area[4] = {0, 0, 0, 0};
    if (platform::ini::getString(LayoutFilePath(), "Control1", "opviewarea", "", 63).size())
        ReadLayoutRect("Control1", "opviewarea", area);
    liveArea_ = RectFromLtrb(area);
    return true;
}

bool CControlPanelWnd::CreatePlaybackBar() {
    static const char* bases[14] = {"BACKUP",     "DELETE",       "TODISK",        "TOPRINT",    "IMAGE_ADJUST",
                                    "ZOOMIN",     "ZOOMOUT",      "TOAVISTART",    "TOAVIBACKONE", "TOAVIBACKPLAY",
                                    "TOAVIPAUSE", "TOAVIPLAY",    "TOAVIPLAYONE",  "TOAVIEND"};
    // Counts from 1 because the layout keys are "1" to "14"; element i sits at bar_[i - 1] and
    // gets the id 1489 + i, that is 1490 to 1503. Positions matter later: Paint and ForPageButtons
    // leave out bar_[0] on page 3 and bar_[1] on page 4.
    for (int i = 1; i <= 14; ++i) {
        PlaybackBarElement& e = bar_[size_t(i - 1)];
        e.rect = ReadRect("playback", std::to_string(i));
        MakeButton(e.button, e.rect, 1489 + i, bases[i - 1]);
        e.button.enabled = 1;
    }
    bar_[4].button.Enable(false);  // image adjustment
    return CreatePlaybackSlider();
}

bool CControlPanelWnd::CreatePlaybackSlider() {
    const QRect sd = ReadRect("playback", "sd");
    sdBar_ = ReadRect("playback", "sdBar");
    const QRect focus = ReadRect("playback", "sdUseSetFoCus");
    // Read on its own instead of through ReadRect: the last two numbers are a size and not an
    // edge, and a missing key must give zeros, not the slider's rectangle.
    int play[4] = {0, 0, 0, 0};
    ReadLayoutRect("playback", "play", play);
    // Both sliders are children of the panel, so Qt deletes them with it. They start hidden
    // because the panel opens on page 1.
    slider_ = new CSkinSlider(Qt::Horizontal, this);
    slider_->setObjectName("PositionSlider");
    slider_->setGeometry(sd);
    slider_->setRange(0, 100);
    slider_->setValue(0);
    slider_->hide();
    companion_ = new QSlider(Qt::Vertical, this);
    companion_->setObjectName("CompanionSlider");
    companion_->setTickPosition(QSlider::NoTicks);
    companion_->setGeometry(focus);
    companion_->hide();
    // (left, top, right, bottom): right and bottom are the thumb's size.
    slider_->SetSkin("PLAY_UP", "PLAY_DW", QRect(play[0], play[1], play[2] - play[0], play[3] - play[1]), env_.skin);
    // sliderMoved comes only from the user dragging the thumb. Setting the position from code does
    // not emit it, so following the playback position does not turn into a seek.
    connect(slider_, &QSlider::sliderMoved, this, [this](int v) { OnSliderMoved(v, false); });
    // Covers clicks on the groove, keys and the wheel. Qt emits actionTriggered before the new
    // value is taken over, so the work is queued and value() is read afterwards. It then reports a
    // move followed by a release, as a drag would. SliderMove is left out because sliderMoved
    // already handles it.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            QMetaObject::invokeMethod(this, [this] { OnSliderMoved(slider_->value(), false); OnSliderMoved(slider_->value(), true); },
                                      Qt::QueuedConnection);
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] { OnSliderMoved(slider_->value(), true); });
    return true;
}

// ---------------------------------------------------------------- tooltips

void CControlPanelWnd::AddTool(uint32_t id, const QRect& r, const std::string& text) { tools_[id] = Tool{r, text}; }
void CControlPanelWnd::RemoveTool(uint32_t id) { tools_.erase(id); }
// Replaces the tip of one channel button; an empty text just removes it, and a slot outside 0 to
// 15 is ignored.
void CControlPanelWnd::SetChannelTool(int slot, const std::string& text) {
    if (slot < 0 || slot >= 16) return;
    RemoveTool(kCmdChannel0 + slot);
    if (!text.empty()) AddTool(kCmdChannel0 + slot, channelRects_[size_t(slot)], text);
}

bool CControlPanelWnd::HasTool(uint32_t id) const { return tools_.count(id) != 0; }
// An unknown id gives a reference to a shared empty string. For a known id the reference points
// into tools_, so it must not be kept across a RemoveTool.
const std::string& CControlPanelWnd::ToolText(uint32_t id) const {
    static const std::string none;
    const auto it = tools_.find(id);
    return it == tools_.end() ? none : it->second.text;
}

// The first tool under the mouse with a text wins. Handing its rectangle to QToolTip makes Qt hide
// the tip as soon as the mouse leaves that button.
bool CControlPanelWnd::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        for (const auto& [id, tool] : tools_) {
            if (!tool.rect.contains(help->pos()) || tool.text.empty()) continue;
            QToolTip::showText(help->globalPos(), PlainToolTip(tool.text), this, tool.rect);
            return true;
        }
        // Between the buttons a tip still on screen is taken away, and the event is marked ignored
        // so that Qt may offer it to the parent widget.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------- painting

void CControlPanelWnd::PutPicture(QPainter& p, const char* name, const QRect& at) {
    if (!env_.skin || at.isEmpty()) return;
    const QImage img = env_.skin->bitmap(name);
    if (img.isNull()) return;
    // The picture is cut, not scaled: a 200 x 50 picture placed in a 120 x 60 rectangle is drawn
    // 120 x 50 from its top left corner, and the lowest 10 rows keep what was there.
    p.drawImage(at.topLeft(), img, QRect(0, 0, std::min(at.width(), img.width()), std::min(at.height(), img.height())));
}

void CControlPanelWnd::PaintButton(QPainter& p, CSkinButton& b) {
    // This test must come before TakeLookPending. A button outside the region is not drawn in this
    // pass, so its pending look must not be asked for yet.
    if (!paintRegion_.intersects(b.rect())) return;
    if (b.TakeLookPending())
        b.PaintBitmap(p);
    else
        b.Draw(p);
}

QRegion CControlPanelWnd::OwnRegion() const {
    // The panel is made of two areas, and the mask built from them leaves the rest of the
    // rectangle to the windows behind.
    QRegion r = QRegion(area0_) + QRegion(area1_);
    if (page_ == 5) {
        const QRect pad0 = pads_[0].rect();
        // Page 5 reaches higher than the others. The added strip starts at the top of the first
        // pad and has the width of area1_; with a pad 20 high and an area1_ 100 high it is 120
        // high.
        r += QRect(area1_.left(), pad0.top(), area1_.width(), pad0.height() + area1_.height());
    }
    return r;
}

void CControlPanelWnd::ApplyMask() {
    // An empty region is not set as the mask, so a layout without the two areas leaves the
    // previous mask in place.
    const QRegion own = OwnRegion();
    if (!own.isEmpty()) setMask(own);
}

void CControlPanelWnd::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    Paint(p, e->region());
}

// Draws the panel into an image with the same Paint that serves the screen, but without the
// window's mask. The image is at least 1024 x 768, whatever the widget's size, and parts that no
// picture covers stay black.
QImage CControlPanelWnd::Render() {
    QImage img(size().expandedTo(QSize(1024, 768)), QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    Paint(p, QRegion(img.rect()));
    return img;
}

void CControlPanelWnd::Paint(QPainter& p, const QRegion& region) {
    // Qt clips to the update region and the window's mask already.
    paintRegion_ = region;
    PutPicture(p, rightName_.c_str(), area0_);
    PutPicture(p, bottomName_.c_str(), area1_);
    // Logo: the branding file's picture stretched, else OEMLOGO or LOGO.
    if (env_.branding && !logo_.isNull())
        p.drawImage(logoRect_, logo_, QRect(0, 0, 121, 74));
    else if (env_.branding && !logoLoaded_)
        PutPicture(p, "OEMLOGO", logoRect_);
    else if (!env_.branding)
        PutPicture(p, "LOGO", logoRect_);
    // Clock, date and free space: drawn on black, in the panel's text colour.
    QFont font = p.font();
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    // An empty text or rectangle leaves the background picture untouched. Otherwise the field is
    // blacked out first, so a shorter text leaves no trace of what was under it.
    auto text = [&](const QRect& r, const std::string& s, int align) {
        if (s.empty() || r.isEmpty()) return;
        p.fillRect(r, Qt::black);
        p.setPen(QColor(0xFF, 0xFF, 0xFF));
        p.drawText(r, align | Qt::AlignVCenter, QString::fromStdString(s));
    };
    text(clockRect_, clockText_, Qt::AlignHCenter);
    text(dateRect_, dateText_, Qt::AlignLeft);
    QFont narrow = font;
    narrow.setPixelSize(10);
    p.setFont(narrow);
    text(statusRect_, spaceText_, Qt::AlignRight);
    p.setFont(font);
    // The alarm report, or its blink picture.
    if (alarmBlinking_) {
        // While blinking, the picture for the current phase stands in for the button. If the skin
        // lacks it, the ordinary button is drawn, so the alarm field does not go blank.
        const QImage img = env_.skin ? env_.skin->transparentBitmap(alarmPhase_ ? "ALARMSTATUS_DW" : "ALARMSTATUS_UP")
                                     : QImage();
        if (!img.isNull())
            p.drawImage(alarm_.rect().topLeft(), img,
                        QRect(0, 0, std::min(alarm_.rect().width(), img.width()),
                              std::min(alarm_.rect().height(), img.height())));
        else
            PaintButton(p, alarm_);
    } else {
        PaintButton(p, alarm_);
    }
    // Channel buttons: enabled by display, and by recording while it runs.
    QFont small = font;
    small.setPixelSize(12);
    for (int i = 0; i < 16; ++i) {
        CSkinButton& b = channels_[size_t(i)];
        const CCameraSetup* c =
            env_.user && size_t(i) < env_.user->cameras.size() ? &env_.user->cameras[size_t(i)] : nullptr;
        // Worked out anew at each paint, so a value set from outside does not last. A schedule
        // lights the button by itself, while the record flag counts only when recordAll_ is set: a
        // slot with record alone is dark until recording starts.
        b.enabled = c && c->display ? 1 : 0;
        if (c && ((recordAll_ && c->record) || c->schedule)) b.enabled = 1;
        PaintButton(p, b);
        if (paintRegion_.intersects(b.rect())) {
            p.setFont(small);
            p.setPen(b.enabled ? QColor(236, 238, 242) : QColor(110, 112, 118));
            p.drawText(b.rect(), Qt::AlignCenter, QString::number(i + 1));
        }
    }
    p.setFont(font);
    switch (page_) {
        case 1:
            for (CSkinButton& b : main_) PaintButton(p, b);
            break;
        case 2:
            for (size_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8}) PaintButton(p, setup_[k]);
            break;
        case 3:
        case 4:
            for (size_t k = 0; k < 14; ++k) {
                if (k == 0 && page_ == 3) continue;  // no backup of local recordings
                if (k == 1 && page_ == 4) continue;  // no delete of downloads
                PaintButton(p, bar_[k].button);
            }
            PaintButton(p, setup_[0]);
            PutPicture(p, "SLIDERBAR", sdBar_);
            break;
        case 5: {
            PaintButton(p, setup_[0]);
            // The black ground runs from the top of the first pad to the bottom of the last, over
            // the full width of area1_. It has to be painted before the pads and presets, which
            // lie on top of it.
            const QRect pad0 = pads_[0].rect(), pad15 = pads_[15].rect();
            p.fillRect(QRect(QPoint(area1_.left(), pad0.top()), QPoint(area1_.right(), pad15.bottom())), Qt::black);
            for (int k = 0; k < 16; ++k) {
                PaintButton(p, pads_[size_t(k)]);
                PaintButton(p, presets_[size_t(k)]);
            }
            for (CSkinButton& b : groups_) PaintButton(p, b);
            PaintButton(p, autoPan_);
            PaintButton(p, presetSetup_);
            for (CSkinButton& b : ops_) PaintButton(p, b);
            PutPicture(p, "SS_UP", ss_);
            // currentPtz_ is negative while no PTZ camera is chosen, so the sign must be tested
            // before it is used as an index. The five value fields show their active pictures only
            // in setup mode.
            const bool sup = currentPtz_ >= 0 && ptzStates_[size_t(currentPtz_)].setupMode != 0;
            PutPicture(p, sup ? "STOPTIME_SUP" : "STOPTIME_UN", stopTime_);
            PutPicture(p, sup ? "ROTATESPEED_SUP" : "ROTATESPEED_UN", rotateSpeed_);
            PutPicture(p, sup ? "TIME_SUP" : "TIME_UN", time1_);
            PutPicture(p, sup ? "TIME_SUP" : "TIME_UN", time2_);
            for (CSkinButton& b : speeds_) PaintButton(p, b);
            for (CSkinButton& b : edits_) PaintButton(p, b);
            DrawPtzValues(p);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------- mouse

void CControlPanelWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) OnLButtonDown(1, e->position().toPoint().x(), e->position().toPoint().y());
    QWidget::mousePressEvent(e);
}

void CControlPanelWnd::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) OnLButtonUp(0, e->position().toPoint().x(), e->position().toPoint().y());
    QWidget::mouseReleaseEvent(e);
}

void CControlPanelWnd::mouseMoveEvent(QMouseEvent* e) {
    // Mouse tracking is on, so moves also arrive without a button held; flags then is 0.
    OnMouseMove((e->buttons() & Qt::LeftButton) ? kMouseLeftOnly : 0, e->position().toPoint().x(),
                e->position().toPoint().y());
    QWidget::mouseMoveEvent(e);
}

void CControlPanelWnd::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        OnChar(27);
        return;
    }
    QWidget::keyPressEvent(e);
}

// Losing the window (another window activated, the panel hidden) while a
// move button is held stops the movement.
void CControlPanelWnd::changeEvent(QEvent* e) {
    // Qt sends ActivationChange when the window gains activation as well as when it loses it. Only
    // the loss may stop a held movement, hence the second test.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) ReleaseHeldOperation();
    QWidget::changeEvent(e);
}

void CControlPanelWnd::hideEvent(QHideEvent* e) {
    ReleaseHeldOperation();
    QWidget::hideEvent(e);
}

void CControlPanelWnd::OnMouseMove(unsigned flags, int x, int y) {
    alarm_.OnMouseMove(flags, x, y);
    // Hovering is enough to give the panel the keyboard focus, without which keyPressEvent would
    // not see Escape.
    if (!hasFocus() && isVisible()) setFocus(Qt::MouseFocusReason);
    for (int i = 0; i < 16; ++i) {
        // Once the mouse is over a channel button the function ends inside this loop, so the
        // page's buttons are not told about the move.
        if (!channelRects_[size_t(i)].contains(x, y)) continue;
        const CCameraSetup* c =
            env_.user && size_t(i) < env_.user->cameras.size() ? &env_.user->cameras[size_t(i)] : nullptr;
        if (!c || !(c->display || c->record || c->schedule)) return;
        const std::string tip = ChannelTip(i, true);
        // This is where the short tip from CreateSkin is replaced by the one with the recorder's
        // camera name. An unchanged text is not stored again.
        if (!tip.empty() && tip != ToolText(kCmdChannel0 + i)) AddTool(kCmdChannel0 + i, channelRects_[size_t(i)], tip);
        return;
    }
    ForPageButtons([&](CSkinButton& b, bool) { b.OnMouseMove(flags, x, y); });
}

template <class F>
void CControlPanelWnd::ForPageButtons(F f) {
    // Calls f for each button that can be clicked on the current page; the second argument is true
    // only for the focus, zoom and direction buttons, which act while held. A button added to a
    // page in Paint must be added here too, or it shows but does not react.
    switch (page_) {
        case 1:
            for (CSkinButton& b : main_) f(b, false);
            break;
        case 2:
            for (CSkinButton& b : setup_) f(b, false);
            break;
        case 3:
        case 4:
            for (size_t k = 0; k < 14; ++k) {
                if ((k == 0 && page_ == 3) || (k == 1 && page_ == 4)) continue;
                f(bar_[k].button, false);
            }
            f(setup_[0], false);
            break;
        case 5:
            f(setup_[0], false);
            for (int k = 0; k < 16; ++k) {
                f(pads_[size_t(k)], false);
                f(presets_[size_t(k)], false);
            }
            f(autoPan_, false);
            for (CSkinButton& b : groups_) f(b, false);
            f(presetSetup_, false);
            for (CSkinButton& b : ops_) f(b, true);
            for (CSkinButton& b : speeds_) f(b, false);
            for (CSkinButton& b : edits_) f(b, false);
            break;
        default: break;
    }
}

void CControlPanelWnd::OnLButtonDown(unsigned flags, int x, int y) {
    alarm_.OnLButtonDown(flags, x, y);
    // Decides whether unchecked channel buttons can be pressed as well. With 4 as g_nTilesShown
    // and 16 as g_nTileCount, 4 < 16 lets all of them react; with 16 and 16 only the checked ones
    // do. A g_nTileCount of 1 also opens all of them.
    const bool takesAny = g_nTilesShown < g_nTileCount || g_nTileCount == 1;
    for (CSkinButton& b : channels_)
        if (takesAny || b.checked) b.OnLButtonDown(flags, x, y);
    ForPageButtons([&](CSkinButton& b, bool pressVariant) {
        if (pressVariant) {
            // These buttons act on the press, not on the release. The one that really went down is
            // remembered in heldOp_, so that its movement can be stopped wherever the mouse button
            // comes up.
            b.OnLButtonDownCommand(flags, x, y);
            if (b.state == CSkinButton::kPressed) heldOp_ = &b;
        } else {
            b.OnLButtonDown(flags, x, y);
        }
    });
}

void CControlPanelWnd::OnLButtonUp(unsigned flags, int x, int y) {
    // heldOp_ is cleared before anything else, so a loss of focus during the handling below cannot
    // stop the same movement twice. Whether the mouse is over the held button must be found out
    // before the OnLButtonUp calls, since they may change its state.
    CSkinButton* held = heldOp_;
    heldOp_ = nullptr;
    // A release away from the held move button posts nothing: stop it here.
    const bool overHeld = held && held->enabled && held->state == CSkinButton::kPressed && held->HitTest(x, y);
    alarm_.OnLButtonUp(flags, x, y);
    for (CSkinButton& b : channels_) b.OnLButtonUp(flags, x, y);
    ForPageButtons([&](CSkinButton& b, bool) { b.OnLButtonUp(flags, x, y); });
    // The stop is called directly and not posted. The look is reset only if the button still
    // counts as pressed, but the stop goes out in either case.
    if (held && !overHeld) {
        if (held->state == CSkinButton::kPressed) {
            held->state = CSkinButton::kNormal;
            held->Invalidate();
        }
        OnPtzOperation(held->id(), false);
    }
}

// Ends a movement when no mouse release can be expected any more. With nothing held it does
// nothing, so changeEvent and hideEvent can both call it for the same loss of the window.
void CControlPanelWnd::ReleaseHeldOperation() {
    CSkinButton* held = heldOp_;
    heldOp_ = nullptr;
    if (!held) return;
    held->state = CSkinButton::kNormal;
    held->Invalidate();
    OnPtzOperation(held->id(), false);
}

// The button's post: a WM_COMMAND handled later on the GUI thread. Move
// buttons say whether they were pressed (their press) or not (release).
void CControlPanelWnd::PostCommand(uint32_t id) {
    // The pressed state is taken now and travels with the message. By the time OnCommand runs, the
    // button may already have been let go, and reading it there would turn a press into a release.
    intptr_t pressed = 0;
    if (id >= kCmdFocusIn && id <= kCmdDownRight)
        pressed = ops_[id - kCmdFocusIn].state == CSkinButton::kPressed ? 1 : 0;
    target_->post(kMsgCommand, id, pressed);
}

long CControlPanelWnd::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case kMsgCommand: return OnCommand(uint32_t(wParam), lParam) ? 1 : 0;
        case kMsgClockPass: OnClockPass(wParam); return 0;
        case kMsgStatusPass: OnStatusPass(wParam, lParam); return 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------- workers' results

void CControlPanelWnd::PublishInputs() {
    // Writes the snapshot for the workers, so that they need not touch the user's setup or the
    // sockets themselves. A slot without a camera setup becomes 0. OnCreate calls this once and
    // SendProbes on each probe tick, so a change can reach the workers one tick late.
    for (int i = 0; i < 16; ++i) {
        const CCameraSetup* c =
            env_.user && size_t(i) < env_.user->cameras.size() ? &env_.user->cameras[size_t(i)] : nullptr;
        inputs_.slotWords[size_t(i)] = c ? MakeSlotWord(c->display, c->record, c->schedule, c->recorderIndex) : 0;
    }
    // One bit per recorder: with recorders 0 and 2 connected the mask is 1 + 4 = 5. The limit of
    // 32 keeps the shift inside the 32-bit word. The mask is built in a local variable and stored
    // once, so a worker does not meet a half-filled one.
    uint32_t mask = 0;
    if (env_.controls)
        for (size_t j = 0; j < env_.controls->size() && j < 32; ++j)
            if ((*env_.controls)[j] && (*env_.controls)[j]->connected) mask |= 1u << j;
    inputs_.connectedMask = mask;
    inputs_.recordAll = recordAll_ != 0;
    inputs_.mainBottom = bottomName_ == "PANEL_BOTTOM_1";
}

void CControlPanelWnd::OnClockPass(uintptr_t flags) {
    if (flags & kClockTexts) {
        const ClockTexts t = clock_.Texts();
        clockText_ = t.time;
        dateText_ = t.date;
        // Not each pass measures the free space; one that did not leaves the last figure on
        // screen.
        if (t.withSpace) spaceText_ = t.space;
        update(clockRect_);
        update(dateRect_);
        update(statusRect_);
    }
    // The second's reply counters start over (the replies of the last second are dropped).
    if ((flags & kClockNewSecond) && env_.controls)
        for (auto& c : *env_.controls)
            if (c) c->TakeProbeReplies();
    if ((flags & kClockSecondZero) && env_.runDueSchedules) env_.runDueSchedules();
}

// Takes the sixteen slot states out of one message word and gives each channel button the pictures
// for its state. A state without pictures of its own keeps those the button had.
void CControlPanelWnd::OnStatusPass(uintptr_t packed, intptr_t flags) {
    const std::array<int, 16> status = UnpackStatuses(packed);
    for (int i = 0; i < 16; ++i) {
        channelStatus_[size_t(i)] = status[size_t(i)];
        if (const char* const* pics = StatusPictures(status[size_t(i)]))
            channels_[size_t(i)].SetBitmaps(pics[0], pics[1], pics[2], pics[3]);
    }
    // The blink timer is started only on a pass that also reports a change, and killed on any pass
    // without blinking.
    const bool blink = flags & kStatusBlink;
    if (blink && (flags & kStatusBlinkChanged))
        target_->setTimer(kTimerChannelBlink, env_.blinkMs);
    else if (!blink)
        target_->killTimer(kTimerChannelBlink);
    const CLiveView* live = LiveViewWindow();
    // The channel buttons are not redrawn while the live view fills the screen, where the panel
    // would be painting for nothing.
    if ((flags & kStatusBlinkChanged) && !(live && live->FullScreen())) RedrawCameraButtons();
}

int CControlPanelWnd::SlotStatus(int slot) const {
    // Reads an atomic value, so it may be asked from another thread. A slot outside 0 to 15
    // answers 0.
    return slot >= 0 && slot < 16 ? channelStatus_[size_t(slot)].load() : 0;
}

// ---------------------------------------------------------------- timers

void CControlPanelWnd::OnTimer(uintptr_t id) {
    switch (id) {
        case kTimerProbe: SendProbes(); break;
        case kTimerReconnect: Reconnect(); break;
        case kTimerChannelBlink: BlinkChannelButtons(); break;
        case kTimerAlarmBlink: BlinkAlarmButton(); break;
        default: break;
    }
}

void CControlPanelWnd::SendProbes() {
    // Comes before the test for controls, so the workers' snapshot is refreshed even when there
    // are no recorders to probe. StopProbeTimer therefore also halts this refresh.
    PublishInputs();
    if (!env_.controls) return;
    for (auto& c : *env_.controls)
        if (c) c->SendProbe(0);  // the socket's own interval
}

void CControlPanelWnd::Reconnect() {
    // Discovery goes out on each tick, even when there is no recorder list to connect.
    if (env_.sendDiscovery) env_.sendDiscovery();
    if (!env_.controls || !env_.user || !env_.connectRecorder) return;
    const PortRange range = env_.portRange ? *env_.portRange : PortRange();
    // The mask keeps the random number within 31 bits, so it is never negative. One base is drawn
    // per round and shared by all recorders connected in it.
    const uint16_t base = BaseLocalPort(range, unsigned(std::rand()) & 0x7FFFFFFF);
    const size_t n = env_.user->recorders.size();
    for (size_t j = 0; j < n; ++j) {
        // A recorder without a socket counts as not connected. The port follows the recorder's
        // index and not the number of attempts: if 0 and 1 are connected and 2 is not, recorder 2
        // still uses offset 2, so recorders do not compete for a port within a round.
        const CControlSocket* c = j < env_.controls->size() ? (*env_.controls)[j].get() : nullptr;
        if (c && c->connected) continue;
        env_.connectRecorder(j, RecorderLocalPort(range, base, unsigned(j)));
    }
}

void CControlPanelWnd::BlinkChannelButtons() {
    for (int i = 0; i < 16; ++i) {
        // Only disconnected slots blink. They share channelPhase_, which changes once after the
        // loop, so they all go on and off together.
        if (channelStatus_[size_t(i)] != kSlotDisconnected) continue;
        CSkinButton& b = channels_[size_t(i)];
        b.checked = channelPhase_;
        b.state = channelPhase_ == 1 ? CSkinButton::kPressed : CSkinButton::kNormal;
    }
    channelPhase_ = channelPhase_ ? 0 : 1;
    RedrawCameraButtons();
}

void CControlPanelWnd::BlinkAlarmButton() {
    const char* name = alarmPhase_ == 0 ? "ALARMSTATUS_UP" : "ALARMSTATUS_DW";
    if (!env_.skin || !env_.skin->contains(name)) return;  // nothing drawn, the phase stays
    // Set by the first tick and not by StartAlarmBlink, so Paint keeps drawing the ordinary button
    // until the blinking has really begun.
    alarmBlinking_ = true;
    alarmPhase_ = alarmPhase_ ? 0 : 1;
    update(alarm_.rect());
}

void CControlPanelWnd::StartAlarmBlink() { target_->setTimer(kTimerAlarmBlink, env_.blinkMs); }

void CControlPanelWnd::Beep() {
    if (env_.beep)
        env_.beep();
    else
        QApplication::beep();
}

void CControlPanelWnd::StopProbeTimer() { target_->killTimer(kTimerProbe); }
void CControlPanelWnd::StartProbeTimer() { target_->setTimer(kTimerProbe, env_.probeMs); }

void CControlPanelWnd::RedrawCameraButtons() {
    update(kChannelArea);
    // repaint draws at once, before this function returns, where update alone would wait for the
    // event loop.
    repaint(kChannelArea);
}

// Changes the button's state without drawing it; RedrawCameraButtons makes the change visible, so
// several slots can be set and drawn together.
void CControlPanelWnd::SetCameraButton(int slot, bool on) {
    if (slot < 0 || slot >= 16) return;
    CSkinButton& b = channels_[size_t(slot)];
    b.checked = on ? 1 : 0;
    b.state = on ? CSkinButton::kPressed : CSkinButton::kNormal;
}

void CControlPanelWnd::ShowPanelWindow(bool show) { setVisible(show); }

void CControlPanelWnd::RedrawPanel() {
    // The mask depends on page_ and is not adjusted by painting. After a change of page this must
    // run, or the strip that page 5 adds would stay cut off.
    ApplyMask();
    update();
}

// The socket still belongs to the list behind env_.controls. The result is null for an index
// outside the list and for an empty entry, so callers must test it.
CControlSocket* CControlPanelWnd::Control(int server) const {
    if (!env_.controls || server < 0 || size_t(server) >= env_.controls->size()) return nullptr;
    return (*env_.controls)[size_t(server)].get();
}

CSkinButton* CControlPanelWnd::ButtonById(uint32_t id) {
    // Looks through the buttons of all pages, shown or not, so a result does not mean that the
    // user can see the button. The first match wins, and an unknown id gives null.
    CSkinButton* found = nullptr;
    auto check = [&](CSkinButton& b) {
        if (!found && b.id() == id) found = &b;
    };
    check(alarm_);
    for (auto& b : channels_) check(b);
    for (auto& b : main_) check(b);
    for (auto& b : setup_) check(b);
    for (auto& e : bar_) check(e.button);
    for (auto& b : pads_) check(b);
    check(autoPan_);
    for (auto& b : groups_) check(b);
    check(presetSetup_);
    for (auto& b : presets_) check(b);
    for (auto& b : ops_) check(b);
    for (auto& b : speeds_) check(b);
    for (auto& b : edits_) check(b);
    return found;
}

}  // namespace fl
