#include "recorder/app/recorder_app.h"

#include "capture/grabkit.h"
#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/display/display_check.h"
#include "platform/ipc/ipc_socket.h"
#include "platform/locks/single_instance.h"
#include "platform/power/exit_requester.h"
#include "platform/process/start_program.h"
#include "recorder/app/auto_reboot_dialog.h"
#include "recorder/app/login_dialog.h"
#include "recorder/app/user_logout_dialog.h"
#include "recorder/app/main_frame.h"
#include "recorder/app/message_boxes.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/card_capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/save_root.h"
#include "recorder/core/video_channel.h"
#include "recorder/core/watchdog_link.h"
#include "recorder/net/multicast_server.h"
#include "recorder/net/remote_server.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/user_accounts.h"
#include "recorder/net/web_server.h"
#include "recorder/ui/clock_thread.h"
#include "recorder/restart/restart_request.h"
#include "recorder/ui/alert_sound.h"
#include "recorder/ui/layout_file.h"
#include "recorder/views/op_view.h"
#include "shared/storage/storage.h"
#include "sim/host.h"

#include <QDir>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <filesystem>
#include <typeinfo>

namespace {

CRecorderApp* g_app = nullptr;

// Save-path defaults: one save path, the current folder.
void SetDefaultSavePath() {
    RegSetInt("Backup\\Recycle", "SavePathNum", 1);
    RegSetString("Backup\\Recycle", "SavePath0", QDir::currentPath().toStdString());
    RegSetInt("Backup\\Recycle", "CurrentSaveNum", 0);
}

}  // namespace

// ---- the catch-all ---------------------------------------------------------------------

CKestraApplication::CKestraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool CKestraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (onEscapedException) onEscapedException(e.what(), true);
    } catch (...) {
        if (onEscapedException) onEscapedException(nullptr, false);
    }
    return false;
}

// ---- the application object -----------------------------------------------------------

CRecorderApp::CRecorderApp() : CRecorderApp(Options()) {}

CRecorderApp::CRecorderApp(Options options) : options_(std::move(options)) {
    g_app = this;
    InstallMessageBoxes();
}

CRecorderApp::~CRecorderApp() {
    if (!tornDown_ && result_ != StartResult::SecondInstance) ExitInstance();
    if (g_app == this) g_app = nullptr;
}

CRecorderApp* CRecorderApp::Instance() { return g_app; }

int CRecorderApp::GetLanguageId() const { return AppLanguageTable().languageId(); }

bool CRecorderApp::Fail(StartResult r) {
    result_ = r;
    return false;
}

bool CRecorderApp::InitInstance() {
    if (!HoldSingleInstance()) return Fail(StartResult::SecondInstance);
    SetFilePaths();
    PrepareSettings();
    // Today's files a crash or a full drive left cut off, before anything records.
    RepairSavePaths(platform::clock().nowTimeT());
    AppLanguageTable().Load();
    ReadBranding();
    ReadSystemSettings();
    if (!StartCodecLibrary()) return Fail(StartResult::CodecFailed);
    const ModelDecision model = CreateCaptureDevice();
    SetTitle(model);
    if (!CheckCaptureDevice(model)) return Fail(StartResult::NoDevice);
    if (!CheckDisplay()) return Fail(StartResult::Display);
    if (!LoadSkin()) return Fail(StartResult::SkinMissing);
    SelectLayoutFile(g_decoderCount, g_channelsPerDecoder);
    if (!LogIn()) return Fail(StartResult::LoginCancelled);
    ArmDailyReboot();
    if (!CreateMainFrame()) return Fail(StartResult::MainFrame);
    RestoreLastStates();
    result_ = StartResult::Ok;
    return true;
}

// One recorder per user: the capture device and the recording files are not
// to be shared. main() tells the operator about a second start.
bool CRecorderApp::HoldSingleInstance() {
    instance_ = std::make_unique<platform::SingleInstance>("KX_DRV");
    if (instance_->tryAcquire()) return true;
    instance_.reset();
    return false;
}

// The data files beside the program.
void CRecorderApp::SetFilePaths() {
    appDir_ = platform::appDir();
    historyPath_ = appDir_ + "history.log";
    SetHistoryLogPath(historyPath_);
    // Repairs and refusals of the recording files and the local sockets
    // belong in the history too.
    SetStorageLogHook([](const std::string& line) { LogHistory("%s", line.c_str()); });
    platform::ipc::setIpcLog([](const std::string& line) { LogHistory("%s", line.c_str()); });
    alarmPath_ = appDir_ + "kxalarm.bin";
    ptzPath_ = appDir_ + "ptz/ztmap.ini";
    mapPath_ = appDir_ + "kxmap.bin";
    // Recording files follow the current save path of the recorder's settings.
    CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>());
    SetStatusLinks({[this] { return mainFrame_ ? mainFrame_->Alarms() : nullptr; }, ptzPath_});
}

// ---- network services ------------------------------------------------------------------------

int CRecorderApp::StartRemoteViewServer() {
    if (!remoteView_) return -1;
    try {
        RemoteViewConfig config;
        config.address = options_.networkAddress;
        config.controlPort = uint16_t(RegInt("Network\\RemoteView", "port", 9090));
        config.playbackPort = uint16_t(config.controlPort + 1);
        config.datagramPort = options_.datagramPort;
        return remoteView_->Start(config);
    } catch (const std::exception& e) {
        LogHistory("Start RemoteView servers failed: %s", e.what());
        return -1;
    }
}

void CRecorderApp::StopRemoteViewServer() {
    if (remoteView_) remoteView_->Stop();
}

std::string CRecorderApp::WebRootPath() const {
    const std::string path = RegString("Network\\WebCam", "path");
    return path.empty() ? appDir_ + "WebCam" : path;
}

int CRecorderApp::StartWebServer() {
    COpView* view = mainFrame_ ? mainFrame_->OpView() : nullptr;
    if (!view) return -1;
    try {
        const std::string name = RegString("Network", "ServerName", "//LocalHost");
        const std::string root = WebRootPath();
        std::error_code ec;
        // The pages serve the browser control: without its cabinet, nothing.
        if (!std::filesystem::is_regular_file(std::filesystem::path(root) / "Linkview.cab", ec)) {
            AppMessageBox(GetLangString(65, 4010), view);
            return -1;
        }
        const std::string log = RegString("Network", "log");
        const auto port = uint16_t(RegInt("Network\\WebCam", "port", 80));
        CAsyncServer& server = view->WebServer();
        WebServerLinks links = server.Links();
        links.status = mainFrame_->NetworkStatus();
        links.address = options_.networkAddress;
        server.SetLinks(links);
        server.Configure(name, port, root, log, g_channelCount.load(), "Capture", "Camera_");
        server.SetOfferedCameras(uint32_t(RegInt("Network", "camera", 15)), g_channelCount.load());
        int r = server.Startup();
        if (r == 0) r = server.Start(view->Target());
        if (r == kSockBind) {
            const int e = server.LastBindErrno();
            std::string text = "WebCam server cannot listen on port " + std::to_string(port) + ": " + std::strerror(e);
            if (e == EACCES && port < 1024)
                text += " (ports below 1024 need the privilege to bind them, CAP_NET_BIND_SERVICE; "
                        "or choose a port above 1023)";
            LogHistory("%s", text.c_str());
            mainFrame_->ShowPanelMessage(text, 2);
        } else if (r != 0) {
            LogHistory("WebCam server failed to start (%d).", r);
        }
        if (r == 0 && mainFrame_->NetworkStatus()) mainFrame_->NetworkStatus()->AddServerState(1);
        return r;
    } catch (const std::exception& e) {
        LogHistory("Start WebCam servers failed: %s", e.what());
        return -1;
    }
}

void CRecorderApp::StopWebServer() {
    COpView* view = mainFrame_ ? mainFrame_->OpView() : nullptr;
    if (!view) return;
    CAsyncServer& server = view->WebServer();
    const bool running = server.Listening();
    server.Stop();
    // What is under way on the connections gets a moment before they go.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.DeleteConnections();
    server.Cleanup();
    if (running && mainFrame_->NetworkStatus()) mainFrame_->NetworkStatus()->AddServerState(-1);
}

int CRecorderApp::StartMulticastServer() {
    if (!multicast_) multicast_ = std::make_unique<CMulticastServer>();
    const std::string group = RegString("Network\\Multicast", "GroupIP", "225.225.225.225");
    const auto port = uint16_t(RegInt("Network\\Multicast", "port", 6000));
    const auto control = uint16_t(RegInt("Network\\RemoteView", "port", 9090));
    const int result = multicast_->Start(group, port, control, options_.networkAddress);
    if (result == 0 && mainFrame_ && mainFrame_->NetworkStatus()) mainFrame_->NetworkStatus()->AddServerState(3);
    return result;
}

void CRecorderApp::StopMulticastServer() {
    if (!multicast_) return;
    const bool running = multicast_->Running();
    multicast_->Stop();
    if (running && mainFrame_ && mainFrame_->NetworkStatus()) mainFrame_->NetworkStatus()->AddServerState(-3);
}

// What a fresh installation lacks: a save path and an account to log in with.
void CRecorderApp::PrepareSettings() {
    if (RegInt("Backup\\Recycle", "SavePathNum", 0) < 1) SetDefaultSavePath();
    InstallDefaultAccount();
}

// A branding file beside the program makes every title the branded one.
void CRecorderApp::ReadBranding() {
    std::error_code ec;
    g_oemBranding = std::filesystem::exists(appDir_ + "kxm.ini", ec);
    title_ = "Kestra";
    SetAppTitle(title_);
}

void CRecorderApp::ReadSystemSettings() {
    g_debugLog = RegInt("system", "debug", 0) != 0;
    g_sharedClock.refresh();
}

bool CRecorderApp::StartCodecLibrary() {
    if (PIQ_CodecInit() != 0) {
        ShowHintBox("PIQ_CodecInit() failed");
        return false;
    }
    codecStarted_ = true;
    return true;
}

// The capture device the settings choose, and the model it makes.
ModelDecision CRecorderApp::CreateCaptureDevice() {
    g_productLine = 2;
    g_skinLine = 1;
    ModelDecision model;
    const bool simulated = RegInt("system", "hwType", 0) != 0;
    std::unique_ptr<CCaptureDevice> dev;
    if (simulated) {
        dev = options_.simulatedDevice ? options_.simulatedDevice(options_.simulated)
                                       : std::make_unique<CPhantomCaptureDevice>(options_.simulated);
    } else {
        StartSimulatedCards();
        const int modelId = RegInt("system", "xyz", 1028);
        auto cards = std::make_unique<CCardCaptureDevice>(CaptureModeForModelId(modelId));
        uint8_t code = 255, variant = 255;
        if (cards->InitResult() == 0 && PIQ_GetProductInfo(&code, &variant) == 0)
            model = ApplyModelTable(code, variant, int(cards->decoders.size()), modelId);
        dev = std::move(cards);
    }
    g_cardCount = int(dev->cards.size());
    g_inputCount = int(dev->inputs.size());
    g_outputCount = int(dev->outputs.size());
    g_decoderCount = int(dev->decoders.size());
    g_channelCount = int(std::min<size_t>(dev->channels.size(), kMaxChannels));
    device_ = std::move(dev);
    onCards_ = !simulated;
    if (simulated) {
        g_channelsPerDecoder = 16;
        model.accepted = true;
        model.perDecoder = 16;
        model.decoders = g_decoderCount;
        model.productLine = g_productLine;
        model.skinLine = g_skinLine;
        RegSetInt("system", "xyz", 0);
    }
    if (model.accepted) {
        g_decoderCount = model.decoders;
        g_channelsPerDecoder = model.perDecoder;
        g_productLine = model.productLine;
        g_skinLine = model.skinLine;
        featureFlags_ = model.featureFlags;
    }
    return model;
}

// Capture cards here are the simulated cards of the card file; the machine
// they sit in comes up before the capture library looks for them. When it
// cannot, the library finds no card and says so.
void CRecorderApp::StartSimulatedCards() {
    if (simHost_) return;
    simHost_ = std::make_unique<sim::SimHost>();
    sim::SimHost::Options o;
    std::string error;
    if (!simHost_->Start(o, &error)) LogHistory("Simulated capture cards not started: %s", error.c_str());
}

void CRecorderApp::SetTitle(const ModelDecision& model) {
    if (g_oemBranding)
        title_ = BrandedTitle(appDir_ + "kxm.ini", g_channelCount.load());
    else if (device_ && !onCards_)
        title_ = "Demo-QMR";
    else if (model.titleEntry >= 0)
        title_ = GetLangString(model.titleEntry, model.titleResource);
    fullTitle_ = title_ + model.suffix;
    SetAppTitle(title_);
}

// Nothing to record without a device with decoders and an accepted model.
bool CRecorderApp::CheckCaptureDevice(const ModelDecision& model) {
    if (!device_ || g_decoderCount == 0 || !model.accepted) {
        AppMessageBox(GetLangString(50), nullptr, MB_OK | MB_ICONWARNING);
        return false;
    }
    RegSetInt("system", "camera", g_channelCount.load());
    return true;
}

// The windows are 1024 x 768; the display mode is never switched.
bool CRecorderApp::CheckDisplay() {
    int width = 0, height = 0;
    if (!platform::checkDisplay(&width, &height)) {
        AppMessageBox(GetLangString(52), nullptr, MB_OK | MB_ICONWARNING);
        return false;
    }
    g_screenLayout = 2;
    return true;
}

bool CRecorderApp::LoadSkin() {
    skinPath_ = appDir_ + (g_skinLine == 1 ? "kxres1024.rcc" : "Orbspres1024.rcc");
    return skin_.load(platform::resolveNoCase(skinPath_).string());
}

// The daily reboot never happens in the hour the program started in.
void CRecorderApp::ArmDailyReboot() {
    RegSetString("Reboot", "path", QCoreApplication::applicationFilePath().toStdString());
    g_rebootHour = RegInt("Reboot", "Hour", 0);
    g_rebootArmed = g_rebootHour != g_sharedClock.now().hour;
}

// The main frame with the operator view and the panel, then the setup
// frame, hidden.
bool CRecorderApp::CreateMainFrame() {
    SetVideoAlertHook();
    mainFrame_ = std::make_unique<CMainFrame>(this, &skin_);
    // The client slots exist before the panel's clock thread, which ages them.
    if (!remoteView_) {
        RemoteViewLinks links;
        links.ptz = [this] { return mainFrame_ ? mainFrame_->Ptz() : nullptr; };
        links.cpuLoad = [] { return g_cpuLoad.load(); };
        links.status = mainFrame_->NetworkStatus();
        links.networkIndicator = [this](bool on) {
            if (mainFrame_) mainFrame_->SetNetworkActivity(on);
        };
        remoteView_ = std::make_unique<CRemoteViewServer>(std::move(links));
        SetRemoteNotifyRoute([this](const std::string& text) {
            if (remoteView_) remoteView_->NotifyText(text);
        });
    }
    mainFrame_->setWindowTitle(QString::fromStdString(title_));
    mainFrame_->move(0, 0);
    SetAppMainWindow(mainFrame_.get());
    if (!mainFrame_->Create()) {
        mainFrame_.reset();
        SetAppMainWindow(nullptr);
        return false;
    }
    // The setup window exists from now on, hidden until the panel shows it.
    mainFrame_->CreateSetupFrame();
    if (options_.showMainWindow) mainFrame_->show();
    return true;
}

void CRecorderApp::RestoreLastStates() {
    mainFrame_->RestoreLastState();
    RegSetString("setup", "path", appDir_);
}

void CRecorderApp::SetVideoAlertHook() {
    SetAlertSoundHook([](unsigned bits) { QueueAlertSound(bits); });
}

void CRecorderApp::SelectLayoutFile(int decoders, int perDecoder) {
    layoutPath_ = platform::resolveNoCase(appDir_ + LayoutFileNameFor(decoders, perDecoder)).string();
    SetLayoutFilePath(layoutPath_);
}

bool CRecorderApp::LogIn() {
    // The log lines from here on and the reboot hour read the shared clock;
    // the start-up has taken a while since it was last refreshed.
    g_sharedClock.refresh();
    const int logout = RegInt("LastGood", "logout", 1);
    const int ask = RegInt("system", "AskLoginPwd", 0);
    if (LoginRequiredAtStart(ask, logout)) {
        int run = RegInt("setup", "Run", 1);
        RegSetInt("setup", "Run", run + 1);
        if (run == 0) ConvertInstalledPassword();
        UserRecord user;
        if (!RunLoginDialog(std::string(), false, &user)) return false;
        g_currentUser = user;
        RegSetString("LastGood", "name", g_currentUser.name);
        RegSetInt("LastGood", "level", g_currentUser.level);
        RegSetInt("LastGood", "logout", 0);
        LogHistory("Started. User [%s].", g_currentUser.name);
        loggedIn_ = true;
    } else {
        // The previous user goes on, with the level the accounts give that
        // user now, not the one written next to the name.
        std::string name = RegString("LastGood", "name");
        g_currentUser.SetName(name);
        g_currentUser.level = AccountLevelOf(name, 3);
        LogHistory("Reboot without login. Previous user [%s]", g_currentUser.name);
        loggedIn_ = false;
    }
    return true;
}

bool CRecorderApp::RunLoginDialog(const std::string& name, bool nameReadOnly, UserRecord* out) {
    UserRecord user;
    bool ok = false;
    if (options_.login) {
        ok = options_.login(name, nameReadOnly, &user);
    } else {
        CLoginDlg dlg(mainFrame_.get());
        dlg.SetUserId(name);
        dlg.SetNameReadOnly(nameReadOnly ? 1 : 0);
        ok = dlg.DoModal() == IDOK;
        if (ok) user = dlg.User();
    }
    if (ok && out) *out = user;
    return ok;
}

bool CRecorderApp::RunRebootCountdown() {
    if (options_.rebootCountdown) return options_.rebootCountdown();
    CAutoRebootDlg dlg(mainFrame_.get());
    return dlg.DoModal() == IDOK;
}

bool CRecorderApp::StartHelper(const std::string& name, const std::string& arg) {
    return StartHelper(name, std::vector<std::string>{arg});
}

bool CRecorderApp::StartHelper(const std::string& name, const std::vector<std::string>& args) {
    const std::string program = appDir_.empty() ? platform::appDir() + name : appDir_ + name;
    if (options_.startProgram) return options_.startProgram(program, args);
    return platform::startProgram(program, args);
}

bool CRecorderApp::StartRestartHelper() {
    std::string error;
    const std::optional<RestartRequest> self = RestartRequestForThisProcess(&error);
    if (!self) {
        LogHistory("This program cannot name itself for its restart: %s", error.c_str());
        return false;
    }
    return StartHelper(kRestartHelperName, RestartHelperArgs(*self));
}

void CRecorderApp::PostQuit(int code) {
    // The loop may not be running yet (or only a nested one): Run then
    // does not enter it at all.
    quitRequested_ = true;
    quitCode_ = code;
    if (!quitContext_) quitContext_ = std::make_unique<QObject>();
    QTimer::singleShot(0, quitContext_.get(), [code] { QCoreApplication::exit(code); });
}

void CRecorderApp::OnEscapedException(const char* what, bool known) {
    if (known) {
        if (what && *what) LogHistory("CException caught. %.64s", what);
    } else {
        LogHistory("Unknown exception caught. Try to shutdown");
    }
    bool leaving = true;
    if (mainFrame_ && mainFrame_->OpView()) {
        try {
            leaving = mainFrame_->OpView()->ExitProgram(ExitMode::Restart);
        } catch (...) {
        }
    }
    // Without a restart helper the program records on rather than end for good.
    if (!leaving) return;
    escaped_ = true;
    PostQuit(10000);
}

int CRecorderApp::Run() {
    if (auto* app = dynamic_cast<CKestraApplication*>(QCoreApplication::instance()))
        app->onEscapedException = [this](const char* what, bool known) { OnEscapedException(what, known); };
    int rc = quitRequested_ ? quitCode_ : QCoreApplication::exec();
    ExitInstance();
    return escaped_ ? 10000 : rc;
}

bool CRecorderApp::RunLogOutDialog() {
    CUserLogOutDlg::Routes r;
    r.prompt = [this](const std::string& preset, UserRecord* user) { return RunLoginDialog(preset, false, user); };
    r.updateRecycleButton = [this] {
        if (mainFrame_) mainFrame_->UpdateRecycleButton();
    };
    r.minimizeMainWindow = [this] {
        if (mainFrame_) mainFrame_->showMinimized();
    };
    char version[64] = {};
    GetProductVersionText(version);
    r.productVersion = version;
    CUserLogOutDlg dlg(std::move(r), mainFrame_.get());
    return dlg.DoModal() == IDOK;
}

void CRecorderApp::OnAppExit() {
    // Only the log-out dialog's Exit (behind the password prompt) goes on.
    if (!RunLogOutDialog()) return;
    COpView* view = mainFrame_ ? mainFrame_->OpView() : nullptr;
    if (view && view->RunningServices() != 0) {
        AppMessageBox(GetLangString(85), mainFrame_.get(), MB_OK);
        return;
    }
    if (view && view->MonitoringOn()) {
        AppMessageBox(GetLangString(83), mainFrame_.get(), MB_OK);
        return;
    }
    if (view) {
        view->Services().HideSetup();
        if (view->AutoScanOn()) view->OnCommand(kxmsg::ID_AUTOSCAN);
        view->StopAll();
    }
    LogHistory("Closed. User [%s].", g_currentUser.name);
    // Left through the exit command, not by a crash or a reboot: the next
    // start asks for the log-in again.
    RegSetInt("LastGood", "logout", 1);
    PostQuit(0);
}

int CRecorderApp::ExitInstance() {
    if (tornDown_) return 0;
    tornDown_ = true;
    if (result_ == StartResult::SecondInstance) return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The recorder threads end once the channels stop running; the operator
    // view's channel set joins them within its bound as it goes.
    if (mainFrame_ && mainFrame_->OpView()) g_running = false;
    // The network threads read the channels: they end before the channels go.
    SetRemoteNotifyRoute(nullptr);
    if (remoteView_) remoteView_->Stop();
    if (multicast_) multicast_->Stop();
    if (mainFrame_) {
        mainFrame_->DestroyPanel();
        mainFrame_->DestroyOpView();
    }
    skin_.unload();
    SetAlertSoundHook(nullptr);
    const bool hadFrame = mainFrame_ != nullptr;
    device_.reset();
    g_captureDevice = nullptr;
    // The cards go once no capture graph uses them.
    if (simHost_) simHost_->Stop();
    AppLanguageTable().Clear();
    if (codecStarted_) {
        PIQ_CodecClose();
        codecStarted_ = false;
    }
    // The watchdog learns that the recorder ends.
    if (hadFrame) StartHelper(watchdog::kProgram, watchdog::kEndArgument);
    if (exitMode_ == ExitMode::Reboot || exitMode_ == ExitMode::PowerOff) {
        if (!exitRequester_) exitRequester_ = options_.exitRequester;
        if (!exitRequester_) exitRequester_ = platform::makeExitRequester();
        const auto action =
            exitMode_ == ExitMode::Reboot ? platform::ExitAction::Reboot : platform::ExitAction::PowerOff;
        std::string error;
        if (!exitRequester_->request(action, &error))
            LogHistory("The %s request was refused: %s", platform::exitActionName(action), error.c_str());
    }
    instance_.reset();
    if (mainFrame_) {
        try {
            mainFrame_->hide();
            SetAppMainWindow(nullptr);
            mainFrame_.reset();
        } catch (...) {
        }
    }
    QApplication::restoreOverrideCursor();
    return 0;
}
