// Farlook: the remote client. The end-to-end test builds this file with
// FL_WIRING_ONLY (no main) to run the program's own wiring in process.
#include "client/app/program_wiring.h"

#include "client/app/client_app.h"
#include "client/app/main_frame.h"
#include "client/core/player.h"
#include "client/core/player_link.h"
#include "client/ui/control_panel.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/fl_dialogs.h"
#include "client/ui/live_view.h"
#include "client/ui/playback_panel.h"
#include "client/ui/playback_setup_dialog.h"
#include "client/ui/recording_table_dialog.h"
#include "platform/process/terminate_signal.h"

#include <QApplication>
#include <QPointer>

namespace {

// What the client's dialogs may change of the application.
fl::DialogContext DialogContextOf(fl::CClientApp& app) {
    fl::DialogContext c;
    c.user = &app.users.currentUser;
    c.controls = &app.controls;
    c.displaySlots = &app.displaySlots;
    c.videoSocket = &app.videoSocket;
    c.discovery = [&app] { return app.discovery.get(); };
    c.portRange = &app.portRange;
    c.reconnectRecorders = [&app](uint16_t base) {
        app.basePort = base;
        for (size_t i = 0; i < app.users.currentUser.recorders.size(); ++i) app.ConnectRecorder(i);
    };
    c.saveUsers = [&app] { return app.SerializeUsers(true); };
    return c;
}

// The start-up's Login and Camera Setup; Center Management and dial-up keep
// the basic stand-ins.
class ClientStartupDialogs final : public fl::StartupDialogs {
public:
    bool RunLogin(std::string& userId, std::string& password) override {
        return fl::RunLoginDialog(nullptr, userId, password);
    }
    bool RunCameraSetup(fl::CClientApp& app) override {
        fl::DialogContext context = DialogContextOf(app);
        return fl::RunCameraSetup(nullptr, context);
    }
    void RunCenterManage(fl::CClientApp& app) override { basic_->RunCenterManage(app); }
    void RunDialUp(const std::string& entry, const std::string& user, const std::string& password) override {
        basic_->RunDialUp(entry, user, password);
    }

private:
    std::unique_ptr<fl::StartupDialogs> basic_ = fl::MakeBasicStartupDialogs();
};

// Playback Setup (32786): its OK fetches the chosen recordings with the
// panel's Download Progress; its back button returns the panel to page 1.
bool RunPlaybackSetup(fl::CClientApp& client, QWidget* owner) {
    fl::CControlPanelWnd* panel = fl::ControlPanelWnd();
    if (!panel) return false;
    fl::PlaybackSetupLinks links;
    links.fetchRemoteRecording = [&client, panel](std::time_t begin, std::time_t end, uint32_t channels) {
        panel->SetDownloadRequest(begin, end, channels);
        fl::CRemoteDownload download(client.RemoteDownloadTargets(panel->DownloadProgress()));
        download.FetchRemoteRecording(begin, end, channels);
    };
    links.playerClose = [] { fl::PlayerClose(); };
    links.browserRefresh = [] {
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

}  // namespace

void fl::WireFarlook(CClientApp::Options& options, CClientApp*& client, std::function<void(PanelEnv&)> tunePanel) {
    options.dialogs = std::make_shared<ClientStartupDialogs>();
    options.factories = [&client, tunePanel](fl::MainFrameFactories& f) {
        // The live view over the frame; the datagram receiver draws through it
        // while it exists.
        f.liveView = [&client](QWidget* parent, const QRect&) -> QWidget* {
            auto* view = new fl::CLiveView(parent, &client->Skin(), &client->users.currentUser.cameras);
            client->videoSocket.SetLiveView(view);
            QObject::connect(view, &QObject::destroyed, [&client] { client->videoSocket.SetLiveView(nullptr); });
            return view;
        };
        // The control panel; the dialogs of the client interface plug into
        // env.dialogs here.
        f.controlPanel = [&client, tunePanel](QWidget* parent, const QRect& rect) -> QWidget* {
            fl::PanelEnv env;
            env.skin = &client->Skin();
            env.user = &client->users.currentUser;
            env.controls = &client->controls;
            env.channelRecorders = &client->channelRecorders;
            env.portRange = &client->portRange;
            env.branding = fl::g_brandingPresent.load();
            env.sendDiscovery = [&client] {
                if (client->discovery) client->discovery->SendRequest();
            };
            env.connectRecorder = [&client](size_t i, uint16_t port) { client->ConnectRecorder(i, port); };
            env.closeLiveAndDiscovery = [&client] { client->CloseLiveAndDiscovery(); };
            env.appExit = [] { QCoreApplication::exit(0); };
            env.updateSlotPtzFlags = [&client] { client->UpdateSlotPtzFlags(); };
            env.leaveFullScreen = [&client] {
                if (client->MainFrame()) client->MainFrame()->OnChar(0x1B);
            };
            fl::PanelDialogHooks& d = env.dialogs;
            d.downloadProgress = [&client](QWidget* owner, const std::vector<uint16_t>* chosen) {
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
                context.setTileTip = [](int tile, const std::string& text) {
                    if (fl::CControlPanelWnd* panel = fl::ControlPanelWnd()) panel->SetChannelTool(tile, text);
                };
                fl::RunCameraSetup(owner, context);
            };
            d.networkSetup = [&client](QWidget* owner) {
                fl::DialogContext context = DialogContextOf(*client);
                fl::RunNetworkSetup(owner, context);
            };
            d.alarmMessage = [](QWidget* owner, std::string& text) {
                fl::CAlarmMessageDlg dialog(owner);
                dialog.messageText = text;
                dialog.exec();
                text = dialog.messageText;
            };
            d.chooseFolder = [](QWidget*) { return fl::RunFolderDialog(); };
            if (tunePanel) tunePanel(env);
            return fl::MakeControlPanel(parent, rect, std::move(env));
        };
        f.playbackPanel = [&client](QWidget* parent) -> QWidget* {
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
                return table ? table->SelectedFile() : std::string();
            };
            links.refreshList = [] {
                if (fl::CVideoTableDlg* table = fl::CVideoTableDlg::Instance()) table->RefreshList();
            };
            links.chooseFolder = [](QWidget*) { return fl::RunFolderDialog(); };
            fl::CControlPanelWnd* control = fl::ControlPanelWnd();
            if (control) links.setSlider = [control](int percent) { control->SetPositionFromPlayer(percent); };
            auto* panel = new fl::CPlaybackPanelDlg(parent, &client->Skin(), std::move(links));
            // The file dialogs reach the engine and this panel while it exists.
            QPointer<fl::CPlaybackPanelDlg> alive(panel);
            fl::PlaybackLinks& hooks = fl::Playback();
            hooks.open = [](std::time_t begin, std::time_t end, int source) { return fl::PlayerOpen(begin, end, source); };
            hooks.close = [] { fl::PlayerClose(); };
            hooks.command = [](int c) { return fl::PlayerCommand(c); };
            hooks.currentChannel = [alive] { return alive ? alive->CurrentChannel() : -1; };
            hooks.channelCount = [alive] { return alive ? alive->GetChannelCount() : 16; };
            hooks.showOneTile = [alive](int channel) {
                if (!alive) return;
                alive->SetCurrentChannel(channel);
                alive->SetLayout(1, channel);
            };
            hooks.hidePanel = [alive] {
                if (alive) alive->hide();
            };
            hooks.repaintPanel = [alive] {
                if (alive) alive->Repaint();
            };
            if (!panel->Create()) {
                delete panel;
                return nullptr;
            }
            if (control) {
                control->playbackHandler = [alive](uint32_t id) {
                    if (alive) alive->OnCommand(int(id));
                };
                control->playbackPanelExists = [alive] { return !alive.isNull(); };
                control->setPlaybackDragging = [alive](bool on) {
                    if (alive) alive->SetSliderDragged(on);
                };
                control->seekPlayback = [](int percent) { fl::PlayerSeekPercent(uint32_t(percent)); };
                control->showPlaybackPanel = [alive](bool show) {
                    if (!alive) return;
                    alive->setVisible(show);
                    if (show) alive->raise();
                };
                control->playLocalSelection = [] {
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
}

#ifndef FL_WIRING_ONLY
int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp* client = nullptr;
    fl::CClientApp::Options options;
    fl::WireFarlook(options, client);
    fl::CClientApp app(std::move(options));
    client = &app;
    if (!app.InitInstance()) {
        // Refusals have said why in a message box; a second start raised the first.
        app.ExitInstance();
        return 0;
    }
    // SIGTERM and SIGINT end the message loop; the exit then runs as usual.
    platform::OnTerminateSignal([] { QCoreApplication::exit(0); });
    const int rc = QCoreApplication::exec();
    app.ExitInstance();
    return rc;
}
#endif
