/*
 * Turns the registry's schedule keys into entries for the executor and keeps a per-minute record
 * of one day in a small binary file. ReadScheduleEntries takes a capped count from each of the two
 * keys and builds the entries one by one through ReadScheduleEntry, whose absent values fall back
 * to defaults. The day record passes through a fixed-size little-endian image, and its date
 * decides on reading whether the marks still count. Nothing is cached here, so a later registry
 * change needs a new read.
 */
#include "recorder/alarms/schedule_table.h"

#include "platform/bytes/little_endian.h"
#include "platform/clock/clock.h"
#include "platform/files/replace_file.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"

#include <algorithm>
#include <fstream>

// Compares calendar fields in local time, not raw seconds, so a stored time that is not exactly
// midnight still matches its day.
bool CScheduleEntry::HasDate(int year, int month, int day) const {
    for (uint32_t d : dates) {
        if (d == 0) continue;  // a missing date never matches
        const auto st = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(std::time_t(d)));
        if (st.year == year && st.month == month && st.day == day) return true;
    }
    return false;
}

std::unique_ptr<CScheduleEntry> ReadScheduleEntry(int kind, int index) {
    const bool backup = kind == kKindBackupSchedule;
    const std::string key = std::string(backup ? "ScheduleBackup\\" : "Schedule\\") + std::to_string(index);
    const char* k = key.c_str();
    auto e = std::make_unique<CScheduleEntry>(kind, index);
    e->days = uint32_t(RegInt(k, "Days", 0));
    int count = RegInt(k, "ByDay", 0);
    if (count > kMaxScheduleDatesRead) {
        LogHistory("%s: %d dates, only the first %d are read.", k, count, kMaxScheduleDatesRead);
        count = kMaxScheduleDatesRead;
    }
    // An absent date is kept as 0, so the list stays non-empty and AppliesOn goes by dates, not
    // weekdays, even if none can match. A negative count adds nothing.
    for (int d = 0; d < count; ++d) e->dates.push_back(uint32_t(RegInt(k, ("ByDay_" + std::to_string(d)).c_str(), 0)));
    e->start = uint32_t(RegInt(k, "Start", 0));
    e->end = uint32_t(RegInt(k, "End", 0));
    e->enabled = RegInt(k, "Enabled", 0);
    e->mask = uint32_t(RegInt(k, "Cam", 0));
    e->note = RegString(k, "Note", backup ? "Backup#" : "Scheduler#").substr(0, kScheduleNoteChars);
    if (!backup) e->task = RegInt(k, "Task", 0);
    e->before = RegInt(k, "Before", 0);
    e->backupStart = uint32_t(RegInt(k, "BackupStart", 0));
    e->backupEnd = uint32_t(RegInt(k, "BackupEnd", 0));
    // The step through uint32_t keeps times past the signed 32-bit range positive: -2147483648
    // becomes 2147483648.
    e->lastRun = int64_t(uint32_t(RegInt(k, "LastDay", 0)));
    return e;
}

namespace {
int entryCount(const char* key) {
    int n = RegInt(key, "n", 0);
    if (n > kMaxScheduleEntriesRead) {
        LogHistory("%s: %d entries, only the first %d are read.", key, n, kMaxScheduleEntriesRead);
        n = kMaxScheduleEntriesRead;
    }
    // A negative count becomes 0, an empty list.
    return std::max(n, 0);
}
}  // namespace

ScheduleList ReadScheduleEntries() {
    ScheduleList list;
    const int recording = entryCount("Schedule");
    for (int i = 0; i < recording; ++i) list.push_back(ReadScheduleEntry(kKindRecordingSchedule, i));
    const int backups = entryCount("ScheduleBackup");
    for (int i = 0; i < backups; ++i) list.push_back(ReadScheduleEntry(kKindBackupSchedule, i));
    return list;
}

// ---- state file ----------------------------------------------------------------------------

ScheduleDoneState ScheduleDoneState::Fresh(int y, int m, int d) {
    ScheduleDoneState s;
    s.year = y;
    s.month = m;
    s.day = d;
    return s;
}

// Three 4-byte date fields, then one byte per minute: 12 + 1440 = 1452. Minute 90 (01:30) is at
// byte 102.
std::string EncodeDoneState(const ScheduleDoneState& state) {
    std::string out(kDoneStateSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    platform::le::put32(p + 0, uint32_t(state.year));
    platform::le::put32(p + 4, uint32_t(state.month));
    platform::le::put32(p + 8, uint32_t(state.day));
    std::copy(state.done.begin(), state.done.end(), p + 12);
    return out;
}

// Bytes past the image are ignored here; ReadDoneStateFile checks the exact length itself.
std::optional<ScheduleDoneState> DecodeDoneState(std::string_view bytes) {
    if (bytes.size() < kDoneStateSize) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    ScheduleDoneState s;
    s.year = int32_t(platform::le::get32(p + 0));
    s.month = int32_t(platform::le::get32(p + 4));
    s.day = int32_t(platform::le::get32(p + 8));
    // Any non-zero byte marks the minute; the writer only writes 0 and 1.
    for (size_t m = 0; m < s.done.size(); ++m) s.done[m] = p[12 + m] ? 1 : 0;
    return s;
}

ScheduleDoneState ReadDoneStateFile(const std::filesystem::path& file, int year, int month, int day) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return ScheduleDoneState::Fresh(year, month, day);
    // One byte more than the image tells a longer file (not ours) apart.
    std::string bytes(kDoneStateSize + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A full image also ends in a failed read, as one byte more was asked for, so the length
    // decides and not the stream state: 1452 passes, 1453 means a longer file.
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() != kDoneStateSize) return ScheduleDoneState::Fresh(year, month, day);
    auto s = DecodeDoneState(bytes);
    // The first read on a new day drops the old marks, so minute 90 counts as not handled again.
    if (!s || !s->SameDay(year, month, day)) return ScheduleDoneState::Fresh(year, month, day);
    return *s;
}

bool WriteDoneStateFile(const std::filesystem::path& file, const ScheduleDoneState& state) {
    return platform::replaceFile(file, EncodeDoneState(state));
}
