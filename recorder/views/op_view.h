#pragma once
// COpView: the recorder's operator view, the child window of the main frame
// that holds one VideoView per camera and owns the running recorder. It
// creates the cameras' channels and views, starts their recorder threads,
// applies the settings, turns the clock thread's timing messages into the
// alarm scan, the schedule check and the disk and reboot checks, switches
// monitoring, the live layouts, auto-scan and full screen, restores the last
// states after start-up and leaves the program in one of its exit modes.
//
// GUI thread only; other threads reach it by posted messages.

#include "recorder/views/disk_check.h"
#include "recorder/views/video_view.h"
#include "recorder/core/caption_control.h"
#include "recorder/core/remote_control.h"
#include "recorder/core/exit_mode.h"
#include "recorder/core/window_messages.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAsyncServer;
class ChannelSet;
class VideoChannel;
class VideoView;
namespace platform {
class ForwardingTarget;
class MessageTarget;
}

namespace opview {
using namespace kxmsg;
inline constexpr uintptr_t kAutoScanTimer = 5664;
}  // namespace opview

// The operator view's calls into subsystems that are built later (alarms,
// schedules, call-out, event log, network services, compactor, status
// dialogs, setup). The program implements it; NullOpViewServices does
// nothing, for what does not exist yet.
class IOpViewServices {
public:
    virtual ~IOpViewServices() = default;
    virtual void ScanAlarms() = 0;   // once a second
    virtual void RunSchedule() = 0;  // second 0 of every minute
    virtual void LoadAlarmConfig() = 0;
    virtual void ClearAlarmConfig() = 0;
    virtual void EnableAlarms(bool on) = 0;
    virtual uint32_t AlarmEnabledMask() = 0;
    virtual void LoadScheduleTable() = 0;
    virtual void ClearScheduleTable() = 0;
    virtual void ResetAlarmCallOut() = 0;
    virtual void LoadCallOutAvailability() = 0;
    virtual void OpenEventLog() = 0;
    // The network services; a start returns 0 or the failing step's code.
    virtual int StartWebServer() = 0;
    virtual void StopWebServer() = 0;
    virtual int StartRemoteViewServer() = 0;
    virtual void StopRemoteViewServer() = 0;
    virtual int StartMulticastServer() = 0;
    virtual void StopMulticastServer() = 0;
    virtual void StartCompactor() = 0;
    virtual void StopCompactor() = 0;
    virtual void ToggleAlarmStatus() = 0;
    virtual void ToggleNetworkStatus() = 0;
    virtual void ToggleRecordStatus() = 0;
    virtual void UpdateRecordStatusDisk() = 0;
    virtual void ShowVersion() = 0;
    virtual void HideSetup() = 0;  // closes the setup frame
    // The telephone call-out: the view's timers 5, 6 and 7, the line's
    // messages 5124-5126 and the delays of the settings.
    virtual void OnCallOutTimer(uintptr_t) {}
    virtual void OnCallOutMessage(uint32_t, uintptr_t, intptr_t) {}
    virtual void SetCallOutDelays(int /*callDelayMs*/, int /*voiceDelayMs*/) {}
};

class NullOpViewServices : public IOpViewServices {
public:
    void ScanAlarms() override {}
    void RunSchedule() override {}
    void LoadAlarmConfig() override {}
    void ClearAlarmConfig() override {}
    void EnableAlarms(bool) override {}
    uint32_t AlarmEnabledMask() override { return 0; }
    void LoadScheduleTable() override {}
    void ClearScheduleTable() override {}
    void ResetAlarmCallOut() override {}
    void LoadCallOutAvailability() override {}
    void OpenEventLog() override {}
    int StartWebServer() override { return 0; }
    void StopWebServer() override {}
    int StartRemoteViewServer() override { return 0; }
    void StopRemoteViewServer() override {}
    int StartMulticastServer() override { return 0; }
    void StopMulticastServer() override {}
    void StartCompactor() override {}
    void StopCompactor() override {}
    void ToggleAlarmStatus() override {}
    void ToggleNetworkStatus() override {}
    void ToggleRecordStatus() override {}
    void UpdateRecordStatusDisk() override {}
    void ShowVersion() override {}
    void HideSetup() override {}
};

// What the operator view needs of the program around it.
class IOpViewHost {
public:
    virtual ~IOpViewHost() = default;
    virtual ExitMode GetExitMode() const = 0;
    virtual void SetExitMode(ExitMode mode) = 0;
    virtual std::string UserName() const = 0;
    virtual void PostPanelCommand(uint32_t id) = 0;  // commands to the control panel
    virtual void RepaintPanel() = 0;
    virtual void RefreshPanelIndicators() = 0;  // sensor and relay indicators
    virtual void SendExitCommand() = 0;         // ID_APP_EXIT to the main window
    virtual void Quit(int code) = 0;            // the message loop's quit
    // Starts an outside program of the program folder; false when it is missing.
    virtual bool StartHelper(const std::string& name, const std::string& arg) = 0;
    // Starts the restart helper with "/s" and what it needs to start this
    // program again once it has ended; false when it did not start.
    virtual bool StartRestartHelper() = 0;
    // The countdown before the daily reboot; true when the operator cancelled.
    virtual bool RunRebootCountdown() = 0;
    virtual void KillPanelTimer(uintptr_t id) = 0;
    // Clears the panel's alarm, network and audio blink states.
    virtual void ClearPanelBlinks() = 0;
    // The panel's network-blink state; on also starts its blink timer.
    virtual void SetNetworkBlink(bool on) = 0;
    // The panel's audio recorder for monitoring: clip length, threshold
    // (0-128) and folder set, opened and started, the voice blink on; and
    // stopped and closed when monitoring ends.
    virtual void StartPanelAudio(uint32_t /*clipMs*/, int /*threshold*/, const std::string& /*folder*/) {}
    virtual void StopPanelAudio() {}
    // The program's title (shortcut name) and folder.
    virtual std::string Title() const = 0;
};

class COpView : public QWidget, public IViewOwner {
public:
    COpView(IOpViewHost* host, QWidget* parent);
    ~COpView() override;

    // Creation of the window in rect (the main frame's client coordinates):
    // channels, views, recorder threads, settings. False fails the start.
    bool Create(const QRect& rect);
    // The window's destruction: stores the layout, stops and frees channels.
    void Destroy();

    // The subsystems' services (null: none, every call does nothing). Set
    // before Create; the services outlive the view.
    void SetServices(IOpViewServices* services);
    IOpViewServices& Services() { return *subsystems_; }

    // Window messages (timing, commands) and commands.
    long SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    void PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    long OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    long OnCommand(uint32_t id);
    void OnTimer(uintptr_t id);
    // Outside requests, decoded by the main window.
    caption::Reply OnCaptionControl(const caption::Command& command);
    remote::Reply OnRemoteControl(const remote::Command& command);
    // Leaves the program as the request code asks (ExitOnRequest) once the current handler
    // has returned. GUI thread.
    void PostExitRequest(intptr_t code);

    // Monitoring.
    void EnableMonitoring(bool on);
    bool MonitoringOn() const { return monitoring_; }
    bool SchedulerFlag() const { return schedulerFlag_; }
    bool ProgramToggleFlag() const { return programToggle_; }
    void SetSchedulerFlag(bool on) { schedulerFlag_ = on; }
    int RunningServices() const { return services_; }
    bool NetworkActivity() const { return networkActivity_; }
    // Network services: the network command (enabled services on or off)
    // and the toggles of ID_WEB_SERVICE, ID_REMOTE_VIEW_SERVICE and
    // ID_DISCOVERY_SERVICE, each flipping its bit of RunningServices().
    void ToggleEnabledServices();
    void ToggleService(uint32_t command);
    // A remote client is connected (the panel's network indicator).
    void SetNetworkActivity(bool on) { networkActivity_ = on; }
    // The web server, which the web service starts with this view's
    // message target; its socket notices come back as messages 2035 and
    // 2036 and go to the server by event.
    CAsyncServer& WebServer() { return *webServer_; }
    void SuspendScheduleCheck() { scheduleSuspended_ = true; }
    void ResumeScheduleCheck() { scheduleSuspended_ = false; }
    bool ScheduleSuspended() const { return scheduleSuspended_; }

    int ApplySystemSettings();
    // The save-drive table, then the schedule list; the schedule check runs
    // again afterwards (an empty save path only ends the drive table).
    void LoadScheduleTable();
    void ClearScheduleTable() { subsystems_->ClearScheduleTable(); }
    void StopAll();
    void StopChannels(bool killTimer);
    // Leaves the program in `mode`. A restart that finds no restart helper
    // is logged and the program goes on recording: false then.
    bool ExitProgram(ExitMode mode);
    // An exit request's code (exit_mode.h): the mode it asks for; a
    // code that asks for none leaves in the mode already set, after telling
    // the restart helper ("/t"). False when the program stays.
    bool ExitOnRequest(intptr_t code);
    void RestoreLastState();

    // Disk space and the daily reboot.
    bool CheckDiskSpace();
    void EnableRecordingOnDrive(dev_t drive, bool on);
    void CheckAutoReboot();
    std::vector<SaveDrive>& SaveDrives() { return drives_; }
    // Tests: the free bytes of a drive (default: the file system's).
    void SetFreeSpaceSource(std::function<uint64_t(const SaveDrive&)> f) { freeSpace_ = std::move(f); }

    // Layouts.
    void SetViewLayout(int a);
    void ToggleAutoScan();
    void EnterFullScreen();
    void LeaveFullScreen();
    void RestoreViewMode();
    int ViewMode() const { return viewMode_; }
    bool AutoScanOn() const { return autoScan_; }
    bool FullScreen() const { return fullScreen_; }
    const std::vector<int>& LayoutChannels() const { return layoutChannels_; }
    const std::vector<QRect>& NormalRects() const { return normalRects_; }
    // Capture states of the cameras (0 shown, 1 hidden, -1 disabled).
    std::vector<int> CameraStates() const;

    VideoView* View(int channel) const;
    // The view's window for messages and timers (the web server's sockets,
    // the call-out's line and timers).
    platform::MessageTarget* Target() const;

    // Renders the view and its children as the screen shows them.
    QImage Render();

    void OnViewChosen(VideoView* from) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void OnTimingMessage(uint32_t msg);
    long OnWebNotice(uint32_t msg, uintptr_t socket, intptr_t lParam);
    void RefreshPanel(int flags);
    void PlaceViews(const std::vector<QRect>& rects, const QPoint& offset, double sx, double sy);
    void BuildFullScreenRects(int mode);
    void PlaceCurrent();
    bool Leave(std::optional<ExitMode> mode, intptr_t code);
    template <class F>
    void Guarded(const char* what, int line, F f);

    IOpViewHost* host_;
    NullOpViewServices noSubsystems_;
    IOpViewServices* subsystems_ = &noSubsystems_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    // After the target: its sockets go before the target they post to.
    std::unique_ptr<CAsyncServer> webServer_;
    bool created_ = false;
    bool destroyed_ = false;

    std::array<QPointer<VideoView>, 16> views_{};
    // The channels and their recorder threads, while the view runs them.
    std::unique_ptr<ChannelSet> channels_;
    std::vector<int> layoutChannels_;
    std::vector<QRect> normalRects_;
    std::vector<QRect> fullRects_;
    QSize fullScreenSize_{1024, 768};

    int services_ = 0;
    bool scheduleSuspended_ = false;
    bool fullScreen_ = false;
    bool networkActivity_ = false;
    bool schedulerFlag_ = false;
    bool programToggle_ = false;
    bool autoScan_ = false;
    int viewMode_ = 1;
    bool monitoring_ = false;
    bool compactorRunning_ = false;
    uint32_t background_ = 0x2B2B00;
    bool noSignalBeep_ = false;
    bool autoReboot_ = true;
    int callDelay_ = 60000;
    int callVoiceDelay_ = 6000;
    std::vector<SaveDrive> drives_;
    std::function<uint64_t(const SaveDrive&)> freeSpace_;
    // Full screen bookkeeping.
    QPointer<QWidget> savedParent_;
    QPointer<QWidget> savedFocus_;
    QRect savedRect_;
};

// The operator view while it exists (GUI thread writes; others only test it).
extern std::atomic<COpView*> g_pOpView;
