#include "recorder/app/alarm_services.h"

#include "recorder/app/recorder_app.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/control_panel.h"

#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace {
// The model without sensor and relay functions.
constexpr int kNoSensorsAndRelays = 0x1000;
}  // namespace

AlarmServices::AlarmServices() {
    engine_.SetEventLog(&log_);
    AlarmHooks h;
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
    if (dialog_) delete dialog_.data();
}

void AlarmServices::Configure(CRecorderApp* app) {
    app_ = app;
    if (!app) return;
    engine_.SetFiles(app->GetAlarmFilePath(), app->GetMapFilePath());
    engine_.SetNoSensorsAndRelays((app->FeatureFlags() & kNoSensorsAndRelays) != 0);
}

void AlarmServices::CreateStatusDialog(QWidget* opView, const SkinLibrary* skin) {
    if (dialog_) return;
    dialog_ = new CAlarmStatusDlg(&engine_, skin, opView);
    dialog_->setWindowFlag(Qt::Window, true);
    CAlarmStatusDlg::Routes r;
    r.login = [this](const std::string& preset, std::string* typed) {
        UserRecord user;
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
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += ".txt";
        return path.toStdString();
    };
    r.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
    r.cameraName = [](int camera) {
        VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
        return ch ? ch->CameraName() : std::string();
    };
    dialog_->SetRoutes(std::move(r));
    dialog_->FillLists();
}

void AlarmServices::LoadAlarmConfig() {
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
