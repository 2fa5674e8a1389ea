/*
 * Edits the "Audio" settings and lets the user try the sensitivity against the live input level.
 * Load copies the stored values into the controls, edits only mark the page as changed, and
 * OnUpdate writes them back. Sensitivity is shown in percent but stored on a scale of 128, and the
 * audioscale functions convert between the two. OnTest switches a level test on and off; while it
 * runs a timer calls OnMeterTick, and StopMeter ends it, also when the page is left or destroyed.
 * Without a usable audio input most controls are disabled and OnUpdate stores nothing.
 */
#include "recorder/setup/audio_page.h"

#include "recorder/core/reg_values.h"
#include "recorder/setup/folder_pick.h"
#include "recorder/setup/record_page.h"
#include "recorder/ui/panel_host.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace audioscale {
// Rounds to the nearest percent, an exact half downwards: 16 is 12.5 percent and gives 1663 / 128
// = 12.
int PercentOf(int v) { return (v * 100 + 63) / 128; }
// Rounds to the nearest step, so each percent from 0 to 100 survives being stored and read back: 3
// gives 433 / 100 = 4, and PercentOf(4) is 463 / 128 = 3.
int StoredOf(int p) { return (p * 128 + 49) / 100; }
int ThresholdOf(int p) { return (p * 128 + 50) / 100; }
// Cuts off instead of rounding, so the level test can use a threshold one step lower than
// ThresholdOf: 2 percent gives 256 / 100 = 2 here and 306 / 100 = 3 there.
int MeterThresholdOf(int p) { return p * 128 / 100; }
}  // namespace audioscale

namespace {
constexpr const char* kAudio = "Audio";
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

FAudioSetting::FAudioSetting(SetupEnv* env, QWidget* parent) : CSetupPage(kPage, "IDD_Audio", parent), env_(env) {
    Build();
    connect(&meterTimer_, &QTimer::timeout, this, [this] { OnMeterTick(); });
    IPanelAudio* audio = Audio();
    // Decided once, when the page is built; OnUpdate relies on it later.
    readOnly_ = !audio || !audio->IsWaveInFormatSupported();
    if (readOnly_) {
        for (int id : {1283, 1016, 1257, setuppage::kDefaultId, setuppage::kRestoreId, setuppage::kUpdateId})
            if (QWidget* w = Control(id)) w->setEnabled(false);
    } else {
        meter_->setRange(0, 100);
        meter_->setValue(0);
        level_ = meter_->value();
        // Start values only; Load replaces them with the stored settings.
        slider_->setValue(30);
        edit_->setValue(30);
        length_->setValue(5);
        test_ = false;
        levelText_->setText(QString::number(level_));
    }
    ShowLamp(FRecordSetting::kIdle);
    SetLanguageTexts();
    SetInitialised();
}

FAudioSetting::~FAudioSetting() {
    // The audio object belongs to the environment and outlives this call, so a running test has to
    // be stopped here.
    if (test_) StopMeter();
}

// Null when there is no environment or it has no audio, so each caller checks the result.
IPanelAudio* FAudioSetting::Audio() const { return env_ ? env_->audio : nullptr; }

void FAudioSetting::Build() {
    auto* col = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    enable_ = Named(new QCheckBox("Enable", this), 1283, "IDC_EnableAdo");
    grid->addWidget(enable_, 0, 0, 1, 2);
    grid->addWidget(Named(new QLabel("Volume", this), 1341, "IDC_STATIC_Volume"), 1, 0);
    meter_ = Named(new QProgressBar(this), 1245);
    meter_->setTextVisible(false);
    levelText_ = Named(new QLineEdit(this), 1247);
    levelText_->setReadOnly(true);
    levelText_->setFixedWidth(40);
    grid->addWidget(meter_, 1, 1);
    grid->addWidget(levelText_, 1, 2);
    grid->addWidget(Named(new QLabel("Sensitivity", this), 1342, "IDC_STATIC_Sensitivity"), 2, 0);
    slider_ = Named(new QSlider(Qt::Horizontal, this), 1248);
    slider_->setRange(0, 100);
    edit_ = Named(new QSpinBox(this), 1282);
    edit_->setRange(0, 100);
    grid->addWidget(slider_, 2, 1);
    grid->addWidget(edit_, 2, 2);
    test_button_ = Named(new QPushButton("Test", this), 1016);
    grid->addWidget(test_button_, 2, 3);
    col->addLayout(grid);
    auto* props = Named(new QGroupBox("Properties", this), 1343, "IDC_STATIC_Properties");
    auto* pg = new QGridLayout(props);
    pg->addWidget(Named(new QLabel("Length of recorded sound", props), 1344, "IDC_STATIC_RecLen"), 0, 0);
    length_ = Named(new QSpinBox(props), 1028);
    length_->setRange(0, 300);
    pg->addWidget(length_, 0, 1);
    pg->addWidget(Named(new QLabel("Sec", props), 1339, "IDC_STATIC_Sec"), 0, 2);
    // Folder and format: kept by the page, not shown.
    auto* pathLabel = Named(new QLabel("Path", props), 1345, "IDC_STATIC_Path");
    // Although hidden, this field is in use: the folder dialog writes to it and OnUpdate reads the
    // new folder from it.
    path_ = Named(new QLineEdit(props), 1284);
    auto* browse = Named(new QPushButton("...", props), 1014);
    auto* chooseFormat = Named(new QPushButton("Format...", props), 1257, "IDC_SelectFormat");
    formatText_ = Named(new QLineEdit(props), 1246);
    for (QWidget* w : std::initializer_list<QWidget*>{pathLabel, path_, browse, chooseFormat, formatText_}) w->hide();
    col->addWidget(props);
    col->addWidget(MakeCommonButtons());
    col->addStretch(1);

    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        // Slider and number field follow each other. Blocking the other one's signals keeps the
        // change from coming back and marking the page twice.
        const QSignalBlocker b(edit_);
        edit_->setValue(v);
        MarkChanged();
    });
    connect(edit_, &QSpinBox::valueChanged, this, [this](int v) {
        const QSignalBlocker b(slider_);
        slider_->setValue(v);
        MarkChanged();
    });
    // clicked is sent for the user's clicks only, so setChecked in Load does not mark the page as
    // changed.
    connect(enable_, &QCheckBox::clicked, this, [this] { MarkChanged(); });
    connect(length_, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
    connect(test_button_, &QPushButton::clicked, this, [this] { OnTest(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        std::string chosen;
        // Only the text changes here; folder_ keeps the stored folder until OnUpdate compares the
        // two.
        if (RunPathBrowse(this, folder_, &chosen)) path_->setText(Q(chosen));
    });
    connect(chooseFormat, &QPushButton::clicked, this, [this] {
        std::string text;
        if (IPanelAudio* a = Audio(); a && a->ChooseFormat(&text)) {
            format_ = text;
            formatText_->setText(Q(text));
        }
    });
}

int FAudioSetting::Percent() const { return edit_->value(); }

void FAudioSetting::ShowLamp(int lamp) { test_button_->setIcon(TestLampIcon(env_ ? env_->skin : nullptr, lamp)); }

void FAudioSetting::OnSync(intptr_t arg) {
    if (arg != 0) Load();
}

void FAudioSetting::Load() {
    format_ = RegString(kAudio, "Format", "");
    IPanelAudio* audio = Audio();
    if (audio) audio->Open();
    // Filling in stored values must not count as an edit. With the signals blocked slider and
    // number field no longer follow each other, so both are set below.
    const QSignalBlocker b1(slider_), b2(edit_), b3(length_);
    enable_->setChecked(RegInt(kAudio, "enable", 0) != 0);
    folder_ = RegString(kAudio, "path", "");
    if (folder_.empty()) {
        // The parts are joined as they are, so appDir has to end in a slash: "/opt/kx/" gives
        // "/opt/kx/Audio/". The result is stored at once, without waiting for OnUpdate.
        folder_ = (env_ ? env_->appDir : std::string()) + RegString(kAudio, "name", "Audio") + "/";
        RegSetString(kAudio, "path", folder_);
    }
    // The default of 16 shows as 12 percent, the same value that OnDefault sets.
    const int p = audioscale::PercentOf(RegInt(kAudio, "Sensitivity", 16));
    edit_->setValue(p);
    slider_->setValue(p);
    length_->setValue(std::clamp(RegInt(kAudio, "SecAdo", 10), 0, 300));
    if (audio) audio->SetThreshold(audioscale::ThresholdOf(p));
    ShowLamp(FRecordSetting::kIdle);
    levelText_->setText(QString::number(level_));
    path_->setText(Q(folder_));
    formatText_->setText(Q(format_));
}

bool FAudioSetting::OnUpdate() {
    if (readOnly_) return true;
    const int p = Percent();
    RegSetInt(kAudio, "enable", enable_->isChecked() ? 1 : 0);
    const std::string typed = path_->text().toStdString();
    // Only a folder that differs from the stored one gets the subfolder appended: choosing "/data"
    // stores "/data/Audio/", while an unchanged path stays as it is.
    if (!typed.empty() && typed != folder_) {
        folder_ = typed + "/Audio/";
        RegSetString(kAudio, "path", folder_);
    }
    RegSetString(kAudio, "Format", format_);
    RegSetInt(kAudio, "Sensitivity", audioscale::StoredOf(p));
    RegSetInt(kAudio, "SecAdo", length_->value());
    RegSetString(kAudio, "name", "Audio");
    SendToSetupTree(this, kPage);
    // Applies the new sensitivity to the audio object at once, besides storing it.
    if (IPanelAudio* audio = Audio()) audio->SetThreshold(audioscale::ThresholdOf(p));
    return true;
}

void FAudioSetting::OnRestore() { Load(); }

// Changes the controls and format_ but stores nothing; OnUpdate does that, and OnRestore brings
// the stored values back.
void FAudioSetting::OnDefault() {
    enable_->setChecked(false);
    edit_->setValue(12);
    slider_->setValue(12);
    length_->setValue(10);
    if (IPanelAudio* audio = Audio()) {
        audio->Open();
        format_ = audio->FormatText();
        formatText_->setText(Q(format_));
    }
    meter_->setValue(0);
    level_ = meter_->value();
    levelText_->setText(QString::number(level_));
    // Needed even though the setters above send signals: they send none when a value is already at
    // its default, and setChecked never sends clicked.
    MarkChanged();
}

void FAudioSetting::OnLeaving() {
    if (test_) StopMeter();
}

void FAudioSetting::OnTest() {
    IPanelAudio* audio = Audio();
    // The same button starts and stops. Stopping comes before the null check, so a running test
    // can be ended even without an audio object.
    if (test_) {
        StopMeter();
        return;
    }
    if (!audio) return;
    test_ = true;
    ShowLamp(FRecordSetting::kArmed);
    audio->Open();
    // The threshold comes from the number field as it stands, so a sensitivity can be tried before
    // it is stored.
    audio->SetThreshold(audioscale::MeterThresholdOf(Percent()));
    audio->SetClipFolder(folder_);
    // The meter only: no clip is recorded while the page tests the level.
    audio->Start(0);
    meterTimer_.start(kMeterMs);
}

void FAudioSetting::OnMeterTick() {
    IPanelAudio* audio = Audio();
    if (!audio) return;
    // The level is on the scale of 128: 64 shows as 50, and anything above 128 stays at 100.
    meter_->setValue(std::clamp(audio->Level() * 100 / 128, 0, 100));
    level_ = meter_->value();
    // The level has to exceed the sensitivity: at 12 percent a level of 12 still shows as armed
    // and 13 as triggered.
    ShowLamp(level_ > Percent() ? FRecordSetting::kTriggered : FRecordSetting::kArmed);
    levelText_->setText(QString::number(level_));
}

// Puts the lamp, meter and number back to idle first, so the page is reset even when there is no
// audio object to stop.
void FAudioSetting::StopMeter() {
    test_ = false;
    ShowLamp(FRecordSetting::kIdle);
    meter_->setValue(0);
    level_ = meter_->value();
    levelText_->setText(QString::number(level_));
    if (IPanelAudio* audio = Audio()) audio->Stop();
    meterTimer_.stop();
}
