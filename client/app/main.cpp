// Farlook: the remote client. The end-to-end test builds this file with
// FL_WIRING_ONLY (no main) to run the program's own wiring in process.
#include "client/app/program_wiring.h"

#include "client/app/client_app.h"
#include "client/app/main_frame.h"
#include "client/core/player.h"
#include "client/core/player_link.h"
#include "client/core/client_settings.h"
#include "client/ui/backup_export.h"
#include "client/ui/center_manage_dialog.h"
#include "client/ui/control_panel.h"
#include "client/ui/dial_up_dialog.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/fl_dialogs.h"
#include "client/ui/fl_status_dialogs.h"
#include "client/ui/live_view.h"
#include "client/ui/playback_panel.h"
#include "client/ui/playback_setup_dialog.h"
#include "client/ui/recording_table_dialog.h"
#include "client/ui/schedule_panel_view.h"
#include "client/ui/schedule_recording_dialog.h"
#include "platform/process/terminate_signal.h"

#include <QApplication>
#include <QPointer>

namespace {

// The program's dialer and the phone book over it (made in main, before the
// application object, so they outlive it).
platform::dialer::IDialer* g_dialer = nullptr;
// WiringParts sets and clears both pointers. They are null outside its life, which the start-up's
// dial-up calls test for.
fl::CDialUpLink* g_dialUp = nullptr;

// What the client's dialogs may change of the application.
fl::DialogContext DialogContextOf(fl::CClientApp& app) {
    // The context holds addresses into the application and callbacks that refer to it, so it is
    // cheap to make for each dialog but must not outlive app.
    fl::DialogContext c;
    c.user = &app.users.currentUser;
    c.controls = &app.controls;
    c.displaySlots = &app.displaySlots;
    c.videoSocket = &app.videoSocket;
    // Looked up at each call, because the socket is made only in PrepareRecorders and the pointer
    // is null before that.
    c.discovery = [&app] { return app.discovery.get(); };
    c.portRange = &app.portRange;
    c.reconnectRecorders = [&app](uint16_t base) {
        // Must be set first: ConnectRecorder(i) derives every local port from basePort. The live
        // intervals stay as they are here, since only the ports change; ReconnectAll is the
        // variant for a changed recorder list.
        app.basePort = base;
        for (size_t i = 0; i < app.users.currentUser.recorders.size(); ++i) app.ConnectRecorder(i);
    };
    c.saveUsers = [&app] { return app.SerializeUsers(true); };
    c.dialer = g_dialUp;
    return c;
}

// Center Management's view of the application. Its reconnection and camera
// setup are left to the caller (the start-up does both itself).
fl::CenterManageContext CenterManageOf(fl::CClientApp& app, fl::DialogContext& context) {
    fl::CenterManageContext c;
    // Kept by address, so the caller's context must live longer than the returned object.
    c.dialogs = &context;
    c.dialupFlags = &app.users.dialupFlags;
    c.phoneBook = &app.users.phoneBook;
    c.skin = &app.Skin();
    return c;
}

// Every recorder of the user connected again after Center Management: from
// local port base + i, with the live interval of its link quality.
void ReconnectAll(fl::CClientApp& app, uint16_t base) {
    const auto& recorders = app.users.currentUser.recorders;
    app.basePort = base;
    // Recorders may have been added or removed, so the intervals are rebuilt from index 0. This
    // comes before the connections, because ConnectRecorder copies the interval into the new
    // socket.
    app.frameIntervals.clear();
    for (const fl::CServerManager& r : recorders) app.frameIntervals.push_back(fl::LinkQualityInterval(r.linkQuality));
    // Shrinking closes the connections past the new end. With four connections and two recorders
    // left, 2 and 3 are closed here and 0 and 1 are replaced in the loop.
    app.controls.resize(recorders.size());
    for (size_t i = 0; i < recorders.size(); ++i) app.ConnectRecorder(i);
}

// The start-up's Login, Camera Setup, Center Management and Dial-up.
class ClientStartupDialogs final : public fl::StartupDialogs {
public:
    bool RunLogin(std::string& userId, std::string& password) override {
        // The start-up dialogs have no parent, because the main frame is made only after they are
        // done.
        return fl::RunLoginDialog(nullptr, userId, password);
    }
    // False makes AssignCameras give up the start with CameraSetupCancelled.
    bool RunCameraSetup(fl::CClientApp& app) override {
        fl::DialogContext context = DialogContextOf(app);
        return fl::RunCameraSetup(nullptr, context);
    }
    void RunCenterManage(fl::CClientApp& app) override {
        fl::DialogContext context = DialogContextOf(app);
        fl::CenterManageContext manage = CenterManageOf(app, context);
        fl::RunCenterManage(nullptr, manage);
    }
    void RunDialUp(const std::string& entry, const std::string& user, const std::string& password) override {
        // Without a dialer nothing is shown, and the start-up goes on to connect the recorder.
        if (g_dialer) fl::RunDialUpDialog(nullptr, *g_dialer, entry, user, password);
    }
};

// The start-up's phone book: the client's, over the program's dialer.
class ClientDialUpBook final : public fl::DialUpBook {
public:
    bool ReadEntry(const std::string& entry, std::string& user, std::string& password) override {
        // Without a phone book the answer is false, which the start-up logs as an unreadable entry
        // before it connects without dialling.
        return g_dialUp && g_dialUp->ReadDialParams(entry, user, password);
    }
    bool IsConnected(const std::string& entry) override { return g_dialUp && g_dialUp->IsConnected(entry); }
};

// Playback Setup (32786): its OK fetches the chosen recordings with the
// panel's Download Progress; its back button returns the panel to page 1.
bool RunPlaybackSetup(fl::CClientApp& client, QWidget* owner) {
    fl::CControlPanelWnd* panel = fl::ControlPanelWnd();
    // The dialog depends on the panel for progress, slot states and display mode; without one the
    // answer is the same as for a cancelled dialog.
    if (!panel) return false;
    fl::PlaybackSetupLinks links;
    // The links may hold plain pointers and references, because the dialog that uses them runs
    // modally below and is gone when this function returns.
    links.fetchRemoteRecording = [&client, panel](std::time_t begin, std::time_t end, uint32_t channels) {
        // The panel gets the request before it is asked for the progress dialog, so it knows the
        // range and channels by then.
        panel->SetDownloadRequest(begin, end, channels);
        fl::CRemoteDownload download(client.RemoteDownloadTargets(panel->DownloadProgress()));
        download.FetchRemoteRecording(begin, end, channels);
    };
    links.playerClose = [] { fl::PlayerClose(); };
    links.browserRefresh = [] {
        // The browser is looked up at each call, since it may not have been made yet or may be
        // gone.
        if (fl::CDownloadBrowserDlg* browser = fl::CDownloadBrowserDlg::Instance()) browser->Refresh();
    };
    links.browserResetAndHide = [] {
        if (fl::CDownloadBrowserDlg* browser = fl::CDownloadBrowserDlg::Instance()) browser->ResetAndHide();
    };
    links.slotStatus = [panel](int slot) { return panel->SlotStatus(slot); };
    links.displayMode = [panel] { return panel->DisplayMode(); };
    links.backToLive = [panel] { panel->LeaveRemotePlayback(); };
    fl::CPlaybackSetupDlg dialog(client.users.currentUser.cameras, std::move(links), owner);
    return dialog.exec() == QDialog::Accepted;
}

// What the wiring owns for the program's life.
struct WiringParts {
    // Backup exports of the remote-playback page; the last one is joined
    // when the parts go, after the application object.
    fl::CBackupExport exporter;
    // The schedule executor, run on the GUI thread by the panel.
    fl::CScheduleRunner schedules;
    fl::PanelScheduleView scheduleView;
    // The dialer's setting is read from the installation's store; its
    // events run on this thread's loop.
    std::unique_ptr<platform::dialer::IDialer> dialer = fl::MakeClientDialer();
    // Must be declared after dialer: it is built from *dialer, and members are destroyed in
    // reverse order, so it goes before the dialer it refers to.
    fl::CDialUpLink dialUp{*dialer};
    WiringParts() {
        g_dialer = dialer.get();
        g_dialUp = &dialUp;
    }
    ~WiringParts() {
        // A destructor's body runs before the members are destroyed, so the globals are null
        // before their objects go.
        g_dialUp = nullptr;
        g_dialer = nullptr;
    }
};

}  // namespace

// Fills the options with the program's own dialogs, phone book and frame children, and returns the
// owner of what these use. The factories capture the caller's client variable by reference: it may
// still be null here, but must be set before InitInstance makes the frame and must stay in place
// as long as the windows exist. The returned pointer must be held longer than the application
// object.
std::shared_ptr<void> fl::WireFarlook(CClientApp::Options& options, CClientApp*& client,
                                      std::function<void(PanelEnv&)> tunePanel) {
    auto parts = std::make_shared<WiringParts>();
    // The factories capture these three by reference and do not keep the parts alive; only the
    // returned pointer does.
    CBackupExport& exporter = parts->exporter;
    CScheduleRunner& schedules = parts->schedules;
    PanelScheduleView& scheduleView = parts->scheduleView;
    options.dialogs = std::make_shared<ClientStartupDialogs>();
    options.dialUp = std::make_shared<ClientDialUpBook>();
    options.factories = [&client, &exporter, &schedules, &scheduleView, tunePanel](fl::MainFrameFactories& f) {
        // The live view over the frame; the datagram receiver draws through it
        // while it exists.
        f.liveView = [&client](QWidget* parent, const QRect&) -> QWidget* {
            auto* view = new fl::CLiveView(parent, &client->Skin(), &client->users.currentUser.cameras);
            // The receiver was started before the frame existed, so the view is handed to it here.
            client->videoSocket.SetLiveView(view);
            // ExitInstance destroys the frame before it closes the video socket, so without this
            // the receiver would keep a pointer to a view that is gone.
            QObject::connect(view, &QObject::destroyed, [&client] { client->videoSocket.SetLiveView(nullptr); });
            return view;
        };
        // The control panel; the dialogs of the client interface plug into
        // env.dialogs here.
        f.controlPanel = [&client, &exporter, &schedules, &scheduleView, tunePanel](QWidget* parent,
                                                                            const QRect& rect) -> QWidget* {
            // The environment borrows the application's members by address, so the panel must be
            // gone before the application object is; ExitInstance sees to that by dropping the
            // frame first.
            fl::PanelEnv env;
            env.skin = &client->Skin();
            env.user = &client->users.currentUser;
            env.controls = &client->controls;
            env.channelRecorders = &client->channelRecorders;
            env.portRange = &client->portRange;
            // A plain copy is enough, as ReadBranding sets the flag before the frame is made.
            env.branding = fl::g_brandingPresent.load();
            env.sendDiscovery = [&client] {
                if (client->discovery) client->discovery->SendRequest();
            };
            // The panel chooses the local port itself, hence the overload with a port; basePort
            // stays unchanged.
            env.connectRecorder = [&client](size_t i, uint16_t port) { client->ConnectRecorder(i, port); };
            env.closeLiveAndDiscovery = [&client] { client->CloseLiveAndDiscovery(); };
            // This only ends the message loop. The teardown follows in main once exec has
            // returned.
            env.appExit = [] { QCoreApplication::exit(0); };
            env.updateSlotPtzFlags = [&client] { client->UpdateSlotPtzFlags(); };
            // Full screen is left by sending the frame the Escape character, so the panel and the
            // keyboard share one path.
            env.leaveFullScreen = [&client] {
                if (client->MainFrame()) client->MainFrame()->OnChar(0x1B);
            };
            // The runner is made before the application object, so it learns its targets only
            // here, ahead of the three callbacks through which the panel drives it.
            schedules.SetTargets({&client->users, &client->displaySlots, &client->channelRecorders, &client->controls,
                                  &client->portRange,
                                  [&client](size_t i, uint16_t port) { client->ConnectRecorder(i, port); },
                                  &scheduleView});
            env.loadSchedules = [&schedules] { schedules.LoadSchedules(); };
            env.clearScheduleTasks = [&schedules] { schedules.ClearScheduleTasks(); };
            env.runDueSchedules = [&schedules] { schedules.RunDueSchedules(); };
            fl::PanelDialogHooks& d = env.dialogs;
            d.downloadProgress = [&client](QWidget* owner, const std::vector<uint16_t>* chosen) {
                // The caller gets ownership and decides when the progress dialog goes, without
                // waiting for the Qt parent to delete it.
                return std::unique_ptr<fl::IDownloadProgress>(
                    new fl::CDownloadProgressDlg(chosen, &client->users.currentUser.cameras, owner));
            };
            d.playbackSetup = [&client](QWidget* owner) { return RunPlaybackSetup(*client, owner); };
            d.login = [](QWidget* owner, std::string& id, std::string& password) {
                return fl::RunLoginDialog(owner, id, password);
            };
            d.about = [](QWidget* owner) { return fl::ConfirmExit(owner); };
            d.cameraSetup = [&client](QWidget* owner) {
                fl::DialogContext context = DialogContextOf(*client);
                // Added here but not for the start-up's Camera Setup, which runs before a panel
                // exists. The panel is looked up at each call, so a missing one is skipped.
                context.setTileTip = [](int tile, const std::string& text) {
                    if (fl::CControlPanelWnd* panel = fl::ControlPanelWnd()) panel->SetChannelTool(tile, text);
                };
                fl::RunCameraSetup(owner, context);
            };
            d.networkSetup = [&client](QWidget* owner) {
                fl::DialogContext context = DialogContextOf(*client);
                fl::RunNetworkSetup(owner, context);
            };
            d.statusDialog = [&client](QWidget* owner, int command) {
                fl::DialogContext context = DialogContextOf(*client);
                fl::RunStatusDialog(owner, context, &client->Skin(), command);
            };
            // The text goes both ways: it fills the dialog, and what the dialog holds at the end
            // is copied back however it was closed.
            d.alarmMessage = [](QWidget* owner, std::string& text) {
                fl::CAlarmMessageDlg dialog(owner);
                dialog.messageText = text;
                dialog.exec();
                text = dialog.messageText;
            };
            d.chooseFolder = [](QWidget*) { return fl::RunFolderDialog(); };
            d.centerManage = [&client](QWidget* owner) {
                fl::DialogContext context = DialogContextOf(*client);
                context.setTileTip = [](int tile, const std::string& text) {
                    if (fl::CControlPanelWnd* panel = fl::ControlPanelWnd()) panel->SetChannelTool(tile, text);
                };
                fl::CenterManageContext manage = CenterManageOf(*client, context);
                // The start-up leaves these two callbacks empty because it connects and assigns
                // cameras itself afterwards. Here the client is already running, so Center
                // Management must do both.
                manage.reconnect = [&client](uint16_t base) { ReconnectAll(*client, base); };
                // Refers to the local context, which works because RunCenterManage is called
                // within the same scope.
                manage.cameraSetup = [&context](QWidget* parent) { fl::RunCameraSetup(parent, context); };
                fl::RunCenterManage(owner, manage);
            };
            d.exportBackup = [&client, &exporter](QWidget* owner) {
                // Folder choice and source details are passed as functions, so the save path,
                // language and branding are read when the export asks for them, not when the hook
                // is set up.
                exporter.ExportBackup(owner, [](QWidget*) { return fl::RunFolderDialog(); }, [&client] {
                    fl::BackupExportSource s;
                    s.savePath = fl::GetCurrentSavePath();
                    s.programFolder = client->GetAppDirectory();
                    s.languageId = client->GetLanguageId();
                    s.branding = fl::g_brandingPresent.load();
                    return s;
                });
            };
            d.scheduleRecord = [&client, &schedules](QWidget* owner) {
                // The dialog gets LoadSchedules as a callback, so the runner can take over changed
                // schedules without a restart.
                fl::CScheduleRecordingDlg dialog(client->users.currentUser, &client->Skin(),
                                                 [&schedules] { schedules.LoadSchedules(); }, owner);
                dialog.exec();
            };
            // Called last, so that it can replace any hook set above; an empty function leaves
            // them as they are.
            if (tunePanel) tunePanel(env);
            return fl::MakeControlPanel(parent, rect, std::move(env));
        };
        f.playbackPanel = [&client](QWidget* parent) -> QWidget* {
            // A reference into the application, which the two factories below keep. Tables made
            // later therefore see the cameras and name of that moment.
            const fl::CUser& user = client->users.currentUser;
            fl::ThePlayer().SetUserName(user.name);
            fl::PlaybackPanelLinks links;
            links.makeVideoTable = [&user](QWidget* owner) -> QWidget* {
                return new fl::CVideoTableDlg(user.cameras, user.name, owner);
            };
            links.makeDownloadBrowser = [&user](QWidget* owner) -> QWidget* {
                return new fl::CDownloadBrowserDlg(user.cameras, user.name, owner);
            };
            links.selectedFilePath = [] {
                fl::CVideoTableDlg* table = fl::CVideoTableDlg::Instance();
                // Without a table the path is empty, which stands for no selection.
                return table ? table->SelectedFile() : std::string();
            };
            links.refreshList = [] {
                if (fl::CVideoTableDlg* table = fl::CVideoTableDlg::Instance()) table->RefreshList();
            };
            links.chooseFolder = [](QWidget*) { return fl::RunFolderDialog(); };
            // The two panels are joined only if the control panel already exists when this factory
            // runs. Otherwise the slider link stays unset and the callbacks at the end are not
            // installed.
            fl::CControlPanelWnd* control = fl::ControlPanelWnd();
            if (control) links.setSlider = [control](int percent) { control->SetPositionFromPlayer(percent); };
            auto* panel = new fl::CPlaybackPanelDlg(parent, &client->Skin(), std::move(links));
            // The file dialogs reach the engine and this panel while it exists.
            QPointer<fl::CPlaybackPanelDlg> alive(panel);
            // These links are shared and can still be called after the panel is gone. Those that
            // touch it therefore go through the QPointer, which Qt sets to null when the widget is
            // destroyed.
            fl::PlaybackLinks& hooks = fl::Playback();
            hooks.open = [](std::time_t begin, std::time_t end, int source) { return fl::PlayerOpen(begin, end, source); };
            hooks.close = [] { fl::PlayerClose(); };
            hooks.command = [](int c) { return fl::PlayerCommand(c); };
            // Once the panel is gone, -1 means no channel, while the channel count below falls
            // back to 16.
            hooks.currentChannel = [alive] { return alive ? alive->CurrentChannel() : -1; };
            hooks.channelCount = [alive] { return alive ? alive->GetChannelCount() : 16; };
            hooks.showOneTile = [alive](int channel) {
                if (!alive) return;
                // The channel is made current before the layout changes, so for channel 5 the
                // single tile and the current channel agree.
                alive->SetCurrentChannel(channel);
                alive->SetLayout(1, channel);
            };
            hooks.hidePanel = [alive] {
                if (alive) alive->hide();
            };
            hooks.repaintPanel = [alive] {
                if (alive) alive->Repaint();
            };
            // The links are already set at this point. If Create fails, deleting the panel clears
            // the QPointer, so they fall back to their answers for a missing panel.
            if (!panel->Create()) {
                delete panel;
                return nullptr;
            }
            if (control) {
                // The control panel reaches the playback panel only through these callbacks. They
                // test the QPointer too, because either panel may be destroyed first.
                control->playbackHandler = [alive](uint32_t id) {
                    if (alive) alive->OnCommand(int(id));
                };
                control->playbackPanelExists = [alive] { return !alive.isNull(); };
                control->setPlaybackDragging = [alive](bool on) {
                    if (alive) alive->SetSliderDragged(on);
                };
                // Seeking goes straight to the player and does not need the panel. The value is
                // converted to unsigned, so it must not be negative.
                control->seekPlayback = [](int percent) { fl::PlayerSeekPercent(uint32_t(percent)); };
                control->showPlaybackPanel = [alive](bool show) {
                    if (!alive) return;
                    alive->setVisible(show);
                    // Showing a widget does not change its place among its siblings, so it is
                    // raised above those that cover it.
                    if (show) alive->raise();
                };
                control->playLocalSelection = [] {
                    // Without a video table there is no selection to play, and the command does
                    // nothing.
                    if (fl::CVideoTableDlg* table = fl::CVideoTableDlg::Instance()) {
                        table->show();
                        table->PlaySelected(0);
                        table->Refresh();
                    }
                };
                control->resetVideoTable = [] {
                    if (fl::CVideoTableDlg* table = fl::CVideoTableDlg::Instance()) table->ResetAndHide();
                };
                control->showDownloadBrowser = [] {
                    if (fl::CDownloadBrowserDlg* browser = fl::CDownloadBrowserDlg::Instance()) browser->show();
                };
            }
            return panel;
        };
    };
    // The shared_ptr<void> keeps the deleter of WiringParts, so callers can own the parts without
    // knowing their type.
    return parts;
}

#ifndef FL_WIRING_ONLY
int main(int argc, char** argv) {
    // Made first and so destroyed last: widgets need a living QApplication. Going backwards, the
    // application object goes before the wiring it uses, and the client variable outlasts both.
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp* client = nullptr;
    fl::CClientApp::Options options;
    // Made before the application object, so it outlives it.
    const std::shared_ptr<void> wiring = fl::WireFarlook(options, client);
    fl::CClientApp app(std::move(options));
    // Must come before InitInstance, whose frame factories dereference client.
    client = &app;
    if (!app.InitInstance()) {
        // Refusals have said why in a message box; a second start raised the first.
        app.ExitInstance();
        // A refused start also returns 0; the reason is available only from LastStartResult.
        return 0;
    }
    // SIGTERM and SIGINT end the message loop; the exit then runs as usual.
    platform::OnTerminateSignal([] { QCoreApplication::exit(0); });
    const int rc = QCoreApplication::exec();
    // Called here, so the windows go right after the message loop ends; the destructor then finds
    // the work done and skips it.
    app.ExitInstance();
    return rc;
}
#endif
