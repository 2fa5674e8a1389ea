/*
 * Runs the recorder's control panel: it routes button commands, guards them by user level, and
 * ties the clock, alert sound, audio clip and PTZ handling to one widget. Mouse events go to the
 * skin buttons, and commands arrive in OnCommand, either queued through the message target or
 * called directly. There they are handled here or forwarded to the operator view, the setup or the
 * main window. The clock thread reaches the panel through ClockSink, which posts messages and
 * hands over the time under a lock. Create starts the threads and Destroy stops them before the
 * audio and PTZ connections are closed.
 */
#include "recorder/ui/control_panel.h"

#include "recorder/core/lang_format.h"

#include "platform/appdir/app_dir.h"
#include "platform/audio/audio_output.h"
#include "platform/ini/ini.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/panel_ids.h"
#include "recorder/ui/ptz_manager.h"
#include "shared/cpuload/cpu_load.h"
#include "shared/image/dib_image.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

using namespace panel;

CControlPanel* g_pControlPanel = nullptr;

// ---- access and small helpers -------------------------------------------

CommandAccess CommandAccessFor(uint32_t id) {
    // The first value is the highest level number that may still use the command. An id not listed
    // here gets kLevelUser, so a new command that needs protection must be added.
    switch (id) {
        case ID_MONITOR:
        case ID_NETWORK: return {kLevelOperator, true};
        case ID_PTZ:
        case ID_AUDIO_RECORD: return {kLevelOperator, false};
        case ID_SETUP:
        case ID_LOG_VIEWER: return {kLevelAdministrator, false};
        default: return {kLevelUser, false};
    }
}

// Lower numbers carry more rights: a user passes when his level is at or below the command's
// limit.
bool IsCommandAllowed(uint32_t id, int userLevel) { return userLevel <= CommandAccessFor(id).maxLevel; }

namespace {

// A language text with %1 (or a printf number) filled in.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- the message target and the clock thread's sink ---------------------

class CControlPanel::ClockSink : public ClockCpuSink {
public:
    ClockSink(CControlPanel* p, IPanelHost* h) : panel_(p), host_(h) {}
    ~ClockSink() override {
        // The reporter holds a raw pointer to the panel's message target, so it is taken off
        // before the sink goes. Both flags stay false if no sample was ever taken, and then the
        // meter is left alone.
        if (meterTried_) CpuLoadSetErrorReporter({});
        if (meterOn_) CpuLoadDone();
    }

    void ShowClock(const platform::SystemTime& t, bool drawDate) override {
        {
            // Written on the clock thread and read by ApplyClock through time(). The message
            // carries only the date flag, so a GUI thread that falls behind shows the newest time
            // and not the one current when the message was posted.
            std::lock_guard g(lock_);
            time_ = t;
        }
        panel_->target_->post(kMsgClock, drawDate ? 1 : 0, 0);
    }
    bool OpViewExists() override { return host_->OpViewExists(); }
    void PostTimingMessage(uint32_t msg) override { host_->PostToOpView(msg, 0, 0); }
    void AgeClientSlots() override {
        int count = 0;
        ClientSlotPacing* table = host_->ClientSlots(&count);
        // The leading colons pick the free function; without them the name would find this method,
        // which takes no arguments.
        if (table) ::AgeClientSlots(table, count);
    }
    int SampleCpuLoad() override {
        // The meter is started by the first sample, on the clock thread, and tried only once. A
        // failed start therefore posts its notice a single time instead of every second.
        if (!meterTried_) {
            meterTried_ = true;
            meterOn_ = CpuLoadInit() != 0;
            // The meter's own read-failure notice, shown by the GUI thread.
            CpuLoadSetErrorReporter([target = panel_->target_.get()](const char*, const char*) {
                target->post(kMsgCpuReadError, 0, 0);
            });
            // One box, shown by the GUI thread; the meter's -1 readings go on.
            if (!meterOn_) panel_->target_->post(kMsgCpuCounterError, 0, 0);
        }
        // The result is the plain mean of the n loads, rounded down: 20, 40, 60 and 81 give 201 /
        // 4 = 50. The previous samples stay in prev_ between calls, so the array must outlive the
        // single query.
        const int n = CpuLoadQuery(prev_.data(), loads_.data(), static_cast<int>(loads_.size()));
        if (n <= 0) return -1;
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += loads_[i];
        return sum / n;
    }
    IChannelRates* ChannelRates() override { return host_->ChannelRates(); }
    // Alarm tables belong to the GUI thread.
    void LoadCallOutAvailability() override { panel_->target_->post(kMsgCallOut, 0, 0); }

    platform::SystemTime time() {
        std::lock_guard g(lock_);
        return time_;
    }

private:
    CControlPanel* panel_;
    IPanelHost* host_;
    // Guards time_ alone; the meter fields below are used by the clock thread and, after it has
    // stopped, by the destructor.
    std::mutex lock_;
    platform::SystemTime time_{};
    bool meterTried_ = false, meterOn_ = false;
    std::array<CpuSample, 256> prev_{};
    std::array<int, 256> loads_{};
};

// ---- construction and life ------------------------------------------------

CControlPanel::CControlPanel(IPanelHost* host, const SkinLibrary* skin)
    : QWidget(nullptr), host_(host), skin_(skin) {
    target_ = std::make_unique<platform::ForwardingTarget>(
        [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); },
        [this](uintptr_t id) { OnTimer(id); });
    clockSink_ = std::make_unique<ClockSink>(this, host_);
    ptzManager_ = std::make_unique<CPtzManager>(this);
    for (int& r : relayStates_) r = -1;
    for (int& s : sensorStates_) s = -1;
    setObjectName(QStringLiteral("ControlPan"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);

    // OEM branding: the branding file next to the program may name a panel
    // logo picture, which must be a file of the program folder itself.
    const auto brand = platform::resolveNoCase(platform::appDirPath() / "kxm.ini");
    // The file's presence alone turns branding on; a logo that is unnamed, rejected or unreadable
    // leaves oemLogo_ empty but keeps this flag set.
    oemBranding_ = std::filesystem::exists(brand);
    if (oemBranding_) {
        const std::string logo = platform::ini::getString(brand, "OEM", "LOGO_PAN", "", 260);
        // A name such as "sub/logo.bmp" or ".." is turned down here, before it is joined to the
        // program folder, so the path cannot lead out of that folder by its spelling.
        const bool plainName =
            !logo.empty() && logo.find_first_of("/\\") == std::string::npos && logo != "." && logo != "..";
        if (plainName) {
            const auto path = platform::resolveNoCase(platform::appDirPath() / logo);
            if (std::filesystem::is_regular_file(path)) {
                auto dib = std::make_shared<CDibImage>();
                if (dib->LoadPath(path)) oemLogo_ = std::move(dib);
            }
        }
    }
}

CControlPanel::~CControlPanel() {
    // Covers a panel deleted without an explicit Destroy; after one, or when Create never
    // succeeded, the call returns at once.
    Destroy();
    if (g_pControlPanel == this) g_pControlPanel = nullptr;
}

QRect CControlPanel::LayoutRect() {
    // Starts empty and grows to enclose each area that can be read, so missing entries are skipped
    // and an empty rectangle comes back when none is found.
    QRect all;
    for (int n = 0; n < 4; ++n) {
        int r[4] = {0, 0, 0, 0};
        const std::string key = "conpanarea" + std::to_string(n);
        if (ReadIniRect("Control1", key.c_str(), r)) all = all.united(RectFromLtrb(r));
    }
    return all;
}

bool CControlPanel::Create(const QRect& rect, QWidget* parent, int childId) {
    if (created_) return true;
    if (parent) setParent(parent);
    setProperty("childId", childId);
    setGeometry(rect);
    // created_ is set only after this succeeds. The one failure path in OnCreate lies before the
    // threads start, so a failed Create leaves nothing for Destroy to stop.
    if (!OnCreate()) return false;
    created_ = true;
    show();
    return true;
}

bool CControlPanel::OnCreate() {
    if (!CreateSkin()) return false;
    // Only the four background areas belong to the panel; the rest of its
    // rectangle shows (and takes the clicks of) what lies below.
    QRegion region;
    for (const QRect& a : areas_) region += a;
    // An empty mask is not applied, so a layout without areas leaves the whole rectangle to the
    // panel.
    if (!region.isEmpty()) setMask(region);

    clockThread_.Start(clockSink_.get());
    // A player that is already set is kept; otherwise the panel makes its own output and player.
    // The player works on the raw output pointer, so ownOutput_ has to live at least as long.
    if (!alertPlayer_) {
        ownOutput_ = platform::makeAudioOutput();
        ownPlayer_ = std::make_unique<AudioOutputAlertPlayer>(ownOutput_.get());
        alertPlayer_ = ownPlayer_.get();
    }
    alertThread_.Start(alertPlayer_);
    // The channels' motion beeps come to the alert-sound requests.
    SetAlertSoundHook([](unsigned bits) { QueueAlertSound(bits); });
    raise();

    uint32_t threshold = 0;
    const uint32_t def = 50;
    RegGetSetting("system", "UPS_Shutdown", &def, 4, &threshold, 4);
    upsThreshold_ = threshold;
    // The capacity check runs only where a UPS is present and its support is enabled; elsewhere
    // the timer is never started here.
    if (IPanelUps* ups = host_->Ups(); ups && ups->IsPresent() && ups->IsSupportEnabled())
        SetTimer(UpsCapacityTimer, kUpsCheckMs);
    return true;
}

void CControlPanel::Destroy() {
    // Teardown happens once, and only for a panel that was really created. The flag is set first,
    // so a nested call during OnDestroy returns immediately.
    if (!created_ || destroyed_) return;
    destroyed_ = true;
    OnDestroy();
}

void CControlPanel::OnDestroy() {
    // The sources of new work go first: the hook is cleared and both threads are stopped before
    // the audio, the output and the PTZ slots they might still touch are shut down.
    SetAlertSoundHook({});
    clockThread_.Stop();
    alertThread_.Stop();
    IPanelAudio* audio = host_->Audio();
    if (audio && audio->IsRecording()) {
        // The clip in progress is stored now, not lost with the timer.
        KillTimer(AudioClipTimer);
        // Must come before audio->Close() below, while the recording is still open.
        StoreAudioClip();
    }
    KillTimer(BlinkTimer);
    KillTimer(UpsCapacityTimer);
    if (audio) audio->Close();
    if (ownOutput_) ownOutput_->stop();
    if (IPanelPtz* ptz = host_->Ptz()) {
        ptz->DisconnectPtzSlot(0);
        ptz->DisconnectPtzSlot(1);
    }
}

// ---- messages -------------------------------------------------------------

void CControlPanel::PostCommand(uint32_t id) { target_->post(WM_COMMAND, id, 0); }

// Runs the command at once on the caller's stack, so its effects can be tested on the next line.
// PostCommand only queues it, and the handler runs later.
long CControlPanel::SendCommand(uintptr_t wParam, intptr_t lParam) { return OnCommand(wParam, lParam); }

void CControlPanel::SetTimer(uintptr_t id, uint32_t ms) { target_->setTimer(id, ms); }
bool CControlPanel::KillTimer(uintptr_t id) { return target_->killTimer(id); }
bool CControlPanel::HasTimer(uintptr_t id) const { return target_->hasTimer(id); }

long CControlPanel::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case WM_COMMAND: return OnCommand(wParam, lParam);
        case kMsgClock: ApplyClock(wParam != 0); return 0;
        case kMsgCpuCounterError:
            ShowMessageBox("CPU Counter Error", "Unable to obtain NT CPU counter info", nullptr,
                           MB_OK | MB_ICONINFORMATION);
            return 0;
        case kMsgCpuReadError:
            ShowMessageBox(kCpuLoadErrorCaption, kCpuLoadErrorText, nullptr, MB_OK | MB_ICONERROR);
            return 0;
        case kMsgCallOut:
            if (IPanelAlarms* alarms = host_->Alarms()) alarms->LoadCallOutAvailability();
            return 0;
        default: return 0;
    }
}

void CControlPanel::ApplyClock(bool drawDate) {
    const platform::SystemTime t = clockSink_->time();
    // The text is cut to eight characters, whatever the configured format produces beyond that.
    clockText_ = Q(FormatSystemTime(t, timeFormat_).substr(0, 8));
    update(clockRect_);
    // Under heavy load the date is neither formatted nor repainted, and the text from the last
    // full update stays.
    if (drawDate) {
        // The day names are seven consecutive texts: dayOfWeek 3 picks text 41. The modulo keeps
        // the number within 38 to 44 for larger values.
        const std::string day = GetLangString(38 + (t.dayOfWeek % 7));
        dateText_ = Q(FormatSystemTime(t, dateFormat_) + " " + day);
        update(dateRect_);
    }
}

void CControlPanel::Refuse() { AppMessageBox(GetLangString(73), this, MB_OK | MB_ICONERROR); }

long CControlPanel::Forward(uintptr_t wParam, intptr_t lParam) {
    return host_->SendToOpView(WM_COMMAND, wParam, lParam);
}

bool CControlPanel::GuardedToggle(uint32_t id) {
    if (!IsCommandAllowed(id, host_->UserLevel())) {
        Refuse();
        return false;
    }
    // A start made by the restore or by the schedule has nobody at the screen to log in, so it
    // skips the login. The network command looks at the schedule flag only.
    const bool fromRestoreOrSchedule =
        id == ID_MONITOR ? (host_->RestoreFlag() || host_->ScheduleFlag()) : host_->ScheduleFlag();
    if (!fromRestoreOrSchedule) {
        if (!host_->RunLogin(host_->UserName(), true)) return false;
        // The login may have changed the current user, so the level is tested again; the first
        // test applied to whoever was logged in before.
        if (!IsCommandAllowed(id, host_->UserLevel())) {
            Refuse();
            return false;
        }
    }
    CSkinButton& b = fixed_[id == ID_MONITOR ? kMonitor : kNetwork];
    // This is the state the toggle is about to reach, not the present one: a checked button gives
    // 0. It is saved and used for the tooltip before OnCommand forwards the command, and the
    // button itself is not changed here.
    const uint32_t state = 1 - (b.checked ? 1 : 0);
    RegSetSetting("LastGood", id == ID_MONITOR ? "monitor" : "network", &state, REG_DWORD, 4);
    if (id == ID_MONITOR)
        SetToolText(id, Q(GetLangString(state ? 87 : 86)));
    else
        SetToolText(id, Q(GetLangString(state ? 100 : 94)));
    return true;
}

long CControlPanel::OnCommand(uintptr_t wParam, intptr_t lParam) {
    // Only the low 16 bits name the command, so 0x00010064 is handled as 0x64. Forwarding passes
    // the full wParam on unchanged.
    const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
    if (id == ID_MONITOR || id == ID_NETWORK) {
        if (!GuardedToggle(id)) return 0;
        return Forward(wParam, lParam);
    }
    if (id == ID_AUTOSCAN) {
        const uint32_t state = 1 - (fixed_[kAutoscan].checked ? 1 : 0);
        RegSetSetting("LastGood", "AutoScan", &state, REG_DWORD, 4);
        SetToolText(id, Q(GetLangString(state ? 103 : 90)));
        return Forward(wParam, lParam);
    }
    if (id >= ID_CAMERA_FIRST && id < ID_CAMERA_FIRST + 16) {
        // While the PTZ pad is shown, a camera button first selects the camera to steer. The view
        // gets the command only if CameraPadPtz returns true.
        if (ptzShown_ && !CameraPadPtz(static_cast<int>(id - ID_CAMERA_FIRST))) return 0;
        return Forward(wParam, lParam);
    }
    if (id >= ID_VIEW_BLOCK_FIRST && id <= ID_VIEW_BLOCK_LAST) return Forward(wParam, lParam);
    if (id == ID_EDIT_CLEAR || id == ID_EDIT_PASTE) {
        IPanelSetup* setup = host_->Setup();
        return setup ? setup->SendCommand(id) : 0;
    }
    if (id == ID_APP_EXIT) return host_->SendToMainWindow(WM_COMMAND, wParam, lParam);

    // The panel's own commands.
    switch (id) {
        case ID_SHOW_MAP:
        case ID_EMAP: OnShowMap(); return 0;
        case ID_AUDIO_RECORD: OnToggleAudio(); return 0;
        case ID_SETUP: OnShowSettings(); return 0;
        case ID_LOG_VIEWER: OnShowTracelook(); return 0;
        case ID_REFRESH_TOGGLES: RefreshToggleButtons(); return 0;
        case ID_REFRESH_LAYOUT: RefreshLayoutButtons(); return 0;
        case ID_PTZ: OnShowPtz(); return 0;
        default: break;
    }
    if (id >= ID_PTZ_FIRST && id <= ID_PTZ_LAST) {
        if (IPanelPtz* ptz = host_->Ptz()) ptz->OnPtzButton(id);
    }
    return 0;
}

int CControlPanel::FirstPtzCamera() {
    // Stops at 16 because the camera commands cover only that many; a PTZ camera on a later
    // channel is not found.
    for (int i = 0; i < host_->ChannelCount() && i < 16; ++i)
        if (host_->ChannelState(i) == 0 && host_->ChannelPtzInUse(i)) return i;
    return -1;
}

void CControlPanel::ReleasePtzPort(IPanelPtz* ptz) {
    if (!ptz || currentPtzCamera_ < 0) return;
    const int slot = ptz->GetPtzComPort(currentPtzCamera_);
    // Only a connection owned by "host" is cut; a slot that another owner has taken stays up.
    if (slot >= 0 && ptz->SlotOwner(slot) == "host") ptz->DisconnectPtzSlot(slot);
}

bool CControlPanel::CameraPadPtz(int n) {
    // The low byte holds the layout: mode 258 gives 2 and counts as a grid. In a grid (1 to 4) the
    // button only chooses the PTZ camera, so the result is false and the view keeps its layout.
    const int m = host_->ViewMode() % 256;
    const bool grid = m >= 1 && m <= 4;
    // Choosing the same camera again does not reconnect it; outside a grid the view still gets the
    // command.
    if (n == currentPtzCamera_) return !grid;
    IPanelPtz* ptz = host_->Ptz();
    ReleasePtzPort(ptz);
    // The old port has to be released before this line, since ReleasePtzPort looks it up by the
    // current camera. The new number is kept even if the connection fails, so another press on
    // that camera does not retry it.
    currentPtzCamera_ = n;
    const bool ok = ptz && ptz->ConnectPtzCamera(n, "host");
    std::string text;
    if (ok) {
        text = FormatLangText(GetLangString(202), {n + 1});
        // The stored speed is applied as if its button had been pressed: index 2 sends
        // ID_PTZ_FIRST + 2 through OnCommand to the PTZ handler.
        SendCommand(ID_PTZ_FIRST + static_cast<uint32_t>(ptz->StoredSpeedIndex(n)));
        ptz->EnablePtzPad(true);
    } else {
        text = FormatLangText(GetLangString(203), {n + 1});
        if (ptz) ptz->EnablePtzPad(false);
    }
    ShowMessage(text, nullptr, 1);
    if (grid) {
        RefreshLayoutButtons();
        return false;
    }
    return true;
}

void CControlPanel::OnShowMap() {
    host_->ShowOpView(false);
    hide();
    // A result of 0 brings the view and the panel back; after any other result both stay hidden.
    if (host_->ShowMap() == 0) {
        host_->ShowOpView(true);
        show();
    }
}

void CControlPanel::OnToggleAudio() {
    if (!IsCommandAllowed(ID_AUDIO_RECORD, host_->UserLevel())) {
        Refuse();
        return;
    }
    IPanelAudio* audio = host_->Audio();
    if (!audio) return;
    if (audio->IsRecording()) {
        audio->OnTimer();
    } else if (audio->Open() == 0) {
        audio->StartRecording();
    }
    if (g_debugLog) LogDebug("On SHOW Audio: m_bIsRecording=%d", audio->IsRecording() ? 1 : 0);
}

void CControlPanel::OnShowSettings() {
    IPanelSetup* setup = host_->Setup();
    // The same command opens and closes the settings. Opening demands the right level and that
    // network servers and monitoring are off; closing, further down, asks for neither.
    if (setupShown_ == 0) {
        if (g_debugLog) LogDebug("On SHOW Settings");
        if (!IsCommandAllowed(ID_SETUP, host_->UserLevel())) {
            Refuse();
            return;
        }
        if (host_->NetworkServersActive()) {
            if (AppMessageBox(GetLangString(84), this, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
            SendCommand(ID_NETWORK);
            // The command can end without effect, for instance when the login is cancelled in
            // GuardedToggle, so the real state is checked before going on. The monitoring step
            // below follows the same pattern.
            if (host_->NetworkServersActive()) return;
            fixed_[kNetwork].checked = 0;
            fixed_[kNetwork].state = CSkinButton::kNormal;
            fixed_[kNetwork].Invalidate();
        }
        if (host_->MonitoringOn()) {
            // The network servers may have been stopped by now, and answering No here does not
            // start them again.
            if (AppMessageBox(GetLangString(82), this, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
            SendCommand(ID_MONITOR);
            if (host_->MonitoringOn()) return;
            fixed_[kMonitor].checked = 0;
            fixed_[kMonitor].state = CSkinButton::kNormal;
            fixed_[kMonitor].Invalidate();
        }
        if (IPanelAudio* audio = host_->Audio()) {
            audio->Stop();
            audio->Close();
        }
        host_->SuspendScheduleCheck();
        setupShown_ = 1;
        RefreshIndicators(true);
        if (setup) {
            setup->LoadUserItems();
            setup->Show();
        }
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (setup && setup->Exists()) setup->Hide();
    setupShown_ = 0;
    RefreshIndicators(false);
    ReadClockSettings();
    QApplication::restoreOverrideCursor();
    if (g_debugLog) LogDebug("End SHOW Settings");
}

void CControlPanel::OnShowTracelook() {
    if (!IsCommandAllowed(ID_LOG_VIEWER, host_->UserLevel())) {
        Refuse();
        return;
    }
    if (g_debugLog) LogDebug("On SHOW Tracelook");
    // The playback viewer staged beside the recorder (the backup copies the same file).
    const auto path = platform::resolveNoCase(platform::appDirPath() / "Rewindo");
    if (!std::filesystem::is_regular_file(path)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool monitoring = host_->MonitoringOn();
    if (monitoring) {
        // Monitoring is paused while the record rates are changed and the viewer is launched, and
        // resumed only if it was on before.
        host_->EnableMonitoring(false);
        // Record rates drop to 1 to leave room for the viewer. The governor can bring them back by
        // one per decision while the average is below 70, so a configured rate of 5 takes four
        // decisions.
        if (IChannelRates* rates = host_->ChannelRates())
            for (int ch = 0; ch < rates->ChannelCount(); ++ch) rates->SetSetting(ch, kRateRecord, 1);
    }
    // An argument vector, no shell.
    if (!QProcess::startDetached(QString::fromStdString(path.string()), {}))
        LogHistory("Failed to start %s", path.string().c_str());
    if (monitoring) host_->EnableMonitoring(true);
    QApplication::restoreOverrideCursor();
}

void CControlPanel::OnShowPtz() {
    if (!IsCommandAllowed(ID_PTZ, host_->UserLevel())) {
        Refuse();
        return;
    }
    ptzShown_ = ptzShown_ ? 0 : 1;
    if (g_debugLog) LogDebug("On SHOW PTZ: m_bPTZShow=%d", ptzShown_);
    IPanelPtz* ptz = host_->Ptz();
    if (ptzShown_) {
        const int first = FirstPtzCamera();
        if (first < 0) {
            AppMessageBox(GetLangString(213), this, MB_OK);
            if (ptz) ptz->EnablePtzPad(false);
        } else {
            // ptzShown_ is already 1, so this command passes through CameraPadPtz, which connects
            // the camera and sets currentPtzCamera_. The checks that follow rely on both.
            SendCommand(ID_CAMERA_FIRST +
                        static_cast<uint32_t>(currentPtzCamera_ >= 0 ? currentPtzCamera_ : first));
            const bool connected =
                currentPtzCamera_ >= 0 && ptz && ptz->GetPtzComPort(currentPtzCamera_) >= 0;
            // A second attempt, made only if the camera has no port after the command above.
            if (ptz && !connected && currentPtzCamera_ >= 0) ptz->ConnectPtzCamera(currentPtzCamera_, "host");
            if (ptz && currentPtzCamera_ >= 0) {
                const int slot = ptz->GetPtzComPort(currentPtzCamera_);
                if (slot >= 0 && ptz->SlotHasDevice(slot)) ptz->ExecuteScript(slot, "Set Preset", "Down");
            }
        }
        SetPtzTooltips(true);
    } else {
        // The port must be released while currentPtzCamera_ still names the camera; with -1 the
        // call would return early and leave the slot connected.
        ReleasePtzPort(ptz);
        currentPtzCamera_ = -1;
        SetPtzTooltips(false);
    }
    RefreshLayoutButtons();
    update(ptzArea_);
}

void CControlPanel::OnWaveInData(const uint8_t* data, size_t size, int bufferIndex) {
    IPanelAudio* audio = host_->Audio();
    if (!audio) return;
    const size_t n = std::min(size, kWaveBufferBytes);
    long sum = 0;
    // The level is the mean distance from 128, the midpoint of unsigned 8-bit samples: bytes 118
    // and 148 give (10 + 20) / 2 = 15. An empty buffer counts as level 0.
    for (size_t i = 0; i < n; ++i) sum += std::abs(static_cast<int>(data[i]) - 128);
    const int level = n ? static_cast<int>(sum / static_cast<long>(n)) : 0;
    audio->SetLevel(level);
    if (!audio->IsRecording()) {
        // The tests run from left to right, so OpenFile is called only for a buffer that reaches
        // the threshold with voice activation on. The buffer that triggers recording is then
        // appended below and becomes the start of the clip.
        if (level < audio->Threshold() || !audio->VoiceActivation() || audio->OpenFile() != 0 ||
            !audio->IsRecording()) {
            audio->QueueBuffer(bufferIndex);
            return;
        }
    }
    // The bytes are copied out before the buffer is queued again; each path past the null check
    // queues it exactly once, or the supply of buffers would run dry.
    audio->AppendClip(data, size);
    audio->QueueBuffer(bufferIndex);
}

CSkinButton* CControlPanel::PtzElement(uint32_t id) {
    // The id ranges map onto four sets of buttons. Ids after auto-pan are offset by one, so
    // ID_PTZ_AUTOPAN + 1 is groups_[0]; an id between the ranges gives null, which callers must
    // expect.
    if (id >= ID_PTZ_FIRST && id < ID_PTZ_AUTOPAN) {
        for (auto& b : ptzPad_)
            if (b.id() == id) return &b;
    }
    if (id == ID_PTZ_AUTOPAN) return &autopan_;
    if (id > ID_PTZ_AUTOPAN && id <= ID_PTZ_PAD_LAST) return &groups_[id - ID_PTZ_AUTOPAN - 1];
    if (id >= ID_PTZ_PRESET_FIRST && id <= ID_PTZ_LAST) return &presets_[id - ID_PTZ_PRESET_FIRST];
    return nullptr;
}

std::string CControlPanel::GetPortOwner(int port) {
    IPanelPtz* ptz = host_->Ptz();
    // Only ports 0 and 1 exist here; another number, or a missing PTZ object, gives an empty
    // owner.
    if (!ptz || port < 0 || port > 1) return {};
    return ptz->SlotOwner(port);
}

int CControlPanel::RelayPulseFlag(int relay) const {
    return relay >= 0 && relay < 32 ? relayPulse_[relay] : 0;
}
void CControlPanel::SetRelayPulseFlag(int relay, int value) {
    if (relay >= 0 && relay < 32) relayPulse_[relay] = value;
}

// ---- mouse ------------------------------------------------------------------

namespace {
// Qt leaves the released button out of buttons() in a release event, so the flag is 0 when the
// left button goes up.
unsigned mouseFlags(const QMouseEvent* e) { return (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0; }
}  // namespace

void CControlPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    const unsigned f = mouseFlags(e);
    for (auto& b : fixed_) b.OnLButtonDown(f, x, y);
    // Only the first padCount_ buttons are in use, and they are asked only for clicks inside the
    // pad area.
    if (campadRect_.contains(x, y))
        for (int i = 0; i < padCount_; ++i) pad_[i].OnLButtonDown(f, x, y);
    horn_.OnLButtonDown(f, x, y);
    netStatus_.OnLButtonDown(f, x, y);
    alarmStatus_.OnLButtonDown(f, x, y);
    if (ptzShown_) ForEachPtzElement([&](CSkinButton& b) { b.OnLButtonDownNotify(f, x, y); });
}

void CControlPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    const unsigned f = mouseFlags(e);
    for (auto& b : fixed_) b.OnLButtonUp(f, x, y);
    if (campadRect_.contains(x, y))
        for (int i = 0; i < padCount_; ++i) pad_[i].OnLButtonUp(f, x, y);
    horn_.OnLButtonUp(f, x, y);
    netStatus_.OnLButtonUp(f, x, y);
    alarmStatus_.OnLButtonUp(f, x, y);
    if (ptzShown_) {
        // The pad acts on press and on release; auto-pan only on press. A
        // move let go outside its button still sends its release, or the
        // camera would keep moving.
        for (auto& b : ptzPad_) {
            const bool move = b.id() >= ID_PTZ_FIRST + 4;  // not the speed buttons
            // Read before OnLButtonUp, which may reset the pressed state. The release is posted
            // only for a pointer outside the button, so one let go inside is left to the button
            // itself.
            const bool held = move && b.enabled && b.state == CSkinButton::kPressed;
            b.OnLButtonUp(f, x, y);
            if (held && !b.HitTest(x, y)) PostCommand(b.id());
        }
        for (auto& b : groups_) b.OnLButtonUp(f, x, y);
        for (auto& b : presets_) b.OnLButtonUp(f, x, y);
        // Auto-pan acted on the press, so the release just restores its look and sends nothing.
        if (autopan_.state == CSkinButton::kPressed) {
            autopan_.state = CSkinButton::kNormal;
            autopan_.Invalidate();
        }
    }
}

void CControlPanel::mouseMoveEvent(QMouseEvent* e) {
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    const unsigned f = mouseFlags(e);
    for (auto& b : fixed_) b.OnMouseMove(f, x, y);
    // Unlike clicks, moves reach the pad buttons from anywhere on the panel, so they also learn
    // that the pointer has left the pad area.
    for (int i = 0; i < padCount_; ++i) pad_[i].OnMouseMove(f, x, y);
    horn_.OnMouseMove(f, x, y);
    netStatus_.OnMouseMove(f, x, y);
    alarmStatus_.OnMouseMove(f, x, y);
    if (ptzShown_) ForEachPtzElement([&](CSkinButton& b) { b.OnMouseMove(f, x, y); });

    // The cursor: a hand over enabled elements and the status line.
    const QCursor hand(Qt::PointingHandCursor);
    bool set = false;
    // Once one element has accepted the cursor, the short-circuit skips the rest and the first
    // match wins. The arrow is set only if nothing matched.
    for (auto& b : fixed_) set = set || b.OnSetCursor(x, y, hand);
    if (!set && campadRect_.contains(x, y))
        for (int i = 0; i < padCount_ && !set; ++i) set = pad_[i].OnSetCursor(x, y, hand);
    set = set || horn_.OnSetCursor(x, y, hand) || netStatus_.OnSetCursor(x, y, hand) ||
          alarmStatus_.OnSetCursor(x, y, hand);
    if (!set && statusRect_.contains(x, y)) {
        setCursor(hand);
        set = true;
    }
    if (!set && ptzShown_) ForEachPtzElement([&](CSkinButton& b) { set = set || b.OnSetCursor(x, y, hand); });
    if (!set) setCursor(Qt::ArrowCursor);
}

void CControlPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (statusRect_.contains(p)) {
        host_->ShowRecordStatus();
    } else if (messageRect_.contains(p) && messageSource_) {
        // Brings forward the window the current message came from; without a source the double
        // click on the message does nothing here.
        messageSource_->show();
        messageSource_->raise();
    }
    QWidget::mouseDoubleClickEvent(e);
}

bool CControlPanel::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // The text depends on the position because the buttons are drawn elements, not child
        // widgets with tooltips of their own. An empty answer also hides a tooltip left from
        // another spot.
        const QString text = ToolTipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}
