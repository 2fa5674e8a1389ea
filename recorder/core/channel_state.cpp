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
    std::lock_guard g(lock_);
    return settings_[index];
}

void ChannelState::Set(int index, int64_t value) {
    if (index < 0 || index >= kSettingCount) return;
    std::lock_guard g(lock_);
    settings_[index] = value;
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
    std::lock_guard g(lock_);
    applied_.alarmSound = on;
}

void ChannelState::SetSensitivity(int value) {
    std::lock_guard g(lock_);
    applied_.sensitivity = value;
}

CCaptureChannel* ChannelState::Capture() {
    std::lock_guard g(lock_);
    return capture_;
}

void ChannelState::SetCapture(CCaptureChannel* capture) {
    std::lock_guard g(lock_);
    capture_ = capture;
    settings_[kCaptureChannel] = int64_t(reinterpret_cast<intptr_t>(capture));
}

bool ChannelState::SetRecordingFlag(bool on) {
    std::lock_guard g(lock_);
    if (settings_[kEncodeState] == kDisabled) return false;
    settings_[kEncodeState] = on ? kRecording : kIdle;
    return true;
}

void ChannelState::SetAllowed(bool allowed) {
    std::lock_guard g(lock_);
    settings_[kEncodeState] = allowed ? kIdle : kDisabled;
}

void ChannelState::ExtendRecordUntil(int64_t time) {
    std::lock_guard g(lock_);
    const int64_t cur = settings_[kRecordUntil];
    if (time > cur || cur == kNoDeadline) settings_[kRecordUntil] = time;
}

void ChannelState::KeepNetworkEncoding(int64_t until) {
    std::lock_guard g(lock_);
    int64_t& state = settings_[kEncodeState];
    if (state != kRecording) {
        const int64_t cur = settings_[kRecordUntil];
        if (until > cur || cur == kNoDeadline) settings_[kRecordUntil] = until;
    }
    if (state == kDisabled) state = kIdle;
    if (state == kIdle) state = kNetworkOnly;
}

void ChannelState::OnStart() {
    std::lock_guard g(lock_);
    if (settings_[kRecordMode] != kRecordNever) settings_[kEncodeState] = kIdle;
    running.store(true);
}

void ChannelState::OnStop() {
    std::lock_guard g(lock_);
    settings_[kEncodeState] = kDisabled;
    running.store(false);
}
