#pragma once
// FSystemSetting: setup page 0. The recording disks (save paths and the
// recycling limits), auto-scan period, date format, video standard, display
// depth, no-signal beep, automatic reboot hour, the log-in password
// question and UPS support; it opens the camera size and rate dialogs and
// live update. Values go to the store at Update.

#include "recorder/setup/setup_env.h"
#include "recorder/ui/setup_page.h"
#include "shared/ui/size_text.h"

#include <QTimer>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QTimeEdit;


class FSystemSetting : public CSetupPage {
public:
    static constexpr int kPage = 0;
    static constexpr uint32_t kMinDiskFloor = 450;
    static constexpr uint32_t kSafetyMargin = 5000;
    static constexpr int kUpsPanelTimer = 4456;

    FSystemSetting(SetupEnv* env, QWidget* parent = nullptr);
    ~FSystemSetting() override;

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    void OnDefault() override;

    // Exchange 0 (load) and 1 (save).
    void Load();
    void Save();
    // Validation in its order; true when nothing needed correcting.
    bool Validate();
    void OnAddPath();
    void OnDeletePath();
    void OnBrowse();
    void OnSelect640Cameras();
    void OnSetRates();
    void ApplyUpsCheck();
    void OnUpsTimer();
    void RefreshSavePaths();

    QTableWidget* PathList() const { return list_; }
    uint64_t TotalFreeMb() const { return totalFree_; }
    uint64_t TotalSizeMb() const { return totalSize_; }
    bool UpsControlsEnabled() const;

private:
    void Build();
    void AddRow(const std::string& path, uint64_t freeMb, uint64_t sizeMb);
    void ShowTotals();
    void EnableUpsControls(bool on);
    void TakeSnapshot();

    SetupEnv* env_;
    QLineEdit* minDisk_ = nullptr;
    QLineEdit* minSafe_ = nullptr;
    QLineEdit* path_ = nullptr;
    QTableWidget* list_ = nullptr;
    QLabel* totalFreeLabel_ = nullptr;
    QLabel* totalSizeLabel_ = nullptr;
    QSpinBox* scan_ = nullptr;
    QCheckBox* beep_ = nullptr;
    QCheckBox* reboot_ = nullptr;
    QTimeEdit* hour_ = nullptr;
    QCheckBox* askPwd_ = nullptr;
    QComboBox* dateForm_ = nullptr;
    QComboBox* standard_ = nullptr;
    QComboBox* bits_ = nullptr;
    QGroupBox* upsGroup_ = nullptr;
    QCheckBox* ups_ = nullptr;
    QLineEdit* vendor_ = nullptr;
    QLineEdit* model_ = nullptr;
    QLineEdit* capacity_ = nullptr;
    QLineEdit* threshold_ = nullptr;
    std::vector<QWidget*> upsControls_;
    bool upsAllowed_ = true;
    QTimer upsTimer_;    // 100
    QTimer listTimer_;   // 101
    uint64_t totalFree_ = 0, totalSize_ = 0;
    struct Snapshot {
        bool beep = false, reboot = false, askPwd = true, ups = false;
        int scan = 3;
        uint32_t minDisk = 450, minSafe = 5450;
    } snap_;
};
