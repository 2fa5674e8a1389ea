#pragma once
// The control panel's two workers. Neither touches a widget: each pass
// reads what the GUI thread published for it (atomics), computes, and
// posts the result to the panel's message target, whose handler sets the
// pictures and texts, starts or kills the blink timer and repaints.
//
// Clock (kx thread "fl-clock", first wake 2 s, every 500 ms, exit code 31):
// once per new second the time, date and (on the main and setup pages) the
// free / total space texts, and the second's notice (the probe-reply
// counters start over); in second 0 of a minute the schedule tick. Full
// screen pauses only the texts.
// Status ("fl-status", first wake 2 s, every 4 s, exit code 47): the 16
// slotWords' status and pictures and the blink need; paused while Center
// Management runs.

#include "platform/clock/clock.h"
#include "shared/ui/periodic_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {
class MessageTarget;
}

namespace fl {

// Messages the workers post to the panel.
inline constexpr uint32_t kMsgClockPass = 0x8101;   // wParam: ClockPassFlags
inline constexpr uint32_t kMsgStatusPass = 0x8102;  // wParam: packed statuses, lParam: StatusPassFlags

enum ClockPassFlags : uintptr_t { kClockTexts = 1, kClockNewSecond = 2, kClockSecondZero = 4 };
enum StatusPassFlags : intptr_t { kStatusBlink = 1, kStatusBlinkChanged = 2 };

// Slot words as the GUI publishes them.
enum SlotBits : uint32_t {
    kSlotDisplay = 1,
    kSlotRecord = 2,
    kSlotSchedule = 4,
    kSlotHasServer = 8,  // server index in bits 16..31
};
uint32_t MakeSlotWord(uint32_t display, uint32_t record, uint32_t schedule, uint16_t serverIndex);

// What the GUI thread publishes for the workers.
struct PanelThreadInputs {
    std::array<std::atomic<uint32_t>, 16> slotWords{};
    std::atomic<uint32_t> connectedMask{0};  // bit j: recorder j connected (the first 32)
    std::atomic<bool> recordAll{false};
    std::atomic<bool> mainBottom{true};      // bottom strip "PANEL_BOTTOM_1"
    std::atomic<bool> clockPaused{false};    // full screen: no texts
    std::atomic<bool> statusPaused{false};   // Center Management
};

// ---- status pass ----
struct StatusPassResult {
    std::array<int, 16> status{};  // 0 none, 1 displayed, 2 recording, 3 recorder not connected
    bool blink = false;
};
// The later rule wins: not connected over recording over displayed. A
// server index from 32 on (beyond the snapshot) is not judged.
StatusPassResult StatusPass(const std::array<uint32_t, 16>& slotWords, uint32_t connectedMask, bool recordAll);
uintptr_t PackStatuses(const std::array<int, 16>& status);
std::array<int, 16> UnpackStatuses(uintptr_t packed);
// The four pictures (normal, down, hover, disabled) of a status; null for 0.
const char* const* StatusPictures(int status);

// ---- clock pass ----
struct ClockTexts {
    std::string time, date, space;
    bool withSpace = false;
};
// "%H:%M:%S" and "%m/%d/20%y".
std::string ClockTimeText(const platform::SystemTime& t);
std::string ClockDateText(const platform::SystemTime& t);
// Free and total MiB of the file system of `path`, each truncated to 32
// bits after the 64-bit division; both 0 when it cannot be read.
void GetDiskSpaceMB(const std::string& path, uint32_t& freeMb, uint32_t& totalMb);
// "<free> / <total>": the save paths' sums (Recycle\SavePathNum,
// SavePath%d), or the program folder's drive without save paths.
std::string FreeSpaceText(const std::string& programFolder);

class ClockThread {
public:
    static constexpr int kExitCode = 31;
    ClockThread();
    // Texts of the last new second (GUI thread, after kMsgClockPass).
    ClockTexts Texts() const;
    void Start(platform::MessageTarget* target, PanelThreadInputs* inputs, std::string programFolder,
               std::chrono::milliseconds firstWake, std::chrono::milliseconds period);
    bool Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) { return thread_.Stop(bound); }
    bool running() const { return thread_.running(); }
    int exitCode() const { return thread_.exitCode(); }
    // One pass at local time t (the thread's step; tests call it).
    uintptr_t Pass(const platform::SystemTime& t);

private:
    platform::MessageTarget* target_ = nullptr;
    PanelThreadInputs* inputs_ = nullptr;
    std::string programFolder_;
    bool shownAny_ = false;
    platform::SystemTime shown_{};
    mutable std::mutex textsLock_;
    ClockTexts texts_;
    PeriodicThread thread_;
};

class StatusBlinkThread {
public:
    static constexpr int kExitCode = 47;
    StatusBlinkThread();
    // The step: a pass, the half-period wait, then the post.
    void Start(platform::MessageTarget* target, PanelThreadInputs* inputs, std::chrono::milliseconds firstWake,
               std::chrono::milliseconds halfPeriod);
    bool Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) { return thread_.Stop(bound); }
    bool running() const { return thread_.running(); }
    int exitCode() const { return thread_.exitCode(); }

private:
    PeriodicThread thread_;
};

}  // namespace fl
