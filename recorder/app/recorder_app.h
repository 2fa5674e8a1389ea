#pragma once
// CRecorderApp: the recorder program's application object. It keeps the
// program to one instance, builds the paths of the data files in the
// program folder, loads the language table, starts the codec library,
// creates the capture device, derives the model, the title and the layout
// file, logs the operator in, creates the main frame and restores the last
// states; at the end it tears everything down again and reboots or powers
// off when the exit mode asks for it.

#include "recorder/app/startup_rules.h"
#include "recorder/core/current_user.h"
#include "recorder/core/exit_mode.h"
#include "recorder/core/phantom_capture_device.h"
#include "shared/skin/skin_library.h"

#include <QApplication>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
namespace sim {
class SimHost;
}
class CCaptureDevice;
class CMulticastServer;
class CRemoteViewServer;
namespace platform {
class IExitRequester;
class SingleInstance;
}  // namespace platform

// The Qt application with the catch-all around every event the loop hands
// out: an escaped exception is logged and turns into a restart.
class CKestraApplication : public QApplication {
public:
    CKestraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Runs after an exception left an event handler.
    std::function<void(const char* what, bool known)> onEscapedException;
};

class CRecorderApp {
public:
    // Why the start ended.
    enum class StartResult {
        Ok,
        SecondInstance,
        Language,
        CodecFailed,
        NoDevice,
        Display,
        SkinMissing,
        LoginCancelled,
        MainFrame,
    };

    struct Options {
        // The log-in dialog (tests answer it); true with the user filled.
        std::function<bool(const std::string& name, bool nameReadOnly, UserRecord* user)> login;
        // Starting a helper program of the program folder.
        std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
        // The exit requester; default by $KX_EXIT_REQUESTER or logind.
        std::shared_ptr<platform::IExitRequester> exitRequester;
        // The simulated device's options (the sample video, first delay).
        CPhantomCaptureDevice::Options simulated;
        // Tests: the device the simulated path makes instead of the phantom one.
        std::function<std::unique_ptr<CCaptureDevice>(const CPhantomCaptureDevice::Options&)> simulatedDevice;
        // The countdown before the daily reboot (tests answer it); true when
        // the operator cancelled.
        std::function<bool()> rebootCountdown;
        // Whether the main window is shown.
        bool showMainWindow = true;
        // Where the network services listen: the address (host order, 0
        // any), and the live-video datagram port; the control, playback and
        // discovery ports come from the settings. Tests use 127.0.0.1.
        uint32_t networkAddress = 0;
        uint16_t datagramPort = 9191;
    };

    CRecorderApp();
    explicit CRecorderApp(Options options);
    ~CRecorderApp();
    CRecorderApp(const CRecorderApp&) = delete;
    CRecorderApp& operator=(const CRecorderApp&) = delete;

    // The start-up; true lets the message loop run.
    bool InitInstance();
    StartResult LastStartResult() const { return result_; }
    // The message loop inside the catch-all, then the tear-down. Returns the
    // loop's code, or 10000 after an escaped exception.
    int Run();
    int ExitInstance();
    // The exit command.
    void OnAppExit();
    // The log-in/log-out dialog; true for its Exit.
    bool RunLogOutDialog();
    // Ends the message loop with the code (posted: the loop ends once the
    // current handler has returned).
    void PostQuit(int code);

    std::string GetAppDir() const { return appDir_; }
    std::string GetLayoutFilePath() const { return layoutPath_; }
    std::string GetSkinModulePath() const { return skinPath_; }
    std::string GetPtzIniPath() const { return ptzPath_; }
    std::string GetMapFilePath() const { return mapPath_; }
    std::string GetAlarmFilePath() const { return alarmPath_; }
    int GetLanguageId() const;
    const std::string& Title() const { return title_; }
    const std::string& FullTitle() const { return fullTitle_; }
    int FeatureFlags() const { return featureFlags_; }
    bool LoggedInAtStart() const { return loggedIn_; }

    ExitMode GetExitMode() const { return exitMode_; }
    void SetExitMode(ExitMode mode) { exitMode_ = mode; }
    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    CCaptureDevice* CaptureDevice() const { return device_.get(); }
    const SkinLibrary& Skin() const { return skin_; }

    // A helper program of the program folder (watchdog, restart helper);
    // false when it is missing or did not start.
    bool StartHelper(const std::string& name, const std::string& arg);
    bool StartHelper(const std::string& name, const std::vector<std::string>& args);
    // The restart helper, told to start this process again once it has ended.
    bool StartRestartHelper();
    // The log-in dialog; true with `out` (when given) filled.
    bool RunLoginDialog(const std::string& name, bool nameReadOnly, UserRecord* out);
    // The countdown before the daily reboot; true when cancelled.
    bool RunRebootCountdown();

    // The remote-view service (control and playback listeners, 32 client
    // slots, the live-video datagram socket) and the discovery responder;
    // starts return 0 or the failing step's code.
    int StartRemoteViewServer();
    void StopRemoteViewServer();
    int StartMulticastServer();
    void StopMulticastServer();
    CRemoteViewServer* RemoteView() const { return remoteView_.get(); }
    // The web service: the operator view's web server on `Network\WebCam`
    // `port`, serving the web root (WebRootPath); it does not start without
    // the browser control's "Linkview.cab" there.
    int StartWebServer();
    void StopWebServer();
    std::string WebRootPath() const;

    // The catch-all's action for an escaped exception.
    void OnEscapedException(const char* what, bool known);

    static CRecorderApp* Instance();

private:
    // The steps of InitInstance, in their order.
    bool HoldSingleInstance();
    void SetFilePaths();
    void PrepareSettings();
    void ReadBranding();
    void ReadSystemSettings();
    bool StartCodecLibrary();
    ModelDecision CreateCaptureDevice();
    void StartSimulatedCards();
    void SetTitle(const ModelDecision& model);
    bool CheckCaptureDevice(const ModelDecision& model);
    bool CheckDisplay();
    bool LoadSkin();
    void SelectLayoutFile(int decoders, int perDecoder);
    bool LogIn();
    void ArmDailyReboot();
    bool CreateMainFrame();
    void RestoreLastStates();

    bool Fail(StartResult r);
    void SetVideoAlertHook();

    Options options_;
    StartResult result_ = StartResult::Ok;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::shared_ptr<platform::IExitRequester> exitRequester_;
    // The machine of the simulated cards (hwType 0); outlives the device.
    std::unique_ptr<sim::SimHost> simHost_;
    std::unique_ptr<CCaptureDevice> device_;
    bool onCards_ = false;
    std::unique_ptr<CRemoteViewServer> remoteView_;
    std::unique_ptr<CMulticastServer> multicast_;
    std::unique_ptr<CMainFrame> mainFrame_;
    SkinLibrary skin_;
    std::string title_ = "Kestra";
    std::string fullTitle_ = "Kestra";
    std::string appDir_, layoutPath_, skinPath_, historyPath_, alarmPath_, ptzPath_, mapPath_;
    ExitMode exitMode_ = ExitMode::Plain;
    int featureFlags_ = 0;
    bool codecStarted_ = false;
    bool loggedIn_ = false;
    bool escaped_ = false;
    bool quitRequested_ = false;
    int quitCode_ = 0;
    // The posted quit's receiver: a quit never outlives this object.
    std::unique_ptr<QObject> quitContext_;
    bool tornDown_ = false;
};
