#pragma once
// CClientApp: Farlook's application object. It owns what lives longer than
// a window: the users (the logged-in one, all of them), the 16 display
// displaySlots and channel recorders, the language table, the skin library and the
// program's paths. InitInstance runs the start-up (display check, branding,
// single instance, log-in, recorders, camera assignment, main frame);
// ExitInstance undoes it and tells the watchdog the client ends.

#include "client/app/startup_dialogs.h"
#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/display_slot.h"
#include "client/core/remote_download.h"
#include "client/core/video_datagram_socket.h"
#include "client/core/startup_rules.h"
#include "client/core/user_store.h"
#include "shared/skin/skin_library.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CStorage;
class QWidget;
namespace platform {
class SingleInstance;
}

namespace fl {

class CMainFrame;
struct MainFrameFactories;

// Set while the channel recorders are re-pointed or written by someone else
// (main frame, remote download, storage dialog); the live-video receiver
// leaves them alone meanwhile.
extern std::atomic<bool> g_savePathSwitch;
// Whether "Farlook.ini" was present at start-up.
extern std::atomic<bool> g_brandingPresent;

class CClientApp {
public:
    enum class StartResult {
        Ok,
        SkinMissing,
        Display,
        SecondInstance,
        LoginCancelled,
        LoginFailed,
        NoRecorder,
        CameraSetupCancelled,
        MainFrame,
    };

    struct Options {
        std::shared_ptr<StartupDialogs> dialogs;  // default: the basic ones
        std::shared_ptr<DialUpBook> dialUp;       // default: no entries
        // Starting a helper of the program folder (tests record it).
        std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
        // The frame's children; empty members get the stand-ins.
        std::function<void(MainFrameFactories&)> factories;
        bool showMainWindow = true;
        // The live view's side of the datagram receiver (null until a live
        // view exists; tests record the calls).
        ILiveFrameSink* liveView = nullptr;
        // Discovery's interface and port (tests: 127.0.0.1 and a port of their own).
        std::string discoveryInterface = "0.0.0.0";
        uint16_t discoveryPort = CDiscoverySocket::kPort;
    };

    CClientApp();
    explicit CClientApp(Options options);
    ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    static CClientApp* Instance();

    bool InitInstance();
    StartResult LastStartResult() const { return result_; }
    int ExitInstance();

    // ---- data model ----
    CUserStore users;                 // all users, the current one, dial-up flags, phone book
    std::vector<DisplaySlot> displaySlots;   // sized to slotCount at start-up
    int slotCount = 0;
    std::vector<std::unique_ptr<CStorage>> channelRecorders;  // one per display slot
    std::vector<int> frameIntervals;  // per recorder: the initial live interval (-1: the default)
    PortRange portRange;
    uint16_t basePort = 0;
    uint32_t udpPort = 9190;
    std::string productName = "Farlook";
    // The network side: discovery, one control connection per recorder of
    // the user (same order as its recorders), the live-video socket.
    std::unique_ptr<CDiscoverySocket> discovery;
    std::vector<std::unique_ptr<CControlSocket>> controls;
    CVideoDatagramSocket videoSocket;

    // ---- helpers the windows use ----
    std::string GetAppDirectory() const { return appDir_; }
    static const char* GetResourceDllName() { return "FarlookRES.rcc"; }
    static const char* GetLayoutFileName() { return "fllayo.bin"; }
    int GetLanguageId() const;
    std::string GetString(int index, int fallbackId) const;
    std::string GetDialogText(const std::string& section, const std::string& key, const std::string& def) const;
    bool SerializeUsers(bool save) { return users.SerializeUsers(save); }
    bool LogInUser() { return users.LogInUser(); }
    void AppendHistoryLog(const std::string& line);
    uint32_t GetSlotPtzFlag(int slot) const;
    void UpdateSlotPtzFlags();

    const SkinLibrary& Skin() const { return skin_; }
    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    StartupDialogs& Dialogs() { return *options_.dialogs; }

    // A helper program of the program folder, with an argument vector; a
    // missing one is logged.
    bool StartHelper(const std::string& name, const std::vector<std::string>& args);
    // Recorder i's control connection made again from the local port (the
    // panel's reconnection), the log-in sent once it stands.
    void ConnectRecorder(size_t i, uint16_t localPort);
    // Closes the live-video and discovery sockets (the exit through the panel).
    void CloseLiveAndDiscovery();
    // What a remote download works on (the control panel runs it with its
    // progress dialog).
    DownloadTargets RemoteDownloadTargets(IDownloadProgress* progress);
    // The About box (Ctrl+Alt+V).
    void OnAppAbout(QWidget* owner);
    // Recorder i's control connection made again from local port basePort + i
    // (Network Setup reconnects through it).
    void ConnectRecorder(size_t i);

private:
    bool Fail(StartResult r);
    bool CheckDisplayMode();
    void ReadBranding();
    bool HoldSingleInstance();
    bool LogIn();
    void PrepareRecorders();
    void CloseNetwork();
    bool AssignCameras();
    void FillSlots();
    bool CreateMainFrame();

    Options options_;
    StartResult result_ = StartResult::Ok;
    std::string appDir_;
    SkinLibrary skin_;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<CMainFrame> mainFrame_;
    bool codecStarted_ = false;
    bool tornDown_ = false;
};

}  // namespace fl
