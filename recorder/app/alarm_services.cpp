/*
 * Connects the alarm engine to the control panel, the status dialog and the alarm setup page
 * through lambdas. Panel and dialog come later than the engine, so the lambdas test their pointer
 * at each call and do nothing while it is null. Configure gives the engine its files and so has to
 * run before LoadAlarmConfig. After a load or a clear the dialog's lists are filled again from the
 * engine.
 */
#include "recorder/app/alarm_services.h"

#include "recorder/alarms/alarm_setting_page.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/ui/setup_page.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/control_panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace {
// The model without sensor and relay functions.
constexpr int kNoSensorsAndRelays = 0x1000;
constexpr int kLangSureUpdate = 247;  // IDS_SureUpdate
}  // namespace

AlarmServices::AlarmServices() {
    engine_.SetEventLog(&log_);
    AlarmHooks h;
    // panel_ is read when the hook runs, not here, so SetPanel(nullptr) is enough to detach a
    // panel that is about to go.
    h.setPanelTimer = [this](uintptr_t id, uint32_t ms) {
        if (panel_) panel_->SetTimer(id, ms);
    };
    h.showAlarmCamera = [this](const AlarmCloseUp& rule) {
        if (panel_) panel_->ShowAlarmCamera(rule);
    };
    h.refreshRelayIndicators = [this] {
        if (panel_) panel_->RefreshRelayIndicators();
    };
    h.addAlarmLine = [this](int position, const AlarmRule& rule) {
        if (dialog_) dialog_->AddAlarmLine(position, rule);
    };
    h.refreshStateImages = [this] {
        if (dialog_) dialog_->RefreshStateImages();
    };
    h.stopSound = [this] {
        if (panel_) panel_->StopAlertSounds();
    };
    // Call-out and e-mail come with the devices; until then the rule's gates,
    // counters and timers run and nothing leaves.
    engine_.SetHooks(std::move(h));
}

AlarmServices::~AlarmServices() {
    // The page's factory holds this and the engine's configuration, so it is withdrawn before they
    // go.
    if (app_) RegisterSetupPage(FAlarmSetting::kPage, {});
    // Qt deletes the dialog with its parent, and the QPointer is then null; one that still lives
    // is deleted here, while the engine it points to exists.
    if (dialog_) delete dialog_.data();
}

void AlarmServices::Configure(CRecorderApp* app) {
    app_ = app;
    if (!app) return;
    engine_.SetFiles(app->GetAlarmFilePath(), app->GetMapFilePath());
    // Any value with this bit counts, as 0x1002 & 0x1000 gives 0x1000. The page gets the result by
    // value, so a later change of the flags does not reach it.
    const bool noIo = (app->FeatureFlags() & kNoSensorsAndRelays) != 0;
    engine_.SetNoSensorsAndRelays(noIo);
    // The alarm page for the setup frame's page table.
    RegisterSetupPage(FAlarmSetting::kPage, [this, noIo](QWidget* parent) -> QWidget* {
        FAlarmSetting::Routes r;
        r.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
        r.cameraName = [](int camera) {
            // Camera 3 reads "name" from section "cam3", cut to 32 bytes.
            return RegString(("cam" + std::to_string(camera)).c_str(), "name", "").substr(0, 32);
        };
        r.chooseSoundFile = [parent](const std::string& start) {
            return QFileDialog::getOpenFileName(parent, QString(), QString::fromStdString(start), "*.WAV").toStdString();
        };
        // The voice recorder is a program named by a setting, started with
        // the file as its one argument (no shell).
        r.startVoiceRecorder = [](const std::string& file) {
            // With no program set the test ends before startDetached and the answer is false.
            const std::string program = RegString("system", "VoiceRecorder", "");
            return !program.empty() &&
                   QProcess::startDetached(QString::fromStdString(program), {QString::fromStdString(file)});
        };
        r.refreshTree = [parent] { SendToSetupTree(parent, FAlarmSetting::kPage); };
        r.askSave = [parent] { return AppMessageBox(GetLangString(kLangSureUpdate), parent, MB_YESNO) == IDYES; };
        r.noSensorsAndRelays = noIo;
        // E-mail and telephone settings come with the devices.
        return new FAlarmSetting(&engine_.Config(), std::move(r), parent);
    });
}

void AlarmServices::CreateStatusDialog(QWidget* opView, const SkinLibrary* skin) {
    // Once Qt has deleted the dialog the pointer is null again, and a new call makes a new one.
    if (dialog_) return;
    dialog_ = new CAlarmStatusDlg(&engine_, skin, opView);
    // Makes it a window of its own, though opView still owns and deletes it.
    dialog_->setWindowFlag(Qt::Window, true);
    CAlarmStatusDlg::Routes r;
    r.login = [this](const std::string& preset, std::string* typed) {
        UserRecord user;
        // Without an application the log-in counts as refused. typed is written on success alone,
        // with the name from the accepted record.
        if (!app_ || !app_->RunLoginDialog(preset, false, &user)) return false;
        if (typed) *typed = user.name;
        return true;
    };
    r.notifyClients = [this](const std::string& text) {
        if (notifyClients_) notifyClients_(text);
    };
    r.panelMessage = [this](const std::string& text, QWidget* source, int level) {
        if (panel_) panel_->ShowMessage(text, source, level);
    };
    r.chooseSaveFile = [this] {
        // The dialog asks before it overwrites a file.
        QString path = QFileDialog::getSaveFileName(dialog_, QString(), QString(), "*.TXT");
        // "alarms" becomes "alarms.txt" and "alarms.log" stays. The empty path of a cancelled
        // dialog must stay empty, or it would turn into ".txt".
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += ".txt";
        return path.toStdString();
    };
    r.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
    r.cameraName = [](int camera) {
        // Here the name comes from the running channel, not from the settings as on the setup
        // page.
        VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
        return ch ? ch->CameraName() : std::string();
    };
    // The routes are set before the lists are filled, so the filling can use them.
    dialog_->SetRoutes(std::move(r));
    dialog_->FillLists();
}

void AlarmServices::LoadAlarmConfig() {
    // Read again at each load, so the engine follows a change of the capture device.
    engine_.SetDevice(g_captureDevice);
    engine_.LoadAlarmConfig();
    if (dialog_) dialog_->FillLists();
}

void AlarmServices::ClearAlarmConfig() {
    engine_.ClearAlarmConfig();
    if (dialog_) dialog_->FillLists();
}

void AlarmServices::ToggleAlarmStatus() {
    if (!dialog_) return;
    if (dialog_->isVisible()) {
        dialog_->hide();
    } else {
        dialog_->show();
        dialog_->raise();
    }
}
