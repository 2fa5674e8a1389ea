/*
 * Holds a channel's settings, encode state and record-until time for several threads. Writers take
 * the lock, even for one value, so that a change which first reads other settings is not
 * interleaved with another; single settings and the capture pointer are read as atomics without
 * it. A lock-free reader of two settings may therefore see one changed before the other.
 */
#include "recorder/core/channel_state.h"

#include <mutex>

#include "recorder/core/camera_settings.h"

namespace {
// Until the settings are loaded.
constexpr int64_t kInitialDisplayRate = 30;
constexpr int64_t kInitialDetectionRate = 8;
}  // namespace

ChannelState::ChannelState() {
    settings_[kDisplayRate] = kInitialDisplayRate;
    settings_[kRecordRate] = camdefaults::kRecordRate;
    settings_[kDetectionRate] = kInitialDetectionRate;
    settings_[kRecordUntil] = kNoDeadline;
    settings_[kEncodeState] = kDisabled;
    settings_[kRecordMode] = kRecordOnMotion;
}

int64_t ChannelState::Get(int index) {
    if (index < 0 || index >= kSettingCount) return 0;
    return settings_[index].load(std::memory_order_acquire);
}

void ChannelState::Set(int index, int64_t value) {
    if (index < 0 || index >= kSettingCount) return;
    // Without the lock, this store could fall between the read and the write in ExtendRecordUntil
    // and be overwritten.
    std::lock_guard g(lock_);
    settings_[index].store(value, std::memory_order_release);
}

ChannelState::Applied ChannelState::GetApplied() {
    std::lock_guard g(lock_);
    return applied_;
}

void ChannelState::SetApplied(const Applied& applied) {
    std::lock_guard g(lock_);
    applied_ = applied;
}

void ChannelState::SetAlarmSound(bool on) {
    // Changes one field in place; a GetApplied followed by SetApplied could undo another thread's
    // change.
    std::lock_guard g(lock_);
    applied_.alarmSound = on;
}

void ChannelState::SetSensitivity(int value) {
    std::lock_guard g(lock_);
    applied_.sensitivity = value;
}

CCaptureChannel* ChannelState::Capture() { return capture_.load(std::memory_order_acquire); }

void ChannelState::SetCapture(CCaptureChannel* capture) {
    std::lock_guard g(lock_);
    capture_.store(capture, std::memory_order_release);
    // The same pointer is kept as a number for readers of the settings table. Setting that index
    // through Set does not rebind capture_.
    settings_[kCaptureChannel].store(int64_t(reinterpret_cast<intptr_t>(capture)), std::memory_order_release);
}

bool ChannelState::SetRecordingFlag(bool on) {
    std::lock_guard g(lock_);
    // Checked under the same lock as the store, so a camera being disabled meanwhile is not
    // switched back on.
    if (settings_[kEncodeState].load() == kDisabled) return false;
    settings_[kEncodeState].store(on ? kRecording : kIdle);
    return true;
}

void ChannelState::SetAllowed(bool allowed) {
    std::lock_guard g(lock_);
    settings_[kEncodeState].store(allowed ? kIdle : kDisabled);
}

void ChannelState::ExtendRecordUntil(int64_t time) {
    std::lock_guard g(lock_);
    const int64_t cur = settings_[kRecordUntil].load();
    // kNoDeadline is the largest value, so no time exceeds it and it needs its own test. With 500
    // set, 400 is ignored and 600 taken; with none set, 400 is taken.
    if (time > cur || cur == kNoDeadline) settings_[kRecordUntil].store(time);
}

void ChannelState::KeepNetworkEncoding(int64_t until) {
    std::lock_guard g(lock_);
    std::atomic<int64_t>& state = settings_[kEncodeState];
    // A running recording keeps its own end time.
    if (state.load() != kRecording) {
        const int64_t cur = settings_[kRecordUntil].load();
        if (until > cur || cur == kNoDeadline) settings_[kRecordUntil].store(until);
    }
    // This raises even a disabled camera to network-only.
    if (state.load() == kDisabled || state.load() == kIdle) state.store(kNetworkOnly);
}

void ChannelState::OnStart() {
    std::lock_guard g(lock_);
    // With kRecordNever the encode state stays as it was, yet the channel still counts as running.
    if (settings_[kRecordMode].load() != kRecordNever) settings_[kEncodeState].store(kIdle);
    running.store(true);
}

void ChannelState::OnStop() {
    std::lock_guard g(lock_);
    settings_[kEncodeState].store(kDisabled);
    running.store(false);
}
