#include "recorder/app/main_frame.h"

#include "platform/appdir/app_dir.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/forwarding_target.h"
#include "recorder/app/login_dialog.h"
#include "recorder/app/message_boxes.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/control_panel.h"
#include "recorder/ui/layout_file.h"

#include <QKeySequence>
#include <QShortcut>

#include <unistd.h>

#include <cstring>
#include <filesystem>

std::array<bool, 16> g_recordingStopped{};

void StopRecordingCameras() {
    for (int c = 0; c < kMaxChannels; ++c) {
        VideoChannel* ch = g_channels[c];
        if (!ch || ch->GetSetting(VideoChannel::kEncodeState) != VideoChannel::kRecording) continue;
        g_recordingStopped[size_t(c)] = true;
        ch->SetRecordingAllowed(false);
    }
}

void ResumeStoppedCameras() {
    for (int c = 0; c < kMaxChannels; ++c) {
        if (!g_recordingStopped[size_t(c)]) continue;
        g_recordingStopped[size_t(c)] = false;
        if (VideoChannel* ch = g_channels[c]) ch->SetRecordMode(ch->GetRecordMode());
    }
}

namespace {

using namespace mainframe;

std::string replaceFirst(std::string text, const std::string& arg) {
    auto pos = text.find("%1");
    if (pos != std::string::npos) text.replace(pos, 2, arg);
    return text;
}

}  // namespace

// The channels' rates for the clock thread's governor (any thread: the
// channel lock guards each read and write).
class CMainFrame::Rates : public IChannelRates {
public:
    int ChannelCount() const override { return std::clamp(g_channelCount.load(), 0, kMaxChannels); }
    int GetSetting(int channel, int entry) const override {
        VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
        return ch ? int(ch->GetSetting(entry)) : 0;
    }
    void SetSetting(int channel, int entry, int value) override {
        VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
        if (ch) ch->SetSetting(entry, value);
    }
};

CMainFrame::CMainFrame(CRecorderApp* app, const SkinLibrary* skin)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      app_(app),
      skin_(skin),
      target_(std::make_unique<platform::ForwardingTarget>(
          [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); })),
      rates_(std::make_unique<Rates>()) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(1024, 768);
}

CMainFrame::~CMainFrame() {
    DestroyPanel();
    DestroyOpView();
    if (AppMainWindow() == this) SetAppMainWindow(nullptr);
}

long CMainFrame::Handle() { return long(getpid()); }

bool CMainFrame::Create() {
    const char* section = g_screenLayout == 1 ? "Control2" : "Control1";
    int area[4] = {0, 0, 0, 0};
    ReadIniRect(section, "opviewarea", area);
    opView_ = new COpView(this, this);
    opView_->setProperty("childId", kOpViewId);
    if (!opView_->Create(QRect(QPoint(area[0], area[1]), QPoint(area[2] - 1, area[3] - 1)))) return false;
    panel_ = new CControlPanel(this, skin_);
    if (!panel_->Create(rect(), this, kPanelId)) {
        delete panel_;
        panel_ = nullptr;
        return false;
    }
    panel_->show();
    panel_->setEnabled(true);
    opView_->show();
    opView_->lower();
    g_pControlPanel = panel_;
    InstallKeyboardTable();
    raise();

    listener_ = std::make_unique<platform::WindowListener>(target_.get());
    std::string error;
    if (!listener_->listen(kClassName, &error))
        LogHistory("Main window not reachable by other programs: %s", error.c_str());
    StartHelper("Warden3", "/h" + std::to_string(Handle()));
    return true;
}

void CMainFrame::DestroyPanel() {
    if (!panel_) return;
    try {
        panel_->Destroy();
        delete panel_;
    } catch (...) {
    }
    panel_ = nullptr;
    g_pControlPanel = nullptr;
}

void CMainFrame::DestroyOpView() {
    if (!opView_) return;
    try {
        opView_->Destroy();
        delete opView_;
    } catch (...) {
    }
    opView_ = nullptr;
}

void CMainFrame::InstallKeyboardTable() {
    struct Key {
        QKeyCombination keys;
        uint32_t command;
    };
    const Key table[] = {
        {Qt::CTRL | Qt::Key_C, 57634},
        {Qt::CTRL | Qt::Key_V, 57637},
        {Qt::CTRL | Qt::ALT | Qt::Key_V, 2020},
        {Qt::ALT | Qt::Key_Backspace, 57643},
        {QKeyCombination(Qt::Key_Delete), 57635},
        {Qt::CTRL | Qt::ALT | Qt::Key_F10, 2003},
        {Qt::ALT | Qt::Key_F2, 3017},
        {Qt::ALT | Qt::Key_F3, 3018},
        {Qt::ALT | Qt::Key_F4, 3019},
        {QKeyCombination(Qt::Key_F5), 2001},
        {Qt::CTRL | Qt::ALT | Qt::Key_F5, 2004},
        {QKeyCombination(Qt::Key_F6), 3001},
        {QKeyCombination(Qt::Key_F7), 3005},
        {QKeyCombination(Qt::Key_F8), 3006},
        {Qt::CTRL | Qt::ALT | Qt::Key_F9, 3016},
        {Qt::CTRL | Qt::Key_X, 57635},
        {Qt::CTRL | Qt::Key_Z, 57643},
        {Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_Home, 3021},
        {Qt::CTRL | Qt::Key_Tab, 3023},
    };
    for (const Key& k : table) {
        auto* sc = new QShortcut(QKeySequence(k.keys), this);
        sc->setContext(Qt::WindowShortcut);
        const uint32_t id = k.command;
        connect(sc, &QShortcut::activated, this, [this, id] { RouteCommand(id); });
    }
}

long CMainFrame::RouteCommand(uint32_t id) {
    // Commands the operator view serves itself.
    if ((id >= 3016 && id <= 3019) || id == 3012) return opView_ ? opView_->OnCommand(id) : 0;
    if (id == opview::ID_APP_EXIT) {
        if (app_) app_->OnAppExit();
        return 0;
    }
    // The panel checks the user's level and forwards to the operator view.
    if (panel_) return panel_->OnCommand(id, 0);
    return opView_ ? opView_->OnCommand(id) : 0;
}

long CMainFrame::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return target_->send(msg, wParam, lParam);
}

void CMainFrame::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    target_->post(msg, wParam, lParam);
}

long CMainFrame::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case kxmsg::WM_KX_REQUEST: return OnWatchdog(wParam, lParam);
    case WM_PLAYBACK_VIEWER_STATE: g_viewerOpen = wParam != 0; return 0;
    case kxmsg::WM_COPYDATA:
    case kxmsg::WM_REMOTE_CONTROL: return opView_ ? opView_->SendMessage(msg, wParam, lParam) : 0;
    case kxmsg::WM_COMMAND: return RouteCommand(uint32_t(wParam & 0xFFFF));
    default: return 0;
    }
}

long CMainFrame::OnWatchdog(uintptr_t request, intptr_t arg) {
    switch (request) {
    case 100: {
        // The answer goes back on the connection that asked; a number that
        // came from another program is never taken as a window of ours.
        if (auto peer = platform::currentIpcPeer()) peer->post(kxmsg::WM_KX_REQUEST, 101, Handle());
        if (g_debugLog.load()) LogHistory("Ack status.");
        return 1;
    }
    case 102:
        if (opView_) {
            opView_->CheckDiskSpace();
            if (opView_->Routes().updateRecordStatusDisk) opView_->Routes().updateRecordStatusDisk();
        }
        ShowPanelMessage(GetLangString(211), 0);
        return 1;
    case 103:
        if (opView_) opView_->PostMessage(kxmsg::WM_KX_REQUEST, kxmsg::kExitRequest, arg);
        return 1;
    case 104: ShowPanelMessage(GetLangString(210), 0); return 1;
    case 105: {
        if (!opView_) return 1;
        StopRecordingCameras();
        opView_->CheckDiskSpace();
        if (opView_->Routes().updateRecordStatusDisk) opView_->Routes().updateRecordStatusDisk();
        const int cur = RegInt("Backup\\Recycle", "CurrentSaveNum", 0);
        const std::string path = RegString("Backup\\Recycle", ("SavePath" + std::to_string(cur)).c_str());
        std::string text = replaceFirst(GetLangString(81), path);
        if (g_debugLog.load()) LogHistory("%s", text.c_str());
        AppMessageBox(text, this, MB_OK | MB_ICONERROR);
        ShowPanelMessage(text, 0);
        return 1;
    }
    case 106:
        StopRecordingCameras();
        for (int c = 0; c < kMaxChannels; ++c)
            if (g_channels[c]) g_channels[c]->ResetStoragePath();
        ResumeStoppedCameras();
        return 1;
    case 1000: {
        // The watchdog and the caption control share the recorder's interface version.
        platform::IpcStatus status = platform::IpcStatus::NoWindow;
        long answer = platform::IpcSendMessage(kWatchdogClass, kxmsg::WM_KX_REQUEST, 1000, 0,
                                               std::chrono::milliseconds(2000), &status);
        if (status == platform::IpcStatus::Done && answer != opview::kInterfaceVersion) {
            char text[80];
            std::snprintf(text, sizeof text, "Version of Watch Dog mismatched\n%08X <-> %08X",
                          unsigned(opview::kInterfaceVersion), unsigned(answer));
            ShowMessageBox("Kestra", text, this, MB_OK);
        }
        return opview::kInterfaceVersion;
    }
    default: return 1;
    }
}

void CMainFrame::ShowPanelMessage(const std::string& text, int level) {
    if (panel_) panel_->ShowMessage(text, nullptr, level);
}

bool CMainFrame::ViewerOpen() const { return g_viewerOpen.load(); }

void CMainFrame::OnActivate() {
    if (g_viewerOpen.load() && !platform::IpcWindowExists(kViewerTitle)) g_viewerOpen = false;
}

bool CMainFrame::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) OnActivate();
    return QWidget::event(e);
}

void CMainFrame::RestoreLastState() {
    if (opView_) opView_->RestoreLastState();
}

QImage CMainFrame::Render() { return grab().toImage(); }

// ---- IPanelHost ---------------------------------------------------------------------------

int CMainFrame::ChannelCount() { return g_channelCount.load(); }
int CMainFrame::UserLevel() { return g_currentUser.level; }
std::string CMainFrame::UserName() { return g_currentUser.name; }
std::string CMainFrame::UserName() const { return g_currentUser.name; }

bool CMainFrame::RunLogin(const std::string& name, bool nameReadOnly) {
    return app_ ? app_->RunLoginDialog(name, nameReadOnly, nullptr) : false;
}

long CMainFrame::SendToMainWindow(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return SendMessage(msg, wParam, lParam);
}

bool CMainFrame::OpViewExists() { return g_pOpView.load() != nullptr; }

long CMainFrame::SendToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return opView_ ? opView_->SendMessage(msg, wParam, lParam) : 0;
}

void CMainFrame::PostToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (COpView* v = g_pOpView.load()) v->PostMessage(msg, wParam, lParam);
}

int CMainFrame::ViewMode() { return opView_ ? opView_->ViewMode() : 0; }

int CMainFrame::FirstDisplayedCamera() {
    if (!opView_ || opView_->LayoutChannels().empty()) return -1;
    return opView_->LayoutChannels().front();
}

bool CMainFrame::MonitoringOn() { return opView_ && opView_->MonitoringOn(); }
bool CMainFrame::NetworkServersActive() { return opView_ && opView_->RunningServices() != 0; }
bool CMainFrame::NetworkActivity() { return opView_ && opView_->NetworkActivity(); }
bool CMainFrame::AutoScanOn() { return opView_ && opView_->AutoScanOn(); }
bool CMainFrame::RestoreFlag() { return opView_ && opView_->ProgramToggleFlag(); }
bool CMainFrame::ScheduleFlag() { return opView_ && opView_->SchedulerFlag(); }

void CMainFrame::ShowOpView(bool show) {
    if (opView_) opView_->setVisible(show);
}

void CMainFrame::SuspendScheduleCheck() {
    if (opView_) opView_->SuspendScheduleCheck();
}

void CMainFrame::EnableMonitoring(bool on) {
    if (opView_) opView_->EnableMonitoring(on);
}

void CMainFrame::ShowRecordStatus() {
    if (opView_ && opView_->Routes().toggleRecordStatus) opView_->Routes().toggleRecordStatus();
}

int CMainFrame::ChannelState(int channel) {
    VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
    CCaptureChannel* cap = ch ? ch->GetCaptureChannel() : nullptr;
    return cap ? cap->state.load() : CCaptureChannel::kDisabled;
}

bool CMainFrame::ChannelPtzInUse(int) { return false; }
IChannelRates* CMainFrame::ChannelRates() { return rates_.get(); }

ClientSlotPacing* CMainFrame::ClientSlots(int* count) {
    if (count) *count = 0;
    return nullptr;
}

// ---- IOpViewHost ---------------------------------------------------------------------------

ExitMode CMainFrame::GetExitMode() const { return app_ ? app_->GetExitMode() : ExitMode::Plain; }
void CMainFrame::SetExitMode(ExitMode mode) {
    if (app_) app_->SetExitMode(mode);
}

void CMainFrame::PostPanelCommand(uint32_t id) {
    if (panel_) panel_->PostCommand(id);
}

void CMainFrame::RepaintPanel() {
    if (panel_) panel_->update();
}

void CMainFrame::RefreshPanelIndicators() {
    if (!panel_) return;
    panel_->RefreshSensorIndicators();
    panel_->RefreshRelayIndicators();
}

void CMainFrame::SendExitCommand() { PostMessage(kxmsg::WM_COMMAND, opview::ID_APP_EXIT, 0); }

void CMainFrame::Quit(int code) {
    if (app_) app_->PostQuit(code);
}

bool CMainFrame::StartHelper(const std::string& name, const std::string& arg) {
    return app_ ? app_->StartHelper(name, arg) : false;
}

bool CMainFrame::StartRestartHelper() { return app_ ? app_->StartRestartHelper() : false; }

bool CMainFrame::RunRebootCountdown() { return app_ ? app_->RunRebootCountdown() : false; }

void CMainFrame::KillPanelTimer(uintptr_t id) {
    if (panel_) panel_->KillTimer(id);
}

void CMainFrame::ClearPanelBlinks() {
    if (panel_) panel_->SetBlinkFlags(false, false, false);
}

std::string CMainFrame::Title() const { return AppTitle(); }
