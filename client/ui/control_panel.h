#pragma once
// CControlPanelWnd: Farlook's control panel, a fixed 1024 x 768 child of
// the main frame drawn entirely from skin pictures at the rectangles of
// "fllayo.bin" (section Control1 and playback). Only its right strip and
// bottom strip (on the PTZ page also the pad row) are its own: the rest is
// masked off so the live view beneath shows and takes the mouse.
//
// Five pages: 1 main, 2 setup, 3 local playback, 4 remote playback, 5 PTZ.
// The panel owns the skin buttons of every page, the 16 channel buttons,
// the playback bar with its position slider, the clock and status threads,
// and the state the client shares: channel status, record-all, page, PTZ
// camera states, alarm text. Its timers (4352 probe, 5648 reconnection,
// 1985 channel blink, 2011 alarm blink) and the workers' posts arrive on its
// message target; painting happens in paintEvent only. GUI thread only,
// but for the values the workers read (PanelThreadInputs).

#include "client/core/client_panel.h"
#include "client/core/frame_parts.h"
#include "client/core/live_layout.h"
#include "client/ui/panel_hooks.h"
#include "client/ui/panel_threads.h"
#include "client/ui/skin_button.h"
#include "shared/protocol/remote_records.h"

#include <QImage>
#include <QRegion>
#include <QRect>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSlider;

namespace platform {
class ForwardingTarget;
}

namespace fl {

class CSkinSlider;

// Command ids of the panel.
enum PanelCommand : uint32_t {
    kCmdBackup = 1490,
    kCmdPlayDelete = 1491,
    kCmdPlayMoveToStart = 1497,
    kCmdPlayBackward = 1499,
    kCmdPlayPause = 1500,
    kCmdPlayPlay = 1501,
    kCmdPlayMoveToEnd = 1503,
    kCmdChannel0 = 1985,
    kCmdRecord = 2001,
    kCmdSetup = 2002,
    kCmdPlayback = 2003,
    kCmdPtz = 2004,
    kCmdCenterManage = 2005,
    kCmdFullScreen = 2006,
    kCmdView1 = 2007,
    kCmdView16 = 2010,
    kCmdAlarmStatus = 2011,
    kCmdBack = 2012,
    kCmdUserManage = 2013,
    kCmdCameraSetup = 2014,
    kCmdScheduleRecord = 2015,
    kCmdSensorStatus = 2016,
    kCmdRelayControl = 2017,
    kCmdAlarmControl = 2018,
    kCmdPtzPad0 = 2019,
    kCmdPresetSetup = 2035,
    kCmdPreset0 = 2036,
    kCmdSpeed0 = 2052,
    kCmdGroup0 = 2056,
    kCmdDecDwell = 2060,
    kCmdIncDwell = 2061,
    kCmdDecSpeed = 2062,
    kCmdIncSpeed = 2063,
    kCmdSavePreset = 2064,
    kCmdClearPreset = 2065,
    kCmdAutoPan = 2066,
    kCmdStopPan = 2067,
    kCmdFocusIn = 2068,
    kCmdDownRight = 2079,
    kCmdPtzStop = 2080,
    kCmdStorage = 2083,
    kCmdNetwork = 2084,
    kCmdLocalPlayback = 32785,
    kCmdRemotePlayback = 32786,
    kCmdAppExit = 57665,
};

// WM_COMMAND posted to the panel: wParam the id, lParam 1 for a held move button's press.
inline constexpr uint32_t kMsgCommand = 0x0111;
inline constexpr uintptr_t kTimerProbe = 4352;
inline constexpr uintptr_t kTimerReconnect = 5648;
inline constexpr uintptr_t kTimerChannelBlink = 1985;
inline constexpr uintptr_t kTimerAlarmBlink = 2011;
inline constexpr int kSliderId = 1505;
inline constexpr int kSliderCompanionId = 1405;
// The channel-button area and the PTZ pane, as the Parts give them.
inline const QRect kChannelArea(QPoint(901, 180), QPoint(1024, 554));
inline const QRect kPtzPane(QPoint(185, 682), QPoint(989, 748));

// The dwell (0..10) and speed (0..12) texts; null for other values.
const char* DwellText(uint16_t index);
const char* SpeedText(uint16_t index);

struct PtzCameraState {
    uint32_t setupMode = 0;  // toggled by inversion: on reads as all bits set
    uint32_t autoPan = 0;
    int32_t preset = -1, speed = -1, group = -1;
    std::array<rproto::PtzPresetEntry, 16> presets;
    PtzCameraState() { presets.fill({0xFFFF, 0xFFFF}); }
};

// The PTZ side of the recorders' control connections, by server index.
class IPtzLink {
public:
    virtual ~IPtzLink() = default;
    virtual bool Owned(int server) const = 0;
    virtual rproto::PtzPresetEntry Preset(int server, int preset) const = 0;
    // 0 when sent.
    virtual int Connect(int server, uint16_t camera) = 0;
    virtual int Disconnect(int server, uint16_t camera) = 0;
    virtual int Operation(int server, int panelId) = 0;
    virtual int SetSpeed(int server, uint16_t speed) = 0;
    virtual int SetGroup(int server, uint16_t group) = 0;
    virtual int SetPreset(int server, uint16_t preset, uint16_t dwell, uint16_t speed) = 0;
};

// One element of the playback bar: a skin button and its layout rectangle.
struct PlaybackBarElement {
    CSkinButton button;
    QRect rect;
};

enum class PlaybackDirection { None, Backward, Pause, Play };

class CControlPanelWnd : public QWidget,
                         public IClientPanel,
                         public ILiveViewPanel,
                         public IControlPanel,
                         public SkinButtonHost {
public:
    CControlPanelWnd(QWidget* parent, PanelEnv env);
    ~CControlPanelWnd() override;

    // The window's creation (OnCreate): tooltips, skin, threads, schedules,
    // timers. False when the skin cannot be built.
    bool Create(const QRect& rect);
    bool OnCreate();
    bool CreateSkin();
    bool CreatePlaybackBar();
    bool CreatePlaybackSlider();
    void OnDestroy();

    // ---- commands and mouse (their Part's names) ----
    bool OnCommand(uint32_t id, intptr_t lParam = 0);
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    void OnChar(int ch);
    void OnRecord() override;
    void OnCameraTile(int slot) override;
    void OnPlaybackCommand(uint32_t id);
    void OnSliderMoved(int position, bool endTrack);
    void SetPlaybackButtonState(bool reset);
    void EnableMainPageButtons(bool enable);
    void EnableSetupPageButtons(bool enable);
    void EnablePtzPageButtons(bool enable);
    void SetMainPageTips(bool show);
    void SetSetupPageTips(bool show);
    void SetPtzPageTips(bool show);
    void SetPlaybackTips(bool show);

    // ---- timers ----
    void OnTimer(uintptr_t id);
    void BlinkChannelButtons();
    void BlinkAlarmButton();
    void Reconnect();

    // ---- PTZ pane ----
    void OnPtzCamera(uint32_t id);
    void OnPresetSetup();
    void OnPreset(uint32_t id);
    void OnPtzSpeed(uint32_t id);
    void OnPtzGroup(uint32_t id);
    void OnDwellSpeedStep(uint32_t id);
    void OnPtzOperation(uint32_t id, bool pressed);
    void UpdatePresetButtons();
    void UpdatePtzButtons();
    void RefreshPtzPane() override;
    void DrawPtzValues(QPainter& p);

    // ---- IClientPanel ----
    bool Running() const override;
    bool RecordSwitch() const override { return recordAll_ != 0; }
    int DisplayMode() const override { return page_ == 3 || page_ == 4 ? page_ : 1; }
    void StartAlarmBlink() override;
    void Beep() override;
    void AppendAlarmText(const std::string& line) override { alarmText_ += line; }
    void StopProbeTimer() override;
    void StartProbeTimer() override;

    // ---- ILiveViewPanel ----
    int SlotStatus(int slot) const override;
    void SetCameraButton(int slot, bool pressedAndChecked) override;
    void RedrawCameraButtons() override;
    void PauseClockDrawing() override { inputs_.clockPaused = true; }
    void ResumeClockDrawing() override { inputs_.clockPaused = false; }
    void ShowPanelWindow(bool show) override;

    // ---- IControlPanel (the main frame) ----
    bool Recording() const override { return recordAll_ != 0; }
    bool AskBeforeRecord() const override { return confirm_ != 0; }
    void SetAskBeforeRecord(bool ask) override { confirm_ = ask ? 1 : 0; }
    void ResumeClockThread() override { ResumeClockDrawing(); }

    // ---- SkinButtonHost ----
    QWidget* SkinWidget() override { return this; }
    void PostCommand(uint32_t id) override;

    // ---- state (tests, the playback links) ----
    int Page() const { return page_; }
    const std::string& BottomName() const { return bottomName_; }
    const std::string& RightName() const { return rightName_; }
    CSkinButton& ChannelButton(int i) { return channels_[size_t(i)]; }
    CSkinButton* ButtonById(uint32_t id);
    const std::string& ToolText(uint32_t id) const;
    // The tooltip of channel button 1985 + slot removed and added again
    // with the text (Camera Setup's OK; an empty text leaves none).
    void SetChannelTool(int slot, const std::string& text);
    bool HasTool(uint32_t id) const;
    int CurrentPtzCamera() const { return currentPtz_; }
    PtzCameraState& PtzState(int slot) { return ptzStates_[size_t(slot)]; }
    std::string& AlarmText() { return alarmText_; }
    int AlarmPhase() const { return alarmPhase_; }
    int ChannelPhase() const { return channelPhase_; }
    PlaybackDirection Direction() const { return direction_; }
    int Position() const { return position_; }
    std::vector<uint16_t>& DownloadedChannels() { return downloaded_; }
    std::time_t downloadBegin = 0, downloadEnd = 0;
    // Playback Setup's OK: the download period and the downloaded-channel
    // list (the slots of the mask) that the progress dialog reads.
    void SetDownloadRequest(std::time_t begin, std::time_t end, uint32_t slotMask);
    // The Download Progress dialog the remote download reports to; null
    // when the program gave none.
    IDownloadProgress* DownloadProgress() const { return downloadProgress_.get(); }
    // Playback Setup's own back button: page 1, then Back (2012).
    void LeaveRemotePlayback();
    CSkinSlider* PositionSlider() const { return slider_; }
    QSlider* CompanionSlider() const { return companion_; }
    void SetPositionFromPlayer(int percent);
    platform::MessageTarget* Target() const;
    PanelThreadInputs& ThreadInputs() { return inputs_; }
    ClockThread& Clock() { return clock_; }
    StatusBlinkThread& Status() { return status_; }
    void SetPtzLink(std::unique_ptr<IPtzLink> link);
    // The workers' post handler (tests call it with a pass of their own).
    long OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // What the strips look like now (the paint of the whole panel).
    QImage Render();
    // The region the window owns on the current page.
    QRegion OwnRegion() const;
    // The live view's hooks of the playback panel.
    std::function<void(uint32_t id)> playbackHandler;  // 1491-1503 to the playback panel
    std::function<bool()> playbackPanelExists;
    std::function<void(bool dragging)> setPlaybackDragging;
    std::function<void(int percent)> seekPlayback;  // SetPlaybackPosition
    std::function<void(bool show)> showPlaybackPanel;  // the playback window (with its tables)
    std::function<void()> playLocalSelection;   // Video Table: play row 0 and refresh
    std::function<void()> resetVideoTable;      // Video Table: empty and hide
    std::function<void()> showDownloadBrowser;
    // Runs the playback menu instead of showing it (tests).
    std::function<void(QMenu& menu)> playbackMenuHook;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    struct Tool {
        QRect rect;
        std::string text;
    };
    void Paint(QPainter& p, const QRegion& region);
    void PaintButton(QPainter& p, CSkinButton& b);
    void PutPicture(QPainter& p, const char* name, const QRect& at);
    void MakeButton(CSkinButton& b, const QRect& r, uint32_t id, const std::string& base, bool normalIsSup = false);
    QRect ReadRect(const char* section, const std::string& key);
    void AddTool(uint32_t id, const QRect& r, const std::string& text);
    void RemoveTool(uint32_t id);
    std::string TipText(int index, int fallbackId) const;
    template <class F>
    void ForPageButtons(F f);
    bool CheckUser();
    void SwitchBackgrounds(bool mainBottom);
    void PublishInputs();
    void OnClockPass(uintptr_t flags);
    void OnStatusPass(uintptr_t packed, intptr_t flags);
    void SendProbes();
    void RedrawPanel();
    void ReleaseHeldOperation();
    std::string ChannelTip(int i, bool withCamera) const;
    CControlSocket* Control(int server) const;
    bool PtzOwned() const;
    void ApplyMask();
    void EnterPlaybackPage(bool remote);
    void BackToMain();
    bool autoPanRunning() const;

    PanelEnv env_;
    // 1. channel status
    std::array<std::atomic<int>, 16> channelStatus_{};
    std::string alarmText_;
    std::vector<uint16_t> downloaded_;
    int recordAll_ = 0;
    std::array<CSkinButton, 16> channels_;
    std::map<uint32_t, Tool> tools_;
    std::array<QRect, 16> channelRects_;
    int page_ = 1;
    int confirm_ = 0;
    CSkinSlider* slider_ = nullptr;
    QSlider* companion_ = nullptr;
    QRect stopTime_, rotateSpeed_, time1_, time2_, ss_, sdBar_;
    // 15. alarm report, then the 11 main-page buttons (exit .. 16-camera display)
    CSkinButton alarm_;
    std::array<CSkinButton, 11> main_;
    // back, user manage, storage, camera setup, schedule, network, sensors, relays, alarms
    std::array<CSkinButton, 9> setup_;
    std::array<CSkinButton, 16> pads_;
    CSkinButton autoPan_;
    std::array<CSkinButton, 4> groups_;
    CSkinButton presetSetup_;
    std::array<CSkinButton, 16> presets_;
    std::array<CSkinButton, 12> ops_;
    std::array<CSkinButton, 4> speeds_;
    // increase dwell, decrease dwell, increase speed, decrease speed, save, clear
    std::array<CSkinButton, 6> edits_;
    std::string bottomName_, rightName_;
    std::array<PlaybackBarElement, 14> bar_;
    PlaybackDirection direction_ = PlaybackDirection::None;
    int position_ = 0;
    std::array<PtzCameraState, 16> ptzStates_;
    int currentPtz_ = -1;
    QRect clockRect_, dateRect_, statusRect_, area0_, area1_, logoRect_, liveArea_;
    QImage logo_;
    bool logoLoaded_ = false;  // a logo file was named and found (it may still draw nothing)
    QRect lastRect_;           // the rectangle variable of the build
    QRegion paintRegion_;
    std::string clockText_, dateText_, spaceText_;
    int channelPhase_ = 0, alarmPhase_ = 0;
    bool alarmBlinking_ = false;
    bool dragging_ = false;
    CSkinButton* heldOp_ = nullptr;
    bool created_ = false;
    std::atomic<bool> running_{false};
    PanelThreadInputs inputs_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<IPtzLink> ptz_;
    std::unique_ptr<IDownloadProgress> downloadProgress_;  // a child window: freed before the panel
    ClockThread clock_;
    StatusBlinkThread status_;
};

// A tooltip's text for Qt, showing the given characters as they are.
QString PlainToolTip(const std::string& text);

// The one panel while it exists (the main frame's member).
CControlPanelWnd* ControlPanelWnd();
// The running flag: set from the panel's creation to its destruction.
extern std::atomic<int> g_panelRunning;

// The main frame's factory of the panel.
QWidget* MakeControlPanel(QWidget* parent, const QRect& rect, PanelEnv env);

}  // namespace fl
