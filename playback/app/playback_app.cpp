/*
 * Takes the viewer from start to end inside one call: InitInstance claims the single-instance
 * lock, sets up the settings, checks the display, loads skin and texts, opens the codec, starts
 * listening under the window name and then blocks in the main dialog. A step that fails records
 * its reason through fail and stops there, leaving what was already acquired to ExitInstance.
 * Messages sent to that name arrive at onMessage, which brings the window forward.
 */
#include "playback/app/playback_app.h"

#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/locks/single_instance.h"
#include "platform/messages/forwarding_target.h"
#include "playback/core/language_table.h"
#include "playback/core/viewer_settings.h"

#include <QMessageBox>
#include <QWidget>

CPlaybackApp::CPlaybackApp() : CPlaybackApp(Options()) {}

CPlaybackApp::CPlaybackApp(Options options) : options_(std::move(options)) {
    if (!options_.showError) {
        options_.showError = [](const std::string& caption, const std::string& text) {
            QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
        };
    }
}

CPlaybackApp::~CPlaybackApp() { ExitInstance(); }

bool CPlaybackApp::fail(StartResult r) {
    result_ = r;
    return false;
}

bool CPlaybackApp::InitInstance() {
    // One viewer per user; a second start brings the first forward, silently.
    instance_ = std::make_unique<platform::SingleInstance>(rewindo::kMutexName);
    if (!instance_->tryAcquire()) {
        instance_.reset();
        platform::IpcPostMessage(rewindo::kWindowTitle, rewindo::kRaiseMessage);
        return fail(StartResult::SecondInstance);
    }
    folder_ = platform::appDir();
    viewer::InitSettings(folder_);
    const int model = viewer::ReadModelId();
    productLine_ = viewer::ProductLineOf(model);
    skinPath_ = folder_ + viewer::SkinBundleOf(model);

    int width = 0, height = 0;
    if (!platform::checkDisplay(&width, &height)) {
        // A failed check with a size of 0 by 0 ends the start without an error box; one that
        // reports a size such as 640 by 480 gets the box.
        if (width == 0 && height == 0) return fail(StartResult::NoScreen);
        // The language table is not loaded yet: the built-in English text.
        options_.showError(kViewerTitle, GetLocalisedText(IDX_DISPLAY_SETTING_ERROR));
        return fail(StartResult::DisplayTooSmall);
    }
    layoutPath_ = folder_ + viewer::kLayoutFile;
    if (!skin_.load(platform::resolveNoCase(skinPath_).string())) return fail(StartResult::SkinMissing);
    ViewerLanguageTable().Load(viewer::CurrentSettings().iniMode);
    if (PIQ_CodecInit() != 0) return fail(StartResult::CodecFailed);
    // Set only after a successful open, so ExitInstance does not close a codec that was never
    // opened.
    codecOpen_ = true;

    // The name a running recorder and a second start look for.
    target_ = std::make_unique<platform::ForwardingTarget>(
        [this](uint32_t msg, uintptr_t w, intptr_t l) { return onMessage(msg, w, l); });
    listener_ = std::make_unique<platform::WindowListener>(target_.get());
    std::string error;
    if (!listener_->listen(rewindo::kWindowTitle, &error)) {
        WriteDebugLog("Window listener: " + error);
        listener_.reset();
        return fail(StartResult::Listener);
    }

    recorder_ = platform::RemoteWindow::find(rewindo::kRecorderClass);
    notifyRecorder(true);
    if (options_.runMainDialog) options_.runMainDialog(*this);
    // Closed: the name goes before the closing notice, so a recorder that
    // looks for the window afterwards finds none.
    listener_.reset();
    notifyRecorder(false);
    result_ = StartResult::Ok;
    return false;
}

// A recorder that does not answer in time is not waited for: the viewer
// never hangs on it.
void CPlaybackApp::notifyRecorder(bool open) {
    if (!recorder_) return;
    platform::IpcStatus status = platform::IpcStatus::Done;
    // The first argument is 1 for opening and 0 for closing. With the default limit of 2000 ms,
    // the two notices of a run can hold the viewer up for about 4 seconds in all.
    recorder_->send(rewindo::kViewerStateMessage, open ? 1 : 0, 0, options_.noticeTimeout, &status);
    if (status != platform::IpcStatus::Done)
        WriteDebugLog(std::string("Recorder did not take the ") + (open ? "opening" : "closing") + " notice");
}

long CPlaybackApp::onMessage(uint32_t msg, uintptr_t, intptr_t) {
    if (msg != rewindo::kRaiseMessage) return 0;
    ++raises_;
    // A raise can come before a main window has been set; it is counted but moves nothing. show()
    // alone would leave a minimised window minimised, so showNormal comes first.
    if (mainWindow_) {
        if (mainWindow_->isMinimized()) mainWindow_->showNormal();
        mainWindow_->show();
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
    return 0;
}

int CPlaybackApp::ExitInstance() {
    // Runs from main and again from the destructor, so each step must do nothing the second time.
    // The listener goes before the target it points to, and the instance lock goes last, so a new
    // start cannot get in during the teardown.
    listener_.reset();
    target_.reset();
    recorder_.reset();
    if (codecOpen_) {
        PIQ_CodecClose();
        codecOpen_ = false;
    }
    if (skin_.isLoaded()) skin_.unload();
    instance_.reset();
    return 0;
}
