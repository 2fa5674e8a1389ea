#pragma once
// CPlaybackApp: the viewer's application object. Start-up keeps the program
// to one instance (a second start asks the running window to come forward
// and ends), fixes the source of settings (Playbook.INI beside the program
// or the recorder's settings store), picks the skin bundle by the model id,
// checks the display, loads the language texts, opens the codec library,
// tells a running recorder that playback opens, runs the main dialog
// modally and tells the recorder again when it has closed.

#include "shared/skin/skin_library.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWidget;
namespace platform {
class ForwardingTarget;
class RemoteWindow;
class SingleInstance;
class WindowListener;
}  // namespace platform

namespace rewindo {
inline constexpr const char* kMutexName = "REWINDO_MutexName";
inline constexpr const char* kWindowTitle = "Multiple Channel Playback";
inline constexpr const char* kRecorderClass = "Quillon Systems : KX Main Frame";
inline constexpr uint32_t kViewerStateMessage = 0x23B0;
// Asks the running viewer's window to come forward (a second start).
inline constexpr uint32_t kRaiseMessage = 0x0400 + 0x23B0;
}  // namespace rewindo

class CPlaybackApp {
public:
    enum class StartResult { Ok, SecondInstance, NoScreen, DisplayTooSmall, SkinMissing, CodecFailed, Listener };
    struct Options {
        // Runs the main dialog modally (the program's, or a test's own).
        std::function<void(CPlaybackApp&)> runMainDialog;
        // Shows an error box (caption, text); the default is a message box.
        std::function<void(const std::string&, const std::string&)> showError;
        // The longest wait for the recorder to take a notice.
        std::chrono::milliseconds noticeTimeout{2000};
    };

    CPlaybackApp();
    explicit CPlaybackApp(Options options);
    ~CPlaybackApp();
    CPlaybackApp(const CPlaybackApp&) = delete;
    CPlaybackApp& operator=(const CPlaybackApp&) = delete;

    // Always false: the program ends once start-up stops or the dialog closed.
    bool InitInstance();
    int ExitInstance();

    StartResult LastStartResult() const { return result_; }
    const std::string& ProgramFolder() const { return folder_; }
    const std::string& LayoutPath() const { return layoutPath_; }
    const std::string& SkinPath() const { return skinPath_; }
    int ProductLine() const { return productLine_; }
    const SkinLibrary& Skin() const { return skin_; }
    bool CodecOpen() const { return codecOpen_; }
    // The window a second start brings forward.
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }
    // Times a second start asked this one to come forward.
    int RaiseRequests() const { return raises_; }
    // Whether the recorder took the opening notice.
    bool RecorderFound() const { return recorder_ != nullptr; }

private:
    bool fail(StartResult r);
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void notifyRecorder(bool open);

    Options options_;
    StartResult result_ = StartResult::Ok;
    std::string folder_;
    std::string layoutPath_;
    std::string skinPath_;
    int productLine_ = 1;
    SkinLibrary skin_;
    bool codecOpen_ = false;
    int raises_ = 0;
    QWidget* mainWindow_ = nullptr;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<platform::WindowListener> listener_;
    std::unique_ptr<platform::RemoteWindow> recorder_;
};
