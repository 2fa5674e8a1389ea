#pragma once
// The backup pages of the setup: FManualBackup (page 28: what, how and
// where to back up now, with a count of the selection), FScheduleBackup
// (page 29: up to 30 timed backups in "ScheduleBackup\%d") and
// FRecycleBackup (page 30: the disk recycling thresholds of
// "Backup\Recycle"). Manual and recycle pages save when they are left,
// without a question; the schedule page writes at Add, Update and Delete
// and stays out of the page protocol. Controls carry their ids as object
// names.
//
// GUI thread only.

#include "recorder/ui/backup/backup_job.h"
#include "recorder/ui/setup_page.h"

#include <QDateTime>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QAbstractItemModel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QTableView;
class QTimeEdit;
class SkinLibrary;
struct SetupEnv;

namespace backuppage {
inline constexpr int kCam1 = 1094;
inline constexpr int kAudio = 1110;
inline constexpr int kAll = 1272;
// The save paths of "Backup\Recycle".
std::vector<std::string> SavePaths();
// The location is one of the save paths: the same folder on disk, or the
// same text without regard to case.
bool OverlapsSavePath(const std::string& location);
}  // namespace backuppage

// The camera boxes 1-16, "Audio" and "All" of both backup pages.
class CameraBoxes {
public:
    CameraBoxes(QWidget* group, int x, int y);
    // Boxes above the camera count are disabled ("Audio" stays enabled).
    void Enable(int cameraCount);
    void SetMask(uint32_t mask, int cameraCount);
    // Boxes 1..16 as bits 0-15, "Audio" as bit 16.
    uint32_t Mask() const;
    // "All" clicked: the cameras up to the count and "Audio" follow it.
    void OnAll(int cameraCount);
    // A box clicked: "All" shows whether every camera up to the count and
    // "Audio" are checked.
    void OnBox(int cameraCount);
    QCheckBox* Box(int camera) const { return boxes_[size_t(camera - 1)]; }
    QCheckBox* Audio() const { return audio_; }
    QCheckBox* All() const { return all_; }

private:
    std::array<QCheckBox*, 16> boxes_{};
    QCheckBox* audio_ = nullptr;
    QCheckBox* all_ = nullptr;
};

class FManualBackup : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 28;
    FManualBackup(const SetupEnv* env, QWidget* parent = nullptr);
    ~FManualBackup() override;

    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void Load();
    void Save();
    bool Validate();
    void OnStatistics();
    void OnBackupNow();
    void OnBrowse();
    void SetOperation(int op);
    void SetCdr(bool on);
    void UpdateControls();

    // The job's environment (tests: no pauses, their own clock).
    void SetJobEnv(std::function<backup::BackupEnv()> make) { makeEnv_ = std::move(make); }
    QWidget* Control(int id) const;
    CameraBoxes& Cameras() { return *cameras_; }
    QImage Render();

private:
    // Counts the selection into the job; false when the list could not be made.
    bool BuildBackupList(backup::BackupJob& job);
    int CameraCount() const;

    const SetupEnv* env_;
    std::function<backup::BackupEnv()> makeEnv_;
    std::unique_ptr<CameraBoxes> cameras_;
    QRadioButton* move_ = nullptr;
    QRadioButton* copy_ = nullptr;
    QRadioButton* delete_ = nullptr;
    QComboBox* location_ = nullptr;
    QPushButton* browse_ = nullptr;
    QRadioButton* cdr_ = nullptr;
    QRadioButton* disk_ = nullptr;
    QLineEdit* diskSize_ = nullptr;
    QLabel* mb_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QTimeEdit* fromTime_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QTimeEdit* toTime_ = nullptr;
    QLineEdit* files_ = nullptr;
    QLineEdit* size_ = nullptr;
    QPushButton* statistics_ = nullptr;
    QPushButton* backupNow_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};

class FRecycleBackup : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 30;
    static constexpr int kMinSpace = 450;
    static constexpr int kSafeSpace = 6000;
    explicit FRecycleBackup(QWidget* parent = nullptr);
    ~FRecycleBackup() override;

    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void Load();
    // False when validation refused (nothing written).
    bool Save();
    bool Validate();
    void OnDefault();
    void OnAddFolder();
    void OnRemove();
    int MinSpace() const { return minSpace_; }
    int SafeSpace() const { return safeSpace_; }
    QWidget* Control(int id) const;
    QImage Render();

private:
    void TakeControls();
    void ShowMembers();
    void AddRow(const std::string& folder);

    int folderCount_ = 0;
    int minSpace_ = kMinSpace;
    int safeSpace_ = kSafeSpace;
    QCheckBox* enable_ = nullptr;
    QLineEdit* min_ = nullptr;
    QLineEdit* safe_ = nullptr;
    QGroupBox* location_ = nullptr;
    QRadioButton* moveTo_ = nullptr;
    QRadioButton* removeAll_ = nullptr;
    QTableView* list_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QPushButton* remove_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};

class FScheduleBackup : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 29;
    static constexpr int kMaxEntries = 30;
    static constexpr int kMaxDates = 60;
    FScheduleBackup(const SetupEnv* env, const SkinLibrary* skin, QWidget* parent = nullptr);
    ~FScheduleBackup() override;

    // Out of the page protocol: it writes at Add, Update and Delete.
    long OnPageMessage(uint32_t msg, uintptr_t, intptr_t) override { return msg == setuppage::kMessage ? 1 : 0; }

    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnRestore();
    void OnAddDate();
    void DeleteSelectedDate();
    void SelectEntry(int row);
    void SelectByDate(bool byDate);
    void SetMoveTo(bool on);
    bool Validate(bool adding);
    bool CheckConflict(int skip);
    void LoadEntry(int k);
    void SaveEntry(int k);
    void FillList();

    int CurrentEntry() const { return current_; }
    QWidget* Control(int id) const;
    CameraBoxes& Cameras() { return *cameras_; }
    QAbstractItemModel* EntryModel() const;
    QListWidget* DateList() const { return dates_; }
    QDateEdit* DateToAdd() const { return date_; }
    QTimeEdit* FileStart() const { return fileStart_; }
    QTimeEdit* FileEnd() const { return fileEnd_; }
    QTimeEdit* BackupStart() const { return start_; }
    QSpinBox* DaysBefore() const { return before_; }
    QImage Render();

private:
    int CameraCount() const;
    int Rows() const;
    void Refuse(int entry, QWidget* focus = nullptr);
    void EnableEntryButtons(bool on);
    uint32_t Weekdays() const;
    static QString DateText(const QDate& d);

    const SetupEnv* env_;
    int current_ = -1;
    std::vector<QImage> icons_;
    std::unique_ptr<CameraBoxes> cameras_;
    QCheckBox* enable_ = nullptr;
    QRadioButton* byDate_ = nullptr;
    QRadioButton* byWeekday_ = nullptr;
    std::array<QCheckBox*, 7> weekdays_{};
    QDateEdit* date_ = nullptr;
    QPushButton* addDate_ = nullptr;
    QListWidget* dates_ = nullptr;
    QRadioButton* moveTo_ = nullptr;
    QRadioButton* deleteAll_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* browse_ = nullptr;
    QTimeEdit* start_ = nullptr;
    QTimeEdit* fileStart_ = nullptr;
    QTimeEdit* fileEnd_ = nullptr;
    QSpinBox* before_ = nullptr;
    QLineEdit* note_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QTableView* list_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};

// Registers pages 28, 29 and 30 in the page table.
void RegisterBackupPages(const SetupEnv* env);
void UnregisterBackupPages();
