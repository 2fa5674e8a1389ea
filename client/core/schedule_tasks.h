#pragma once
// Scheduled-recording tasks of the client's users: the task record, the
// list the executor plans from, the settings form of a task (read and
// written by the Schedule Recording dialog too) and the day's minute table.
// The settings form and its limits: SCHEDULE_FORMAT.md beside this file.
//
// No widgets, no sockets; GUI thread.

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fl {

inline constexpr const char* kScheduleKey = "Schedule";
inline constexpr uint32_t kScheduleTaskLoaded = 10;  // state of a task the loader made
inline constexpr uint32_t kScheduleTaskRecord = 2;   // the kind the dialog writes
inline constexpr size_t kScheduleNoteChars = 19;
inline constexpr int kScheduleUserRows = 32;
inline constexpr int kScheduleMinutes = 1440;
// Caps on what one settings value may make the loader allocate; beyond
// them the rest is left out with a history line.
inline constexpr uint32_t kMaxScheduleUsersRead = 256;
inline constexpr uint32_t kMaxScheduleTasksRead = 256;
inline constexpr uint32_t kMaxScheduleDatesRead = 366;

// The settings form of one task ("Schedule\<user>\<t>").
struct ScheduleTaskForm {
    uint32_t task = kScheduleTaskRecord;
    uint32_t start = 0, end = 0;  // seconds after local midnight; end exclusive
    uint32_t cameras = 0;         // bit i = display slot i
    uint32_t days = 0;            // bit 0 Sunday .. bit 6 Saturday
    std::vector<uint32_t> dates;  // by-date task: a moment of each local day
    std::string note;
    bool operator==(const ScheduleTaskForm&) const = default;
};

// One task in memory.
class CScheduleTask {
public:
    virtual ~CScheduleTask() = default;
    uint32_t index = 0;
    uint32_t state = 0;
    std::string user;
    uint32_t byDateCount = 0;
    std::vector<uint32_t> byDate;
    uint32_t weekdays = 0;
    uint32_t kind = kScheduleTaskRecord;
    uint32_t start = 0, end = 0;
    uint32_t cameras = 0;
    char note[kScheduleNoteChars + 1] = {};

    // Whether the task runs on that local day (its dates, else its weekdays).
    bool AppliesOn(int year, int month, int day, int weekday) const;
    // The first and last minute of its window; false when the window is empty.
    bool MinuteWindow(int& first, int& last) const;
};

// The loaded tasks in load order (users in list order, tasks by number).
class CScheduleTaskList {
public:
    void Append(std::unique_ptr<CScheduleTask> task) { tasks_.push_back(std::move(task)); }
    bool empty() const { return tasks_.empty(); }
    size_t size() const { return tasks_.size(); }
    const CScheduleTask& operator[](size_t i) const { return *tasks_[i]; }
    // Removes and deletes every task.
    void Clear() { tasks_.clear(); }
    auto begin() const { return tasks_.begin(); }
    auto end() const { return tasks_.end(); }

private:
    std::vector<std::unique_ptr<CScheduleTask>> tasks_;
};

// ---- the settings form ----

// "Schedule\<user>" and "Schedule\<user>\<t>".
std::string ScheduleUserKey(const std::string& user);
std::string ScheduleTaskKey(const std::string& user, uint32_t task);
// user0 .. user<UserNum-1> as stored (at most kMaxScheduleUsersRead).
std::vector<std::string> ReadScheduleUsers();
// Appends the user to the list unless listed (exact match).
void AddScheduleUser(const std::string& user);
// `n` of a user (missing: 0).
uint32_t ReadScheduleTaskCount(const std::string& user);
void WriteScheduleTaskCount(const std::string& user, uint32_t n);
// A missing number reads 0, `Task` 2, a missing note "". At most
// kMaxScheduleDatesRead dates are read.
ScheduleTaskForm ReadScheduleTaskForm(const std::string& user, uint32_t task);
// Writes every value of the form (dates beyond `ByDay` are left and never read).
void WriteScheduleTaskForm(const std::string& user, uint32_t task, const ScheduleTaskForm& form);
// Removes the task's key with its values.
void DeleteScheduleTaskKey(const std::string& user, uint32_t task);

// A user name the loader takes: it becomes a settings key part and a
// folder name, so "\", "/", "." and ".." are refused.
bool ScheduleUserNameAllowed(std::string_view name);

// Reads every task of every listed user into the list (cleared first).
// Users whose names are refused are skipped with a history line.
void LoadScheduleTasks(CScheduleTaskList& list);

// ---- planning ----

// Per schedule user (row) and minute of the day, the display slots that
// must record.
using ScheduleMinuteTable = std::array<std::array<uint32_t, kScheduleMinutes>, kScheduleUserRows>;

// Rows 0 .. min(users, 32) - 1 cleared, then every task of the list that
// applies on that day ORs its cameras into the minutes of its window in
// the row of its user (found in `users` by exact name; unlisted: skipped).
void PlanScheduleDay(const CScheduleTaskList& list, const std::vector<std::string>& users, int year,
                     int month, int day, int weekday, ScheduleMinuteTable& table);

}  // namespace fl
