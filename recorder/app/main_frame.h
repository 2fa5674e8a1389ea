#pragma once
// CMainFrame: the recorder's main window, a fixed 1024 x 768 frame that
// holds the operator view and the control panel. It starts the outside
// watchdog program with its handle and is the mailbox of other programs of
// the same user: it decodes their watchdog requests (watchdog_link.h),
// caption control (caption_control.h), remote control and the playback
// viewer's notice (remote_control.h) and acts on the typed commands, the
// operator view's through its typed calls.

#include "recorder/core/watchdog_link.h"
#include "recorder/views/op_view.h"
#include "recorder/ui/panel_host.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AlarmServices;
class CAudioRecorder;
class CEmapWnd;
class UpsService;
class CControlPanel;
class CSuperFrame;
class CRecorderApp;
class INetworkStatusSink;
class CNetworkStatusDlg;
class CRecordStatusDlg;
class SkinLibrary;
namespace platform {
class ForwardingTarget;
class WindowListener;
}  // namespace platform

namespace mainframe {
inline constexpr const char* kClassName = kxmsg::kMainFrameClass;
inline constexpr const char* kViewerTitle = "Multiple Channel Playback";
inline constexpr int kOpViewId = 59649;
inline constexpr int kEmapId = 59650;
inline constexpr int kPanelId = 59651;
}  // namespace mainframe

// The cameras that a save-path change or a full disk stopped (one flag per
// camera), resumed when the new path is read.
extern std::array<bool, 16> g_recordingStopped;
void StopRecordingCameras();
void ResumeStoppedCameras();

class CMainFrame : public QWidget, public IPanelHost, public IOpViewHost {
public:
    CMainFrame(CRecorderApp* app, const SkinLibrary* skin);
    ~CMainFrame() override;

    // The frame's creation: operator view, control panel, keyboard table,
    // the cross-process mailbox and the watchdog start. False fails the start.
    bool Create();
    // The setup window, made hidden at start-up after the operator view.
    void CreateSetupFrame();
    CSuperFrame* SetupFrame() const { return setup_.get(); }
    // Tear-down pieces, in the order the application calls them.
    void DestroyPanel();
    void DestroyOpView();

    COpView* OpView() const { return opView_; }
    // The alarm engine, event log and status dialog.
    AlarmServices& AlarmSubsystem();
    CControlPanel* Panel() const { return panel_; }
    CEmapWnd* EmapWindow() const { return emap_; }
    bool ViewerOpen() const;
    // The handle other programs get for this window.
    static long Handle();

    // Messages to the frame (watchdog, viewer, caption and remote control,
    // commands). Same thread: handled at once; others wait.
    long SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    void PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    long OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // A watchdog request as it arrives (message 1039), and decoded.
    long OnWatchdog(uintptr_t request, intptr_t arg);
    watchdog::Reply OnWatchdogRequest(const watchdog::Command& command);
    // A command from the keyboard table or the menu: the panel first for
    // the commands it guards, then the operator view.
    long RouteCommand(uint32_t id);
    void RestoreLastState();
    // Activation: clears the viewer flag when the viewer went away silently.
    void OnActivate();

    QImage Render();

    // The network servers' states and the clients' traffic, shown on the
    // panel's message line.
    INetworkStatusSink* NetworkStatus();
    // The monitoring dialogs, shown and hidden by the operator view's commands.
    void ToggleNetworkStatus();
    void ToggleRecordStatus();
    CRecordStatusDlg* RecordStatus();
    void UpdateRecordStatusDisk();
    // Recycle follows the level of the user now logged in.
    void UpdateRecycleButton();
    void ShowVersion();
    // A remote client is connected: the operator view's flag and the
    // panel's network indicator.
    void SetNetworkActivity(bool on);

    // IPanelHost
    int ChannelCount() override;
    int UserLevel() override;
    std::string UserName() override;
    bool RunLogin(const std::string& name, bool nameReadOnly) override;
    long SendToMainWindow(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool OpViewExists() override;
    long SendToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void PostToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    int ViewMode() override;
    int FirstDisplayedCamera() override;
    bool MonitoringOn() override;
    bool NetworkServersActive() override;
    bool NetworkActivity() override;
    bool AutoScanOn() override;
    bool RestoreFlag() override;
    bool ScheduleFlag() override;
    void ShowOpView(bool show) override;
    void SuspendScheduleCheck() override;
    void EnableMonitoring(bool on) override;
    void ShowRecordStatus() override;
    void RequestExit(intptr_t code) override;
    int ChannelState(int channel) override;
    bool ChannelPtzInUse(int channel) override;
    IChannelRates* ChannelRates() override;
    ClientSlotPacing* ClientSlots(int* count) override;
    IPanelAlarms* Alarms() override;
    IPanelPtz* Ptz() override;
    IPanelAudio* Audio() override;
    IPanelUps* Ups() override;
    IPanelSetup* Setup() override;
    int ShowMap() override;

    // IOpViewHost
    ExitMode GetExitMode() const override;
    void SetExitMode(ExitMode mode) override;
    std::string UserName() const override;
    void PostPanelCommand(uint32_t id) override;
    void RepaintPanel() override;
    void RefreshPanelIndicators() override;
    void SendExitCommand() override;
    void Quit(int code) override;
    bool StartHelper(const std::string& name, const std::string& arg) override;
    bool StartRestartHelper() override;
    bool RunRebootCountdown() override;
    void KillPanelTimer(uintptr_t id) override;
    void ClearPanelBlinks() override;
    void SetNetworkBlink(bool on) override;
    void StartPanelAudio(uint32_t clipMs, int threshold, const std::string& folder) override;
    void StopPanelAudio() override;
    std::string Title() const override;

    // A line on the panel's message line (level 0 normal, 1 alarm, 2 error).
    void ShowPanelMessage(const std::string& text, int level);

protected:
    bool event(QEvent* e) override;

private:
    class Rates;
    class Subsystems;
    void InstallKeyboardTable();
    // The schedule page (10) and the e-map page (12) for the setup frame.
    void RegisterSetupPages();
    static struct EmapVideoPane EmapVideo();

    CRecorderApp* app_;
    const SkinLibrary* skin_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<platform::WindowListener> listener_;
    std::unique_ptr<Rates> rates_;
    std::unique_ptr<Subsystems> subsystems_;
    CNetworkStatusDlg* networkStatus_ = nullptr;  // children of the frame
    CRecordStatusDlg* recordStatus_ = nullptr;
    std::unique_ptr<UpsService> ups_;
    std::unique_ptr<CAudioRecorder> audio_;  // outlives the panel
    std::unique_ptr<CSuperFrame> setup_;
    COpView* opView_ = nullptr;
    CControlPanel* panel_ = nullptr;
    CEmapWnd* emap_ = nullptr;
};
