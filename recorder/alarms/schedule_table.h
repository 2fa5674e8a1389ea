#pragma once
// Recording and backup schedules as the registry keeps them (`Schedule\%d`,
// `ScheduleBackup\%d`), the list the executor runs, and the state file
// "HaveDoneSchedule.log" that remembers which backup minutes of the day were
// handled. Formats in SCHEDULE_FILES.md beside this file.
//
// GUI thread only.

#include "recorder/alarms/alarm_config.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum ScheduleKind : int { kKindRecordingSchedule = 10, kKindBackupSchedule = 29 };

// Tasks of a recording schedule; any other value acts as kTaskAlarm.
enum ScheduleTask : int { kTaskMonitor = 0, kTaskNetwork = 1, kTaskRecord = 2, kTaskAlarm = 3 };

inline constexpr int kMinutesPerDay = 1440;
inline constexpr size_t kScheduleNoteChars = 19;
// Caps on what one registry key may make us allocate; beyond them the rest
// is left out with a history line.
inline constexpr int kMaxScheduleEntriesRead = 256;
inline constexpr int kMaxScheduleDatesRead = 366;

class CScheduleEntry : public CConfigItem {
public:
    CScheduleEntry(int kind, int index) : CConfigItem(kind, index) {}
    bool IsBackup() const { return kind == kKindBackupSchedule; }
    // The task as the executor treats it (0, 1, 2, else 3).
    int EffectiveTask() const { return task >= 0 && task <= 2 ? task : kTaskAlarm; }
    // True when the entry runs on that local date (its dates, else its weekdays).
    bool AppliesOn(int year, int month, int day, int weekday) const {
        if (dates.empty()) return weekday >= 0 && weekday < 7 && (days & (1u << weekday)) != 0;
        return HasDate(year, month, day);
    }
    // True when one of its dates is that local date.
    bool HasDate(int year, int month, int day) const;

    std::vector<uint32_t> dates;  // time_t of local midnights (`ByDay_%d`)
    uint32_t days = 0;            // bit 0 Sunday .. bit 6 Saturday
    int task = 0;
    uint32_t start = 0;  // seconds after midnight
    uint32_t end = 0;
    int enabled = 0;
    int before = 0;  // backups: days before the run day
    uint32_t backupStart = 0;
    uint32_t backupEnd = 0;
    int64_t lastRun = 0;  // backups: time_t of the last run (memory only)
    uint32_t mask = 0;    // cameras (bit 16 audio for backups) or alarm rules
    std::string note;     // at most 19 characters
};

using ScheduleList = std::vector<std::unique_ptr<CScheduleEntry>>;

// One entry from `Schedule\%d` (kind 10) or `ScheduleBackup\%d` (kind 29).
std::unique_ptr<CScheduleEntry> ReadScheduleEntry(int kind, int index);
// Recording schedules in index order, then backup schedules.
ScheduleList ReadScheduleEntries();

// ---- state file ----------------------------------------------------------------------------

inline constexpr size_t kDoneStateSize = 1452;
inline constexpr const char* kDoneStateFileName = "HaveDoneSchedule.log";

struct ScheduleDoneState {
    int32_t year = 0, month = 0, day = 0;
    std::array<uint8_t, kMinutesPerDay> done{};
    bool SameDay(int y, int m, int d) const { return year == y && month == m && day == d; }
    // A fresh image of that day: nothing handled.
    static ScheduleDoneState Fresh(int y, int m, int d);
};

std::string EncodeDoneState(const ScheduleDoneState& state);
// Nothing for a short image; any 1452 bytes decode (the date decides).
std::optional<ScheduleDoneState> DecodeDoneState(std::string_view bytes);
// The file's image when it holds that day, else a fresh one (missing, short,
// longer than the image, another day).
ScheduleDoneState ReadDoneStateFile(const std::filesystem::path& file, int year, int month, int day);
// Replaces the file whole; false when it could not be written.
bool WriteDoneStateFile(const std::filesystem::path& file, const ScheduleDoneState& state);
