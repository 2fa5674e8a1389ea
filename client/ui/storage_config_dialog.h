#pragma once
// CStorageConfigDlg ("Storage Configuration"): the save paths (one per file
// system, known by its device id) and the two disk-space thresholds that the
// client stores. OK validates, writes the "Recycle" values and re-points the
// channel recorders under the save-path switch flag.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace fl {

struct DiskSize {
    uint32_t freeMb = 0, totalMb = 0;  // 0 when the system cannot size the folder
};

struct StorageConfigLinks {
    // Sizes and device of a folder; the system's when empty (tests inject).
    std::function<DiskSize(const std::string&)> size;
    std::function<dev_t(const std::string&)> device;
    // Re-points the channel recorders at the current save path (called with
    // the switch flag set).
    std::function<void()> repoint;
    std::atomic<bool>* savePathSwitch = nullptr;
    // The folder picker (QFileDialog in directory mode when empty); "" = Cancel.
    std::function<std::string(const std::string& start)> pickFolder;
};

// "%d.%2d %cB" of a size in MB: MB below 1024, else GB with thousandths.
std::string FormatSizeMb(uint32_t mb);

class CStorageConfigDlg : public QDialog {
public:
    explicit CStorageConfigDlg(StorageConfigLinks links = {}, QWidget* parent = nullptr);

    void LoadSettings();
    void OnBrowse();
    void OnAdd();
    void OnDelete();
    bool Validate();
    // OK: false when the dialog stays open.
    bool SaveSettings();

    QLineEdit* FolderEdit() const { return folder_; }
    QLineEdit* MinSpaceEdit() const { return minSpace_; }
    QLineEdit* SafetyEdit() const { return safety_; }
    QTreeWidget* List() const { return list_; }
    uint32_t TotalFree() const { return totalFree_; }
    uint32_t TotalSize() const { return totalSize_; }

private:
    DiskSize SizeOf(const std::string& folder) const;
    dev_t DeviceOf(const std::string& folder) const;
    void AddRow(const std::string& folder, const DiskSize& size);
    void ShowTotals();
    void Message(const char* key, int value = -1);

    StorageConfigLinks links_;
    uint32_t totalFree_ = 0, totalSize_ = 0;
    QLineEdit* folder_;
    QLineEdit* minSpace_;
    QLineEdit* safety_;
    QTreeWidget* list_;
    QLabel* totalFreeLabel_;
    QLabel* totalSizeLabel_;
};

}  // namespace fl
