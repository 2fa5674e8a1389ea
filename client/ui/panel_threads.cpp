/*
 * Two periodic workers gather what the panel shows and hand it to the GUI side through posted
 * messages, touching no widget themselves. The clock worker stores its texts under a lock and
 * posts flags saying what changed, after which the receiver can fetch a copy with Texts. The
 * status worker reads the shared atomic inputs, reduces each of the 16 slots to a status from 0 to
 * 3 and sends them packed in the message itself. The calculations are separate functions that take
 * their input as parameters, so they can run without a thread.
 */
#include "client/ui/panel_threads.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "platform/files/disk_space.h"
#include "platform/messages/message_target.h"
#include "shared/ui/size_text.h"

#include <cstdio>

namespace fl {

namespace {

// The text is passed as an argument, so a percent sign in it is not taken as a format.
void historyEvent(const char* text) { WriteHistoryLog("%s", text); }

constexpr const char* kChannelPictures[4] = {"CHANNEL_UP", "CHANNEL_DW", "CHANNEL_UP", "CHANNEL_UN"};
constexpr const char* kRecordPictures[4] = {"RECORDSTATUS_UP", "RECORDSTATUS_DW", "RECORDSTATUS_UP", "CHANNEL_UN"};
constexpr const char* kLossPictures[4] = {"VIDEOLOSSSTATUS_UP", "VIDEOLOSSSTATUS_DW", "VIDEOLOSSSTATUS_UP",
                                          "CHANNEL_UN"};

}  // namespace

// The server index fills the upper 16 bits, so the flags must stay in the lower half. 0xFFFF means
// no server and leaves kSlotHasServer clear, which keeps "none" distinct from server 0.
uint32_t MakeSlotWord(uint32_t display, uint32_t record, uint32_t schedule, uint16_t serverIndex) {
    uint32_t w = (display ? uint32_t(kSlotDisplay) : 0u) | (record ? uint32_t(kSlotRecord) : 0u) |
                 (schedule ? uint32_t(kSlotSchedule) : 0u);
    if (serverIndex != 0xFFFF) w |= kSlotHasServer | (uint32_t(serverIndex) << 16);
    return w;
}

// Later tests override earlier ones: display gives 1, recording 2, a lost server 3. With
// connectedMask 5 (servers 0 and 2), a recording slot on server 1 ends as 3 and sets blink.
StatusPassResult StatusPass(const std::array<uint32_t, 16>& slotWords, uint32_t connectedMask, bool recordAll) {
    StatusPassResult r;
    for (size_t i = 0; i < slotWords.size(); ++i) {
        const uint32_t w = slotWords[i];
        int status = 0;
        if (w & kSlotDisplay) status = 1;
        if ((recordAll && (w & kSlotRecord)) || (w & kSlotSchedule)) status = 2;
        const uint32_t server = w >> 16;
        // The limit of 32 keeps the shift within the mask's width; higher indexes are never
        // reported as lost.
        if ((w & kSlotHasServer) && server < 32 && !(connectedMask & (1u << server))) {
            status = 3;
            r.blink = true;
        }
        r.status[i] = status;
    }
    return r;
}

// Two bits per slot, slot 0 lowest, so 16 slots fit in 32 bits: statuses 1, 2, 3 and then zeros
// pack to 1 + 8 + 48 = 57. UnpackStatuses reverses it.
uintptr_t PackStatuses(const std::array<int, 16>& status) {
    uintptr_t packed = 0;
    for (size_t i = 0; i < status.size(); ++i) packed |= uintptr_t(status[i] & 3) << (2 * i);
    return packed;
}

std::array<int, 16> UnpackStatuses(uintptr_t packed) {
    std::array<int, 16> s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = int((packed >> (2 * i)) & 3);
    return s;
}

// Status 0 has no pictures, so callers must handle nullptr.
const char* const* StatusPictures(int status) {
    switch (status) {
        case 1: return kChannelPictures;
        case 2: return kRecordPictures;
        case 3: return kLossPictures;
        default: return nullptr;
    }
}

std::string ClockTimeText(const platform::SystemTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return std::string(buf).substr(0, 8);
}

std::string ClockDateText(const platform::SystemTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u/%02u/20%02u", unsigned(t.month), unsigned(t.day), unsigned(t.year % 100));
    return buf;
}

void GetDiskSpaceMB(const std::string& path, uint32_t& freeMb, uint32_t& totalMb) {
    freeMb = totalMb = 0;
    bool okFree = false, okTotal = false;
    const uint64_t freeBytes = platform::FreeBytesAt(path, &okFree);
    const uint64_t totalBytes = platform::TotalBytesAt(path, &okTotal);
    // If either query fails both results stay 0, never one real figure beside a missing one.
    if (!okFree || !okTotal) return;
    // A shift by 20 divides by 1048576, turning bytes into whole megabytes, rounded down.
    freeMb = uint32_t(freeBytes >> 20);
    totalMb = uint32_t(totalBytes >> 20);
}

std::string FreeSpaceText(const std::string& programFolder) {
    const uint32_t n = ReadRegistryDword("Recycle", "SavePathNum", 0);
    uint32_t freeSum = 0, totalSum = 0;
    // With no save paths configured, the program folder's disk is shown instead.
    if (n < 1) {
        GetDiskSpaceMB(programFolder, freeSum, totalSum);
    } else {
        for (uint32_t d = 0; d < n; ++d) {
            const std::string name = "SavePath" + std::to_string(d);
            const std::string path = ReadRegistryString("Recycle", name.c_str(), "", 259);
            uint32_t f = 0, t = 0;
            if (!path.empty()) GetDiskSpaceMB(path, f, t);
            freeSum += f;
            totalSum += t;
        }
    }
    return FormatSizeText(freeSum) + " / " + FormatSizeText(totalSum);
}

// ---- clock ----

ClockThread::ClockThread() : thread_(&historyEvent) {}

ClockTexts ClockThread::Texts() const {
    std::lock_guard g(textsLock_);
    return texts_;
}

// Runs more often than once a second, so it compares times without milliseconds and weekday and
// rebuilds the texts only when the second changes. While paused the second still advances, but the
// old texts remain.
uintptr_t ClockThread::Pass(const platform::SystemTime& t) {
    uintptr_t flags = 0;
    platform::SystemTime second = t;
    second.milliseconds = 0;
    second.dayOfWeek = 0;
    if (!shownAny_ || !(second == shown_)) {
        shownAny_ = true;
        shown_ = second;
        flags |= kClockNewSecond;
        if (!inputs_ || !inputs_->clockPaused.load()) {
            ClockTexts texts;
            texts.time = ClockTimeText(t);
            texts.date = ClockDateText(t);
            texts.withSpace = !inputs_ || inputs_->mainBottom.load();
            if (texts.withSpace) texts.space = FreeSpaceText(programFolder_);
            {
                // The texts, including the disk queries, are finished before the lock is taken, so
                // a reader waits only for the move.
                std::lock_guard g(textsLock_);
                texts_ = std::move(texts);
            }
            flags |= kClockTexts;
        }
    }
    // Outside the new-second test, so each pass that falls within second 0 raises it.
    if (t.second == 0) flags |= kClockSecondZero;
    return flags;
}

void ClockThread::Start(platform::MessageTarget* target, PanelThreadInputs* inputs, std::string programFolder,
                        std::chrono::milliseconds firstWake, std::chrono::milliseconds period) {
    target_ = target;
    inputs_ = inputs;
    programFolder_ = std::move(programFolder);
    // Makes the first pass after a start count as a new second. The fields are all set before the
    // thread runs, since Pass reads them there.
    shownAny_ = false;
    thread_.Start("Clock", "fl-clock", firstWake, period, kExitCode, [this](const platform::PeriodicThread::Wait&) {
        const uintptr_t flags = Pass(platform::clock().localNow());
        if (flags && target_) target_->post(kMsgClockPass, flags);
    });
}

// ---- status ----

StatusBlinkThread::StatusBlinkThread() : thread_(&historyEvent) {}

void StatusBlinkThread::Start(platform::MessageTarget* target, PanelThreadInputs* inputs,
                              std::chrono::milliseconds firstWake, std::chrono::milliseconds halfPeriod) {
    // Remembers the last blink state between passes and begins as false on each start.
    auto previous = std::make_shared<bool>(false);
    // A pass waits one half period in its middle, hence the doubled period: 2000 ms gives a cycle
    // of 4000 ms. Both pointers are used unchecked and must outlive the thread.
    thread_.Start("Status", "fl-status", firstWake, halfPeriod * 2, kExitCode,
                  [target, inputs, halfPeriod, previous](const platform::PeriodicThread::Wait& wait) {
                      if (inputs->statusPaused.load()) return;
                      std::array<uint32_t, 16> slotWords{};
                      for (size_t i = 0; i < slotWords.size(); ++i) slotWords[i] = inputs->slotWords[i].load();
                      const StatusPassResult r =
                          StatusPass(slotWords, inputs->connectedMask.load(), inputs->recordAll.load());
                      // An interrupted wait ends the pass with nothing posted.
                      if (!wait(halfPeriod)) return;
                      intptr_t flags = r.blink ? intptr_t(kStatusBlink) : 0;
                      if (r.blink != *previous) flags |= kStatusBlinkChanged;
                      *previous = r.blink;
                      target->post(kMsgStatusPass, PackStatuses(r.status), flags);
                  });
}

}  // namespace fl
