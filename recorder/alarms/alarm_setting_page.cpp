/*
 * Edits one alarm rule at a time in a Qt page. A select message hands over the rule, Load copies
 * it into the widgets, and OnUpdate checks the input and copies it back into the record in memory;
 * the only thing stored from here is the recent sound list, in the registry. The Update button's
 * enabled state doubles as the "modified" flag, and ready_ keeps fills made by code from setting
 * it. The page holds a bare pointer to the rule, so it is fetched through Rule(), which drops it
 * once the configuration has been reloaded.
 */
#include "recorder/alarms/alarm_setting_page.h"

#include "platform/registry/registry.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace {
// Language entries with their fallback resources.
constexpr int kLangRecord = 27;         // IDS_Record
constexpr int kLangEnable = 28;         // IDS_Enable
constexpr int kLangNumber = 29;         // IDS_Number
constexpr int kLangCameraName = 56;     // IDS_CameraName
constexpr int kLangInputName = 57;      // IDS_InputName
constexpr int kLangOutputName = 58;     // IDS_OutputName
constexpr int kLangMotion = 140;        // IDS_AlarmCamMotion
constexpr int kLangLoss = 141;          // IDS_AlarmCamLoss
constexpr int kLangHigh = 142;          // IDS_AlarmSensorHi
constexpr int kLangLow = 143;           // IDS_AlarmSensorLow
constexpr const char* kSection = "IDD_Alarm";
constexpr int kCameraList = 1018, kSensorList = 1019, kRecordList = 1022, kRelayList = 1020;

// Shared by all instances of the page and reset by each constructor. It counts every line
// enumerated, including those the combo leaves out.
std::atomic<int> g_tapiLineCount{0};
std::atomic<int> g_untitledCounter{0};

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString L(int entry) { return Q(GetLangString(entry)); }

// A cell without an item counts as unmarked.
bool marked(QTableWidget* t, int row, int col) {
    const QTableWidgetItem* i = t->item(row, col);
    return i && i->text() == "X";
}
// Creates the cell's item on first use; the table then owns it. Only the exact text "X" counts as
// marked, so the blank written for "off" reads back as unmarked.
void mark(QTableWidget* t, int row, int col, bool on) {
    QTableWidgetItem* i = t->item(row, col);
    if (!i) {
        i = new QTableWidgetItem;
        i->setTextAlignment(Qt::AlignCenter);
        t->setItem(row, col, i);
    }
    i->setText(on ? "X" : " ");
}
bool sameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
// An empty prefix matches any text, so the caller has to rule that out first.
bool startsNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}
}  // namespace

// The counter runs for the whole process and is raised before use, so the first name is
// Untitled01.wav. It does not look at the disk, so the name may belong to an existing file.
std::string NextUntitledVoiceFile(const std::string& folder) {
    char name[32];
    std::snprintf(name, sizeof name, "Untitled%02d.wav", ++g_untitledCounter);
    return (std::filesystem::path(folder) / name).string();
}

int FAlarmSetting::TapiLineCount() { return g_tapiLineCount.load(); }

// Build must come first: OnInitialUpdate fills the widgets it creates.
FAlarmSetting::FAlarmSetting(AlarmConfig* config, Routes routes, QWidget* parent)
    : QWidget(parent), config_(config), routes_(std::move(routes)) {
    setObjectName("IDD_Alarm");
    g_tapiLineCount = 0;
    Build();
    OnInitialUpdate();
}

FAlarmSetting::~FAlarmSetting() = default;

void FAlarmSetting::Build() {
    const auto table = [this](int cols) {
        auto* t = new QTableWidget(0, cols, this);
        t->setShowGrid(true);
        t->verticalHeader()->hide();
        // Cells cannot be typed into; the marks change only through mark(), from a click or a
        // fill.
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        return t;
    };
    number_ = new QLabel(this);
    name_ = new QLineEdit(this);
    name_->setMaxLength(kMaxName);
    enable_ = new QCheckBox("Enable", this);
    cameras_ = table(4);
    sensors_ = table(4);
    records_ = table(3);
    relays_ = table(3);
    retrieve_ = new QLineEdit(this);
    activate_ = new QLineEdit(this);
    fullScreen_ = new QCheckBox("Full Screen on Motion", this);
    sound_ = new QCheckBox("Sound", this);
    soundCombo_ = new QComboBox(this);
    soundCombo_->setEditable(true);
    browse_ = new QPushButton("...", this);
    recordVoice_ = new QPushButton("Record Voice", this);
    callOut_ = new QCheckBox("Call Out", this);
    lineCombo_ = new QComboBox(this);
    telephone_ = new QPushButton("Telephone Setting...", this);
    email_ = new QCheckBox("Email", this);
    emailSetting_ = new QPushButton("Email Setting...", this);
    intervalLabel_ = new QLabel("Interval:", this);
    interval_ = new QComboBox(this);
    intervalSec_ = new QLabel("Sec.", this);
    timesLabel_ = new QLabel("Times:", this);
    times_ = new QComboBox(this);
    update_ = new QPushButton("Update", this);
    restore_ = new QPushButton("Restore", this);
    default_ = new QPushButton("Default", this);
    auto* noLabel = new QLabel("No.", this);
    auto* nameLabel = new QLabel("Name", this);
    auto* conditions = new QGroupBox("Conditions", this);
    auto* actions = new QGroupBox("Action", this);
    auto* camLabel = new QLabel("Camera", this);
    auto* sensorLabel = new QLabel("Sensor", this);
    auto* recLabel = new QLabel("Recording", this);
    auto* relayLabel = new QLabel("Relay", this);
    auto* retrieveLabel = new QLabel("Relay and Full Screen on Motion will retrieve after", this);
    auto* activateLabel = new QLabel("Sound, Call out and Email will be activated after", this);
    auto* sec1 = new QLabel("Sec.", this);
    auto* sec2 = new QLabel("Sec.", this);
    auto* modemLabel = new QLabel("Voice Modem Installed", this);
    // Pairs each widget with the key of its caption for SetLanguageTexts. The second delay's unit
    // and the mail interval's unit share one key, so they get the same text.
    captions_ = {{noLabel, "IDC_STATIC_No"},       {nameLabel, "IDC_STATIC_Name"},   {enable_, "IDC_Enabled"},
                 {conditions, "IDC_STATIC_Condition"}, {camLabel, "IDC_STATIC_Cam"}, {sensorLabel, "IDC_STATIC_Sensor"},
                 {actions, "IDC_STATIC_Action"},   {recLabel, "IDC_STATIC_Record"},  {relayLabel, "IDC_STATIC_Relay"},
                 {retrieveLabel, "IDC_STATIC_Retrieve"}, {sec1, "IDC_STATIC_Sec"}, {activateLabel, "IDC_STATIC_Activate"},
                 {sec2, "IDC_STATIC_Sec2"},        {fullScreen_, "IDC_DoAlarmOneView"}, {sound_, "IDC_DoAlarmSound"},
                 {recordVoice_, "IDC_RecordVoice"}, {callOut_, "IDC_CallOut"},     {modemLabel, "IDC_STATIC_VoiceMdm"},
                 {telephone_, "IDC_TelephoneSetting"}, {email_, "IDC_DoAlarmEmail"}, {emailSetting_, "IDC_EmailSetting"},
                 {intervalLabel_, "IDC_STC_Interval"}, {intervalSec_, "IDC_STATIC_Sec2"}, {timesLabel_, "IDC_STC_Times"},
                 {update_, "IDC_Save"},            {restore_, "IDC_Restore"},        {default_, "IDC_Default"}};

    auto* top = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{noLabel, number_, nameLabel, name_, enable_}) top->addWidget(w);
    auto* cond = new QGridLayout(conditions);
    cond->addWidget(camLabel, 0, 0);
    cond->addWidget(cameras_, 1, 0);
    cond->addWidget(sensorLabel, 0, 1);
    cond->addWidget(sensors_, 1, 1);
    auto* act = new QGridLayout(actions);
    act->addWidget(recLabel, 0, 0);
    act->addWidget(records_, 1, 0);
    act->addWidget(relayLabel, 0, 1);
    act->addWidget(relays_, 1, 1);
    auto* delays = new QGridLayout;
    delays->addWidget(retrieveLabel, 0, 0);
    delays->addWidget(retrieve_, 0, 1);
    delays->addWidget(sec1, 0, 2);
    delays->addWidget(activateLabel, 1, 0);
    delays->addWidget(activate_, 1, 1);
    delays->addWidget(sec2, 1, 2);
    delays->addWidget(fullScreen_, 2, 0);
    act->addLayout(delays, 2, 0, 1, 2);
    auto* alerts = new QGridLayout;
    alerts->addWidget(sound_, 0, 0);
    alerts->addWidget(soundCombo_, 0, 1, 1, 3);
    alerts->addWidget(browse_, 0, 4);
    alerts->addWidget(recordVoice_, 0, 5);
    alerts->addWidget(callOut_, 1, 0);
    alerts->addWidget(modemLabel, 1, 1);
    alerts->addWidget(lineCombo_, 1, 2, 1, 2);
    alerts->addWidget(telephone_, 1, 5);
    alerts->addWidget(email_, 2, 0);
    alerts->addWidget(intervalLabel_, 2, 1);
    alerts->addWidget(interval_, 2, 2);
    alerts->addWidget(intervalSec_, 2, 3);
    alerts->addWidget(emailSetting_, 2, 5);
    alerts->addWidget(timesLabel_, 3, 1);
    alerts->addWidget(times_, 3, 2);
    act->addLayout(alerts, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {update_, restore_, default_}) buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(conditions, 2);
    all->addWidget(actions, 3);
    all->addLayout(buttons);
    resize(640, 700);

    // The edits' textEdited and the boxes' clicked fire for the user only, but the combos' signals
    // also fire when code changes them. That is why this goes through MarkModified, which ready_
    // can hold back.
    const auto modified = [this] { MarkModified(); };
    connect(name_, &QLineEdit::textEdited, this, modified);
    connect(retrieve_, &QLineEdit::textEdited, this, modified);
    connect(activate_, &QLineEdit::textEdited, this, modified);
    connect(enable_, &QCheckBox::clicked, this, modified);
    connect(fullScreen_, &QCheckBox::clicked, this, modified);
    connect(soundCombo_, &QComboBox::currentIndexChanged, this, modified);
    connect(soundCombo_, &QComboBox::editTextChanged, this, modified);
    connect(lineCombo_, &QComboBox::currentIndexChanged, this, modified);
    connect(interval_, &QComboBox::currentIndexChanged, this, modified);
    connect(times_, &QComboBox::currentIndexChanged, this, modified);
    // The three alert boxes also switch the widgets that depend on them. setChecked does not emit
    // clicked, so Load has to call the Enable methods itself.
    connect(sound_, &QCheckBox::clicked, this, [this](bool on) {
        EnableSound(on);
        MarkModified();
    });
    connect(callOut_, &QCheckBox::clicked, this, [this](bool on) {
        EnableCallOut(on);
        MarkModified();
    });
    connect(email_, &QCheckBox::clicked, this, [this](bool on) {
        EnableEmail(on);
        MarkModified();
    });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(default_, &QPushButton::clicked, this, [this] { OnDefault(); });
    connect(recordVoice_, &QPushButton::clicked, this, [this] { OnRecordVoice(); });
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(telephone_, &QPushButton::clicked, this, [this] {
        // Rule() runs first and clears a stale rule_, so the pointer used after it belongs to the
        // current configuration.
        if (Rule() && routes_.telephoneSetting) routes_.telephoneSetting(rule_->index);
    });
    connect(emailSetting_, &QPushButton::clicked, this, [this] { OnEmailSetting(); });
    for (auto [id, list] : {std::pair{kCameraList, cameras_}, std::pair{kSensorList, sensors_},
                            std::pair{kRecordList, records_}, std::pair{kRelayList, relays_}}) {
        const int listId = id;
        connect(list, &QTableWidget::cellClicked, this,
                [this, listId](int row, int col) { OnListClick(listId, row, col); });
    }
}

void FAlarmSetting::OnInitialUpdate() {
    // A nominal table width that the columns are shares of, not the real one. The camera columns
    // come to 42 + 100 + 70 + 70 = 282.
    const int w = 300;
    cameras_->setHorizontalHeaderLabels({L(kLangNumber), L(kLangCameraName), L(kLangMotion), L(kLangLoss)});
    cameras_->setColumnWidth(0, w / 6 - 8);
    cameras_->setColumnWidth(1, w / 3);
    cameras_->setColumnWidth(2, w / 4 - 5);
    cameras_->setColumnWidth(3, w / 4 - 5);
    sensors_->setHorizontalHeaderLabels({L(kLangNumber), L(kLangInputName), L(kLangHigh), L(kLangLow)});
    sensors_->setColumnWidth(0, w / 6);
    sensors_->setColumnWidth(1, w / 2);
    sensors_->setColumnWidth(2, w / 6);
    sensors_->setColumnWidth(3, w / 6);
    records_->setHorizontalHeaderLabels({L(kLangNumber), L(kLangCameraName), L(kLangRecord)});
    records_->setColumnWidth(0, w / 4 - 18);
    records_->setColumnWidth(1, w / 2);
    records_->setColumnWidth(2, w / 4);
    relays_->setHorizontalHeaderLabels({L(kLangNumber), L(kLangOutputName), L(kLangEnable)});
    relays_->setColumnWidth(0, w / 4);
    relays_->setColumnWidth(1, w / 2);
    relays_->setColumnWidth(2, w / 4);
    // The registry is read once per page; a later call keeps the list as it stands in memory.
    if (!initialised_) {
        ReadSoundList();
        initialised_ = true;
    }
    RefillSoundCombo();
    interval_->clear();
    // Load and OnUpdate translate these entries by position (0, 1, 2 for 30, 60, 90), so the order
    // here and the two mappings must change together.
    interval_->addItems({"30", "60", "90"});
    times_->clear();
    // Also matched by position: entry 0 stands for no limit and is stored as -1.
    times_->addItems({Q(GetLangText(kSection, "IDC_Infinite", "Infinite")), "1", "5", "10"});
    lineCombo_->clear();
    std::vector<TapiLine> lines;
    const int n = routes_.enumTapiLines ? routes_.enumTapiLines(&lines) : 0;
    g_tapiLineCount = n;
    // Only lines that are both a data modem and voice capable are offered for call-out.
    for (const TapiLine& l : lines)
        if (l.dataModem && l.voice) lineCombo_->addItem(Q(l.name));
    if (lineCombo_->count() > 0) lineCombo_->setCurrentIndex(0);
    if (routes_.noSensorsAndRelays) {
        sensors_->setEnabled(false);
        relays_->setEnabled(false);
    }
    FillLists();
    SetLanguageTexts();
    Load();
    // From here on a change in the widgets counts as the user's. Set any earlier, the fills above
    // would mark the page modified.
    ready_ = true;
    SetModifiedButtons(false);
}

void FAlarmSetting::SetLanguageTexts() { ApplyLanguageCaptions(kSection, captions_); }

// Compares the configuration's generation with the one remembered when the rule was selected,
// without touching the rule itself, which may no longer exist. Use this instead of rule_, or call
// it just before; null means there is nothing to edit.
AlarmRule* FAlarmSetting::Rule() {
    // A reload freed the rule the page was given: the page lets it go.
    if (rule_ && config_ && config_->RulesGeneration() != ruleGeneration_) rule_ = nullptr;
    return rule_;
}

// Rebuilds all rows from the rule and the configuration. Row r stands for entry r of the rule's
// condition and action arrays, and OnUpdate reads the marks back by that same number, so rows must
// not be sorted or skipped.
void FAlarmSetting::FillLists() {
    for (QTableWidget* t : {cameras_, sensors_, records_, relays_}) t->setRowCount(0);
    AlarmRule* rule = Rule();
    // Without a count hook there are no camera rows; a larger count is cut to what a rule can
    // hold.
    const int cams = std::clamp(routes_.cameraCount ? routes_.cameraCount() : 0, 0, kMaxRuleCameras);
    for (int i = 0; i < cams; ++i) {
        const QString name = Q(routes_.cameraName ? routes_.cameraName(i) : "");
        for (QTableWidget* t : {cameras_, records_}) {
            t->insertRow(i);
            t->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
            t->setItem(i, 1, new QTableWidgetItem(name));
        }
        // Condition 1 marks motion and 2 marks video loss; 3, which ignores the camera, leaves
        // both cells blank.
        mark(cameras_, i, 2, rule && rule->cameraConditions[size_t(i)] == 1);
        mark(cameras_, i, 3, rule && rule->cameraConditions[size_t(i)] == 2);
        mark(records_, i, 2, rule && rule->recordActions[size_t(i)] == 1);
    }
    // Without a rule the camera rows stay, unmarked, while the sensor and relay tables remain
    // empty.
    if (!rule || !config_) return;
    const auto& sensors = config_->Sensors();
    for (size_t k = 0; k < sensors.size() && k < size_t(kMaxRuleSensors); ++k) {
        const int r = int(k);
        sensors_->insertRow(r);
        sensors_->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        sensors_->setItem(r, 1, new QTableWidgetItem(Q(sensors[k]->name)));
        // Sensors use other values than cameras: 1 is high, 0 is low, and 3 again leaves both
        // blank. A 0 is thus a real condition here and not "unset".
        mark(sensors_, r, 2, rule->sensorConditions[k] == 1);
        mark(sensors_, r, 3, rule->sensorConditions[k] == 0);
    }
    const auto& relays = config_->Relays();
    for (size_t k = 0; k < relays.size() && k < size_t(kMaxRuleRelays); ++k) {
        const int r = int(k);
        relays_->insertRow(r);
        relays_->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        relays_->setItem(r, 1, new QTableWidgetItem(Q(relays[k]->name)));
        mark(relays_, r, 2, rule->relayActions[k] == 1);
    }
}

// Copies the rule into the widgets and overwrites whatever was typed. The previous ready_ is put
// back on both ways out, so a call from OnInitialUpdate does not switch marking on too early.
void FAlarmSetting::Load() {
    const bool wasReady = ready_;
    ready_ = false;  // loading marks nothing modified
    AlarmRule* rule = Rule();
    if (!rule) {
        number_->clear();
        name_->clear();
        retrieve_->clear();
        activate_->clear();
        FillLists();
        ready_ = wasReady;
        return;
    }
    name_->setText(Q(rule->name.substr(0, kMaxName)));
    // Shown counting from 1, while index counts from 0.
    number_->setText(QString::number(rule->index + 1));
    enable_->setChecked(rule->enabled != 0);
    retrieve_->setText(QString::number(rule->holdSeconds));
    fullScreen_->setChecked(rule->fullScreen != 0);
    activate_->setText(QString::number(rule->activationSeconds));

    // The file name doubles as the on/off switch: more than 4 characters means on, so "a.wav"
    // counts and a bare ".wav" does not. The modem and the mail file follow the same rule.
    const bool soundOn = rule->soundFile.size() > 4;
    sound_->setChecked(soundOn);
    EnableSound(soundOn);
    if (soundOn) {
        auto it = std::find_if(soundList_.begin(), soundList_.end(),
                               [&](const std::string& s) { return sameNoCase(s, rule->soundFile); });
        if (it != soundList_.end()) {
            // RefillSoundCombo adds the list in order, so a position in the list is also the
            // position in the combo.
            soundCombo_->setCurrentIndex(int(it - soundList_.begin()));
        } else {
            // A file not in the recent list is put at its front, which is why entry 0 is selected
            // next. The registry copy changes only with OnUpdate.
            PushSound(rule->soundFile);
            soundCombo_->setCurrentIndex(0);
        }
    }
    // The stored name is compared as a prefix, so one that OnUpdate cut to kPathChars still finds
    // its line. The first match wins; with none, line stays -1 and Call Out shows as off.
    int line = -1;
    if (rule->modem.size() > 4)
        for (int i = 0; i < lineCombo_->count() && line < 0; ++i)
            if (startsNoCase(lineCombo_->itemText(i).toStdString(), rule->modem)) line = i;
    if (line >= 0) lineCombo_->setCurrentIndex(line);
    callOut_->setChecked(line >= 0);
    EnableCallOut(line >= 0);
    const bool mailOn = rule->mailFile.size() > 4;
    email_->setChecked(mailOn);
    EnableEmail(mailOn);
    // Anything but 60 or 90 shows as the first entry: the default of 15 appears as 30.
    interval_->setCurrentIndex(rule->mailInterval == 60 ? 1 : rule->mailInterval == 90 ? 2 : 0);
    // Anything but 1, 5 or 10 shows as Infinite, which covers the stored -1.
    times_->setCurrentIndex(rule->mailTimes == 1 ? 1 : rule->mailTimes == 5 ? 2 : rule->mailTimes == 10 ? 3 : 0);
    FillLists();
    ready_ = wasReady;
}

// Checks all input before it changes the rule, so refused input leaves the rule as it was. False
// means refused; with no rule selected there is nothing to store and the result is true.
bool FAlarmSetting::OnUpdate() {
    AlarmRule* rule = Rule();
    // Accepts a whole number from 0 to kMaxDelay, with blanks around it allowed; an empty field
    // fails in toInt. *out is written only on success.
    const auto delay = [](QLineEdit* e, int* out) {
        bool ok = false;
        const int v = e->text().trimmed().toInt(&ok);
        if (!ok || v < 0 || v > kMaxDelay) return false;
        *out = v;
        return true;
    };
    int hold = 0, act = 0;
    // Both fields are checked before any message, so that the focus can go to the wrong one: the
    // first field if it failed, even when both did, else the second.
    const bool holdOk = delay(retrieve_, &hold);
    const bool actOk = delay(activate_, &act);
    if (!holdOk || !actOk || name_->text().size() > kMaxName) {
        if (name_->text().size() > kMaxName) {
            AppMessageBox("Enter no more than 16 characters.", this, MB_OK);
            name_->setFocus();
        } else {
            AppMessageBox("Please enter an integer between 0 and 60.", this, MB_OK);
            (holdOk ? activate_ : retrieve_)->setFocus();
        }
        SetModifiedButtons(false);
        return false;
    }
    if (!rule) {
        SetModifiedButtons(false);
        return true;
    }
    rule->name = name_->text().toStdString();
    rule->enabled = enable_->isChecked() ? 1 : 0;
    // The reverse of FillLists: motion gives 1, loss 2, neither 3. Entries without a row keep
    // their value, so a rule does not lose conditions for cameras that are not listed.
    for (int i = 0; i < cameras_->rowCount() && i < kMaxRuleCameras; ++i)
        rule->cameraConditions[size_t(i)] = marked(cameras_, i, 2) ? 1 : marked(cameras_, i, 3) ? 2 : 3;
    // High gives 1, low 0 and neither 3.
    for (int k = 0; k < sensors_->rowCount() && k < kMaxRuleSensors; ++k)
        rule->sensorConditions[size_t(k)] = marked(sensors_, k, 2) ? 1 : marked(sensors_, k, 3) ? 0 : 3;
    for (int i = 0; i < records_->rowCount() && i < kMaxRuleCameras; ++i)
        rule->recordActions[size_t(i)] = marked(records_, i, 2) ? 1 : 0;
    for (int k = 0; k < relays_->rowCount() && k < kMaxRuleRelays; ++k)
        rule->relayActions[size_t(k)] = marked(relays_, k, 2) ? 1 : 0;
    // Called once the name and the enable are in the rule, so a tree that reads them back sees the
    // new values.
    if (routes_.refreshTree) routes_.refreshTree();
    rule->fullScreen = fullScreen_->isChecked() ? 1 : 0;
    rule->holdSeconds = hold;
    rule->activationSeconds = act;
    // An unticked box stores an empty name, which Load reads as off. The length is cut to what the
    // alarm file holds for a path.
    rule->soundFile = sound_->isChecked() ? soundCombo_->currentText().toStdString().substr(0, alarmkeys::kPathChars)
                                          : std::string();
    rule->modem = callOut_->isChecked() ? lineCombo_->currentText().toStdString().substr(0, alarmkeys::kPathChars)
                                        : std::string();
    const int iv = interval_->currentIndex();
    rule->mailInterval = iv == 1 ? 60 : iv == 2 ? 90 : 30;
    const int t = times_->currentIndex();
    rule->mailTimes = t == 1 ? 1 : t == 2 ? 5 : t == 3 ? 10 : -1;
    // The index is used as it is, from 0: the rule shown as number 1 gets "MsgAlarm0.txt".
    rule->mailFile = email_->isChecked() ? "MsgAlarm" + std::to_string(rule->index) + ".txt" : std::string();
    // Sounds picked by Browse or brought in by Load reach the registry only here.
    WriteSoundList();
    SetModifiedButtons(false);
    return true;
}

void FAlarmSetting::OnRestore() {
    Load();
    SetModifiedButtons(false);
}

// Resets just the two delays, and only on screen until Update. setText does not emit textEdited,
// hence the explicit mark.
void FAlarmSetting::OnDefault() {
    retrieve_->setText("15");
    activate_->setText("0");
    MarkModified();
}

void FAlarmSetting::OnRecordVoice() {
    std::string file = soundCombo_->currentText().toStdString();
    // Fewer than 4 characters count as no file, and a new name in the working directory is used.
    // If that directory cannot be read, the path is empty and the name is relative.
    if (file.size() < 4) {
        std::error_code ec;
        file = NextUntitledVoiceFile(std::filesystem::current_path(ec).string());
    }
    // Creates an empty file for the recorder to open; an existing recording is left untouched.
    if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary);
    if (!routes_.startVoiceRecorder || !routes_.startVoiceRecorder(file))
        AppMessageBox("Unable to launch the Sound Recorder.", this, MB_OK);
}

void FAlarmSetting::OnEmailSetting() {
    if (!Rule() || !routes_.emailSettingCancelledIncomplete) return;
    // True from the hook turns the e-mail action off on screen; the rule itself keeps its mail
    // file until Update.
    if (routes_.emailSettingCancelledIncomplete(rule_->index)) {
        email_->setChecked(false);
        EnableEmail(false);
    }
}

void FAlarmSetting::OnBrowse() {
    const std::string path = routes_.chooseSoundFile ? routes_.chooseSoundFile(soundCombo_->currentText().toStdString())
                                                     : std::string();
    // An empty path means that nothing was chosen, or that there is no hook.
    if (path.empty()) return;
    PushSound(path);
    soundCombo_->setCurrentIndex(0);
    // PushSound refills the combo with ready_ off, and that already makes entry 0 current.
    // Selecting it again need not emit a signal, so the change is marked here.
    MarkModified();
}

// Toggles the clicked mark; nothing reaches the rule before OnUpdate.
void FAlarmSetting::OnListClick(int list, int row, int column) {
    QTableWidget* t = List(list);
    if (!t || row < 0 || row >= t->rowCount()) return;
    if (list == kCameraList || list == kSensorList) {
        if (column == 2 || column == 3) {
            const bool was = marked(t, row, column);
            mark(t, row, column, !was);
            // The two conditions exclude each other. With motion marked, a click on loss moves the
            // mark there; a second click on loss clears it and leaves neither, which is stored as
            // 3.
            mark(t, row, column == 2 ? 3 : 2, false);
        }
    } else if (column == 2) {
        mark(t, row, 2, !marked(t, row, 2));
    }
    MarkModified();
}

QTableWidget* FAlarmSetting::List(int id) const {
    switch (id) {
        case kCameraList: return cameras_;
        case kSensorList: return sensors_;
        case kRecordList: return records_;
        case kRelayList: return relays_;
        default: return nullptr;
    }
}

// Answers 0 to a foreign message and 1 to the page's own. A select message with an item shows that
// item; one with 0 means that the page is being left, the moment to settle unsaved edits.
long FAlarmSetting::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    if (wParam != setuppage::kSelect) return 1;
    if (lParam != 0) {
        auto* item = reinterpret_cast<CConfigItem*>(lParam);
        // The kind is checked before the downcast. Any other item gives a null rule, and Load then
        // empties the fields.
        rule_ = item->kind == kKindAlarmRule ? static_cast<AlarmRule*>(item) : nullptr;
        // Must be taken together with rule_: Rule() compares against it to notice a reload.
        ruleGeneration_ = config_ ? config_->RulesGeneration() : 0;
        Load();
        SetModifiedButtons(false);
        return 1;
    }
    if (Modified()) {
        // Without an askSave hook, as with the answer no, the edits are discarded.
        if (routes_.askSave && routes_.askSave())
            OnUpdate();
        else
            OnRestore();
    }
    return 1;
}

// No separate flag exists: enabling or disabling Update elsewhere would change what leaving the
// page does.
bool FAlarmSetting::Modified() const { return update_->isEnabled(); }

void FAlarmSetting::MarkModified() {
    if (ready_) SetModifiedButtons(true);
}

void FAlarmSetting::SetModifiedButtons(bool on) {
    update_->setEnabled(on);
    restore_->setEnabled(on);
}

void FAlarmSetting::EnableSound(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{recordVoice_, browse_, soundCombo_}) w->setEnabled(on);
}

void FAlarmSetting::EnableCallOut(bool on) {
    lineCombo_->setEnabled(on);
    telephone_->setEnabled(on);
}

void FAlarmSetting::EnableEmail(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{emailSetting_, intervalLabel_, interval_, intervalSec_,
                                                       timesLabel_, times_})
        w->setEnabled(on);
}

// clear and addItem make the combo signal changes, so marking is held off meanwhile and ready_ is
// then put back as it was.
void FAlarmSetting::RefillSoundCombo() {
    const bool wasReady = ready_;
    ready_ = false;
    soundCombo_->clear();
    for (const std::string& s : soundList_) {
        // Ends the fill at the first entry shorter than 4 characters; later ones are not shown.
        if (s.size() < 4) break;
        soundCombo_->addItem(Q(s));
    }
    ready_ = wasReady;
}

// Moves a path to the front of the recent list. `path` must not refer to an element of soundList_,
// because the erase would destroy or shift it before the insert reads it.
void FAlarmSetting::PushSound(const std::string& path) {
    // Duplicates are found without regard to case, so "A.WAV" replaces "a.wav" instead of standing
    // beside it.
    soundList_.erase(std::remove_if(soundList_.begin(), soundList_.end(),
                                    [&](const std::string& s) { return sameNoCase(s, path); }),
                     soundList_.end());
    soundList_.insert(soundList_.begin(), path);
    // A full list loses its last entry, the one least recently put in front.
    if (soundList_.size() > size_t(kSoundListSize)) soundList_.resize(kSoundListSize);
    RefillSoundCombo();
}

void FAlarmSetting::ReadSoundList() {
    soundList_.clear();
    auto& reg = platform::Registry::instance();
    for (int i = 1; i <= kSoundListSize; ++i) {
        const std::string s = reg.getString(kSoundListKey, std::to_string(i)).value_or("");
        // The values are named "1", "2" and so on, and the first missing or empty one ends the
        // list.
        if (s.empty()) break;
        soundList_.push_back(s.substr(0, 260));
    }
}

void FAlarmSetting::WriteSoundList() {
    auto& reg = platform::Registry::instance();
    for (int i = 1; i <= kSoundListSize; ++i) {
        // Slots beyond the list are deleted, or ReadSoundList would pick up old entries after the
        // new ones. With three sounds, values 1 to 3 are written and those from 4 up to
        // kSoundListSize removed.
        if (size_t(i) <= soundList_.size())
            reg.setString(kSoundListKey, std::to_string(i), soundList_[size_t(i - 1)]);
        else
            reg.deleteValue(kSoundListKey, std::to_string(i));
    }
}

QImage FAlarmSetting::Render() { return grab().toImage(); }
