/*
 * Lets the user edit recording folders, disk limits, general and video options and UPS shutdown,
 * and keeps them in the settings store. Load fills the controls from the store, edits change the
 * controls and mark the page, and Save corrects the numbers through Validate before it writes
 * them. The folder table is the working list, with running totals beside it that have to follow
 * each added or removed row. Two timers run beside this: one rereads the folder list and its disk
 * space, the other polls the UPS.
 */
#include "recorder/setup/system_page.h"

#include "platform/files/disk_space.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/setup/folder_pick.h"
#include "recorder/setup/rate_dialogs.h"
#include "recorder/ui/panel_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <filesystem>

namespace {
constexpr const char* kRecycle = "Backup\\Recycle";
constexpr const char* kSystem = "system";
constexpr int kLangMinSpace = 117, kResMinSpace = 5036;
constexpr int kLangSafety = 157, kResSafety = 5053;
constexpr int kLangNoPath = 167, kResNoPath = 5069;
constexpr int kLangSameDisk = 168, kResSameDisk = 5070;
constexpr int kLangNoSpace = 169, kResNoSpace = 5071;
constexpr int kLangOnlyPath = 170, kResOnlyPath = 5072;
constexpr int kLangUpsLost = 177;
constexpr int kLangUpsRange = 178;
constexpr int kListRefreshMs = 120000;

QString Q(const std::string& s) { return QString::fromStdString(s); }
uint64_t Mb(uint64_t bytes) { return bytes >> 20; }

// Deletes the selected path with the Delete key.
class PathTable : public QTableWidget {
public:
    PathTable(FSystemSetting* page, QWidget* parent) : QTableWidget(0, 3, parent), page_(page) {}

protected:
    // Delete goes through the page's own handler, so the last-path rule and the totals hold as for
    // the button; other keys keep the table's navigation.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Delete) page_->OnDeletePath();
        else QTableWidget::keyPressEvent(e);
    }

private:
    FSystemSetting* page_;
};
}  // namespace

FSystemSetting::FSystemSetting(SetupEnv* env, QWidget* parent) : CSetupPage(kPage, "IDD_System", parent), env_(env) {
    Build();
    connect(&upsTimer_, &QTimer::timeout, this, [this] { OnUpsTimer(); });
    connect(&listTimer_, &QTimer::timeout, this, [this] { RefreshSavePaths(); });
    // The UPS group needs the NT family and a model with UPS support.
    upsAllowed_ = CheckWindowsVersion() == 2 && !(env_ && (env_->featureFlags & kModelNoUps));
    upsGroup_->setEnabled(upsAllowed_);
    // Load reads upsAllowed_, so it must be set by now. The snapshot follows Load so that it holds
    // the loaded values, and the page counts as initialised only after both.
    Load();
    SetLanguageTexts();
    listTimer_.start(kListRefreshMs);
    TakeSnapshot();
    SetInitialised();
}

FSystemSetting::~FSystemSetting() = default;

void FSystemSetting::Build() {
    auto* col = new QVBoxLayout(this);
    auto* disks = Named(new QGroupBox("Recording Disk", this), 1409, "IDC_STATIC_Assign");
    auto* dg = new QGridLayout(disks);
    dg->addWidget(Named(new QLabel("Path", disks), 1345, "IDC_STATIC_Path"), 0, 0);
    path_ = Named(new QLineEdit(disks), 1028);
    dg->addWidget(path_, 0, 1, 1, 2);
    auto* browse = Named(new QPushButton("...", disks), 1014);
    browse->setFixedWidth(30);
    dg->addWidget(browse, 0, 3);
    auto* add = Named(new QPushButton("Add", disks), 1252, "IDC_Add");
    auto* del = Named(new QPushButton("Delete", disks), 1313, "IDC_Delete");
    dg->addWidget(add, 0, 4);
    dg->addWidget(del, 0, 5);
    list_ = Named(new PathTable(this, disks), 1219);
    list_->setHorizontalHeaderLabels({Q(GetLangString(68)), Q(GetLangString(69)), Q(GetLangString(63))});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->setFixedHeight(90);
    dg->addWidget(list_, 1, 0, 1, 6);
    dg->addWidget(Named(new QLabel("Total", disks), 1314, "IDC_Lable"), 2, 0, 1, 2);
    totalFreeLabel_ = Named(new QLabel(disks), 1315);
    totalSizeLabel_ = Named(new QLabel(disks), 1316);
    dg->addWidget(totalFreeLabel_, 2, 2, 1, 2);
    dg->addWidget(totalSizeLabel_, 2, 4, 1, 2);
    dg->addWidget(Named(new QLabel("Minimum Disk Space", disks), 1410, "IDC_STATIC_MinSpace"), 3, 0, 1, 6);
    dg->addWidget(Named(new QLabel("Start recycling when disk space less than", disks), 1411, "IDC_STATIC_SpaceLess"),
                  4, 0, 1, 3);
    minDisk_ = Named(new QLineEdit(disks), 1026);
    dg->addWidget(minDisk_, 4, 3, 1, 2);
    dg->addWidget(Named(new QLabel("MB", disks), 1412, "IDC_STATIC_MB"), 4, 5);
    dg->addWidget(Named(new QLabel("Safety Quota", disks), 1413, "IDC_STATIC_SafetyQuota"), 5, 0, 1, 6);
    dg->addWidget(
        Named(new QLabel("Delete log files until disk space larger than", disks), 1414, "IDC_STATIC_SpaceLarger"), 6,
        0, 1, 3);
    minSafe_ = Named(new QLineEdit(disks), 1027);
    dg->addWidget(minSafe_, 6, 3, 1, 2);
    dg->addWidget(Named(new QLabel("MB", disks), 1415, "IDC_STATIC_MB1"), 6, 5);
    col->addWidget(disks);

    auto* general = new QWidget(this);
    auto* gg = new QGridLayout(general);
    gg->setContentsMargins(0, 0, 0, 0);
    gg->addWidget(Named(new QLabel("Scan cameras every", general), 1326, "IDC_ScanCameraSTATIC"), 0, 0);
    scan_ = Named(new QSpinBox(general), 1290);
    scan_->setRange(1, 60);
    gg->addWidget(scan_, 0, 1);
    gg->addWidget(Named(new QLabel("Sec.", general), 1327, "IDC_ScanCameraSTATIC1"), 0, 2);
    beep_ = Named(new QCheckBox("Beep if no signal", general), 1300, "IDC_BeepNoSignal");
    gg->addWidget(beep_, 1, 0);
    reboot_ = Named(new QCheckBox("Auto Reboot at", general), 1302, "IDC_AutoReboot");
    gg->addWidget(reboot_, 2, 0);
    hour_ = Named(new QTimeEdit(general), 1309);
    // Only whole hours are kept: Save writes the hour and drops the minutes.
    hour_->setDisplayFormat("HH:00");
    gg->addWidget(hour_, 2, 1);
    askPwd_ = Named(new QCheckBox("Ask for password when login", general), 1325, "IDC_AskPwd");
    gg->addWidget(askPwd_, 3, 0);
    gg->addWidget(Named(new QLabel("Date Format", general), 1416, "IDC_STATIC_DateFormat"), 4, 0);
    dateForm_ = Named(new QComboBox(general), 1310);
    dateForm_->addItems({"mm/dd/yy", "yy/mm/dd", "dd/mm/yy"});
    gg->addWidget(dateForm_, 4, 1);
    auto* video = Named(new QGroupBox("Video", this), 1417, "IDC_STATIC_Video");
    auto* vg = new QGridLayout(video);
    vg->addWidget(Named(new QLabel("Video Standard", video), 1418, "IDC_STATIC_VideoStandard"), 0, 0);
    standard_ = Named(new QComboBox(video), 1323);
    // Load and Save go by position: index 0 is stored as 16 and index 1 as 1.
    standard_->addItems({"PAL", "NTSC"});
    vg->addWidget(standard_, 0, 1);
    vg->addWidget(Named(new QLabel("Color Space", video), 1419, "IDC_STATIC_ColorSpace"), 1, 0);
    bits_ = Named(new QComboBox(video), 1324);
    bits_->addItems({"RGB555(16Bit)", "RGB24(24Bit)"});
    vg->addWidget(bits_, 1, 1);
    col->addWidget(general);
    auto* more = new QWidget(this);
    auto* mg = new QGridLayout(more);
    mg->setContentsMargins(0, 0, 0, 0);
    mg->addWidget(video, 0, 0, 3, 1);
    auto* big = Named(new QPushButton("Select Cameras of 640x480 Resolution", general), 1321, "IDC_BigVideoSize");
    auto* rates = Named(new QPushButton("Set Display and Recording Rate by Camera", general), 1322, "IDC_CameraRate");
    auto* live = Named(new QPushButton("Live Update", general), 1461, "IDC_BTN_LIVEUPDATE");
    mg->addWidget(big, 0, 1);
    mg->addWidget(rates, 1, 1);
    mg->addWidget(live, 2, 1);
    col->addWidget(more);

    upsGroup_ = Named(new QGroupBox("UPS Support", this), 1334, "IDC_GRP_UPS");
    auto* ug = new QGridLayout(upsGroup_);
    ups_ = Named(new QCheckBox("Enable", upsGroup_), 1329, "IDC_UPS_SUPPORT");
    ug->addWidget(ups_, 0, 0);
    auto* lv = Named(new QLabel("Vendor", upsGroup_), 1335, "IDC_UPS_VENDOR");
    auto* lm = Named(new QLabel("Model", upsGroup_), 1336, "IDC_UPS_MODEL");
    auto* ls = Named(new QLabel("Capacity", upsGroup_), 1337, "IDC_UPS_STATUS");
    vendor_ = Named(new QLineEdit(upsGroup_), 1331);
    model_ = Named(new QLineEdit(upsGroup_), 1332);
    capacity_ = Named(new QLineEdit(upsGroup_), 1333);
    for (QLineEdit* e : {vendor_, model_, capacity_}) e->setReadOnly(true);
    ug->addWidget(lv, 1, 0);
    ug->addWidget(vendor_, 1, 1);
    ug->addWidget(lm, 1, 2);
    ug->addWidget(model_, 1, 3);
    ug->addWidget(ls, 2, 0);
    ug->addWidget(capacity_, 2, 1);
    auto* lt = Named(new QLabel("Shutdown when capacity below", upsGroup_), 1339, "IDC_UPS_SHUTDOWN");
    threshold_ = Named(new QLineEdit(upsGroup_), 1338);
    auto* lp = Named(new QLabel("%", upsGroup_), 1340);
    ug->addWidget(lt, 2, 2);
    ug->addWidget(threshold_, 2, 3);
    ug->addWidget(lp, 2, 4);
    // The Enable box is left out, or switching UPS support off would also lock the box that
    // switches it on.
    upsControls_ = {lv, lm, ls, vendor_, model_, capacity_, lt, threshold_, lp};
    col->addWidget(upsGroup_);
    col->addWidget(MakeCommonButtons());
    col->addStretch(1);

    // The connections come after the combo boxes are filled, since adding the first item changes
    // the current index and would report a change.
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAddPath(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDeletePath(); });
    connect(big, &QPushButton::clicked, this, [this] { OnSelect640Cameras(); });
    connect(rates, &QPushButton::clicked, this, [this] { OnSetRates(); });
    connect(live, &QPushButton::clicked, this, [this] {
        // The callback takes a void pointer that stands for a QWidget, so the cast to that base
        // must happen before the type is lost.
        if (env_ && env_->liveUpdate) env_->liveUpdate(static_cast<QWidget*>(this));
    });
    // clicked does not fire for setChecked, so Load, OnRestore and OnDefault can set the box
    // without coming through here.
    connect(ups_, &QCheckBox::clicked, this, [this] { ApplyUpsCheck(); });
    // textEdited likewise ignores setText, while the value, index and time signals below also fire
    // on changes from code; that is why Load blocks those five controls.
    for (QLineEdit* e : {minDisk_, minSafe_, threshold_})
        connect(e, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(scan_, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
    for (QCheckBox* c : {beep_, reboot_, askPwd_}) connect(c, &QCheckBox::clicked, this, [this] { MarkChanged(); });
    for (QComboBox* c : {dateForm_, standard_, bits_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { MarkChanged(); });
    connect(hour_, &QTimeEdit::timeChanged, this, [this] { MarkChanged(); });
}

void FSystemSetting::OnSync(intptr_t) { Load(); }

// Text that is not a number is held as 0. The folder list, date format, hour, video choices and
// UPS threshold are not part of the snapshot; OnRestore gets those from the store.
void FSystemSetting::TakeSnapshot() {
    snap_.beep = beep_->isChecked();
    snap_.reboot = reboot_->isChecked();
    snap_.askPwd = askPwd_->isChecked();
    snap_.ups = ups_->isChecked();
    snap_.scan = scan_->value();
    snap_.minDisk = minDisk_->text().toUInt();
    snap_.minSafe = minSafe_->text().toUInt();
}

void FSystemSetting::Load() {
    // Loading never marks the page changed.
    const QSignalBlocker b1(scan_), b2(dateForm_), b3(standard_), b4(bits_), b5(hour_);
    const uint32_t minDisk = uint32_t(RegInt(kRecycle, "MinDiskSpace", 450));
    minDisk_->setText(QString::number(minDisk));
    // With no stored quota the default follows the minimum just read, so the pair starts out with
    // the margin Validate asks for.
    minSafe_->setText(QString::number(uint32_t(RegInt(kRecycle, "MinSafeSpace", int(minDisk + kSafetyMargin)))));
    // An empty list is seeded with the current directory straight in the store, because
    // RefreshSavePaths below reads only the store. The error code keeps a failed lookup from
    // throwing; the path is then empty.
    if (RegInt(kRecycle, "SavePathNum", 0) <= 0) {
        std::error_code ec;
        RegSetInt(kRecycle, "SavePathNum", 1);
        RegSetString(kRecycle, "SavePath0", std::filesystem::current_path(ec).string());
        RegSetInt(kRecycle, "CurrentSaveNum", 0);
    }
    RefreshSavePaths();
    // The store holds milliseconds: 3000 shows as 3, while 500 divides to 0 and is raised to 1.
    scan_->setValue(std::clamp(RegInt(kSystem, "scan_time", 3000) / 1000, 1, 60));
    beep_->setChecked(RegInt(kSystem, "NoSignal_beep", 0) != 0);
    reboot_->setChecked(RegInt(kSystem, "AutoReboot", 1) != 0);
    // The stored meaning is inverted: 0 ticks the box, any other value clears it.
    askPwd_->setChecked(RegInt(kSystem, "AskLoginPwd", 0) == 0);
    hour_->setTime(QTime(std::clamp(RegInt("Reboot", "Hour", 0), 0, 23), 0));
    const int form = RegInt(kSystem, "DateForm", 0);
    // An unknown format shows no selection, index -1, which Save turns into 0.
    dateForm_->setCurrentIndex(form >= 0 && form < 3 ? form : -1);
    const int standard = RegInt(kSystem, "format", 16);
    // 16 selects the first entry, as does 0; 1 selects the second and anything else none. Save
    // writes back only 16 or 1.
    standard_->setCurrentIndex(standard == 16 ? 0 : (standard >= 0 && standard < 2 ? standard : -1));
    bits_->setCurrentIndex(RegInt(kSystem, "DisplayBits", 24) == 16 ? 0 : 1);
    ups_->setChecked(RegInt(kSystem, "UPS_Support", 0) != 0);
    const int threshold = RegInt(kSystem, "UPS_Shutdown", 50);
    if (env_ && env_->setUpsThreshold) env_->setUpsThreshold(threshold);
    threshold_->setText(QString::number(threshold));
    // setChecked does not run ApplyUpsCheck, so the dependent fields are set here, and stay off
    // when the system or model rules UPS support out.
    EnableUpsControls(ups_->isChecked() && upsAllowed_);
    // The direct call shows the readings at once and starts the one-second polling if a UPS object
    // exists.
    if (ups_->isChecked()) OnUpsTimer();
}

// Rebuilds the table from the store. The totals go back to zero first because AddRow adds each row
// to them.
void FSystemSetting::RefreshSavePaths() {
    list_->setRowCount(0);
    totalFree_ = totalSize_ = 0;
    // A damaged count cannot run away: a negative one becomes 0, and at most 64 folders are read.
    const int n = std::clamp(RegInt(kRecycle, "SavePathNum", 0), 0, 64);
    for (int i = 0; i < n; ++i) {
        const std::string path = RegString(kRecycle, ("SavePath" + std::to_string(i)).c_str(), "");
        AddRow(path, Mb(platform::FreeBytesAt(path)), Mb(platform::TotalBytesAt(path)));
    }
    ShowTotals();
}

void FSystemSetting::AddRow(const std::string& path, uint64_t freeMb, uint64_t sizeMb) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    list_->setItem(row, 0, new QTableWidgetItem(Q(path)));
    list_->setItem(row, 1, new QTableWidgetItem(Q(FormatSizeText(freeMb))));
    list_->setItem(row, 2, new QTableWidgetItem(Q(FormatSizeText(sizeMb))));
    // The cells show formatted text, so the exact megabytes are kept as item data for OnDeletePath
    // to subtract.
    list_->item(row, 1)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(freeMb));
    list_->item(row, 2)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(sizeMb));
    totalFree_ += freeMb;
    totalSize_ += sizeMb;
}

void FSystemSetting::ShowTotals() {
    totalFreeLabel_->setText(Q(FormatSizeText(totalFree_)));
    totalSizeLabel_->setText(Q(FormatSizeText(totalSize_)));
}

// Corrects the fields in place, tells the user about each correction and returns false if there
// was one. Text that is not a number counts as 0, so a threshold of that kind ends up as 10.
bool FSystemSetting::Validate() {
    bool clean = true;
    uint32_t minDisk = minDisk_->text().toUInt();
    uint32_t minSafe = minSafe_->text().toUInt();
    if (minDisk < kMinDiskFloor) {
        minDisk = kMinDiskFloor;
        minDisk_->setText(QString::number(minDisk));
        AppMessageBox(FormatLangText(GetLangString(kLangMinSpace, kResMinSpace), {int(kMinDiskFloor)}), this, MB_OK);
        minDisk_->setFocus();
        clean = false;
    }
    // Uses the minimum as already corrected above, so raising it can push the quota up too. A
    // quota exactly the margin above the minimum passes.
    if (minSafe < minDisk + kSafetyMargin) {
        minSafe = minDisk + kSafetyMargin;
        minSafe_->setText(QString::number(minSafe));
        AppMessageBox(FormatLangText(GetLangString(kLangSafety, kResSafety), {int(kSafetyMargin)}), this, MB_OK);
        minSafe_->setFocus();
        clean = false;
    }
    const int threshold = threshold_->text().toInt();
    if (threshold < 10 || threshold > 90) {
        // 5 becomes 10 and 95 becomes 90; 10 and 90 themselves are accepted.
        threshold_->setText(QString::number(threshold > 90 ? 90 : 10));
        AppMessageBox(GetLangString(kLangUpsRange), this, MB_OK);
        threshold_->setFocus();
        clean = false;
    }
    return clean;
}

void FSystemSetting::Save() {
    // The result can be ignored: the fields now hold corrected values, and they are read again
    // below.
    Validate();
    const uint32_t minDisk = minDisk_->text().toUInt();
    const uint32_t minSafe = minSafe_->text().toUInt();
    RegSetInt(kRecycle, "MinDiskSpace", int(minDisk));
    RegSetInt(kRecycle, "MinSafeSpace", int(minSafe));
    const int rows = list_->rowCount();
    RegSetInt(kRecycle, "SavePathNum", rows);
    // CurrentSaveNum has to stay below the row count: 2 with only 2 rows left goes back to 0.
    if (RegInt(kRecycle, "CurrentSaveNum", 0) >= rows) RegSetInt(kRecycle, "CurrentSaveNum", 0);
    for (int i = 0; i < rows; ++i)
        RegSetString(kRecycle, ("SavePath" + std::to_string(i)).c_str(), list_->item(i, 0)->text().toStdString());
    // Channels are told after the new folder list is in the store. Empty slots in the table are
    // skipped.
    for (int c = 0; c < kMaxChannels; ++c)
        if (g_channels[c]) g_channels[c]->ResetStoragePath();
    RegSetInt(kSystem, "scan_time", scan_->value() * 1000);
    RegSetInt(kSystem, "NoSignal_beep", beep_->isChecked() ? 1 : 0);
    RegSetInt(kSystem, "AutoReboot", reboot_->isChecked() ? 1 : 0);
    // The inverse of Load: a ticked box is stored as 0, a clear one as 3000.
    RegSetInt(kSystem, "AskLoginPwd", askPwd_->isChecked() ? 0 : 3000);
    RegSetInt("Reboot", "Hour", hour_->time().hour());
    RegSetInt(kSystem, "DateForm", std::max(0, dateForm_->currentIndex()));
    RegSetInt(kSystem, "format", standard_->currentIndex() == 1 ? 1 : 16);
    RegSetInt(kSystem, "DisplayBits", bits_->currentIndex() == 0 ? 16 : 24);
    RegSetInt(kSystem, "UPS_Support", ups_->isChecked() ? 1 : 0);
    const int threshold = threshold_->text().toInt();
    RegSetInt(kSystem, "UPS_Shutdown", threshold);
    if (env_ && env_->setUpsThreshold) env_->setUpsThreshold(threshold);
    // The panel's timer is stopped first and started again, at three seconds, only with the box
    // ticked and a UPS present. A null env_ leaves ups null, so the condition below ends before it
    // reads env_.
    if (env_ && env_->killPanelTimer) env_->killPanelTimer(kUpsPanelTimer);
    IPanelUps* ups = env_ ? env_->ups : nullptr;
    if (ups_->isChecked() && ups && ups->IsPresent() && env_->setPanelTimer)
        env_->setPanelTimer(kUpsPanelTimer, 3000);
}

bool FSystemSetting::OnUpdate() {
    TakeSnapshot();
    Save();
    // Taken again because Validate may have corrected the limits during Save.
    TakeSnapshot();
    return true;
}

// Load runs last, so the store decides what the controls finally show, including those outside the
// snapshot.
void FSystemSetting::OnRestore() {
    beep_->setChecked(snap_.beep);
    reboot_->setChecked(snap_.reboot);
    askPwd_->setChecked(snap_.askPwd);
    ups_->setChecked(snap_.ups);
    scan_->setValue(snap_.scan);
    minDisk_->setText(QString::number(snap_.minDisk));
    minSafe_->setText(QString::number(snap_.minSafe));
    ApplyUpsCheck();
    Load();
}

// Changes the controls only; the store keeps its values until Save. The folder list, reboot hour,
// date format and video choices stay as they are.
void FSystemSetting::OnDefault() {
    minDisk_->setText("450");
    minSafe_->setText("6000");
    scan_->setValue(3);
    beep_->setChecked(false);
    reboot_->setChecked(false);
    askPwd_->setChecked(true);
    ups_->setChecked(false);
    threshold_->setText("50");
    ApplyUpsCheck();
}

void FSystemSetting::OnBrowse() {
    std::string chosen;
    // Cancelling leaves the field as it was. Closing separators are then stripped while more than
    // one character is left, so "/data/video/" becomes "/data/video" and "/" survives.
    if (!RunFolderDialog(this, path_->text().toStdString(), &chosen)) return;
    while (chosen.size() > 1 && (chosen.back() == '/' || chosen.back() == '\\')) chosen.pop_back();
    path_->setText(Q(chosen));
}

void FSystemSetting::OnAddPath() {
    const std::string path = path_->text().toStdString();
    if (path.empty()) {
        AppMessageBox(GetLangString(kLangNoPath, kResNoPath), this, MB_OK);
        return;
    }
    // One path per drive: a drive here is a file system (its device id).
    const dev_t device = platform::DeviceOf(path);
    for (int i = 0; i < list_->rowCount(); ++i) {
        const std::string other = list_->item(i, 0)->text().toStdString();
        // A device id of 0 is treated as unknown, so this check cannot refuse such a path.
        if (device != 0 && platform::DeviceOf(other) == device) {
            AppMessageBox(GetLangString(kLangSameDisk, kResSameDisk), this, MB_OK);
            return;
        }
    }
    const uint64_t freeMb = Mb(platform::FreeBytesAt(path));
    const uint64_t sizeMb = Mb(platform::TotalBytesAt(path));
    const uint32_t minSafe = minSafe_->text().toUInt();
    // Free space must exceed the quota now in the field, saved or not: with 6000, a disk with 6000
    // MB free is refused and one with 6001 is accepted.
    if (freeMb <= minSafe) {
        AppMessageBox(FormatLangText(GetLangString(kLangNoSpace, kResNoSpace), {minSafe}), this, MB_OK);
        return;
    }
    AddRow(path, freeMb, sizeMb);
    ShowTotals();
    MarkChanged();
}

void FSystemSetting::OnDeletePath() {
    // One folder has to remain, so the last row is refused even when it is selected.
    if (list_->rowCount() <= 1) {
        AppMessageBox(GetLangString(kLangOnlyPath, kResOnlyPath), this, MB_OK);
        return;
    }
    const auto rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    // The figures are read before removeRow, which deletes the items holding them.
    totalFree_ -= list_->item(row, 1)->data(Qt::UserRole).toULongLong();
    totalSize_ -= list_->item(row, 2)->data(Qt::UserRole).toULongLong();
    ShowTotals();
    list_->removeRow(row);
    MarkChanged();
}

void FSystemSetting::OnSelect640Cameras() {
    CBigVideoSizeDlg dlg(env_, this);
    dlg.exec();
}

void FSystemSetting::OnSetRates() {
    CCameraRateDlg dlg(env_, this);
    dlg.exec();
}

bool FSystemSetting::UpsControlsEnabled() const { return threshold_->isEnabled() && upsGroup_->isEnabled(); }

void FSystemSetting::EnableUpsControls(bool on) {
    for (QWidget* w : upsControls_) w->setEnabled(on);
}

// Serves the click, restore and default paths, as setChecked alone leaves the dependent fields
// unchanged. The timer stops first so that no pending reading refills the fields cleared below.
void FSystemSetting::ApplyUpsCheck() {
    upsTimer_.stop();
    IPanelUps* ups = env_ ? env_->ups : nullptr;
    if (ups_->isChecked()) {
        EnableUpsControls(true);
        vendor_->setText(ups ? Q(ups->Vendor()) : QString());
        model_->setText(ups ? Q(ups->Model()) : QString());
        // The first reading comes after 10 ms; from then on OnUpsTimer sets its own pace of one
        // second. With no UPS present, polling stays off.
        if (ups && ups->IsPresent()) upsTimer_.start(10);
    } else {
        vendor_->clear();
        model_->clear();
        capacity_->clear();
        EnableUpsControls(false);
    }
    MarkChanged();
}

// Each run stops the timer and starts it again at the end, so the interval counts from the end of
// the reading. Without a UPS object it stays stopped.
void FSystemSetting::OnUpsTimer() {
    upsTimer_.stop();
    IPanelUps* ups = env_ ? env_->ups : nullptr;
    if (!ups) return;
    vendor_->setText(Q(ups->Vendor()));
    model_->setText(Q(ups->Model()));
    // A lost connection shows its own text in place of the percentage; polling goes on, so the
    // field recovers once the UPS answers again.
    capacity_->setText(ups->IsCommLost() ? Q(GetLangString(kLangUpsLost))
                                         : Q(FormatLangText("%d %%", {ups->GetBatteryCapacity()})));
    upsTimer_.start(1000);
}
