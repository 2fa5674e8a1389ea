#pragma once
// FScheduleRecording: the setup page (number 10) that lists, adds, changes
// and deletes the recording schedules `Schedule\%d`: days (dates or
// weekdays), the daily window, the task (monitoring, network servers,
// recording of cameras, alarm rules), the enable switch and a comment, with
// time-scale views per task, camera and rule. Add, Update and Delete write
// the registry at once; the executor reads it when the setup closes.
// Controls carry their ids as object names.
//
// GUI thread only.

#include "recorder/ui/setup_page.h"

#include <QDate>
#include <QImage>
#include <QTime>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTableWidget;
class QTimeEdit;
class SkinLibrary;

class FScheduleRecording : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 10;
    static constexpr int kMaxEntries = 30;
    static constexpr int kMaxDates = 60;

    struct Routes {
        std::function<int()> cameraCount;  // capture channels
        std::function<int()> alarmCount;   // configured alarm rules
    };
    FScheduleRecording(Routes routes, const SkinLibrary* skin, QWidget* parent = nullptr);
    ~FScheduleRecording() override;

    // The page does not take part in the save prompt: it writes at once.
    long OnPageMessage(uint32_t msg, uintptr_t, intptr_t) override { return msg == setuppage::kMessage ? 1 : 0; }

    // Shared with the backup-schedule page (same control ids).
    static void SelectByDate(QWidget* page);
    static void SelectByWeekday(QWidget* page);

    // Commands.
    void OnAdd();
    void OnDelete();
    void OnUpdate();
    void OnRestore();
    void OnAddDate();
    void OnTask(int task);
    void OnSelectionBox(int box);
    void OnAll();
    void SelectEntry(int row);
    void ShowView(int view);
    void ShowAlarmPage(int page);
    void DeleteSelectedDate();

    // Controls by id, for the tests and the frame.
    QWidget* Control(int id) const;
    int CurrentEntry() const { return current_; }
    int CurrentView() const { return view_; }
    const std::array<int, 32>& AlarmSelection() const { return alarmSel_; }
    QTableWidget* EntryList() const { return entries_; }
    QTableWidget* WeekdayScale() const { return weekScale_; }
    QTableWidget* DateScale() const { return dateScale_; }
    // The page as the screen shows it.
    QImage Render();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void OnInitialUpdate();
    void FillEntryList();
    void FillScaleLists();
    int Task() const;
    void SetTask(int task);
    void ResetBoxes(bool alarmCaption);
    bool CheckEntry(bool adding);
    bool Overlaps(int skip) const;
    void SaveEntry(int index);
    std::vector<std::time_t> ListedDates() const;
    uint32_t CheckedWeekdays() const;
    uint32_t SelectedCameras() const;
    uint32_t SelectedAlarms() const;
    int Cameras() const;
    int Alarms() const;
    void Refuse(int resourceId, QWidget* focus = nullptr);
    void EnableEntryButtons(bool on);

    Routes routes_;
    const SkinLibrary* skin_;
    int current_ = -1;
    int view_ = 0;
    int alarmPage_ = 0;
    std::array<int, 32> alarmSel_{};
    std::vector<QImage> listIcons_, tabIcons_;
    QImage ruler_;

    QCheckBox* enable_ = nullptr;
    QRadioButton* byDate_ = nullptr;
    QRadioButton* byWeekday_ = nullptr;
    QDateEdit* date_ = nullptr;
    QPushButton* addDate_ = nullptr;
    QListWidget* dates_ = nullptr;
    std::array<QPushButton*, 7> weekdays_{};
    QTimeEdit* start_ = nullptr;
    QTimeEdit* end_ = nullptr;
    std::array<QRadioButton*, 4> tasks_{};  // by task number
    QGroupBox* cameraGroup_ = nullptr;
    std::array<QCheckBox*, 16> boxes_{};
    QCheckBox* all_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QLineEdit* note_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QTableWidget* entries_ = nullptr;
    QTableWidget* weekScale_ = nullptr;
    QTableWidget* dateScale_ = nullptr;
    std::vector<std::pair<QWidget*, std::string>> captions_;
};
