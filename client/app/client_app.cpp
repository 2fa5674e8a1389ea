/*
 * Starts and ends the client and holds the network objects its windows share. InitInstance goes
 * step by step; the first step that fails stores its reason in result_ and stops the run, and the
 * caller still has to call ExitInstance or leave it to the destructor. The log-in fills
 * users.currentUser, whose recorders, cameras and name the later steps work from. Recorders,
 * controls and frameIntervals share one index, displaySlots and channelRecorders another. The
 * video receiver is given the addresses of these members, so shutdown closes the sockets before it
 * clears the lists.
 */
#include "client/app/client_app.h"

#include "client/app/about_dialog.h"
#include "client/app/main_frame.h"
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/core/watchdog_messages.h"
#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ini/ini.h"
#include "platform/ipc/remote_window.h"
#include "platform/locks/single_instance.h"
#include "platform/process/start_program.h"
#include "shared/msgbox/qt_message_boxes.h"
#include "shared/storage/storage.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace fl {

std::atomic<bool> g_savePathSwitch{false};
std::atomic<bool> g_brandingPresent{false};

namespace {

// The application object made last, handed out by Instance(); null while there is none.
CClientApp* g_app = nullptr;

}  // namespace

CClientApp::CClientApp() : CClientApp(Options()) {}

CClientApp::CClientApp(Options options) : options_(std::move(options)) {
    g_app = this;
    // Missing options get working defaults here, so the start-up steps call dialogs and dialUp
    // without a null test.
    if (!options_.dialogs) options_.dialogs = MakeBasicStartupDialogs();
    if (!options_.dialUp) options_.dialUp = std::make_shared<NoDialUpBook>();
    InstallMessageBoxes();
    users.setUserFile(platform::appDir() + "users.dat");
}

CClientApp::~CClientApp() {
    // A caller has usually run ExitInstance already; tornDown_ keeps the teardown from running
    // twice.
    if (!tornDown_) ExitInstance();
    // A newer object may have registered itself meanwhile, and its registration must stay.
    if (g_app == this) g_app = nullptr;
}

CClientApp* CClientApp::Instance() { return g_app; }

// Lets a failing step store its reason and return false in one statement. LogIn calls it itself,
// since it has two different reasons, so InitInstance returns a plain false after it.
bool CClientApp::Fail(StartResult r) {
    result_ = r;
    return false;
}

int CClientApp::GetLanguageId() const { return AppLanguageTable().languageId(); }

std::string CClientApp::GetString(int index, int fallbackId) const { return fl::GetString(index, fallbackId); }

std::string CClientApp::GetDialogText(const std::string& section, const std::string& key,
                                      const std::string& def) const {
    return fl::GetDialogText(section, key, def);
}

void CClientApp::AppendHistoryLog(const std::string& line) { fl::AppendHistoryLog(line); }

uint32_t CClientApp::GetSlotPtzFlag(int slot) const { return fl::GetSlotPtzFlag(users.currentUser, slot); }

void CClientApp::UpdateSlotPtzFlags() { fl::UpdateSlotPtzFlags(users.currentUser); }

bool CClientApp::InitInstance() {
    PIQ_CodecInit();  // its result is not checked: a viewer without codecs still starts
    // Set although the result is ignored, so that ExitInstance pairs the init with PIQ_CodecClose.
    codecStarted_ = true;
    appDir_ = platform::appDir();
    users.setUserFile(appDir_ + "users.dat");
    // The texts must be loaded before the display check, which may show a localized message, and
    // before ReadBranding, which may take the product name from them.
    AppLanguageTable().Load();
    if (!skin_.load(platform::resolveNoCase(appDir_ + GetResourceDllName()).string()))
        return Fail(StartResult::SkinMissing);
    if (!CheckDisplayMode()) return Fail(StartResult::Display);
    ReadBranding();
    // Tested before the log-in, so a second start asks for no password and opens no sockets.
    if (!HoldSingleInstance()) return Fail(StartResult::SecondInstance);
    if (!LogIn()) return false;
    PrepareRecorders();
    // PrepareRecorders has already offered Center Management for an empty list, so an empty one
    // here means that no recorder was added.
    if (users.currentUser.recorders.empty()) return Fail(StartResult::NoRecorder);
    if (!AssignCameras()) return Fail(StartResult::CameraSetupCancelled);
    if (!CreateMainFrame()) return Fail(StartResult::MainFrame);
    result_ = StartResult::Ok;
    return true;
}

// Modes are never switched: the screen must be large enough as it is.
bool CClientApp::CheckDisplayMode() {
    if (platform::checkDisplay()) return true;
    ShowLocalizedMessage(16, 33, 15, 32, MB_ICONSTOP);
    return false;
}

void CClientApp::ReadBranding() {
    const std::string ini = appDir_ + "Farlook.ini";
    std::error_code ec;
    // This form of exists reports an error through ec instead of throwing; an error counts as no
    // branding file.
    g_brandingPresent = std::filesystem::exists(platform::resolveNoCase(ini), ec);
    if (g_brandingPresent)
        productName = platform::ini::getString(platform::resolveNoCase(ini), "OEM", "ProductName", "Farlook", 255);
    else
        productName = fl::GetString(131, 5014);
    SetProductName(productName);
}

// A second start brings the running client to the front and ends silently.
bool CClientApp::HoldSingleInstance() {
    instance_ = std::make_unique<platform::SingleInstance>("DV_Mutex");
    if (instance_->tryAcquire()) return true;
    // Dropped at once, so that instance_ is set only in the client that holds the mutex.
    instance_.reset();
    platform::IpcPostMessage(watchdog::kFrameClass, watchdog::kRaiseMessage);
    return false;
}

bool CClientApp::LogIn() {
    std::string id, password;
    if (!options_.dialogs->RunLogin(id, password)) return Fail(StartResult::LoginCancelled);
    // A fresh user, so nothing of an earlier one is mixed with the typed name and password. A
    // cancelled dialog has returned before this and leaves currentUser as it was.
    users.currentUser = CUser();
    users.currentUser.name = id;
    users.currentUser.password = password;
    password.assign(password.size(), '\0');
    if (!users.LogInUser()) {
        WriteHistoryLog("%s Login failed", id.c_str());
        return Fail(StartResult::LoginFailed);
    }
    WriteHistoryLog("%s Login successfully", id.c_str());
    return true;
}

// Steps 9 to 15: displaySlots, ports, discovery, the recorders' connections.
void CClientApp::PrepareRecorders() {
    slotCount = kSlotCount;
    // Slots and channel recorders are made to the same length, because slot s belongs to
    // channelRecorders[s].
    displaySlots.assign(size_t(slotCount), DisplaySlot());
    channelRecorders.clear();
    for (int i = 0; i < slotCount; ++i) channelRecorders.push_back(std::make_unique<CStorage>());

    std::srand(unsigned(std::time(nullptr)));
    portRange.start = uint16_t(ReadRegistryDword("network", "port_start", 1025));
    portRange.end = uint16_t(ReadRegistryDword("network", "port_end", 65535));
    // RAND_MAX differs between platforms but is at least 32767, so the mask gives 0 to 32767
    // everywhere.
    basePort = BaseLocalPort(portRange, unsigned(std::rand()) & 0x7FFF);

    discovery = std::make_unique<CDiscoverySocket>(options_.discoveryInterface, options_.discoveryPort);
    if (discovery->Open()) discovery->SendRequest();  // a socket that cannot be made stays silent
    if (users.currentUser.recorders.empty()) options_.dialogs->RunCenterManage(*this);

    frameIntervals.clear();
    auto& recorders = users.currentUser.recorders;
    for (size_t i = 0; i < recorders.size(); ++i) {
        // dialupFlags and phoneBook run parallel to the recorders but may be shorter; a recorder
        // past their end counts as one without dial-up.
        const uint16_t flag = i < users.dialupFlags.size() ? users.dialupFlags[i] : 0;
        const std::string entry = i < users.phoneBook.size() ? users.phoneBook[i] : std::string();
        // No outcome in this block keeps the recorder from being connected below: an unreadable
        // entry is logged, a standing connection is reused, and otherwise the dial-up dialog runs
        // first.
        if (flag == 1 && !entry.empty()) {
            std::string user, password;
            if (!options_.dialUp->ReadEntry(entry, user, password))
                WriteHistoryLog("Dial-up entry %s cannot be read; %s is connected without dialling", entry.c_str(),
                                recorders[i].address.c_str());
            else if (options_.dialUp->IsConnected(entry))
                WriteHistoryLog("Dial-up entry %s is already connected", entry.c_str());
            else
                options_.dialogs->RunDialUp(entry, user, password);
        }
        // Must come before ConnectRecorder(i), which fills a missing interval with -1. The other
        // way round, recorder 0 would get -1 at index 0 and its real interval would land at index
        // 1.
        frameIntervals.push_back(LinkQualityInterval(recorders[i].linkQuality));
        ConnectRecorder(i);
    }
    // Without recorders no live video is expected, so no socket is made; InitInstance then ends
    // with NoRecorder.
    if (recorders.empty()) return;
    udpPort = ReadRegistryDword("network", "UDP_Port", 9190);
    // Given before the socket is made, so the first datagram finds its targets. They are
    // addresses, so later changes to slots and cameras need no second call.
    videoSocket.SetTargets({&displaySlots, &users.currentUser.cameras, &channelRecorders, &g_savePathSwitch,
                            options_.liveView});
    if (!videoSocket.Create(uint16_t(udpPort)))
        WriteHistoryLog("Live video socket on UDP port %u cannot be made", unsigned(udpPort));
    InitChannelRecorders(channelRecorders, users.currentUser.name);
}

// Step 13 for recorder i: its control connection from local port base + i,
// the log-in sent once the connection stands.
void CClientApp::ConnectRecorder(size_t i) { ConnectRecorder(i, RecorderLocalPort(portRange, basePort, unsigned(i))); }

void CClientApp::ConnectRecorder(size_t i, uint16_t port) {
    if (i >= users.currentUser.recorders.size()) return;
    // The index may be past the end when this is called for a recorder added later. The gap is
    // filled with -1, which the test below skips, so the socket keeps its own default interval.
    if (frameIntervals.size() <= i) frameIntervals.resize(i + 1, -1);
    CServerManager& r = users.currentUser.recorders[i];
    if (controls.size() <= i) controls.resize(i + 1);
    // The old connection of this recorder, if there is one, is destroyed here, before Create below
    // asks for the local port.
    controls[i] = std::make_unique<CControlSocket>();
    CControlSocket& c = *controls[i];
    if (frameIntervals[i] > 0) c.intervalSum = uint32_t(frameIntervals[i]);
    c.requestedCameraMask = r.cameraMask;
    // The answer comes later, when the lists may have changed, so the callback keeps the index
    // instead of references and tests it against both lists again. The mask is copied first,
    // because UpdateSlotPtzFlags works from currentUser.
    c.onLoggedIn = [this, i] {
        if (i < users.currentUser.recorders.size() && i < controls.size() && controls[i]) {
            users.currentUser.recorders[i].ptzMask = controls[i]->ptzCameraMask;
            UpdateSlotPtzFlags();
        }
    };
    // A failure is logged and Connect is still tried; the log-in goes out only if Connect
    // succeeds. The line "Connect to" records the attempt, not its success.
    if (c.Create(port) != 0) WriteHistoryLog("Control socket on local port %u cannot be made", unsigned(port));
    if (c.Connect(r.address, r.port)) c.SendLogin(r.user, r.password);
    c.recorderName = r.name;
    WriteHistoryLog("Connect to %s", r.address.c_str());
}

void CClientApp::CloseLiveAndDiscovery() {
    videoSocket.Close();
    if (discovery) discovery->Close();
}

void CClientApp::CloseNetwork() {
    CloseLiveAndDiscovery();
    controls.clear();
}

// The download works on the live lists through these addresses, so the application must outlive
// it.
DownloadTargets CClientApp::RemoteDownloadTargets(IDownloadProgress* progress) {
    return {&users.currentUser, &controls, &channelRecorders, &g_savePathSwitch, progress};
}

// The setup dialog appears only for a user without cameras. Cancelling it drops what it may have
// put in the list, closes the receiver and discovery, and still saves the users.
bool CClientApp::AssignCameras() {
    if (users.currentUser.cameras.empty() && !options_.dialogs->RunCameraSetup(*this)) {
        users.currentUser.cameras.clear();
        videoSocket.Close();
        if (discovery) discovery->Close();
        users.SerializeUsers(true);
        return false;
    }
    FillSlots();
    return true;
}

void CClientApp::FillSlots() {
    const auto& user = users.currentUser;
    // Slot s takes camera entry s, and entries beyond the slots are ignored. A skipped entry
    // leaves its slot empty instead of moving the others up: if entry 1 is not displayed, entries
    // 0 and 2 still fill slots 0 and 2.
    const size_t n = std::min<size_t>(user.cameras.size(), displaySlots.size());
    for (size_t s = 0; s < n; ++s) {
        const CCameraSetup& c = user.cameras[s];
        if (!c.display || c.recorderIndex == kNoIndex || c.camera == kNoIndex) continue;
        if (c.recorderIndex >= user.recorders.size()) continue;  // a file naming a recorder it lacks
        displaySlots[s].camera = c.camera;
        displaySlots[s].senderAddress = ResolveSlotAddress(user.recorders[c.recorderIndex].address);
        displaySlots[s].user = user.name;
        displaySlots[s].lastFrame = kSlotStartTime;
    }
}

bool CClientApp::CreateMainFrame() {
    MainFrameFactories factories;
    if (options_.factories) options_.factories(factories);
    mainFrame_ = std::make_unique<CMainFrame>(this, std::move(factories));
    // Registered before Create, so the window is known while its children are made; on failure it
    // is withdrawn before the frame is destroyed, so the pointer does not dangle.
    SetAppMainWindow(mainFrame_.get());
    if (!mainFrame_->Create()) {
        SetAppMainWindow(nullptr);
        mainFrame_.reset();
        return false;
    }
    if (options_.showMainWindow) {
        mainFrame_->show();
        // Painted at once, because the event loop starts only after InitInstance has returned.
        mainFrame_->repaint();
    }
    return true;
}

bool CClientApp::StartHelper(const std::string& name, const std::vector<std::string>& args) {
    // appDir_ is empty until InitInstance has set it, so the folder is looked up afresh in that
    // case.
    const std::string program = (appDir_.empty() ? platform::appDir() : appDir_) + name;
    if (options_.startProgram) return options_.startProgram(program, args);
    std::string error;
    if (platform::startProgram(program, args, &error)) return true;
    WriteHistoryLog("%s", error.c_str());
    return false;
}

void CClientApp::OnAppAbout(QWidget* owner) {
    CAboutDlg dlg(this, owner);
    dlg.exec();
}

// Undoes a complete start-up or one that stopped half way, so each step must cope with parts that
// were not made. A second call returns at once.
int CClientApp::ExitInstance() {
    if (tornDown_) return 0;
    tornDown_ = true;
    // Noted now, because mainFrame_ is already gone when the watchdog is told.
    const bool hadFrame = mainFrame_ != nullptr;
    // The frame goes first, since its windows use the sockets, recorders and skin released below.
    if (mainFrame_) {
        mainFrame_->hide();
        SetAppMainWindow(nullptr);
        mainFrame_.reset();
    }
    CloseNetwork();  // before the recorders the receiver writes into
    channelRecorders.clear();
    if (codecStarted_) {
        PIQ_CodecClose();
        codecStarted_ = false;
    }
    skin_.unload();
    // Only the instance that started the watchdog tells it the end: a
    // second start must not stop the first one's watchdog.
    if (hadFrame) StartHelper(watchdog::kProgram, {watchdog::kEndArgument});
    // Given up only after sockets and codec are released, so a new client cannot start while this
    // one still holds them.
    instance_.reset();
    AppLanguageTable().Clear();
    return 0;
}

}  // namespace fl
