#pragma once
// CScheduleRecordingDlg: the logged-in user's scheduled-recording tasks.
// Tab 0 lists the tasks; tabs 1-16 show camera k's week and dated days as
// time-scale bars. Add, Update and Delete write the task form at once
// (client/core/schedule_tasks.h); OK makes the executor reload, Esc closes
// without reload. Controls carry their ids as object names.
//
// GUI thread only.

#include "client/core/schedule_tasks.h"
#include "client/core/users.h"

#include <QDateTime>
#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QDateEdit;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;
class SkinLibrary;

namespace fl {

class CScheduleRecordingDlg : public QDialog {
public:
    static constexpr int kMaxTasks = 30;
    static constexpr int kMaxDates = 60;
    // Control ids of the template.
    enum : int {
        kIdOk = 1,
        kIdStart = 1251,
        kIdEnd = 1286,
        kIdDate = 1217,
        kIdAddDate = 1298,
        kIdDateList = 1297,
        kIdTaskList = 1289,
        kIdWeekScale = 1291,
        kIdDateScale = 1287,
        kIdTabs = 1299,
        kIdByDate = 1249,
        kIdByWeekday = 1250,
        kIdWeekday0 = 1227,
        kIdCamera0 = 1451,
        kIdAll = 1272,
        kIdComment = 1012,
        kIdAdd = 1252,
        kIdDelete = 1253,
        kIdUpdate = 1215,
        kIdRestore = 1216,
    };

    // `user`: the logged-in user (name and camera setups); `loadSchedules`:
    // the executor's reload, run by OK.
    CScheduleRecordingDlg(const CUser& user, const SkinLibrary* skin, std::function<void()> loadSchedules,
                          QWidget* parent = nullptr);

    // ---- handlers (their Part's names) ----
    void OnInitDialog();
    void SelectByDate();
    void SelectByWeekday();
    void OnAddDate();
    void OnRemoveDate();
    void OnTaskClicked();
    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnRestore();
    void OnAll();
    void OnTabChanged(int tab);
    void OnOK();

    // ---- state (tests) ----
    QWidget* Control(int id) const;
    QTableWidget* TaskList() const { return tasks_; }
    QTableWidget* WeekScale() const { return weekScale_; }
    QTableWidget* DateScale() const { return dateScale_; }
    QTabBar* Tabs() const { return tabs_; }
    int SelectedTask() const { return selected_; }
    int CurrentTab() const { return currentTab_; }

    // The task-list row text of a window: "AM 08:00:00~PM 05:00:00".
    static std::string WindowText(uint32_t start, uint32_t end);

private:
    struct Values {
        QDateTime start, end;
        bool byWeekday = false;
        uint32_t days = 0, cameras = 0;
        std::vector<std::string> dates;  // "%Y/%m/%d"
        std::string comment;
    };
    Values Take() const;
    bool Validate(const Values& v);
    bool Overlaps(const Values& v, int skip);
    void Save(int task, const Values& v);
    void Load(int task);
    void FillTaskList();
    void FillScaleLists(int camera);
    void EnableEditButtons(bool on);
    void Message(int index, int fallbackId);
    void MessageText(const char* key, const char* text);
    bool Writable() const;
    QDate Today() const;

    const CUser& user_;
    const SkinLibrary* skin_;
    std::function<void()> loadSchedules_;
    int selected_ = -1;
    int currentTab_ = 0;
    QTabBar* tabs_ = nullptr;
    QTableWidget* tasks_ = nullptr;
    QTableWidget* weekScale_ = nullptr;
    QTableWidget* dateScale_ = nullptr;
    QListWidget* dateList_ = nullptr;
    QDateTimeEdit* start_ = nullptr;
    QDateTimeEdit* end_ = nullptr;
    QDateEdit* date_ = nullptr;
    QPushButton* addDate_ = nullptr;
    QRadioButton* byDate_ = nullptr;
    QRadioButton* byWeekday_ = nullptr;
    std::array<QCheckBox*, 7> weekdays_{};
    std::array<QCheckBox*, 16> cameras_{};
    QCheckBox* all_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace fl
