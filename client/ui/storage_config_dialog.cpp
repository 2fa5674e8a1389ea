/*
 * Edits the folders recordings are saved to and two disk-space thresholds, all in MB. The
 * constructor builds the widgets and then loads the stored values into them. From there the tree
 * widget itself is the working copy: adding and deleting change only its rows and the running
 * totals, which have to be shown again after each change. SaveSettings reads the widgets back,
 * stores them and then has the recorders re-pointed. Folder sizes, device ids and the folder
 * picker go through the links when those are set, otherwise to the system or Qt.
 */
#include "client/ui/storage_config_dialog.h"

#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "platform/appdir/app_dir.h"
#include "platform/files/disk_space.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace fl {

namespace {
constexpr const char* kSection = "IDD_Storage";
// In MB. Serves as the default of the first threshold, as its lowest accepted value, and as the
// free space a new folder must exceed.
constexpr uint32_t kMinDiskSpace = 450;
constexpr uint32_t kMinSafeSpace = 6000;
// Free MB a new folder must exceed when it shares a file system with the program folder. It has an
// effect only while it is above kMinDiskSpace, whose check comes first.
constexpr uint32_t kSystemDeviceMinFree = 500;

QString Text(const char* key, const char* fallback) {
    return QString::fromStdString(GetDialogText(kSection, key, fallback));
}
}  // namespace

// The fraction is cut, not rounded: 1536 MB gives 1 and 512 * 1000 / 1024 = 500, so "1.500 GB".
// The product stays below 1024000 and cannot overflow.
std::string FormatSizeMb(uint32_t mb) {
    char text[32];
    if (mb >= 1024)
        std::snprintf(text, sizeof text, "%d.%2d %cB", int(mb / 1024), int((mb % 1024) * 1000 / 1024), 'G');
    else
        std::snprintf(text, sizeof text, "%d.%2d %cB", int(mb), 0, 'M');
    return text;
}

CStorageConfigDlg::CStorageConfigDlg(StorageConfigLinks links, QWidget* parent)
    : QDialog(parent), links_(std::move(links)) {
    // The section name doubles as the key of the window title.
    setWindowTitle(Text(kSection, "Storage Configuration"));
    auto* top = new QVBoxLayout(this);
    // The widgets are created without a parent; the layouts they are added to, installed on the
    // dialog, hand them over to it, so nothing here is deleted by hand.
    auto* assign = new QGroupBox(Text("IDC_STATIC_Assign", "Assign Recording Disks"));
    auto* al = new QGridLayout(assign);
    folder_ = new QLineEdit;
    auto* browse = new QPushButton("...");
    auto* add = new QPushButton(Text("IDC_Add", "Add"));
    auto* del = new QPushButton(Text("IDC_DELETE", "Delete"));
    al->addWidget(new QLabel(Text("IDC_STATIC_Path", "Path")), 0, 0);
    al->addWidget(folder_, 0, 1);
    al->addWidget(browse, 0, 2);
    al->addWidget(add, 0, 3);
    al->addWidget(del, 0, 4);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({Text("IDS_FolderName", "Folder Name"), Text("IDS_FreeSpace", "Free Space"),
                            Text("IDS_DiskSpace", "Disk")});
    list_->setMinimumWidth(480);
    // 239 and 119 pixels; the last column stretches over what is left.
    list_->setColumnWidth(0, 480 / 2 - 1);
    list_->setColumnWidth(1, 480 / 4 - 1);
    al->addWidget(list_, 1, 0, 1, 5);
    auto* totals = new QHBoxLayout;
    // Stretch 2:1:1 follows the column widths, so the totals stand roughly under their columns.
    totals->addWidget(new QLabel(Text("IDC_Label", "Total")), 2);
    totalFreeLabel_ = new QLabel;
    totalSizeLabel_ = new QLabel;
    totals->addWidget(totalFreeLabel_, 1);
    totals->addWidget(totalSizeLabel_, 1);
    al->addLayout(totals, 2, 0, 1, 5);
    top->addWidget(assign);
    // Builds one titled box with a number field and hands the field back through `edit`. Both
    // fields must exist before LoadSettings fills them.
    auto threshold = [&](const char* group, const char* groupText, const char* label, const char* labelText,
                         const char* mb, QLineEdit** edit) {
        auto* box = new QGroupBox(Text(group, groupText));
        auto* l = new QHBoxLayout(box);
        *edit = new QLineEdit;
        l->addWidget(new QLabel(Text(label, labelText)));
        l->addWidget(*edit);
        l->addWidget(new QLabel(Text(mb, "MB")));
        top->addWidget(box);
    };
    threshold("IDC_STATIC_MinSpace", "Minimum Space", "IDC_STATIC_SpaceLess",
              "Start recycling when disk space less than", "IDC_STATIC_MB", &minSpace_);
    threshold("IDC_STATIC_SafetyQuota", "Safety Quota", "IDC_STATIC_SpaceLarger",
              "Delete log files until disk space larger than", "IDC_STATIC_MB1", &safety_);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(Text("IDOK", "OK"));
    auto* cancel = new QPushButton(Text("IDCANCEL", "Cancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDelete(); });
    // Not wired to accept: SaveSettings closes the dialog itself, and only once the values pass.
    connect(ok, &QPushButton::clicked, this, [this] { SaveSettings(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    LoadSettings();
}

// Bytes become whole MB by the shift, so 1073741824 bytes give 1024. A size that cannot be read
// becomes 0, which OnAdd then refuses as too little free space.
DiskSize CStorageConfigDlg::SizeOf(const std::string& folder) const {
    if (links_.size) return links_.size(folder);
    bool okFree = false, okTotal = false;
    const uint64_t free = platform::FreeBytesAt(folder, &okFree);
    const uint64_t total = platform::TotalBytesAt(folder, &okTotal);
    return {okFree ? uint32_t(free >> 20) : 0u, okTotal ? uint32_t(total >> 20) : 0u};
}

dev_t CStorageConfigDlg::DeviceOf(const std::string& folder) const {
    return links_.device ? links_.device(folder) : platform::DeviceOf(folder);
}

// Puts `value` in place of the first "%d" of the text; a negative value, the default, leaves the
// text as it is.
void CStorageConfigDlg::Message(const char* key, int value) {
    std::string text = GetDialogText(kSection, key, "");
    if (value >= 0) {
        const size_t at = text.find("%d");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
    }
    AppMessageBox(text, this);
}

void CStorageConfigDlg::ShowTotals() {
    totalFreeLabel_->setText(QString::fromStdString(FormatSizeMb(totalFree_)));
    totalSizeLabel_->setText(QString::fromStdString(FormatSizeMb(totalSize_)));
}

void CStorageConfigDlg::AddRow(const std::string& folder, const DiskSize& size) {
    auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(folder), QString::fromStdString(FormatSizeMb(size.freeMb)),
                                             QString::fromStdString(FormatSizeMb(size.totalMb))});
    // The new item already counts here, so the first row sees a count of 1.
    item->setSelected(list_->topLevelItemCount() % 2 == 1);  // rows 0, 2, ... selected
    totalFree_ += size.freeMb;
    totalSize_ += size.totalMb;
}

// With no path stored, the working folder is written as the only one and read back by the loop
// below, so this first load changes the settings even if the user then cancels.
void CStorageConfigDlg::LoadSettings() {
    minSpace_->setText(QString::number(ReadRegistryDword("Recycle", "MinDiskSpace", kMinDiskSpace)));
    safety_->setText(QString::number(ReadRegistryDword("Recycle", "MinSafeSpace", kMinSafeSpace)));
    uint32_t n = ReadRegistryDword("Recycle", "SavePathNum", 0);
    list_->clear();
    if (n < 1) {
        n = 1;
        std::error_code ec;
        WriteRegistryDword("Recycle", "SavePathNum", 1);
        WriteRegistryString("Recycle", "SavePath0", std::filesystem::current_path(ec).string());
        WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    }
    // AddRow adds to the totals, so they must start from 0 on each load.
    totalFree_ = totalSize_ = 0;
    for (uint32_t i = 0; i < n && i < 256; ++i) {
        const std::string folder = ReadRegistryString("Recycle", ("SavePath" + std::to_string(i)).c_str(), "", 256);
        AddRow(folder, SizeOf(folder));
    }
    ShowTotals();
}

// Only fills the folder field; OnAdd makes the row. An empty choice leaves the field alone.
void CStorageConfigDlg::OnBrowse() {
    const std::string start = folder_->text().toStdString();
    std::string chosen;
    if (links_.pickFolder) {
        chosen = links_.pickFolder(start);
    } else {
        chosen = QFileDialog::getExistingDirectory(this, windowTitle(), QString::fromStdString(start)).toStdString();
    }
    if (chosen.empty()) return;
    // Normalised first, so that a choice like "/data/../" is also seen as the root. A trailing
    // slash survives this and is stripped below: "/data/rec/" becomes "/data/rec".
    const std::filesystem::path p = std::filesystem::path(chosen).lexically_normal();
    if (p == p.root_path()) {  // the root of the whole tree
        Message("IDS_MultiStoragePathMsg");
        return;
    }
    std::string folder = p.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder_->setText(QString::fromStdString(folder));
}

void CStorageConfigDlg::OnAdd() {
    const std::string folder = folder_->text().trimmed().toStdString();
    if (folder.empty()) {
        Message("IDS_MultiStoragePathMsg");
        return;
    }
    // One folder per file system: two on the same one would count its space twice in the totals.
    const dev_t device = DeviceOf(folder);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        if (DeviceOf(list_->topLevelItem(i)->text(0).toStdString()) == device) {
            Message("IDS_MultiStoragePathMsg1");
            return;
        }
    }
    const DiskSize size = SizeOf(folder);
    if (size.freeMb <= kMinDiskSpace) {
        Message("IDS_MultiStoragePathMsg3", int(kMinDiskSpace));
        return;
    }
    // With 480 MB free a folder passes the check above but is refused here if it is on the
    // program's file system.
    if (device == DeviceOf(platform::appDir()) && size.freeMb <= kSystemDeviceMinFree) {
        Message("IDS_MultiStoragePathMsg2", int(kSystemDeviceMinFree));
        return;
    }
    AddRow(folder, size);
    ShowTotals();
}

// The last row cannot be deleted, so the list never becomes empty this way. Removes the current
// row, not the whole selection.
void CStorageConfigDlg::OnDelete() {
    if (list_->topLevelItemCount() <= 1) {
        Message("IDS_MultiStoragePathMsg3");
        return;
    }
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    // Measured anew, so the figures may differ from those added with the row; the clamps keep the
    // unsigned totals from wrapping below 0.
    const DiskSize size = SizeOf(item->text(0).toStdString());
    totalFree_ -= std::min(totalFree_, size.freeMb);
    totalSize_ -= std::min(totalSize_, size.totalMb);
    ShowTotals();
    // Deleting the item also takes it out of the tree, so its text has to be read before.
    delete item;
}

// Text that is no number, or too large for an int, reads as 0 and is refused like a low value. The
// field is then set to its minimum, so 449 becomes 450 and the next OK can pass it. Stops at the
// first bad field.
bool CStorageConfigDlg::Validate() {
    if (minSpace_->text().toInt() < int(kMinDiskSpace)) {
        minSpace_->setText(QString::number(kMinDiskSpace));
        Message("IDS_RecycleSettingError1");
        minSpace_->setFocus();
        return false;
    }
    if (safety_->text().toInt() < int(kMinSafeSpace)) {
        safety_->setText(QString::number(kMinSafeSpace));
        Message("IDS_RecycleSettingError4");
        safety_->setFocus();
        return false;
    }
    return true;
}

bool CStorageConfigDlg::SaveSettings() {
    // Checked before the first write, so a refusal leaves the stored settings untouched.
    if (!Validate()) return false;
    WriteRegistryDword("Recycle", "MinDiskSpace", uint32_t(minSpace_->text().toInt()));
    WriteRegistryDword("Recycle", "MinSafeSpace", uint32_t(safety_->text().toInt()));
    // Rows are stored as SavePath0 to SavePath(n - 1). Higher numbers left from a longer list stay
    // stored, but LoadSettings stops at SavePathNum.
    const int n = list_->topLevelItemCount();
    WriteRegistryDword("Recycle", "SavePathNum", uint32_t(n));
    for (int i = 0; i < n; ++i)
        WriteRegistryString("Recycle", ("SavePath" + std::to_string(i)).c_str(),
                            list_->topLevelItem(i)->text(0).toStdString());
    // The flag is up only around the re-pointing, which comes after the writes so that the new
    // paths are already stored.
    if (links_.savePathSwitch) *links_.savePathSwitch = true;
    if (links_.repoint) links_.repoint();
    if (links_.savePathSwitch) *links_.savePathSwitch = false;
    accept();
    return true;
}

}  // namespace fl
