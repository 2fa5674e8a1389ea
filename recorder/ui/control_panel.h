#pragma once
// CControlPanel: the recorder's operator panel, one skinned child window of
// the main frame. Every button is a windowless CSkinButton placed by the
// layout file's section "Control1" and drawn from the skin library. Commands
// the panel does not handle itself go to the operator view, the setup frame
// or the main window through IPanelHost. The panel owns the clock thread and
// the alert-sound thread, the indicators, the status and message lines and
// the window timers other parts arm on it.
//
// Only the GUI thread calls the panel; the clock thread reaches it by posted
// messages.

#include "recorder/ui/alert_sound.h"
#include "recorder/ui/clock_thread.h"
#include "recorder/ui/panel_host.h"
#include "recorder/ui/skin_button.h"

#include "platform/messages/forwarding_target.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDibImage;
namespace platform {
class IAudioOutput;
}
class CControlPanel;
class SkinLibrary;

// The panel, once created (the main frame sets it).
extern CControlPanel* g_pControlPanel;

// Which commands a user level may run: levels above the command's limit are
// refused; monitoring and the network servers also ask for the password.
struct CommandAccess {
    int maxLevel;  // highest level allowed (3: everyone)
    bool reauth;   // the log-in dialog runs before the command
};
CommandAccess CommandAccessFor(uint32_t id);
bool IsCommandAllowed(uint32_t id, int userLevel);

// Texts of the message and status lines by level: 0 normal, 1 alarm, any
// other error (COLORREF values 0x00BBGGRR).
uint32_t LevelColour(int level);
QColor ColourFromRef(uint32_t colourRef);

// Voice-bar cells lit for an audio level 0-128.
int VoiceCellsLit(int level);

// The date format of registry value `system` "DateForm".
const char* DateFormatOf(int dateForm);
// strftime of a local time; at most maxChars characters of the result.
std::string FormatSystemTime(const platform::SystemTime& t, const std::string& format, size_t maxChars = 128);

// An alarm rule as the close-up needs it.
struct AlarmCloseUp {
    std::array<int, 16> cameraCondition{};  // 1: the rule watches the camera
    int retrieveSeconds = 0;
};

class CControlPanel : public QWidget, private SkinButtonOwner {
public:
    // The UPS shutdown threshold the panel's UPS check uses (percent).
    int UpsThreshold() const { return int(upsThreshold_); }
    void SetUpsThreshold(int percent) { upsThreshold_ = uint32_t(percent); }
    CControlPanel(IPanelHost* host, const SkinLibrary* skin);
    ~CControlPanel() override;

    // Places the panel at rect under the parent and builds it; false when the
    // skin cannot be built (the panel then does not exist).
    bool Create(const QRect& rect, QWidget* parent, int childId);
    // Stops the threads, the audio recorder and the PTZ slots.
    void Destroy();
    bool IsCreated() const { return created_; }
    // The panel's rectangle by the layout file: the four background areas.
    static QRect LayoutRect();

    // The sound device of the alert-sound thread; set before Create (none:
    // the thread is not started and requests wait).
    void SetAlertSoundPlayer(IAlertSoundPlayer* player) { alertPlayer_ = player; }

    // Message routing. PostCommand may be called from any thread.
    void PostCommand(uint32_t id) override;
    long SendCommand(uintptr_t wParam, intptr_t lParam = 0);
    long OnCommand(uintptr_t wParam, intptr_t lParam);
    // Window timers of the panel (alarm delay, relay off, e-mail repeat, clip).
    void SetTimer(uintptr_t id, uint32_t ms);
    bool KillTimer(uintptr_t id);
    bool HasTimer(uintptr_t id) const;
    void OnTimer(uintptr_t id);

    // Text lines.
    void ShowMessage(const std::string& text, QWidget* source, int level);
    void ShowStatus(const std::string& text, int level);
    const std::string& MessageText() const { return messageText_; }
    const std::string& StatusText() const { return statusText_; }
    uint32_t MessageColour() const { return messageColour_; }
    uint32_t StatusColour() const { return statusColour_; }

    // Indicators and button states.
    void RefreshIndicators(bool enteringSetup);
    void RefreshLayoutButtons();
    void RefreshToggleButtons();
    void UpdateVoiceBar();
    void RefreshRelayIndicators();
    void RefreshSensorIndicators();
    void SetNetworkIndicator(bool on);
    void SetAlarmIndicator(bool on);
    void BlinkIndicators();
    void StartBlinkTimer();
    void UpdateVoiceButton();
    void ShowAlarmCamera(const AlarmCloseUp& rule);
    // Drops the queued alert sounds and stops what plays (an acknowledged alarm).
    void StopAlertSounds();

    // Blink flags, set by their owners (monitoring, servers, audio).
    void SetBlinkFlags(bool voice, bool network, bool alarm);
    bool VoiceBlink() const { return blinkVoice_; }
    bool NetworkBlink() const { return blinkNetwork_; }
    bool AlarmBlink() const { return blinkAlarm_; }

    // PTZ port table: "" free, "host" this panel, else a client's address.
    std::string GetPortOwner(int port);
    int CurrentPtzCamera() const { return currentPtzCamera_; }
    bool PtzPadShown() const { return ptzShown_ != 0; }
    bool SetupShown() const { return setupShown_ != 0; }
    int RelayPulseFlag(int relay) const;
    // The UPS communication-lost notice is open.
    bool UpsNoticeShown() const { return upsNotice_ && upsNotice_->isVisible(); }
    void SetRelayPulseFlag(int relay, int value);

    // Audio: the recorder's level and the voice-activation threshold.
    int Sensitivity() const { return sensitivity_; }
    // A filled wave-in buffer (8-bit samples): its level, and the clip it
    // starts or feeds.
    void OnWaveInData(const uint8_t* data, size_t size, int bufferIndex);
    static constexpr size_t kWaveBufferBytes = 1100;

    // Element access for the operator view and tests.
    enum Fixed {
        kClose,
        kMonitor,
        kNetwork,
        kSuper,
        kPlaybook,
        kPtz,
        kMask,
        kFullscreen,
        kAutoscan,
        kView1,
        kView4,
        kView9,
        kView12,
        kView16,
        kView41,
        kView6,
        kView8,
        kView10,
        kView13,
        kFixedCount
    };
    CSkinButton& FixedButton(int i) { return fixed_[i]; }
    CSkinButton& PadButton(int i) { return pad_[i]; }
    CSkinButton& NetStatus() { return netStatus_; }
    CSkinButton& AlarmStatus() { return alarmStatus_; }
    CSkinButton& Horn() { return horn_; }
    CSkinButton& AutoPan() { return autopan_; }
    int CameraPadCount() const { return padCount_; }
    const int* RelayStates() const { return relayStates_; }
    const int* SensorStates() const { return sensorStates_; }
    const int* VoiceCells() const { return voiceCells_; }
    QString ToolTipAt(const QPoint& p) const;
    QString ToolText(uint32_t id) const;
    // Clock and date as last shown.
    const QString& ClockText() const { return clockText_; }
    const QString& DateText() const { return dateText_; }
    QRect ClockRect() const { return clockRect_; }
    QRect DateRect() const { return dateRect_; }

    // Renders the panel as the screen shows it.
    QImage Render();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    class ClockSink;
    friend class ClockSink;

    // Private messages of the clock thread.
    static constexpr uint32_t kMsgClock = 0x7E01;
    static constexpr uint32_t kMsgCpuCounterError = 0x7E02;
    static constexpr uint32_t kMsgCallOut = 0x7E03;
    static constexpr uint32_t kMsgCpuReadError = 0x7E04;

    QWidget* SkinWidget() override { return this; }
    long OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    bool OnCreate();
    void OnDestroy();
    bool CreateSkin();
    void ReadClockSettings();
    void PaintPanel(QPainter& p);
    void PaintTextLines(QPainter& p);
    void PaintClock(QPainter& p);

    void AddTool(uint32_t id, const QRect& rect, const QString& text);
    void SetToolText(uint32_t id, const QString& text);
    void DeleteTool(uint32_t id);
    void Refuse();
    bool GuardedToggle(uint32_t id);
    long Forward(uintptr_t wParam, intptr_t lParam);
    // The first of the first 16 cameras that runs and has a PTZ device; -1 when none.
    int FirstPtzCamera();
    // Frees the port that the current PTZ camera holds for the panel.
    void ReleasePtzPort(IPanelPtz* ptz);
    // False when the command ends here.
    bool CameraPadPtz(int n);
    void OnShowMap();
    void OnToggleAudio();
    void OnShowSettings();
    void OnShowTracelook();
    void OnShowPtz();
    void SetPtzTooltips(bool on);
    void UpsCheck();
    void RestoreLayout();
    void StoreAudioClip();
    void ApplyClock(bool drawDate);

    template <class F>
    void ForEachPtzElement(F f) {
        for (auto& b : ptzPad_) f(b);
        for (auto& b : groups_) f(b);
        f(autopan_);
        for (auto& b : presets_) f(b);
    }

    IPanelHost* host_;
    const SkinLibrary* skin_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<ClockSink> clockSink_;
    IAlertSoundPlayer* alertPlayer_ = nullptr;
    // The program's sound output, when no player was given (outlives the thread).
    std::unique_ptr<platform::IAudioOutput> ownOutput_;
    std::unique_ptr<IAlertSoundPlayer> ownPlayer_;
    ClockCpuThread clockThread_;
    AlertSoundThread alertThread_;
    bool created_ = false;
    bool destroyed_ = false;

    int setupShown_ = 0;
    int relayPulse_[32] = {};
    bool blinkVoice_ = false, blinkNetwork_ = false, blinkAlarm_ = false;

    CSkinButton fixed_[kFixedCount];
    CSkinButton pad_[16];
    CSkinButton netStatus_, alarmStatus_, relay_, sensor_, horn_, voice_;
    CSkinButton
        ptzPad_[16];  // speed1-4, up, down, left, right, lup, rup, ldown, rdown, focusin/out, zoomin/out
    CSkinButton autopan_;
    CSkinButton groups_[4];
    CSkinButton presets_[16];

    int ptzShown_ = 0;
    int currentPtzCamera_ = -1;
    int padCount_ = 4;
    int relayStates_[12];
    int sensorStates_[16];
    int voiceCells_[20] = {};
    int voiceLit_ = 0;
    int blinkCounter_ = 0;
    int savedViewMode_ = 0;
    int sensitivity_ = 16;
    uint32_t upsThreshold_ = 50;
    bool upsExitRequested_ = false;
    // The communication-lost notice: modeless, so the checks go on behind it;
    // it closes when the UPS answers again.
    QPointer<QWidget> upsNotice_;

    // Rectangles of the layout file.
    QRect clockRect_, dateRect_, statusRect_, messageRect_, campadRect_, logoRect_;
    QRect areas_[4];
    QRect voiceArea_, relayArea_, sensorArea_, ptzArea_;
    // Clock settings.
    uint32_t dateTimeColour_ = 0x332A29;
    std::string timeFormat_ = "%H:%M:%S";
    std::string dateFormat_ = "%m/%d/%y";
    QString clockText_, dateText_;

    // Text lines.
    std::string messageText_, statusText_;
    uint32_t messageColour_ = 0x2C4B00, statusColour_ = 0x2C4B00;
    QPointer<QWidget> messageSource_;

    struct Tool {
        uint32_t id;
        QRect rect;
        QString text;
    };
    std::vector<Tool> tools_;

    bool oemBranding_ = false;
    std::shared_ptr<CDibImage> oemLogo_;
};
