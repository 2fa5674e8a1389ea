/*
 * Keeps scheduled tasks in the client's settings and works out from them which slots record in
 * each minute of a day. LoadScheduleTasks reads the listed users, then each user's task count and
 * task forms, and turns every form into a CScheduleTask in the list. PlanScheduleDay later asks
 * each task whether it applies on the day and for its minute window, and marks its cameras in the
 * row of its user. Row numbers are places in the user list, so the table has to be read with the
 * same list it was planned from.
 */
#include "client/core/schedule_tasks.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fl {

namespace {

std::string UserValueName(uint32_t i) { return "user" + std::to_string(i); }
std::string DateValueName(uint32_t k) { return "ByDay_" + std::to_string(k); }

// The local calendar day of a time value.
bool LocalDay(std::time_t t, int& year, int& month, int& day) {
    std::tm tm{};
    // A time that cannot be turned into a local date matches no day. The tm fields count years
    // from 1900 and months from 0, hence the additions below.
    if (!localtime_r(&t, &tm)) return false;
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    return true;
}

}  // namespace

// Dates take precedence: once a task has at least one, its weekdays are not looked at.
bool CScheduleTask::AppliesOn(int year, int month, int day, int weekday) const {
    // The range test keeps the shift valid. Weekdays 0x22 has bits 1 and 5 set, so the task runs
    // on Monday and Friday.
    if (byDateCount == 0) return weekday >= 0 && weekday < 7 && (weekdays >> weekday) & 1u;
    for (uint32_t d : byDate) {
        int y, m, dd;
        if (LocalDay(std::time_t(d), y, m, dd) && y == year && m == month && dd == day) return true;
    }
    return false;
}

// The start is rounded down and both results are inclusive. 3600 to 7200 gives minutes 60 to 119,
// while an end of 7230 reaches into minute 120 and includes it. Equal times of 3600 give 60 and
// 59, an empty window. The limits keep last at 1439 or below, so a start past the end of the day
// is empty too.
bool CScheduleTask::MinuteWindow(int& first, int& last) const {
    first = int(std::min<uint32_t>(start / 60, kScheduleMinutes));
    // The end is exclusive: a window ending on a whole minute leaves that minute out.
    const uint32_t e = std::min<uint32_t>(end, kScheduleMinutes * 60);
    last = int(e / 60) - (e % 60 == 0 ? 1 : 0);
    return first <= last;
}

std::string ScheduleUserKey(const std::string& user) { return std::string(kScheduleKey) + "\\" + user; }

std::string ScheduleTaskKey(const std::string& user, uint32_t task) {
    return ScheduleUserKey(user) + "\\" + std::to_string(task);
}

bool ScheduleUserNameAllowed(std::string_view name) { return IsSafeUserName(name); }

std::vector<std::string> ReadScheduleUsers() {
    uint32_t n = ReadRegistryDword(kScheduleKey, "UserNum", 0);
    if (n > kMaxScheduleUsersRead) {
        WriteHistoryLog("Schedule: %u users listed, the first %u are read", n, kMaxScheduleUsersRead);
        n = kMaxScheduleUsersRead;
    }
    std::vector<std::string> users;
    // A missing name is read as an empty string and keeps its place, and refused names stay in as
    // well, so an index here is the number of the stored value.
    for (uint32_t i = 0; i < n; ++i)
        users.push_back(ReadRegistryString(kScheduleKey, UserValueName(i).c_str(), "", 255));
    return users;
}

void AddScheduleUser(const std::string& user) {
    const std::vector<std::string> users = ReadScheduleUsers();
    if (std::find(users.begin(), users.end(), user) != users.end()) return;
    const uint32_t n = ReadRegistryDword(kScheduleKey, "UserNum", 0);
    const uint32_t at = std::min<uint32_t>(n, kMaxScheduleUsersRead);
    // The name is written before the count that makes it visible, so a failure between the two
    // leaves the list as it was.
    WriteRegistryString(kScheduleKey, UserValueName(at).c_str(), user);
    WriteRegistryDword(kScheduleKey, "UserNum", at + 1);
}

uint32_t ReadScheduleTaskCount(const std::string& user) {
    return ReadRegistryDword(ScheduleUserKey(user).c_str(), "n", 0);
}

void WriteScheduleTaskCount(const std::string& user, uint32_t n) {
    WriteRegistryDword(ScheduleUserKey(user).c_str(), "n", n);
}

ScheduleTaskForm ReadScheduleTaskForm(const std::string& user, uint32_t task) {
    const std::string key = ScheduleTaskKey(user, task);
    const char* k = key.c_str();
    ScheduleTaskForm f;
    f.days = ReadRegistryDword(k, "Days", 0);
    uint32_t dates = ReadRegistryDword(k, "ByDay", 0);
    if (dates > kMaxScheduleDatesRead) {
        WriteHistoryLog("Schedule of %s, task %u: %u dates, the first %u are read", user.c_str(), task, dates,
                        kMaxScheduleDatesRead);
        dates = kMaxScheduleDatesRead;
    }
    // A missing date is read as 0 and still added, so the number of dates equals the count after
    // the cap.
    for (uint32_t d = 0; d < dates; ++d) f.dates.push_back(ReadRegistryDword(k, DateValueName(d).c_str(), 0));
    f.start = ReadRegistryDword(k, "Start", 0);
    f.end = ReadRegistryDword(k, "End", 0);
    f.cameras = ReadRegistryDword(k, "Cam", 0);
    f.note = ReadRegistryString(k, "Note", "", 255);
    f.task = ReadRegistryDword(k, "Task", kScheduleTaskRecord);
    return f;
}

void WriteScheduleTaskForm(const std::string& user, uint32_t task, const ScheduleTaskForm& f) {
    const std::string key = ScheduleTaskKey(user, task);
    const char* k = key.c_str();
    WriteRegistryDword(k, "Days", f.days);
    WriteRegistryDword(k, "ByDay", uint32_t(f.dates.size()));
    for (size_t d = 0; d < f.dates.size(); ++d)
        WriteRegistryDword(k, DateValueName(uint32_t(d)).c_str(), f.dates[d]);
    WriteRegistryDword(k, "Task", f.task);
    WriteRegistryDword(k, "Cam", f.cameras);
    WriteRegistryDword(k, "Start", f.start);
    WriteRegistryDword(k, "End", f.end);
    WriteRegistryString(k, "Note", f.note);
}

void DeleteScheduleTaskKey(const std::string& user, uint32_t task) {
    // The registry object is used directly here, so the client's key path has to be put in front;
    // the read and write helpers are given the key without it.
    platform::Registry::instance().deleteKey(ClientKeyPath(ScheduleTaskKey(user, task)));
}

void LoadScheduleTasks(CScheduleTaskList& list) {
    list.Clear();
    for (const std::string& user : ReadScheduleUsers()) {
        // Tested before the name becomes part of a settings key. The refused user stays in the
        // stored list and only gets no tasks.
        if (!ScheduleUserNameAllowed(user)) {
            WriteHistoryLog("Schedule of user \"%s\" skipped: the name is not allowed", user.c_str());
            continue;
        }
        uint32_t n = ReadScheduleTaskCount(user);
        if (n > kMaxScheduleTasksRead) {
            WriteHistoryLog("Schedule of %s: %u tasks, the first %u are read", user.c_str(), n,
                            kMaxScheduleTasksRead);
            n = kMaxScheduleTasksRead;
        }
        for (uint32_t t = 0; t < n; ++t) {
            const ScheduleTaskForm f = ReadScheduleTaskForm(user, t);
            auto task = std::make_unique<CScheduleTask>();
            task->index = t;
            task->state = kScheduleTaskLoaded;
            task->user = user;
            // Counts the dates actually read, not the stored number. A task whose date count is 0
            // therefore falls back to its weekdays in AppliesOn.
            task->byDateCount = uint32_t(f.dates.size());
            task->byDate = f.dates;
            task->weekdays = f.days;
            task->kind = f.task;
            task->start = f.start;
            task->end = f.end;
            task->cameras = f.cameras;
            // Copies at most 19 characters into a zeroed array of 20, so a longer note is cut and
            // the last byte stays the terminator.
            std::strncpy(task->note, f.note.c_str(), kScheduleNoteChars);
            list.Append(std::move(task));
        }
    }
}

void PlanScheduleDay(const CScheduleTaskList& list, const std::vector<std::string>& users, int year,
                     int month, int day, int weekday, ScheduleMinuteTable& table) {
    const size_t rows = std::min<size_t>(users.size(), kScheduleUserRows);
    // Only the rows of listed users are cleared; rows behind them keep what an earlier plan left,
    // so a reader must stay within the list.
    for (size_t u = 0; u < rows; ++u) table[u].fill(0);
    for (const auto& task : list) {
        if (task->state != kScheduleTaskLoaded || !task->AppliesOn(year, month, day, weekday)) continue;
        int first, last;
        if (!task->MinuteWindow(first, last)) continue;
        // The first match wins, so for a name listed twice the later row stays empty.
        const auto at = std::find(users.begin(), users.end(), task->user);
        if (at == users.end()) continue;
        const size_t u = size_t(at - users.begin());
        if (u >= rows) continue;  // more than 32 schedule users are not planned
        // MinuteWindow keeps both ends within the row. Overlapping tasks add up: cameras 0x1 in
        // minutes 60 to 119 and 0x2 in 90 to 149 leave 0x3 in 90 to 119.
        for (int m = first; m <= last; ++m) table[u][size_t(m)] |= task->cameras;
    }
}

}  // namespace fl
