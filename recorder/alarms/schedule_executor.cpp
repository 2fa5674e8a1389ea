#include "recorder/alarms/schedule_executor.h"

#include "recorder/alarms/lang_format.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/core/window_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Language entries and their resources.
std::string textBackupStart() { return GetLangString(137, 4019); }
std::string textOn() { return GetLangString(138, 4020); }
std::string textOff() { return GetLangString(139, 4021); }
std::string textNetworking() { return GetLangString(165, 5067); }
std::string textMonitoring() { return GetLangString(166, 5068); }
std::string textRecord() { return GetLangString(27, 3179); }
std::string textAlarm() { return GetLangString(207); }

constexpr uint32_t kCmdMonitor = 2001;
constexpr uint32_t kCmdNetwork = 2047;

// Local midnight of the day `before` days before the given date (the C
// library normalises across month and year ends and picks daylight saving).
std::time_t midnightDaysBefore(int year, int month, int day, int before) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day - before;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool sameLocalDay(int64_t t, const platform::SystemTime& now) {
    if (t <= 0) return false;
    const auto st = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(std::time_t(t)));
    return st.year == now.year && st.month == now.month && st.day == now.day;
}

std::string stamp(std::time_t t) {
    const auto st = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(t));
    char buf[48];
    std::snprintf(buf, sizeof buf, "<%2d/%2d/%2d %02d:%02d:%02d>", st.year, st.month, st.day, st.hour, st.minute,
                  st.second);
    return buf;
}

VideoChannel* channel(int camera) { return camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr; }

}  // namespace

// ---- the recorder's cameras -----------------------------------------------------------------

int RecorderScheduleCameras::CameraCount() { return std::clamp(g_channelCount.load(), 0, kMaxChannels); }

bool RecorderScheduleCameras::CameraEnabled(int camera) {
    VideoChannel* ch = channel(camera);
    if (!ch) return false;
    CCaptureChannel* cap = ch->GetCaptureChannel();
    return cap && cap->state.load() >= 0;
}

int RecorderScheduleCameras::RecordMode(int camera) {
    VideoChannel* ch = channel(camera);
    return ch ? int(ch->GetSetting(VideoChannel::kRecordMode)) : 0;
}

int RecorderScheduleCameras::SavedRecordMode(int camera) {
    VideoChannel* ch = channel(camera);
    return ch ? int(ch->GetSetting(VideoChannel::kSavedRecordMode)) : 0;
}

void RecorderScheduleCameras::SetSavedRecordMode(int camera, int mode) {
    if (VideoChannel* ch = channel(camera)) ch->SetSetting(VideoChannel::kSavedRecordMode, mode);
}

void RecorderScheduleCameras::SetRecordMode(int camera, int mode) {
    if (VideoChannel* ch = channel(camera)) ch->SetRecordMode(mode);
}

void RecorderScheduleCameras::SetRecordUntilNoDeadline(int camera) {
    if (VideoChannel* ch = channel(camera)) ch->SetRecordUntil(ChannelState::kNoDeadline);
}

void RecorderScheduleCameras::StopRecording(int camera) {
    if (VideoChannel* ch = channel(camera)) ch->SetRecording(false);
}

// ---- minute tables --------------------------------------------------------------------------

namespace {

// Fills the tables through a window writer: the plain one's loops become
// vector loops with scalar ends (the compiler's); the AVX-512 one has no
// loop for the ends of a window.
template <class Writer>
inline void BuildWith(const ScheduleList& entries, int year, int month, int day, int weekday,
                      const ScheduleDoneState& done, ScheduleMinuteTables& tables) {
    Writer::Clear(tables);
    // Straight over each window's minutes, in list order.
    for (const auto& e : entries) {
        if (!e->enabled) continue;
        const uint32_t s = std::min<uint32_t>(e->start / 60, kMinutesPerDay);
        const uint32_t t = std::min<uint32_t>(e->end / 60, kMinutesPerDay);
        if (s >= t || !e->AppliesOn(year, month, day, weekday)) continue;
        if (e->IsBackup()) {
            // A later entry replaces an earlier one.
            Writer::Fill(tables.backup.data(), s, t, e.get());
            continue;
        }
        uint32_t bits = 0;
        auto* column = tables.tasks.data();
        switch (e->EffectiveTask()) {
            case kTaskRecord: bits = e->mask & kTaskCameraBits; break;
            case kTaskNetwork: bits = kTaskNetworkBit; break;
            case kTaskMonitor: bits = kTaskMonitorBit; break;
            default:
                bits = e->mask;
                column = tables.alarms.data();
                break;
        }
        Writer::Or(column, s, t, bits);
    }
    // Handled backup minutes stay empty.
    if (std::memchr(done.done.data(), 1, done.done.size()))
        for (size_t m = 0; m < done.done.size(); ++m)
            if (done.done[m]) tables.backup[m] = nullptr;
}

struct PlainWriter {
    static void Clear(ScheduleMinuteTables& tables) {
        // The library's memset: far cheaper to start than the string store
        // the compiler makes of fill() for tables this size.
        std::memset(tables.tasks.data(), 0, sizeof tables.tasks);
        std::memset(tables.alarms.data(), 0, sizeof tables.alarms);
        static_assert(std::is_trivially_copyable_v<decltype(tables.backup)>);
        std::memset(static_cast<void*>(tables.backup.data()), 0, sizeof tables.backup);
    }
    static void Fill(const CScheduleEntry** column, uint32_t s, uint32_t t, const CScheduleEntry* e) {
        std::fill(column + s, column + t, e);
    }
    static void Or(uint32_t* column, uint32_t s, uint32_t t, uint32_t bits) {
        for (uint32_t m = s; m < t; ++m) column[m] |= bits;
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_SCHEDULE_AVX512 1
#define KX_AVX512 __attribute__((target("avx512f")))

// A window shorter than a block is written under a lane mask; a longer one
// as a block at each end (unaligned, inside the window) and the aligned
// blocks between. Filling and ORing give the same slot twice the same value,
// so the overlaps are harmless; the ends are read before anything is written.
struct Avx512Writer {
    static_assert(sizeof(const CScheduleEntry*) == 8);
    // Block stores (the tables are 64-byte aligned): the string store that
    // memset makes of each table costs more to start than these take in all.
    KX_AVX512 static void Clear(ScheduleMinuteTables& tables) {
        ClearBlocks(tables.backup.data(), sizeof tables.backup);
        ClearBlocks(tables.tasks.data(), sizeof tables.tasks);
        ClearBlocks(tables.alarms.data(), sizeof tables.alarms);
    }
    KX_AVX512 static void ClearBlocks(void* table, size_t bytes) {
                static_assert(sizeof(ScheduleMinuteTables::backup) % 128 == 0 && sizeof(ScheduleMinuteTables::tasks) % 128 == 0);
        auto* p = static_cast<uint8_t*>(table);
        const __m512i zero = _mm512_setzero_si512();
        for (uint8_t* end = p + bytes; p < end; p += 128) {
            _mm512_storeu_si512(p, zero);
            _mm512_storeu_si512(p + 64, zero);
            // Kept a loop of stores: the compiler would make it a memset again.
            asm("" : "+r"(p));
        }
    }
    KX_AVX512 static void Fill(const CScheduleEntry** column, uint32_t s, uint32_t t, const CScheduleEntry* e) {
        const __m512i v = _mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(e)));
        if (t - s < 8) {
            _mm512_mask_storeu_epi64(column + s, __mmask8((1u << (t - s)) - 1), v);
            return;
        }
        _mm512_storeu_si512(column + s, v);
        for (uint32_t b = (s + 7) & ~7u; b + 8 <= t; b += 8) _mm512_storeu_si512(column + b, v);
        _mm512_storeu_si512(column + t - 8, v);
    }
    KX_AVX512 static void Or(uint32_t* column, uint32_t s, uint32_t t, uint32_t bits) {
        const __m512i v = _mm512_set1_epi32(int32_t(bits));
        if (t - s < 16) {
            const __mmask16 k = __mmask16((1u << (t - s)) - 1);
            _mm512_mask_storeu_epi32(column + s, k, _mm512_or_si512(_mm512_maskz_loadu_epi32(k, column + s), v));
            return;
        }
        const __m512i head = _mm512_or_si512(_mm512_loadu_si512(column + s), v);
        const __m512i tail = _mm512_or_si512(_mm512_loadu_si512(column + t - 16), v);
        for (uint32_t b = (s + 15) & ~15u; b + 16 <= t; b += 16)
            _mm512_storeu_si512(column + b, _mm512_or_si512(_mm512_loadu_si512(column + b), v));
        _mm512_storeu_si512(column + s, head);
        _mm512_storeu_si512(column + t - 16, tail);
    }
};

// Flattened, so the writer's calls are inlined under this function's target.
KX_AVX512 __attribute__((flatten)) void BuildAvx512(const ScheduleList& entries, int year, int month, int day,
                                                      int weekday, const ScheduleDoneState& done,
                                                      ScheduleMinuteTables& tables) {
    BuildWith<Avx512Writer>(entries, year, month, day, weekday, done, tables);
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}
#endif

}  // namespace

namespace schedule_plain {

// Built also for AVX2 (chosen when the program loads).
__attribute__((optimize("O3"), target_clones("avx2", "default"), flatten)) void BuildMinuteTables(
    const ScheduleList& entries, int year, int month, int day, int weekday, const ScheduleDoneState& done,
    ScheduleMinuteTables& tables) {
    BuildWith<PlainWriter>(entries, year, month, day, weekday, done, tables);
}

}  // namespace schedule_plain

void BuildMinuteTables(const ScheduleList& entries, int year, int month, int day, int weekday,
                       const ScheduleDoneState& done, ScheduleMinuteTables& tables) {
#if KX_SCHEDULE_AVX512
    if (HasAvx512()) return BuildAvx512(entries, year, month, day, weekday, done, tables);
#endif
    schedule_plain::BuildMinuteTables(entries, year, month, day, weekday, done, tables);
}

// ---- executor -------------------------------------------------------------------------------

ScheduleExecutor::ScheduleExecutor(IScheduleHost* host, IScheduleCameras* cameras)
    : host_(host), cameras_(cameras) {}

ScheduleExecutor::~ScheduleExecutor() { *alive_ = false; }

void ScheduleExecutor::LoadScheduleTable() {
    ClearScheduleTable();
    entries_ = ReadScheduleEntries();
    RequestScheduleRebuild();
}

void ScheduleExecutor::ClearScheduleTable() {
    entries_.clear();
    // No slot may point at an entry of the list just emptied.
    tables_.backup.fill(nullptr);
    RequestScheduleRebuild();
}

void ScheduleExecutor::Announce(const std::string& text) {
    LogHistory("%s", text.c_str());
    if (host_) host_->ShowPanelMessage(text);
}

void ScheduleExecutor::SaveDoneState() {
    if (stateFile_.empty()) return;
    if (!WriteDoneStateFile(stateFile_, done_))
        LogHistory("Cannot write %s; the handled backup minutes stay in memory.", stateFile_.string().c_str());
}

void ScheduleExecutor::Rebuild(const platform::SystemTime& now) {
    done_ = stateFile_.empty() ? ScheduleDoneState::Fresh(now.year, now.month, now.day)
                               : ReadDoneStateFile(stateFile_, now.year, now.month, now.day);
    BuildMinuteTables(entries_, now.year, now.month, now.day, now.dayOfWeek, done_, tables_);
    networkOn_ = false;
    monitoringOn_ = false;
    lastChecked_ = -1;
    builtYear_ = now.year;
    builtMonth_ = now.month;
    builtDay_ = now.day;
    rebuild_ = false;
}

void ScheduleExecutor::RunSchedule() {
    const auto& clk = platform::clock();
    const std::time_t nowT = clk.nowTimeT();
    const platform::SystemTime now = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(nowT));
    if (rebuild_ || now.year != builtYear_ || now.month != builtMonth_ || now.day != builtDay_) Rebuild(now);

    const int c = now.hour * 60 + now.minute;
    RunDueBackups(c, now, nowT);
    lastChecked_ = c;
    const ScheduleTaskWord w = tables_.Word(c);
    if (g_debugLog.load()) LogHistory("Check Schedule: Tasks=0x%08X Alarms=0x%08X", w.tasks, w.alarms);

    host_->SetSchedulerFlag(true);
    const auto toggle = [&](uint32_t bit, bool& mine, bool live, uint32_t command, const std::string& what) {
        const bool want = (w.tasks & bit) != 0;
        if (!FlagsDiffer(want, mine)) return;
        // Only a state the operator has not changed by hand is switched.
        if (live == mine) host_->SendPanelCommand(command);
        Announce(FillLangText(mine ? textOff() : textOn(), what));
        mine = !mine;
    };
    toggle(kTaskNetworkBit, networkOn_, host_->NetworkRunning(), kCmdNetwork, textNetworking());
    toggle(kTaskMonitorBit, monitoringOn_, host_->MonitoringOn(), kCmdMonitor, textMonitoring());
    SwitchRecording(w.tasks & kTaskCameraBits);
    SwitchAlarms(w.alarms);
    host_->SetSchedulerFlag(false);
}

void ScheduleExecutor::SwitchRecording(uint32_t want) {
    // Each camera is switched and restored on its own: the set holds the
    // cameras this executor put into permanent recording.
    const int count = std::clamp(cameras_->CameraCount(), 0, 16);
    for (int i = 0; i < 16; ++i) {
        const uint32_t bit = 1u << i;
        const bool wanted = (want & bit) != 0, mine = (recording_ & bit) != 0;
        if (wanted == mine) continue;
        if (i >= count) {
            recording_ &= ~bit;  // a camera that went away is forgotten
            continue;
        }
        const std::string name = textRecord() + " " + std::to_string(i + 1);
        if (mine) {
            cameras_->SetRecordMode(i, cameras_->SavedRecordMode(i));
            if (!host_->MonitoringOn()) cameras_->StopRecording(i);
            Announce(FillLangText(textOff(), name));
            recording_ &= ~bit;
        } else {
            if (!cameras_->CameraEnabled(i)) continue;  // absent or disabled: skipped
            cameras_->SetSavedRecordMode(i, cameras_->RecordMode(i));
            cameras_->SetRecordMode(i, VideoChannel::kRecordAlways);
            cameras_->SetRecordUntilNoDeadline(i);
            Announce(FillLangText(textOn(), name));
            recording_ |= bit;
        }
    }
}

void ScheduleExecutor::WriteAlarmEnable(int value, int rule) {
    if (rule < 0 || rule >= 32) return;
    uint32_t enables = override_.value_or(0);
    if (value)
        enables |= 1u << rule;
    else
        enables &= ~(1u << rule);
    override_ = enables;
}

void ScheduleExecutor::RestoreAlarmEnables() { override_.reset(); }

void ScheduleExecutor::SwitchAlarms(uint32_t want) {
    if (want) {
        const int count = std::clamp(host_->AlarmCount(), 0, 32);
        const std::optional<uint32_t> before = override_;
        override_ = 0;
        for (int r = 0; r < count; ++r) WriteAlarmEnable((want >> r) & 1, r);
        // Announced when the scheduled set changes; applied in every minute
        // of the window, so a reload of the configuration keeps it.
        if (override_ != before)
            for (int r = 0; r < count; ++r)
                if ((want >> r) & 1) Announce(FillLangText(textOn(), textAlarm()));
        alarmsOn_ = true;
        host_->SetAlarmEnableOverride(override_);
        host_->LoadAlarmConfig();
        host_->EnableAlarms(true);
        host_->StartBlinkTimer();
        host_->SetAlarmIndicator(true);
    } else if (alarmsOn_) {
        alarmsOn_ = false;
        RestoreAlarmEnables();
        host_->SetAlarmEnableOverride(std::nullopt);
        host_->LoadAlarmConfig();
        const bool monitoring = host_->MonitoringOn();
        host_->EnableAlarms(monitoring);
        host_->SetAlarmIndicator(monitoring);
        Announce(FillLangText(textOff(), textAlarm()));
    }
}

// ---- backups --------------------------------------------------------------------------------

void ScheduleExecutor::RunDueBackups(int c, const platform::SystemTime& now, std::time_t nowT) {
    for (int m = lastChecked_ + 1; m <= c && m < kMinutesPerDay; ++m) {
        const CScheduleEntry* e = tables_.backup[size_t(m)];
        if (!e) continue;
        tables_.backup[size_t(m)] = nullptr;
        if (!backup_) {
            // Left unhandled: the minute is not marked, so it runs once
            // backups exist (after a restart the same day).
            if (!noBackupLogged_) LogHistory("Scheduled backups are not available here; \"%s\" is not run.", e->note.c_str());
            noBackupLogged_ = true;
            continue;
        }
        if (!sameLocalDay(e->lastRun, now)) {
            // The entry counts as run from its start: the rest of its window
            // is marked handled now, so neither a later minute nor a restart
            // the same day starts it again.
            auto* entry = const_cast<CScheduleEntry*>(e);
            entry->lastRun = nowT;
            const int first = int(std::min<uint32_t>(e->start / 60, kMinutesPerDay));
            const int last = int(std::min<uint32_t>(e->end / 60, kMinutesPerDay));
            for (int k = std::max(first, m); k < last; ++k)
                if (tables_.backup[size_t(k)] == e || k == m) {
                    tables_.backup[size_t(k)] = nullptr;
                    done_.done[size_t(k)] = 1;
                }
            const std::time_t base = midnightDaysBefore(now.year, now.month, now.day, e->before);
            queue_.push_back({e->index, e->note, base + std::time_t(e->backupStart), base + std::time_t(e->backupEnd),
                              e->mask});
        }
        done_.done[size_t(m)] = 1;
        SaveDoneState();
    }
    StartNextBackup();
}

void ScheduleExecutor::StartNextBackup() {
    while (!backupRunning_ && !queue_.empty() && backup_) {
        const BackupJob job = queue_.front();
        queue_.pop_front();
        int files = 0, kb = 0;
        if (!backup_->Collect(job.from, job.to, job.mask, &files, &kb)) {
            LogHistory("Schedule Backup has been interrupted. %d files, %dKBytes cleared.", files, kb);
            continue;
        }
        Announce(FillLangText(textBackupStart(), job.note));
        // Read at the moment of the run.
        const std::string key = "ScheduleBackup\\" + std::to_string(job.index);
        const int location = RegInt(key.c_str(), "LocationType", 0);
        const std::string path = RegString(key.c_str(), "Path", "");
        backupRunning_ = true;
        std::weak_ptr<bool> alive = alive_;
        backup_->Run(location, path, 0, 0, [this, alive, job, files, kb, location](int result) {
            auto a = alive.lock();
            if (!a || !*a) return;
            if (result == IScheduledBackup::kDone)
                LogHistory("Schedule Backup has been successfully done.%s ~ %s. %d files, %dKBytes have been %s.",
                           stamp(job.from).c_str(), stamp(job.to).c_str(), files, kb,
                           location == 0 ? "moved" : "cleared");
            else
                LogHistory("Schedule Backup has been interrupted. %d files, %dKBytes cleared.", files, kb);
            backupRunning_ = false;
            StartNextBackup();
        });
    }
}
