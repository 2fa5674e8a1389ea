/*
 * Builds the main window and joins its parts: operator view, control panel, e-map, setup frame,
 * audio, alarms and schedules. Messages from this program and from others meet in OnMessage, which
 * decodes them, and RouteCommand then picks the view, the application or the panel to serve a
 * command. Parts are made in Create or on first use and can be absent during start and shutdown,
 * so forwards to the view, panel and application test the pointer and answer 0, false or a
 * default. Subsystems owns the alarm, schedule and compactor objects, so view and panel have to be
 * gone before it is.
 */
#include "recorder/app/main_frame.h"

#include "platform/appdir/app_dir.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/forwarding_target.h"
#include "recorder/alarms/emap_page.h"
#include "recorder/alarms/emap_window.h"
#include "recorder/alarms/schedule_page.h"
#include "recorder/alarms/ups_monitor.h"
#include "recorder/app/alarm_services.h"
#include "recorder/app/login_dialog.h"
#include "recorder/app/message_boxes.h"
#include "recorder/app/recorder_app.h"
#include "recorder/app/schedule_services.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/current_user.h"
#include "recorder/core/caption_control.h"
#include "recorder/core/audio_recorder.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/compactor.h"
#include "recorder/core/history_log.h"
#include "recorder/core/save_root.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/remote_control.h"
#include "recorder/core/video_channel.h"
#include "recorder/core/watchdog_link.h"
#include "recorder/net/remote_server.h"
#include "recorder/setup/io_net_user_pages.h"
#include "recorder/setup/live_update_dialog.h"
#include "recorder/setup/monitoring_dialogs.h"
#include "recorder/setup/main_view.h"
#include "recorder/setup/setup_pages.h"
#include "recorder/setup/super_frame.h"
#include "recorder/ui/audio_format_dialog.h"
#include "recorder/ui/control_panel.h"
#include "recorder/ui/panel_ids.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/ptz_manager.h"
#include "recorder/ui/setup_page.h"
#include "recorder/views/video_view.h"

#include <QDir>
#include <QFileDialog>

#include <QKeySequence>
#include <QShortcut>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <variant>

// Marks the cameras that StopRecordingCameras stopped, so that ResumeStoppedCameras restarts just
// those. It is indexed by channel number and needs room for kMaxChannels.
std::array<bool, 16> g_recordingStopped{};

void StopRecordingCameras() {
    for (int c = 0; c < kMaxChannels; ++c) {
        VideoChannel* ch = g_channels[c];
        // A camera that is not recording gets no mark, so a resume does not start one that was
        // idle. A mark from an earlier stop stays: after two stops in a row, one resume still
        // restarts the camera.
        if (!ch || ch->GetSetting(VideoChannel::kEncodeState) != VideoChannel::kRecording) continue;
        g_recordingStopped[size_t(c)] = true;
        ch->SetRecordingAllowed(false);
    }
}

void ResumeStoppedCameras() {
    for (int c = 0; c < kMaxChannels; ++c) {
        if (!g_recordingStopped[size_t(c)]) continue;
        // Cleared even when the channel is gone, or a later channel with this number would be
        // restarted by an old mark.
        g_recordingStopped[size_t(c)] = false;
        // The channel itself still knows its record mode, so it is set again from there and no
        // copy is kept here.
        if (VideoChannel* ch = g_channels[c]) ch->SetRecordMode(ch->GetRecordMode());
    }
}

namespace {

using namespace mainframe;

// Replaces the first %1 alone: "Disk %1 full" with "/rec" gives "Disk /rec full". A text without
// %1, as a translation may be, comes back unchanged.
std::string replaceFirst(std::string text, const std::string& arg) {
    auto pos = text.find("%1");
    if (pos != std::string::npos) text.replace(pos, 2, arg);
    return text;
}

// A refused outside message is answered 0; the debug log says why.
long refused(const char* what, const std::string& why) {
    if (g_debugLog.load()) LogHistory("Refused %s: %s", what, why.c_str());
    return 0;
}

}  // namespace

// What the operator view asks of subsystems the program does not have yet;
// each one overrides its calls here when it joins.
class CMainFrame::Subsystems final : public NullOpViewServices {
public:
    // Members are built in the order they are declared, not in the order of this list. alarms
    // stands above schedules, so its address belongs to a finished object here; keep that order.
    Subsystems(CRecorderApp* app, CMainFrame* frame)
        : schedules(frame, &alarms), compactor(CompactorOptions()), app_(app), frame_(frame) {
        // Every hour file a recorder thread closes is queued.
        SetCompactorQueueHook([this](const std::string& path) { compactor.Add(path); });
    }
    // The hook holds this and is called from recorder threads, so it is removed before the
    // compactor member is destroyed.
    ~Subsystems() override { SetCompactorQueueHook({}); }
    void ToggleNetworkStatus() override { frame_->ToggleNetworkStatus(); }
    void ToggleRecordStatus() override { frame_->ToggleRecordStatus(); }
    void UpdateRecordStatusDisk() override { frame_->UpdateRecordStatusDisk(); }
    void ShowVersion() override { frame_->ShowVersion(); }
    int StartWebServer() override { return app_ ? app_->StartWebServer() : 0; }
    void StopWebServer() override {
        if (app_) app_->StopWebServer();
    }
    int StartRemoteViewServer() override { return app_ ? app_->StartRemoteViewServer() : 0; }
    void StopRemoteViewServer() override {
        if (app_) app_->StopRemoteViewServer();
    }
    int StartMulticastServer() override { return app_ ? app_->StartMulticastServer() : 0; }
    void StopMulticastServer() override {
        if (app_) app_->StopMulticastServer();
    }

    // Alarms.
    AlarmServices alarms;
    void ScanAlarms() override { alarms.ScanAlarms(); }
    void LoadAlarmConfig() override { alarms.LoadAlarmConfig(); }
    void ClearAlarmConfig() override { alarms.ClearAlarmConfig(); }
    void EnableAlarms(bool on) override { alarms.EnableAlarms(on); }
    uint32_t AlarmEnabledMask() override { return alarms.AlarmEnabledMask(); }
    void LoadCallOutAvailability() override { alarms.LoadCallOutAvailability(); }
    void OpenEventLog() override { alarms.OpenEventLog(); }
    void ToggleAlarmStatus() override { alarms.ToggleAlarmStatus(); }
    void ResetAlarmCallOut() override { alarms.ResetAlarmCallOut(); }
    void OnCallOutTimer(uintptr_t id) override { alarms.OnCallOutTimer(id); }
    void OnCallOutMessage(uint32_t m, uintptr_t w, intptr_t l) override { alarms.OnCallOutMessage(m, w, l); }
    void SetCallOutDelays(int call, int voice) override { alarms.SetCallOutDelays(call, voice); }

    // Schedules.
    ScheduleServices schedules;
    void RunSchedule() override { schedules.RunSchedule(); }
    void LoadScheduleTable() override { schedules.LoadScheduleTable(); }
    void ClearScheduleTable() override { schedules.ClearScheduleTable(); }

    // The compactor: its queue loaded now and saved when it goes.
    CCompactor compactor;
    void StartCompactor() override { compactor.Start(); }
    void StopCompactor() override { compactor.Stop(); }
    // Static because it is called from the constructor's initializer list, before the object is
    // complete. The lambdas read the global values at each call, so the compactor sees load and
    // running state as they are then.
    static CCompactor::Options CompactorOptions() {
        CCompactor::Options o;
        o.queuePath = platform::appDir() + "compact.lst";
        o.savePaths = [] { return ConfiguredSavePaths(); };
        o.cpuLoad = [] { return g_cpuLoad.load(); };
        o.running = [] { return g_running.load(); };
        o.debug = [] { return g_debugLog.load(); };
        return o;
    }

private:
    CRecorderApp* app_;
    CMainFrame* frame_;
};

// The network status monitor: server states and traffic, also on the
// panel's message line. Made on first use and kept with the frame.
INetworkStatusSink* CMainFrame::NetworkStatus() {
    if (!networkStatus_) {
        // Messages go through ShowPanelMessage, which tests panel_, so the monitor can exist
        // before the panel does and after it has gone.
        networkStatus_ = new CNetworkStatusDlg([this](const std::string& text, int level) {
            ShowPanelMessage(text, level);
        }, this);
        networkStatus_->setWindowFlag(Qt::Dialog);
        networkStatus_->onHidden = [this] {
            if (panel_) panel_->update();
        };
    }
    return networkStatus_;
}

void CMainFrame::ToggleNetworkStatus() {
    // Called to make the window if there is none yet. A new window is not visible, so the first
    // toggle shows it.
    NetworkStatus();
    networkStatus_->setVisible(!networkStatus_->isVisible());
}

CRecordStatusDlg* CMainFrame::RecordStatus() {
    if (!recordStatus_) {
        CRecordStatusDlg::Routes r;
        // The view's drives are read at each call; without a view the list is empty.
        r.drives = [this] {
            std::vector<DriveSpace> out;
            if (!opView_) return out;
            for (const SaveDrive& d : opView_->SaveDrives())
                out.push_back({d.path, d.figure, d.thousandths, d.unitGb != 0, d.freeMb});
            return out;
        };
        r.panelStatus = [this](const std::string& text, int level) {
            if (panel_) panel_->ShowStatus(text, level);
        };
        r.userLevel = [] { return g_currentUser.level; };
        r.postToClass = [](const std::string& c, uint32_t m, uintptr_t w, intptr_t l) {
            return platform::IpcPostMessage(c, m, w, l);
        };
        recordStatus_ = new CRecordStatusDlg(std::move(r), this);
        recordStatus_->setWindowFlag(Qt::Dialog);
    }
    return recordStatus_;
}

void CMainFrame::ToggleRecordStatus() {
    CRecordStatusDlg* d = RecordStatus();
    // Filled just before it is shown, since the list is not filled again on hiding or while
    // hidden.
    if (!d->isVisible()) d->FillDriveList();
    d->setVisible(!d->isVisible());
}

// Makes the window if needed, hidden, so a disk update always has a place to go.
// UpdateRecycleButton leaves a window that does not exist yet alone.
void CMainFrame::UpdateRecordStatusDisk() { RecordStatus()->UpdateDiskSpace(); }

void CMainFrame::UpdateRecycleButton() {
    if (recordStatus_) recordStatus_->UpdateRecycleButton();
}

void CMainFrame::ShowVersion() {
    CVersionDlg dlg(app_ ? app_->Title() : AppTitle(), this);
    dlg.exec();
}

void CMainFrame::SetNetworkActivity(bool on) {
    if (opView_) opView_->SetNetworkActivity(on);
    if (panel_) panel_->SetNetworkIndicator(on);
}

// Made on first use and then kept. Its routes look at panel_ when they are called, so the recorder
// can be made before the panel.
IPanelAudio* CMainFrame::Audio() {
    if (!audio_) {
        CAudioRecorder::Routes r;
        r.waveInData = [this](const uint8_t* data, size_t size, int index) {
            // With a panel the block is handed to it. Without one nobody takes the data, so the
            // buffer goes straight back into the recorder's queue.
            if (panel_) {
                panel_->OnWaveInData(data, size, index);
            } else if (audio_) {
                audio_->QueueBuffer(index);
            }
        };
        r.updateVoiceButton = [this] {
            if (panel_) panel_->UpdateVoiceButton();
        };
        r.startClipTimer = [this](uint32_t ms) {
            if (panel_) panel_->SetTimer(panel::AudioClipTimer, ms);
        };
        r.eventLog = [this](uint32_t value) {
            CEventLogFile& log = subsystems_->alarms.EventLog();
            // With the event log closed the event is dropped.
            if (log.IsOpen()) log.Write(7, value);
        };
        r.now = [] { return g_sharedClock.now(); };
        r.messageBox = [this](const std::string& text) { AppMessageBox(text, this, MB_OK); };
        r.chooseFormat = [this](const std::vector<std::string>& names, int current) {
            // The cast gives both branches one type, as the panel and the frame are different
            // classes.
            return RunAudioFormatDialog(panel_ ? static_cast<QWidget*>(panel_) : this, names, current);
        };
        audio_ = std::make_unique<CAudioRecorder>(platform::appDir(), std::move(r));
    }
    return audio_.get();
}

void CMainFrame::StartPanelAudio(uint32_t clipMs, int threshold, const std::string& folder) {
    IPanelAudio* audio = Audio();
    audio->SetClipLength(clipMs);
    audio->SetThreshold(threshold);
    audio->SetClipFolder(folder);
    // Both calls answer 0 for success. Start is tried only after Open has worked, and the voice
    // blink is set only when both have.
    if (audio->Open() != 0 || audio->Start(1) != 0) return;
    // SetBlinkFlags takes all three flags at once, so the network and alarm flags are read back
    // and passed in unchanged.
    if (panel_) panel_->SetBlinkFlags(true, panel_->NetworkBlink(), panel_->AlarmBlink());
}

void CMainFrame::StopPanelAudio() {
    // Looks at audio_ itself and not at Audio(), which would make a recorder just to stop it.
    if (!audio_ || !audio_->IsOpen()) return;
    // A clip in progress is written and stored now (the clip timer's work).
    if (audio_->IsRecording() && panel_) panel_->OnTimer(panel::AudioClipTimer);
    audio_->Stop();
    audio_->Close();
}

void CMainFrame::SetNetworkBlink(bool on) {
    if (!panel_) return;
    panel_->SetBlinkFlags(panel_->VoiceBlink(), on, panel_->AlarmBlink());
    // The timer is started here but not stopped when the flag goes off, because the voice or alarm
    // flag can still be set.
    if (on) panel_->StartBlinkTimer();
}

// The channels' rates for the clock thread's governor (any thread: the
// channel lock guards each read and write).
class CMainFrame::Rates : public IChannelRates {
public:
    // Clamped so that a caller looping up to the count stays inside the kMaxChannels slots of
    // g_channels.
    int ChannelCount() const override { return std::clamp(g_channelCount.load(), 0, kMaxChannels); }
    int GetSetting(int channel, int entry) const override {
        // A number out of range or a free slot reads as 0, and SetSetting drops a write to it.
        VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
        return ch ? int(ch->GetSetting(entry)) : 0;
    }
    void SetSetting(int channel, int entry, int value) override {
        VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
        if (ch) ch->SetSetting(entry, value);
    }
};

// target_ leads both sent and posted messages to OnMessage. Subsystems gets this before the
// constructor's body has run, so it can keep the pointer but not count on a finished frame. The
// view and panel are made later, in Create.
CMainFrame::CMainFrame(CRecorderApp* app, const SkinLibrary* skin)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      app_(app),
      skin_(skin),
      target_(std::make_unique<platform::ForwardingTarget>(
          [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); })),
      rates_(std::make_unique<Rates>()),
      subsystems_(std::make_unique<Subsystems>(app, this)) {
    // Closing the window must not delete the frame: its parts have to go in the order the
    // destructor sets.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(1024, 768);
}

int CMainFrame::ShowMap() { return emap_ ? emap_->ShowMap() : 0; }

void CMainFrame::RegisterSetupPages() {
    // The page factories hold this pointer into subsystems_, which is why the destructor withdraws
    // both pages.
    AlarmEngine* engine = &subsystems_->alarms.Engine();
    const SkinLibrary* skin = skin_;
    RegisterSetupPage(FScheduleRecording::kPage, [engine, skin](QWidget* parent) -> QWidget* {
        FScheduleRecording::Routes r;
        r.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
        r.alarmCount = [engine] { return engine->AlarmCount(); };
        return new FScheduleRecording(std::move(r), skin, parent);
    });
    RegisterSetupPage(FMapSetting::kPage, [engine, skin](QWidget* parent) -> QWidget* {
        FMapSetting::Routes r;
        r.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
        r.cameraEnabled = [](int c) {
            VideoChannel* ch = c >= 0 && c < kMaxChannels ? g_channels[c] : nullptr;
            // Enabled means that there is a capture channel and its state is not negative; a
            // camera without a channel is not enabled.
            CCaptureChannel* cap = ch ? ch->GetCaptureChannel() : nullptr;
            return cap && cap->state.load() >= 0;
        };
        r.cameraName = [](int c) { return RegString(("cam" + std::to_string(c)).c_str(), "name", "").substr(0, 32); };
        r.video = EmapVideo();
        r.chooseImportFile = [parent] {
            return QFileDialog::getOpenFileName(parent, QString(), QDir::home().filePath("Desktop"),
                                                "BMP Files (*.bmp);;Jpeg Files (*.jpg)")
                .toStdString();
        };
        r.askSave = [parent] { return AppMessageBox(GetLangString(247), parent, MB_YESNO) == IDYES; };
        r.programFolder = platform::appDir();
        // Any editor that edits the file in place and ends with code 0.
        r.editor = RegString("system", "ImageEditor", "");
        // The tree's refresh of its e-map items comes with the setup frame.
        return new FMapSetting(&engine->Config(), std::move(r), skin, parent);
    });
}

EmapVideoPane CMainFrame::EmapVideo() {
    EmapVideoPane v;
    v.create = [](QWidget* parent) -> QWidget* { return new VideoView(parent); };
    v.attach = [](QWidget* pane, int camera) {
        // The e-map code knows the pane just as a QWidget. It is cast back to the type that create
        // made, and another kind of widget is left alone.
        auto* view = dynamic_cast<VideoView*>(pane);
        if (!view) return;
        VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
        // ch is null for a number out of range or a free slot and is passed on like that, so
        // AttachChannel has to accept null.
        view->AttachChannel(ch);
    };
    return v;
}

CMainFrame::~CMainFrame() {
    if (setup_) {
        // The notices hold the setup frame's tree. They are emptied before setup_ goes, or the
        // next reload of an alarm list would call a tree that no longer exists.
        subsystems_->alarms.Engine().Config().SetSetupTreeNotices({});
        // These pages were registered with setup_ and its environment, so they are withdrawn while
        // both exist.
        UnregisterRecorderSetupPages();
        setup_.reset();
    }
    RegisterSetupPage(FScheduleRecording::kPage, {});
    RegisterSetupPage(FMapSetting::kPage, {});
    // Panel and view are taken down here by hand. Left to Qt they would be deleted in the base
    // class destructor, after subsystems_ and the other members they use are gone.
    DestroyPanel();
    DestroyOpView();
    ups_.reset();
    // Another frame may have been set as the main window since; that one is left in place.
    if (AppMainWindow() == this) SetAppMainWindow(nullptr);
}

// The process id serves as the handle. It is what the watchdog is given at its start and in each
// status answer, and it does not name a window.
long CMainFrame::Handle() { return long(getpid()); }

bool CMainFrame::Create() {
    const char* section = g_screenLayout == 1 ? "Control2" : "Control1";
    int area[4] = {0, 0, 0, 0};
    ReadIniRect(section, "opviewarea", area);
    opView_ = new COpView(this, this);
    opView_->setProperty("childId", kOpViewId);
    // Services, status dialog and call-out are set up before the view's own Create, so whatever it
    // asks for while it is being created finds them.
    opView_->SetServices(subsystems_.get());
    subsystems_->alarms.Configure(app_);
    subsystems_->alarms.CreateStatusDialog(opView_, skin_);
    subsystems_->alarms.CreateCallOut(opView_);
    ups_ = std::make_unique<UpsService>(this);
    // The area holds left, top, right and bottom, with right and bottom just outside it, while
    // QRect's corners lie inside. So 0,0,800,600 gives the corners 0,0 and 799,599, which is 800
    // wide and 600 high.
    if (!opView_->Create(QRect(QPoint(area[0], area[1]), QPoint(area[2] - 1, area[3] - 1)))) return false;
    panel_ = new CControlPanel(this, skin_);
    if (!panel_->Create(rect(), this, kPanelId)) {
        // Deleted and set to null here, so that DestroyPanel does not call Destroy on a panel
        // whose creation failed.
        delete panel_;
        panel_ = nullptr;
        return false;
    }
    // Until now the alarm hooks that need the panel did nothing; from here on they reach it.
    subsystems_->alarms.SetPanel(panel_);
    // The e-map window over the same area, hidden until the e-map command.
    emap_ = new CEmapWnd(&subsystems_->alarms.Engine(), skin_, EmapVideo(), this);
    emap_->setProperty("childId", kEmapId);
    // On failure the parts made so far stay as they are, and the destructor takes them down.
    if (!emap_->Create(rect())) return false;
    emap_->SetOemBranding(g_oemBranding);
    emap_->SetOnBack([this] {
        if (panel_) panel_->show();
        ShowOpView(true);
    });
    emap_->hide();
    RegisterSetupPages();
    panel_->show();
    panel_->setEnabled(true);
    opView_->show();
    // Puts the view under its sibling widgets, so the panel stays in front of it.
    opView_->lower();
    g_pControlPanel = panel_;
    InstallKeyboardTable();
    raise();

    // Messages from other programs are delivered to target_ and so take the same way through
    // OnMessage as the frame's own. A failed listen is just logged, and the recorder runs on
    // without being reachable.
    listener_ = std::make_unique<platform::WindowListener>(target_.get());
    std::string error;
    if (!listener_->listen(kClassName, &error))
        LogHistory("Main window not reachable by other programs: %s", error.c_str());
    // Comes after listen, so the window is already there when the watchdog first calls. The result
    // is not used: the recorder also starts without its watchdog.
    StartHelper(watchdog::kProgram, watchdog::StartArgument(Handle()));
    return true;
}

void CMainFrame::DestroyPanel() {
    if (!panel_) return;
    // AlarmServices keeps a plain pointer to the panel, so it is cleared before the panel is
    // deleted.
    subsystems_->alarms.SetPanel(nullptr);
    // This also runs from the destructor, where an exception that got out would end the program.
    // The pointers below are cleared whether or not the teardown threw.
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
    // The call-out runs on the view's window: its line closes first.
    subsystems_->alarms.DestroyCallOut();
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
    // Two commands have two keys each: Delete and Ctrl+X both cut, Alt+Backspace and Ctrl+Z both
    // undo.
    const Key table[] = {
        {Qt::CTRL | Qt::Key_C, kxmsg::ID_EDIT_COPY},
        {Qt::CTRL | Qt::Key_V, kxmsg::ID_EDIT_PASTE},
        {Qt::CTRL | Qt::ALT | Qt::Key_V, kxmsg::ID_VERSION},
        {Qt::ALT | Qt::Key_Backspace, kxmsg::ID_EDIT_UNDO},
        {QKeyCombination(Qt::Key_Delete), kxmsg::ID_EDIT_CUT},
        {Qt::CTRL | Qt::ALT | Qt::Key_F10, kxmsg::ID_ALARM_STATUS},
        {Qt::ALT | Qt::Key_F2, kxmsg::ID_WEB_SERVICE},
        {Qt::ALT | Qt::Key_F3, kxmsg::ID_REMOTE_VIEW_SERVICE},
        {Qt::ALT | Qt::Key_F4, kxmsg::ID_DISCOVERY_SERVICE},
        {QKeyCombination(Qt::Key_F5), kxmsg::ID_MONITOR},
        {Qt::CTRL | Qt::ALT | Qt::Key_F5, kxmsg::ID_NETWORK_STATUS},
        {QKeyCombination(Qt::Key_F6), kxmsg::ID_SHOW_MAP},
        {QKeyCombination(Qt::Key_F7), kxmsg::ID_SETUP},
        {QKeyCombination(Qt::Key_F8), kxmsg::ID_LOG_VIEWER},
        {Qt::CTRL | Qt::ALT | Qt::Key_F9, kxmsg::ID_RECORD_STATUS_DIALOG},
        {Qt::CTRL | Qt::Key_X, kxmsg::ID_EDIT_CUT},
        {Qt::CTRL | Qt::Key_Z, kxmsg::ID_EDIT_UNDO},
        {Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_Home, kxmsg::ID_KEY_CTRL_ALT_SHIFT_HOME},
        {Qt::CTRL | Qt::Key_Tab, kxmsg::ID_KEY_CTRL_TAB},
    };
    for (const Key& k : table) {
        auto* sc = new QShortcut(QKeySequence(k.keys), this);
        // The keys work while this window is the active one, so what is typed in a separate dialog
        // is not taken as a command.
        sc->setContext(Qt::WindowShortcut);
        // The lambda takes the number by value, because k and the table are gone when the key is
        // pressed.
        const uint32_t id = k.command;
        connect(sc, &QShortcut::activated, this, [this, id] { RouteCommand(id); });
    }
}

// The first test depends on how the ids are numbered: a new id placed between
// ID_RECORD_STATUS_DIALOG and ID_DISCOVERY_SERVICE goes straight to the view and does not pass the
// panel. The exit command goes to the application, and the rest to the panel or, while there is
// none, to the view. With neither the answer is 0.
long CMainFrame::RouteCommand(uint32_t id) {
    // Commands the operator view serves itself.
    if ((id >= kxmsg::ID_RECORD_STATUS_DIALOG && id <= kxmsg::ID_DISCOVERY_SERVICE) ||
        id == kxmsg::ID_APPLY_SETTINGS)
        return opView_ ? opView_->OnCommand(id) : 0;
    if (id == kxmsg::ID_APP_EXIT) {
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

// Unlike SendMessage this gives no answer, so a caller that needs the result of OnMessage has to
// send.
void CMainFrame::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    target_->post(msg, wParam, lParam);
}

// The edge of the main window: what other programs send is decoded here,
// and only typed commands go further.
long CMainFrame::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case watchdog::kMessage: return OnWatchdog(wParam, lParam);
        case remote::kViewerMessage: {
            const auto state = remote::DecodeViewerState(wParam, lParam);
            if (!state) return refused("viewer notice", state.refusal());
            // Set and cleared by the viewer's own notices; OnActivate also clears it when the
            // viewer's window is gone.
            g_viewerOpen = state->open;
            return 0;
        }
        case kxmsg::WM_COPYDATA: {
            const auto* cd = reinterpret_cast<const platform::CopyData*>(lParam);
            // lParam is used as a pointer from here on, so null is answered first.
            if (!cd) return 0;
            const auto* bytes = static_cast<const uint8_t*>(cd->lpData);
            // With a null data pointer the span gets length 0 whatever cbData says, so the decoder
            // has nothing to read through it.
            const auto command =
                caption::Decode(cd->dwData, std::span(bytes, bytes ? cd->cbData : 0), g_channelCount.load());
            if (!command) return refused("caption control", command.refusal());
            // A valid command that finds no view is answered with the protocol's own Refused and
            // not through refused(), which is for messages that could not be decoded.
            return caption::EncodeReply(opView_ ? opView_->OnCaptionControl(command.command())
                                                : caption::Reply::Refused);
        }
        case remote::kMessage: {
            const auto command = remote::Decode(wParam, lParam, g_channelCount.load());
            if (!command) return refused("remote control", command.refusal());
            return remote::EncodeReply(opView_ ? opView_->OnRemoteControl(command.command())
                                               : remote::Reply::Refused);
        }
        // The id is in the low 16 bits: 0x00018003 gives 0x8003, and the upper half is dropped.
        case kxmsg::WM_COMMAND: return RouteCommand(uint32_t(wParam & 0xFFFF));
        default: return 0;
    }
}

long CMainFrame::OnWatchdog(uintptr_t request, intptr_t arg) {
    const auto command = watchdog::Decode(request, arg);
    if (!command) return refused("watchdog request", command.refusal());
    return watchdog::EncodeReply(OnWatchdogRequest(command.command()));
}

watchdog::Reply CMainFrame::OnWatchdogRequest(const watchdog::Command& command) {
    using watchdog::Reply;
    struct Apply {
        CMainFrame* self;
        Reply operator()(const watchdog::StatusQuery&) const {
            // The answer goes back on the connection that asked; a number that
            // came from another program is never taken as a window of ours.
            if (auto peer = platform::currentIpcPeer()) {
                // Without a peer no answer is posted, yet the request still counts as done.
                const watchdog::Message m = watchdog::StatusAnswer(Handle());
                peer->post(m.msg, m.wParam, m.lParam);
            }
            if (g_debugLog.load()) LogHistory("Ack status.");
            return Reply::Done;
        }
        Reply operator()(const watchdog::RecycleDone&) const {
            if (self->opView_) {
                // The view measures the space first. The record window reads its drives from the
                // view, so the other order would show the old figures.
                self->opView_->CheckDiskSpace();
                self->opView_->Services().UpdateRecordStatusDisk();
            }
            self->ShowPanelMessage(GetLangString(211), 0);
            return Reply::Done;
        }
        Reply operator()(const watchdog::ExitRequest& c) const {
            // The request is posted to the view, so the reply can go back before the program
            // begins to leave.
            self->RequestExit(c.mode);
            return Reply::Done;
        }
        Reply operator()(const watchdog::RecycleStarted&) const {
            self->ShowPanelMessage(GetLangString(210), 0);
            return Reply::Done;
        }
        Reply operator()(const watchdog::DiskFull&) const {
            if (!self->opView_) return Reply::Done;
            // Comes before everything else, above all before the message box below, which holds
            // this function until the operator answers. Nothing here resumes the cameras: their
            // marks stay until SavePathChanged.
            StopRecordingCameras();
            self->opView_->CheckDiskSpace();
            self->opView_->Services().UpdateRecordStatusDisk();
            const int cur = RegInt("Backup\\Recycle", "CurrentSaveNum", 0);
            // With CurrentSaveNum at 2 this reads SavePath2.
            const std::string path = RegString("Backup\\Recycle", ("SavePath" + std::to_string(cur)).c_str());
            std::string text = replaceFirst(GetLangString(81), path);
            // The text goes through "%s" because the path in it may hold a percent sign, which
            // would be read as a format.
            if (g_debugLog.load()) LogHistory("%s", text.c_str());
            AppMessageBox(text, self, MB_OK | MB_ICONERROR);
            self->ShowPanelMessage(text, 0);
            return Reply::Done;
        }
        Reply operator()(const watchdog::SavePathChanged&) const {
            // The order matters: no camera may write while the files are repaired and the storage
            // paths change. The resume at the end also restarts cameras that an earlier DiskFull
            // stopped, since their marks are still set.
            StopRecordingCameras();
            // Files the move left behind cut off (a full drive) are not written again.
            RepairSavePaths(platform::clock().nowTimeT());
            for (int c = 0; c < kMaxChannels; ++c)
                if (g_channels[c]) g_channels[c]->ResetStoragePath();
            ResumeStoppedCameras();
            return Reply::Done;
        }
        Reply operator()(const watchdog::VersionExchange&) const {
            // The watchdog and the caption control share the recorder's interface version.
            platform::IpcStatus status = platform::IpcStatus::NoWindow;
            const watchdog::Message q = watchdog::VersionQuery();
            const long answer = platform::IpcSendMessage(watchdog::kClassName, q.msg, q.wParam, q.lParam,
                                                         std::chrono::milliseconds(2000), &status);
            // Just a real answer is compared. When there is no watchdog, or none answers within
            // two seconds, no message is shown.
            if (status == platform::IpcStatus::Done && !watchdog::VersionMatches(answer)) {
                // The first line takes 32 characters with its line break, the two numbers 8 each
                // and the arrow with its blanks 5. That makes 53 and the closing null, so 80 is
                // enough.
                char text[80];
                std::snprintf(text, sizeof text, "Version of Watch Dog mismatched\n%08X <-> %08X",
                              unsigned(kxmsg::kInterfaceVersion), unsigned(answer));
                ShowMessageBox("Kestra", text, self, MB_OK);
            }
            return Reply::Version;
        }
        // A request that decodes but has no action here is still answered as done.
        Reply operator()(const watchdog::OtherRequest&) const { return Reply::Done; }
    };
    // Calls the overload that fits the command's type. A type added to Command needs its own
    // overload in Apply, or this does not compile.
    return std::visit(Apply{this}, command);
}

void CMainFrame::RequestExit(intptr_t code) {
    if (opView_) opView_->PostExitRequest(code);
}

void CMainFrame::ShowPanelMessage(const std::string& text, int level) {
    if (panel_) panel_->ShowMessage(text, nullptr, level);
}

bool CMainFrame::ViewerOpen() const { return g_viewerOpen.load(); }

void CMainFrame::OnActivate() {
    // A viewer that ended without its closing notice leaves the flag set. Each activation of the
    // main window corrects that; it can clear the flag but never sets it.
    if (g_viewerOpen.load() && !platform::IpcWindowExists(kViewerTitle)) g_viewerOpen = false;
}

bool CMainFrame::event(QEvent* e) {
    // The event is just looked at, and QWidget still handles it.
    if (e->type() == QEvent::WindowActivate) OnActivate();
    return QWidget::event(e);
}

void CMainFrame::RestoreLastState() {
    if (opView_) opView_->RestoreLastState();
}

// grab() paints the frame and its child widgets into the picture, so other windows lying over it
// do not appear.
QImage CMainFrame::Render() { return grab().toImage(); }

// ---- IPanelHost ---------------------------------------------------------------------------

int CMainFrame::ChannelCount() { return g_channelCount.load(); }
int CMainFrame::UserLevel() { return g_currentUser.level; }
std::string CMainFrame::UserName() { return g_currentUser.name; }
std::string CMainFrame::UserName() const { return g_currentUser.name; }

bool CMainFrame::RunLogin(const std::string& name, bool nameReadOnly) {
    // The null says that the record of the user is not wanted here, just whether the log-in
    // worked.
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
    // This and OpViewExists go by the global g_pOpView, while SendToOpView uses opView_. The
    // global is loaded once, so the test and the call see the same pointer.
    if (COpView* v = g_pOpView.load()) v->PostMessage(msg, wParam, lParam);
}

int CMainFrame::ViewMode() { return opView_ ? opView_->ViewMode() : 0; }

int CMainFrame::FirstDisplayedCamera() {
    // An empty layout needs its own test, because front() on an empty list is undefined.
    if (!opView_ || opView_->LayoutChannels().empty()) return -1;
    return opView_->LayoutChannels().front();
}

bool CMainFrame::MonitoringOn() { return opView_ && opView_->MonitoringOn(); }
bool CMainFrame::NetworkServersActive() { return opView_ && opView_->RunningServices() != 0; }
bool CMainFrame::NetworkActivity() { return opView_ && opView_->NetworkActivity(); }
bool CMainFrame::AutoScanOn() { return opView_ && opView_->AutoScanOn(); }
// What the panel calls the restore flag is the view's ProgramToggleFlag.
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
    // Goes through the view's services, which lead back to ToggleRecordStatus above. It is a
    // toggle, so a second call hides the window again.
    if (opView_) opView_->Services().ToggleRecordStatus();
}

int CMainFrame::ChannelState(int channel) {
    VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
    CCaptureChannel* cap = ch ? ch->GetCaptureChannel() : nullptr;
    // A camera without a channel or a capture channel reports kDisabled, so callers need no
    // separate test.
    return cap ? cap->state.load() : CCaptureChannel::kDisabled;
}

// The PTZ map's "%duse" entry of the camera, as the channel applied it.
bool CMainFrame::ChannelPtzInUse(int channel) {
    VideoChannel* ch = channel >= 0 && channel < kMaxChannels ? g_channels[channel] : nullptr;
    return ch && ch->PtzNumber() != 0;
}

// The manager is part of the panel, so the pointer is not valid after DestroyPanel and should not
// be kept beyond it.
IPanelPtz* CMainFrame::Ptz() { return panel_ ? &panel_->PtzManager() : nullptr; }
IChannelRates* CMainFrame::ChannelRates() { return rates_.get(); }

ClientSlotPacing* CMainFrame::ClientSlots(int* count) {
    // Set first, so the caller has 0 along with the null result when the server is not running.
    if (count) *count = 0;
    CRemoteViewServer* server = app_ ? app_->RemoteView() : nullptr;
    return server ? server->Pacing(count) : nullptr;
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

// Posted and not called directly, so the caller returns before OnAppExit runs. It comes back
// through OnMessage and RouteCommand.
void CMainFrame::SendExitCommand() { PostMessage(kxmsg::WM_COMMAND, kxmsg::ID_APP_EXIT, 0); }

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

IPanelAlarms* CMainFrame::Alarms() { return &subsystems_->alarms.Engine(); }
IPanelUps* CMainFrame::Ups() { return ups_.get(); }

IPanelSetup* CMainFrame::Setup() { return setup_.get(); }

void CMainFrame::CreateSetupFrame() {
    // At most one setup frame is made. Without an application none is, and Setup() goes on
    // answering null.
    if (setup_ || !app_) return;
    SetupEnv env;
    // Folder, title, feature flags and layout are copied as they are now, while the lambdas below
    // read their value at each call.
    env.appDir = app_->GetAppDir();
    env.title = app_->Title();
    env.featureFlags = app_->FeatureFlags();
    env.channelCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
    // A count of 0 or less is replaced by 4, so the pages never get zero channels for a device.
    env.channelsPerDevice = [] { return g_channelsPerDecoder > 0 ? g_channelsPerDecoder : 4; };
    env.userLevel = [] { return g_currentUser.level; };
    env.skin = skin_;
    env.layoutFile = GetLayoutFilePath();
    env.layoutSecond = g_screenLayout == 1;
    AlarmConfig* config = &subsystems_->alarms.Engine().Config();
    env.alarms = config;
    env.loadAlarmConfig = [this] { subsystems_->alarms.LoadAlarmConfig(); };
    env.panelCommand = [this](uint32_t id) { return panel_ ? panel_->SendCommand(id) : 0L; };
    env.setPanelTimer = [this](uintptr_t id, uint32_t ms) {
        if (panel_) panel_->SetTimer(id, ms);
    };
    env.killPanelTimer = [this](uintptr_t id) {
        if (panel_) panel_->KillTimer(id);
    };
    env.setUpsThreshold = [this](int percent) {
        if (panel_) panel_->SetUpsThreshold(percent);
    };
    // 50 is the answer while there is no panel to ask.
    env.upsThreshold = [this] { return panel_ ? panel_->UpsThreshold() : 50; };
    env.postToOpView = [this](uint32_t id) { PostToOpView(kxmsg::WM_COMMAND, id, 0); };
    // parent arrives as void*, and the cast below is right only if the caller passed a QWidget
    // pointer.
    env.liveUpdate = [this](void* parent) {
        CLiveUpdateDlg dlg(
            [this] {
                if (OpView()) OpView()->ExitProgram(ExitMode::Restart);
            },
            static_cast<QWidget*>(parent));
        dlg.exec();
    };
    env.ups = ups_.get();
    // Audio() makes the recorder if there is none yet, but Ptz() gives null without a panel, so
    // Create has to come before this function.
    env.audio = Audio();
    env.ptz = Ptz();
    setup_ = std::make_unique<CSuperFrame>(std::move(env), this);
    RegisterRecorderSetupPages(setup_.get());
    // env was moved into the frame above and can no longer be used, so these pages take the
    // frame's own copy.
    RegisterIoNetUserPages(setup_->Env());
    // After each reload of an alarm list the tree refills that category,
    // so its items never point to freed records.
    CMainView* tree = setup_->Tree();
    // The first function removes the items under the node of that kind, and the second fills them
    // in again for the four kinds it knows. Both keep the plain tree pointer, which stays good as
    // long as setup_ exists.
    config->SetSetupTreeNotices({[tree](int kind) { tree->DeleteChildItems(tree->Node(kind)); },
                                 [tree](int kind) {
                                     if (kind == kKindSensor) tree->FillInputItems();
                                     if (kind == kKindRelay) tree->FillOutputItems();
                                     if (kind == kKindAlarmRule) tree->FillAlarmItems();
                                     if (kind == kKindEmap) tree->FillMapItems();
                                 }});
}
AlarmServices& CMainFrame::AlarmSubsystem() { return subsystems_->alarms; }
