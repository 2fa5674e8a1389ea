/*
 * Runs the operator's main widget: it creates the camera channels and their video views, lays them
 * out, and steers recording, network services, disk checks and program exit. Messages and timers
 * arrive through a forwarding target; OnMessage passes them to the command, clock, web or call-out
 * handlers, which act through the host and the subsystem interface. Create has to run first, and
 * Destroy stops the channels before it detaches their views. The layout code, the commands and the
 * registry share one packed view mode, with the layout in the low byte and the first camera in the
 * byte above.
 */
#include "recorder/views/op_view.h"

#include "recorder/core/audio_recorder.h"

#include "recorder/core/lang_format.h"

#include "capture/grabkit.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/forwarding_target.h"
#include "platform/power/startup_shortcut.h"
#include "platform/registry/registry.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/channel_set.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/net/web_server.h"
#include "recorder/views/view_layout.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/panel_ids.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <type_traits>
#include <variant>

// Set by Create. Destroy and the destructor clear it only while it still points to the view that
// is going, so a view created later keeps its own entry.
std::atomic<COpView*> g_pOpView{nullptr};

namespace {

using namespace opview;

// Waits, polling every 10 ms, until the counter is 0 (at most `limit`).
bool waitForZero(const std::atomic<int>& counter, std::chrono::milliseconds limit) {
    // The counter is tested before the deadline, so a counter that is already 0 succeeds even with
    // a limit of 0. The steady clock keeps the limit right when the system time is changed.
    auto end = std::chrono::steady_clock::now() + limit;
    while (counter.load() != 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Holds the wait cursor for one scope. Qt stacks override cursors, so nested scopes each take back
// just their own, and early returns restore it too.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

COpView::COpView(IOpViewHost* host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      target_(std::make_unique<platform::ForwardingTarget>(
          [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); },
          [this](uintptr_t id) { OnTimer(id); })),
      webServer_(std::make_unique<CAsyncServer>()) {
    // Qt does not clear the background of an opaque widget before painting, so paintEvent has to
    // fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Lets the view take keyboard focus, which keyPressEvent needs to see Escape in full screen.
    setFocusPolicy(Qt::StrongFocus);
    freeSpace_ = [](const SaveDrive& d) { return FreeBytesAt(d.path); };
    // The program losing activation leaves full screen.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (fullScreen_ && state != Qt::ApplicationActive) LeaveFullScreen();
    });
}


// A null argument selects the built-in stand-by object, so the rest of the class calls subsystems_
// without testing it.
void COpView::SetServices(IOpViewServices* services) { subsystems_ = services ? services : &noSubsystems_; }

COpView::~COpView() {
    // Covers an owner that did not call Destroy. Destroy may still call StopCompactor, so the
    // object given to SetServices has to outlive this view.
    if (created_ && !destroyed_) Destroy();
    if (g_pOpView.load() == this) g_pOpView = nullptr;
}

// ---- creation and destruction --------------------------------------------------------

bool COpView::Create(const QRect& rect) {
    setGeometry(rect);
    g_pOpView = this;
    CCaptureDevice* dev = g_captureDevice;
    if (dev) {
        // A channel count set earlier is kept; otherwise it comes from the device, capped at 16.
        if (g_channelCount.load() == 0) g_channelCount = int(std::min<size_t>(dev->channels.size(), 16));
        channels_ = std::make_unique<ChannelSet>();
        for (auto& cap : dev->channels) {
            if (!cap) continue;
            const int number = int(cap->index);
            VideoChannel* channel = channels_->Add(cap.get());
            // A capture channel the set does not accept gets no view, and its slot in views_ stays
            // as it was.
            if (!channel) continue;
            auto* view = new VideoView(this);
            // A starting size only; PlaceViews sets the real rectangle once a layout is chosen.
            view->setGeometry(0, 0, 320, 240);
            view->AttachChannel(channel);
            view->show();
            views_[size_t(number)] = view;
        }
    }
    // From here OnTimingMessage acts on the second, minute and two-minute clocks, which it drops
    // while this is false.
    g_running = true;
    if (channels_) channels_->StartRecorders(g_channelCount.load());
    if (RegInt("system", "DisableCompactor", 0) != 0) {
        LogHistory("Compactor is disabled.");
    } else {
        subsystems_->StartCompactor();
        compactorRunning_ = true;
    }
    ApplySystemSettings();
    // Puts the view at the bottom of its siblings, so widgets that share the parent stay visible
    // above it.
    lower();
    // Set last, because the destructor takes this flag to mean that there is something to tear
    // down.
    created_ = true;
    return true;
}

void COpView::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // Gives the widget back to its saved parent before the teardown, while the views are still
    // attached.
    if (fullScreen_) LeaveFullScreen();
    // RestoreViewMode reads this value back at the next start.
    RegSetInt("system", "ViewMode", viewMode_);
    target_->killTimer(kAutoScanTimer);
    StopChannels(true);
    g_running = false;
    if (compactorRunning_) subsystems_->StopCompactor();
    compactorRunning_ = false;
    if (g_captureDevice) g_captureDevice->StopCapture();
    // The views let go of their channels before the channel set is stopped, so no view is left
    // attached to a channel that is being shut down.
    for (auto& v : views_)
        if (v) v->AttachChannel(nullptr);
    // Recorder threads are joined within the set's bound; a channel whose
    // thread is stuck in a write is kept (and logged), never freed under it,
    // and freed with the view if its thread has ended by then.
    if (channels_) channels_->Stop();
    g_layoutCode = 0;
    if (g_pOpView.load() == this) g_pOpView = nullptr;
}

// Reloads every setting and then starts the channels and the capture. Create calls it for new
// channels and ID_APPLY_SETTINGS after StopChannels, so the settings change while the channels are
// stopped. A new setting that channels read on starting belongs above the Start loop.
int COpView::ApplySystemSettings() {
    background_ = g_productLine == 2 ? 0x272727 : 0x2B2B00;
    for (int c = 0; c < kMaxChannels; ++c)
        if (g_channels[c]) g_channels[c]->LoadSettings();
    g_rebootHour = RegInt("Reboot", "Hour", 0);
    subsystems_->LoadAlarmConfig();
    // Loading the configuration leaves alarms switched off; EnableMonitoring turns them on when
    // the enabled mask is not 0.
    subsystems_->EnableAlarms(false);
    LoadScheduleTable();
    callDelay_ = RegInt("system", "CallDelay", 60000);
    callVoiceDelay_ = RegInt("system", "CallVoiceDelay", 6000);
    subsystems_->SetCallOutDelays(callDelay_, callVoiceDelay_);
    subsystems_->ResetAlarmCallOut();
    // Needs the drive table that LoadScheduleTable has just rebuilt, and comes before the status
    // update so that the update follows fresh figures.
    CheckDiskSpace();
    subsystems_->UpdateRecordStatusDisk();
    // A running scan picks up a changed interval here. The floor is 100 ms, so a scan_time of 20
    // becomes 100.
    if (autoScan_)
        target_->setTimer(kAutoScanTimer, uint32_t(std::max(100, RegInt("system", "scan_time", 3000))));
    g_measureFps = RegInt("system", "MeasureFPS", 0) != 0;
    // The cards' gain control; without cards the library has no device to change.
    if (RegInt("system", "DisableAGC", 0) != 0) PIQ_SetAGCDisabled();
    noSignalBeep_ = RegInt("system", "NoSignal_beep", 0) != 0;
    g_noSignalBeep = noSignalBeep_;
    autoReboot_ = RegInt("system", "AutoReboot", 1) != 0;
    if (autoReboot_) {
        auto shortcut = platform::startupShortcutPath(host_ ? host_->Title() : std::string());
        // With an error code, exists reports a failure as false instead of throwing, so an
        // unreadable path is treated like a missing shortcut.
        std::error_code ec;
        if (!shortcut.empty() && std::filesystem::exists(shortcut, ec))
            platform::removeStartupShortcut(host_->Title());
    }
    // The restart after the next boot, for the helper that reads it.
    std::string restart = platform::appDir() + kRestartHelperName + " /s";
    platform::Registry::instance().setValue("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "KxmPro",
                                            platform::RegType::String, restart.data(), restart.size());
    for (int c = 0; c < kMaxChannels; ++c)
        if (g_channels[c]) g_channels[c]->Start();
    if (g_captureDevice) g_captureDevice->StartCapture();
    subsystems_->OpenEventLog();
    return 1;
}

void COpView::LoadScheduleTable() {
    // Replaces the table, and with it the remembered spaceOk marks. New entries start as true, so
    // the next check can mark a drive short but does not report space coming back.
    drives_ = LoadSaveDriveTable();
    subsystems_->LoadScheduleTable();
    ResumeScheduleCheck();
}

// Stops the channels, waits for frames still being worked on, then releases the frames; releasing
// them first would take them from under their users. The wait is bounded, so one stuck frame
// delays the caller by about five seconds and no longer. Leaving and destroying pass true for
// killTimer; applying settings passes false, since Start follows soon after.
void COpView::StopChannels(bool killTimer) {
    for (int c = 0; c < kMaxChannels; ++c)
        if (g_channels[c]) g_channels[c]->Stop(killTimer);
    if (!waitForZero(g_framesInFlight, std::chrono::seconds(5)))
        LogHistory("Frames still in flight after 5 s; releasing them anyway.");
    for (int c = 0; c < kMaxChannels; ++c)
        if (g_channels[c]) g_channels[c]->ReleaseFrames();
    if (g_captureDevice) g_captureDevice->StopCapture();
}

void COpView::StopAll() {
    // Cleared first so that clock messages arriving during the shutdown start no alarm scan,
    // schedule run or disk check. The compactor and the attached views are left to Destroy.
    g_running = false;
    WaitCursor wait;
    for (auto& v : views_)
        if (v) v->hide();
    update();
    if (host_) host_->RepaintPanel();
    StopChannels(true);
    ClearScheduleTable();
    subsystems_->ClearAlarmConfig();
}

// ---- messages --------------------------------------------------------------------------

long COpView::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return target_->send(msg, wParam, lParam);
}

void COpView::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    target_->post(msg, wParam, lParam);
}

platform::MessageTarget* COpView::Target() const { return target_.get(); }

long COpView::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case WM_LINE_CALLSTATE:
        case WM_LINE_REPLY:
        case WM_LINE_DIGIT: subsystems_->OnCallOutMessage(msg, wParam, lParam); return 0;
        // The command id sits in the low 16 bits of wParam, as in Windows; the upper bits are
        // dropped.
        case WM_COMMAND: return OnCommand(uint32_t(wParam & 0xFFFF));
        case WM_CLOCK_SECOND:
        case WM_CLOCK_5SECONDS:
        case WM_CLOCK_MINUTE:
        case WM_CLOCK_2MINUTES: OnTimingMessage(msg); return 0;
        case WM_WEB_ACCEPT:
        case WM_WEB_SOCKET: return OnWebNotice(msg, wParam, lParam);
        default: return 0;
    }
}

long COpView::OnWebNotice(uint32_t msg, uintptr_t socket, intptr_t lParam) {
    // The low 16 bits of lParam hold the socket event, following the Windows asynchronous socket
    // messages. A write turns the activity sign on and a close turns it off; other events leave it
    // alone.
    const uint32_t event = uint32_t(lParam) & 0xFFFF;
    const int result = webServer_->OnNotice(target_.get(), msg, socket, lParam);
    if (msg == WM_WEB_SOCKET && event == kWebWrite) SetNetworkActivity(true);
    if (msg == WM_WEB_SOCKET && event == kWebClose) SetNetworkActivity(false);
    // Handler failures go to the web error log; the service goes on.
    if (result != 0) LogGeneralError(webServer_->ErrorLogPath(), result);
    return result;
}

// Runs one periodic job and turns an exception into a log entry, so a failing alarm scan or
// schedule run does not end the message handling. The caller passes its own __LINE__, which names
// the job; the text in `what` is used when the exception is not a std::exception.
template <class F>
void COpView::Guarded(const char* what, int line, F f) {
    try {
        f();
    } catch (const std::exception& e) {
        LogExceptionAtLine("OpView", line, e.what());
    } catch (...) {
        LogExceptionAtLine("OpView", line, what);
    }
}

void COpView::OnTimingMessage(uint32_t msg) {
    // The five-second statistics refresh goes on while the program is stopped; the other clocks
    // are ignored.
    if (msg != WM_CLOCK_5SECONDS && !g_running.load()) return;
    switch (msg) {
        case WM_CLOCK_SECOND:
            Guarded("Error checking alarm", __LINE__, [&] { subsystems_->ScanAlarms(); });
            break;
        case WM_CLOCK_5SECONDS:
            for (auto& v : views_)
                if (v) v->OnViewMessage(WM_VIEW_STATISTICS, 0, 0);
            break;
        case WM_CLOCK_MINUTE:
            // Ends this message only. The minute clock keeps coming, and the schedule runs again
            // once the flag is cleared.
            if (scheduleSuspended_) break;
            Guarded("Error checking schedule", __LINE__, [&] { subsystems_->RunSchedule(); });
            break;
        case WM_CLOCK_2MINUTES:
            // The disk figures and the recording status are brought up to date before the reboot
            // decision, which may end in StopAll.
            CheckDiskSpace();
            subsystems_->UpdateRecordStatusDisk();
            if (autoReboot_) CheckAutoReboot();
            break;
        default: break;
    }
}

long COpView::OnCommand(uint32_t id) {
    switch (id) {
        case ID_MONITOR: {
            EnableMonitoring(!monitoring_);
            // Tests the state that EnableMonitoring left, not the one asked for: a start whose
            // audio folder could not be settled leaves monitoring_ false and also takes this
            // branch.
            if (!monitoring_) {
                subsystems_->ResetAlarmCallOut();
                subsystems_->LoadCallOutAvailability();
            }
            // The mark set by Leave and RestoreLastState covers a single toggle, so it is dropped
            // once the command has run.
            programToggle_ = false;
            return 0;
        }
        case ID_ALARM_STATUS: subsystems_->ToggleAlarmStatus(); return 0;
        case ID_NETWORK_STATUS: subsystems_->ToggleNetworkStatus(); return 0;
        case ID_AUTOSCAN: ToggleAutoScan(); return 0;
        case ID_FULLSCREEN: EnterFullScreen(); return 0;
        case ID_VERSION: subsystems_->ShowVersion(); return 0;
        case ID_NETWORK:
            ToggleEnabledServices();
            RefreshPanel(1);
            // Saves what the toggle led to, so RestoreLastState turns the services on again only
            // if some were running.
            RegSetInt("LastGood", "network", services_ != 0 ? 1 : 0);
            return 0;
        case ID_APPLY_SETTINGS: {
            {
                WaitCursor wait;
                // Channels must be stopped before ApplySystemSettings reloads them. The views are
                // hidden meanwhile, and SetViewLayout below shows the ones it places.
                StopChannels(false);
                for (auto& v : views_)
                    if (v) v->hide();
                update();
                if (host_) host_->RepaintPanel();
                ApplySystemSettings();
            }
            // The argument is a camera code, so SetViewLayout keeps the mode from viewMode_. A
            // stored first camera of 3 is passed as ID_CAMERA_FIRST + 2.
            SetViewLayout(int(ID_CAMERA_FIRST) - 1 + ((viewMode_ >> 8) & 0xFF));
            return 0;
        }
        case ID_RECORD_STATUS_DIALOG: subsystems_->ToggleRecordStatus(); return 0;
        case ID_WEB_SERVICE:
        case ID_REMOTE_VIEW_SERVICE:
        case ID_DISCOVERY_SERVICE: ToggleService(id); return 0;
        default: break;
    }
    if (id >= ID_LAYOUT_FIRST && id <= ID_LAYOUT_LAST) {
        SetViewLayout(LayoutModeOf(id));
        return 0;
    }
    if (id >= ID_CAMERA_FIRST && id <= ID_CAMERA_LAST) {
        // Camera ids go through unchanged, because SetViewLayout tells them from layout modes by
        // their value.
        SetViewLayout(int(id));
        return 0;
    }
    return 0;
}

void COpView::OnTimer(uintptr_t id) {
    if (id == kCallOutStepTimer || id == kCallOutHangUpTimer || id == kCallOutConnectedTimer) {
        subsystems_->OnCallOutTimer(id);
        return;
    }
    if (id == kAutoScanTimer) {
        // Layout mode 4 takes no scan step. In the others the current mode is passed again, which
        // rebuilds the channel list from the current first camera.
        if ((viewMode_ & 0xFF) != 4) SetViewLayout(viewMode_ & 0xFF);
    }
}

void COpView::OnViewChosen(VideoView*) {
    // The layout code already names the camera.
    viewMode_ = g_layoutCode.load();
    // Given a mode, SetViewLayout takes the first camera from viewMode_, so the assignment above
    // has to come before this call.
    SetViewLayout(LayoutModeOf(ID_VIEW_1));
}

// The flags are bits: 1 refreshes the toggles, 2 the layout, and 3 posts both commands.
void COpView::RefreshPanel(int flags) {
    if (!host_) return;
    if (flags & 1) host_->PostPanelCommand(ID_REFRESH_TOGGLES);
    if (flags & 2) host_->PostPanelCommand(ID_REFRESH_LAYOUT);
}

// ---- network services ----------------------------------------------------------------------

void COpView::ToggleService(uint32_t command) {
    // Each service owns one bit of services_, and a command flips it. With services_ at 3,
    // ID_WEB_SERVICE leaves 2 and stops the web server; sent again, it gives 3 and starts it.
    const int bit = command == ID_WEB_SERVICE ? 1 : command == ID_REMOTE_VIEW_SERVICE ? 2 : 4;
    services_ ^= bit;
    const bool on = (services_ & bit) != 0;
    const std::string user = host_ ? host_->UserName() : std::string();
    // The bit follows the command even when a start fails: the server's own
    // log and status lines tell, and a stop later closes what was opened.
    switch (bit) {
        case 1:
            if (on) subsystems_->StartWebServer(); else subsystems_->StopWebServer();
            LogHistory(on ? "Start WebCam servers.  [%s]" : "Stop WebCam servers.  [%s]", user.c_str());
            break;
        case 2:
            if (on) subsystems_->StartRemoteViewServer(); else subsystems_->StopRemoteViewServer();
            LogHistory(on ? "Start RemoteView servers.  [%s]" : "Stop RemoteView servers.  [%s]", user.c_str());
            break;
        default:
            if (on) subsystems_->StartMulticastServer(); else subsystems_->StopMulticastServer();
            LogHistory(on ? "Start MultiCast servers.  [%s]" : "Stop MultiCast servers.  [%s]", user.c_str());
            break;
    }
    // True while at least one service bit is set, whichever service it belongs to.
    g_networkServing.store(services_ != 0);
}

// Flips each service enabled in the registry, so one call starts them and the next stops them;
// Leave uses the second effect. Changing the enable values in between changes which services the
// next call reaches.
void COpView::ToggleEnabledServices() {
    bool any = false;
    if (RegInt("Network\\WebCam", "enable", 0) != 0) {
        SendMessage(WM_COMMAND, ID_WEB_SERVICE, 0);
        any = true;
    }
    if (RegInt("Network\\RemoteView", "enable", 0) != 0) {
        SendMessage(WM_COMMAND, ID_REMOTE_VIEW_SERVICE, 0);
        // Discovery has no enable value of its own and is flipped together with the remote view
        // service.
        SendMessage(WM_COMMAND, ID_DISCOVERY_SERVICE, 0);
        any = true;
    }
    if (!any) {
        AppMessageBox(GetLangString(65, 4010), this);
        return;
    }
    // Reads the bits the commands above changed, so SendMessage must have handled them before it
    // returns. Discovery alone does not blink: 6 & 3 gives 2, but 4 & 3 gives 0.
    const bool blink = (services_ & 3) != 0;
    if (host_) host_->SetNetworkBlink(blink);
    if (g_debugLog.load()) LogHistory("Enable Network Server: %d", blink ? 1 : 0);
}

// ---- monitoring --------------------------------------------------------------------------

void COpView::EnableMonitoring(bool on) {
    if (g_debugLog.load()) LogHistory("Enable Monitor %d", on ? 1 : 0);
    const std::string user = host_ ? host_->UserName() : std::string();
    if (on) {
        for (int c = 0; c < kMaxChannels; ++c) {
            VideoChannel* ch = g_channels[c];
            if (!ch) continue;
            ch->SetRecordingAllowed(true);
            // Channels in record mode 2 start recording at once and without an end time. The
            // others are only allowed to record, which leaves the start to something else.
            if (ch->GetRecordMode() == 2) {
                ch->SetRecordUntil(VideoChannel::kNoDeadline);
                ch->SetRecording(true);
            }
        }
        if (subsystems_->AlarmEnabledMask() != 0) subsystems_->EnableAlarms(true);
        if (schedulerFlag_)
            LogHistory("Start monitoring from scheduler.");
        else
            LogHistory("Start monitoring by user %s", user.c_str());
        bool audioOk = true;
        if (RegInt("Audio", "enable", 0) == 1) {
            std::string folder;
            audioOk = SettleAudioFolder(
                &folder, [this](const std::string& text) { AppMessageBox(text, this, MB_OK); });
            if (audioOk && host_)
                host_->StartPanelAudio(uint32_t(RegInt("Audio", "SecAdo", 10)) * 1000u,
                                       RegInt("Audio", "Sensitivity", 16), folder);
        }
        // The flags go up only when audio is switched off or its folder was settled, so later code
        // can read monitoring_ as a completed start.
        if (audioOk) {
            monitoring_ = true;
            g_monitoring = true;
        }
    } else {
        // The flags drop before the audio, alarms and recordings are stopped, so code that reads
        // them during the shutdown already sees monitoring as off.
        monitoring_ = false;
        g_monitoring = false;
        WaitCursor wait;
        if (host_) {
            host_->StopPanelAudio();
            host_->ClearPanelBlinks();
            host_->KillPanelTimer(panel::LayoutRestoreTimer);
        }
        subsystems_->EnableAlarms(false);
        for (int c = 0; c < kMaxChannels; ++c)
            if (g_channels[c]) g_channels[c]->SetRecording(false);
        if (schedulerFlag_)
            LogHistory("Stop monitoring from scheduler.");
        else
            LogHistory("Stop monitoring by user %s", user.c_str());
    }
    // Leaving for a restart or a reboot keeps the state for the next start.
    if (!host_ || host_->GetExitMode() == ExitMode::Plain) RegSetInt("LastGood", "monitor", on ? 1 : 0);
    RefreshPanel(1);
}

// ---- disk space and the daily reboot -------------------------------------------------

bool COpView::CheckDiskSpace() {
    // A short drive is only marked in the table. The callback acts on the way back, when a drive
    // that was short reaches its threshold again, and turns recording on for the cameras that
    // write there.
    return CheckDrives(drives_, freeSpace_,
                       [this](const SaveDrive& d) { EnableRecordingOnDrive(d.device, true); });
}

// Applies to channels whose encode state is kRecording. Paths are compared by device id, so two
// folders on one file system count as the same drive.
void COpView::EnableRecordingOnDrive(dev_t drive, bool on) {
    for (int c = 0; c < kMaxChannels; ++c) {
        VideoChannel* ch = g_channels[c];
        if (!ch || ch->GetSetting(VideoChannel::kEncodeState) != VideoChannel::kRecording) continue;
        std::string path = ch->GetRecordPath();
        if (path.empty()) {
            // No path of its own: the camera records under the current save path.
            int cur = RegInt("Backup\\Recycle", "CurrentSaveNum", 0);
            path = RegString("Backup\\Recycle", ("SavePath" + std::to_string(cur)).c_str());
        }
        if (DeviceOf(path) == drive) ch->SetRecording(on);
    }
}

// Gathers the inputs for DecideAutoReboot and carries out its answer. consumerFamily keeps its
// default of false, so the choice rests on automatic logon: with it the machine reboots, without
// it only the program restarts, as nobody might be there to log on.
void COpView::CheckAutoReboot() {
    RebootInputs in;
    in.hourNow = g_sharedClock.now().hour;
    in.rebootHour = g_rebootHour;
    // Without a host there is no countdown and the answer is "not cancelled"; ExitProgram then
    // returns false, because Leave needs the host.
    in.countdownCancelled = [this] { return host_ ? host_->RunRebootCountdown() : false; };
    in.rebootMachine = RegInt("system", "RebootMachine", 1);
    auto logon = platform::Registry::instance().getString(
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "AutoAdminLogon");
    // Only the exact text "1" counts; a missing value or any other text means no automatic logon.
    in.autoAdminLogon = logon && *logon == "1";
    switch (DecideAutoReboot(g_rebootArmed, in)) {
        case RebootStep::Reboot: ExitProgram(ExitMode::Reboot); break;
        case RebootStep::Restart:
            // Without a restart the program records on; the countdown would
            // only come back every two minutes of the hour.
            if (!ExitProgram(ExitMode::Restart)) g_rebootArmed = false;
            break;
        default: break;
    }
}

// ---- leaving -------------------------------------------------------------------------------

bool COpView::ExitProgram(ExitMode mode) { return Leave(mode, ExitRequestCode(mode)); }

// A code that matches no ExitMode arrives in Leave as an empty mode, which selects the helper with
// "/t".
bool COpView::ExitOnRequest(intptr_t code) { return Leave(ExitModeFromRequest(code), code); }

// Starts the helper first and tears down afterwards, so a failed start returns false with
// monitoring, services and channels untouched. After that the order is exit mode, monitoring,
// network services, StopAll and finally Quit. Both ExitProgram and ExitOnRequest end up here.
bool COpView::Leave(std::optional<ExitMode> mode, intptr_t code) {
    if (!host_) return false;
    // When the helper does not start, the program stays and records on:
    // after a restart request nothing else would start it again.
    bool helperStarted = true;
    // An empty optional equals no mode, so it fails this test and goes to the second branch. A
    // reboot or a plain exit takes neither and needs no helper.
    if (mode == ExitMode::Restart)
        helperStarted = host_->StartRestartHelper();
    else if (!mode)
        helperStarted = host_->StartHelper(kRestartHelperName, "/t");
    if (!helperStarted) {
        LogHistory("The restart helper (%s%s) could not be started; the program goes on.",
                   platform::appDir().c_str(), kRestartHelperName);
        return false;
    }
    // Must come before monitoring is stopped: EnableMonitoring reads the exit mode and saves
    // "monitor" as 0 only for a plain exit.
    if (mode) host_->SetExitMode(*mode);
    if (monitoring_) {
        programToggle_ = true;
        OnCommand(ID_MONITOR);
    }
    // Called directly and not through ID_NETWORK, which would save "network" as 0; the stored
    // value survives and RestoreLastState can start the services again.
    if (services_ != 0) ToggleEnabledServices();
    StopAll();
    subsystems_->HideSetup();
    LogHistory("Rearrange system. User [%s] %d.", host_->UserName().c_str(), int(code));
    host_->Quit(2);
    return true;
}

// Brings back monitoring, services, auto scan and layout from the saved values. These are toggles,
// so it must be called while they are still off; a second call would switch them off again.
void COpView::RestoreLastState() {
    if (RegInt("LastGood", "monitor", 0) != 0 && host_) {
        programToggle_ = true;
        host_->PostPanelCommand(ID_MONITOR);
    }
    if (RegInt("LastGood", "network", 0) != 0) {
        ToggleEnabledServices();
        RefreshPanel(1);
    }
    if (RegInt("LastGood", "AutoScan", 0) != 0 && host_) host_->PostPanelCommand(ID_AUTOSCAN);
    RestoreViewMode();
    if (host_) {
        host_->RepaintPanel();
        host_->RefreshPanelIndicators();
    }
    CheckDiskSpace();
    subsystems_->UpdateRecordStatusDisk();
}

// ---- caption and remote control ----------------------------------------------------------

caption::Reply COpView::OnCaptionControl(const caption::Command& command) {
    using namespace caption;
    // The three queries are answered without a camera. All other commands share one channel test
    // and one notice to the views, and a refusal returns before that notice, so the views redraw
    // only after a change.
    return std::visit(
        [](const auto& c) -> Reply {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, QueryMagic>) {
                return Reply::Magic;
            } else if constexpr (std::is_same_v<T, QueryVersion>) {
                return Reply::Version;
            } else if constexpr (std::is_same_v<T, QueryCameraSlots>) {
                return Reply::CameraSlots;
            } else {
                VideoChannel* ch =
                    c.channel >= 0 && c.channel < kMaxChannels ? g_channels[c.channel] : nullptr;
                if (!ch) return Reply::Refused;
                if constexpr (std::is_same_v<T, SetLine>) {
                    ch->SetCaption(c.line, c.text);
                } else if constexpr (std::is_same_v<T, SetFont>) {
                    ch->SetCaptionFont(c.font);
                } else if constexpr (std::is_same_v<T, SetColour>) {
                    ch->SetCaptionColor(c.colour);
                } else {
                    // A new command type fails to compile here until it gets its own branch. In
                    // the test below, a camera with 3 lines accepts a last line of 0 to 2; a
                    // negative value turns into a huge size_t and is refused.
                    static_assert(std::is_same_v<T, InsertLine>);
                    // The range must lie inside the lines the camera has now.
                    if (size_t(c.last) >= ch->CaptionLines().size()) return Reply::Refused;
                    ch->InsertCaptionLine(c.position, c.last);
                }
                ch->PostToViews(WM_VIEW_CAPTION, 0, 0);
                return Reply::Done;
            }
        },
        command);
}

remote::Reply COpView::OnRemoteControl(const remote::Command& command) {
    using remote::Reply;
    // One overload per command type; std::visit does not compile if one is missing. SetMonitoring
    // sets a state, so repeating it is not a toggle, while the two toggles reply with the state
    // they ended in.
    struct Apply {
        COpView* self;
        Reply operator()(const remote::SetMonitoring& c) const {
            self->EnableMonitoring(c.on);
            return Reply::Done;
        }
        Reply operator()(const remote::ShowLayout& c) const {
            self->SetViewLayout(c.mode);
            return Reply::Done;
        }
        Reply operator()(const remote::ShowCamera& c) const {
            // Cameras count from 0 here, so camera 2 becomes ID_CAMERA_FIRST + 2 and SetViewLayout
            // gets 2 back.
            self->SetViewLayout(int(ID_CAMERA_FIRST) + c.camera);
            return Reply::Done;
        }
        Reply operator()(const remote::ToggleAutoScan&) const {
            self->ToggleAutoScan();
            return self->autoScan_ ? Reply::NowOn : Reply::NowOff;
        }
        Reply operator()(const remote::ToggleFullScreen&) const {
            if (self->fullScreen_)
                self->LeaveFullScreen();
            else
                self->EnterFullScreen();
            return self->fullScreen_ ? Reply::NowOn : Reply::NowOff;
        }
    };
    return std::visit(Apply{this}, command);
}

void COpView::PostExitRequest(intptr_t code) {
    // Queues the exit on the view's thread and returns at once, so the caller does not learn
    // whether the exit went through. Qt drops the call if the view is gone by then.
    QMetaObject::invokeMethod(
        this, [this, code] { ExitOnRequest(code); }, Qt::QueuedConnection);
}

// ---- layouts ---------------------------------------------------------------------------------

std::vector<int> COpView::CameraStates() const {
    // One entry per channel in use. -1 stands for a camera without a channel or capture source,
    // and the clamp keeps the index inside g_channels.
    std::vector<int> states(size_t(std::clamp(g_channelCount.load(), 0, kMaxChannels)), -1);
    for (size_t c = 0; c < states.size(); ++c) {
        VideoChannel* ch = g_channels[c];
        CCaptureChannel* cap = ch ? ch->GetCaptureChannel() : nullptr;
        if (cap) states[c] = cap->state.load();
    }
    return states;
}

// Gives null for a number out of range as well as for a camera without a view, so callers need a
// single test.
VideoView* COpView::View(int channel) const {
    return channel >= 0 && channel < kMaxChannels ? views_[size_t(channel)].data() : nullptr;
}

// Takes either a layout mode or a camera code, and whichever is not given comes from viewMode_. It
// then rebuilds the channel list and both sets of rectangles, stores the new code and places the
// views.
void COpView::SetViewLayout(int a) {
    WaitCursor wait;
    const int n = g_channelCount.load();
    // Unpacks mode + 256 * first: 773 is 0x305, which means mode 5 and first camera 3.
    int mode = viewMode_ & 0xFF;
    int first = (viewMode_ >> 8) & 0xFF;
    if (a >= 100) {
        first = a - int(ID_CAMERA_FIRST);
        // A first camera of -1 wraps to the last one, 15 with 16 channels. With no channels it
        // stays -1, and the range test below makes it 0.
        if (first < 0) first += n;
    } else {
        mode = a;
    }
    if (first >= n || first < 0) first = 0;
    const int oldMode = viewMode_ & 0xFF;
    // A mode outside the known range skips the rebuild and keeps the earlier channel list and
    // normal rectangles.
    if (mode >= 1 && mode <= kLayoutModeCount) {
        const std::string file = GetLayoutFilePath();
        LayoutSource source;
        source.groupCount = [&](const std::string& section) {
            return platform::ini::getInt(file, section, "n", 0);
        };
        source.value = [&](const std::string& section, const std::string& key) {
            return platform::ini::getString(file, section, key, "", 63);
        };
        auto states = CameraStates();
        layoutChannels_ = BuildLayoutChannels(mode, first, states, g_screenLayout, source);
        const std::string section = LayoutSectionName(mode, n, g_screenLayout);
        // One rectangle per channel entry, in the same order, because PlaceViews pairs the two
        // lists by index.
        normalRects_.clear();
        for (size_t i = 0; i < layoutChannels_.size(); ++i)
            normalRects_.push_back(
                ParseXywh(platform::ini::getString(file, section, std::to_string(i), "", 63)));
    }
    viewMode_ = mode + 256 * first;
    g_layoutCode = viewMode_;
    // Done in normal display too, so EnterFullScreen has its rectangles ready and only needs
    // PlaceCurrent.
    BuildFullScreenRects(mode);
    PlaceCurrent();
    if (!fullScreen_) {
        if (mode != oldMode) update();
        RefreshPanel(2);
    }
}

void COpView::PlaceCurrent() {
    if (fullScreen_) {
        // The rectangles are drawn for the full-screen size; the screen may
        // be larger, since the display mode is never switched.
        QSize screen = size();
        // A layout drawn 1024 wide on a 2048-wide screen gives 2.0. The test avoids a division by
        // zero when no size has been set.
        double sx = fullScreenSize_.width() > 0 ? double(screen.width()) / fullScreenSize_.width() : 1.0;
        double sy = fullScreenSize_.height() > 0 ? double(screen.height()) / fullScreenSize_.height() : 1.0;
        PlaceViews(fullRects_, QPoint(0, 0), sx, sy);
    } else {
        PlaceViews(normalRects_, QPoint(0, 0), 1.0, 1.0);
    }
}

void COpView::BuildFullScreenRects(int mode) {
    FullScreenLayout fs = ReadFullScreenLayout(platform::appDir() + "fs.bin", mode, g_channelCount.load());
    fullRects_ = fs.rects;
    // A layout without a wanted size keeps the previous one, and PlaceCurrent goes on scaling by
    // that.
    if (!fs.wanted.isEmpty()) fullScreenSize_ = fs.wanted;
}

void COpView::PlaceViews(const std::vector<QRect>& rects, const QPoint& offset, double sx, double sy) {
    std::array<bool, 16> placed{};
    for (size_t i = 0; i < layoutChannels_.size(); ++i) {
        int cam = layoutChannels_[i];
        VideoView* v = View(cam);
        if (!v) continue;
        // A channel without a rectangle gets an empty one, so its view is placed with no area
        // instead of keeping an old position.
        QRect r = i < rects.size() ? rects[i] : QRect();
        // Products are cut to whole pixels: a left edge of 341 at scale 1.5 gives 511.
        QRect scaled(QPoint(int(r.left() * sx) + offset.x(), int(r.top() * sy) + offset.y()),
                     QSize(int(r.width() * sx), int(r.height() * sy)));
        v->OnViewMessage(WM_VIEW_MASK_CHANGED, 0, 0);
        v->setGeometry(scaled);
        v->show();
        placed[size_t(cam)] = true;
    }
    // Hides the views left over from the previous layout, which would otherwise cover the new
    // ones.
    for (int c = 0; c < kMaxChannels; ++c)
        if (views_[size_t(c)] && !placed[size_t(c)]) views_[size_t(c)]->hide();
    update();
}

void COpView::ToggleAutoScan() {
    autoScan_ = !autoScan_;
    if (!autoScan_)
        target_->killTimer(kAutoScanTimer);
    else
        target_->setTimer(kAutoScanTimer, uint32_t(std::max(100, RegInt("system", "scan_time", 3000))));
    RefreshPanel(1);
}

void COpView::EnterFullScreen() {
    if (fullScreen_) return;
    // Raised before PlaceCurrent, which uses it to choose the full-screen rectangles.
    fullScreen_ = true;
    g_fullScreenActive = true;
    // Geometry, parent and focus are saved before setParent, which changes them.
    savedRect_ = geometry();
    savedParent_ = parentWidget();
    savedFocus_ = QApplication::focusWidget();
    WaitCursor wait;
    // The display mode is never switched: the view covers the screen it is on.
    QScreen* screen = savedParent_ ? savedParent_->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    setGeometry(area);
    // setParent hides a widget, so it has to be shown again here, as in LeaveFullScreen.
    show();
    raise();
    setFocus();
    PlaceCurrent();
    setCursor(Qt::BlankCursor);
}

void COpView::LeaveFullScreen() {
    if (!fullScreen_) return;
    // Lowered first, so a loss of activation during the change of parent finds the flag clear and
    // does not run this a second time.
    fullScreen_ = false;
    g_fullScreenActive = false;
    setParent(savedParent_);
    // The saved rectangle is relative to the old parent, so it is applied after the view is back
    // under it.
    setGeometry(savedRect_);
    show();
    lower();
    PlaceCurrent();
    if (savedFocus_) savedFocus_->setFocus();
    unsetCursor();
}

void COpView::RestoreViewMode() {
    // viewMode_ is set before the call because SetViewLayout takes the mode from it when given a
    // camera code.
    viewMode_ = CorrectViewMode(RegInt("system", "ViewMode", 1), g_channelCount.load());
    SetViewLayout(int(ID_CAMERA_FIRST) - 1 + viewMode_ / 256);
}

// ---- window events -------------------------------------------------------------------------

void COpView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), GdiToQColor(background_));
}

void COpView::keyPressEvent(QKeyEvent* e) {
    // Outside full screen Escape goes on to the base class like any other key.
    if (e->key() == Qt::Key_Escape && fullScreen_) {
        LeaveFullScreen();
        return;
    }
    if (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier)) {
        // Alt+F4 becomes an exit command to the host, so the key does not close this widget on its
        // own.
        if (host_) host_->SendExitCommand();
        return;
    }
    QWidget::keyPressEvent(e);
}

void COpView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton && fullScreen_) {
        LeaveFullScreen();
        return;
    }
    QWidget::mousePressEvent(e);
}

// QWidget::grab draws the widget together with its children, so the image includes the video views
// as they paint themselves.
QImage COpView::Render() { return grab().toImage(); }
