#pragma once
// The settings and recording state of a camera channel: the numbered
// settings (rates, encode state, record mode, record-until time), the
// applied camera settings that other threads read, and the capture channel
// it is bound to. One lock for the writes and the applied settings; a single
// setting and the capture channel are read without it (several times a
// frame, by the pump and the recorder).

#include <atomic>
#include <cstdint>

#include "recorder/core/camera_settings.h"
#include "recorder/core/lock_rank.h"

class CCaptureChannel;

// Names of a channel's settings and states; VideoChannel and its parts share them.
struct ChannelIds {
    // Settings indexes.
    enum Setting {
        kDisplayRate = 0,
        kRecordRate = 1,
        kDetectionRate = 2,
        kConfiguredDisplayRate = 3,
        kConfiguredRecordRate = 4,
        kRecordUntil = 6,
        kEncodeState = 7,
        kRecordMode = 8,
        kSavedRecordMode = 9,
        kCaptureChannel = 10,
        kPumpTimer = 15,
        kSettingCount = 16,
    };
    enum EncodeState { kDisabled = -1, kIdle = 0, kNetworkOnly = 1, kRecording = 2 };
    // Record modes.
    enum RecordMode { kRecordNever = 0, kRecordOnMotion = 1, kRecordAlways = 2 };
    // A record-until time that never passes.
    static constexpr int64_t kNoDeadline = INT64_MAX;
    enum CounterId { kCapture = 0, kDisplay = 1, kEncode = 2, kRecord = 3, kCounterCount = 4 };
};

class ChannelState : public ChannelIds {
public:
    // What the pump and the recorder read of the camera's settings.
    struct Applied {
        int sensitivity = camdefaults::kSensitivity;
        int postRecordMs = camdefaults::kPostRecordMs;
        int preRecordSec = camdefaults::kPreRecordMs / 1000;
        bool alarmSound = false;
        bool showMask = false;
        int ptzNumber = 0;
    };

    ChannelState();

    int64_t Get(int index);
    void Set(int index, int64_t value);
    Applied GetApplied();
    void SetApplied(const Applied& applied);
    void SetAlarmSound(bool on);
    void SetSensitivity(int value);

    CCaptureChannel* Capture();
    void SetCapture(CCaptureChannel* capture);

    // Encode-state changes. False when the camera is disabled (nothing changed).
    bool SetRecordingFlag(bool on);
    void SetAllowed(bool allowed);
    // A later time than the one set, or any time when none is set.
    void ExtendRecordUntil(int64_t time);
    // A network viewer keeps the camera encoding until `until` (unless it
    // records anyway).
    void KeepNetworkEncoding(int64_t until);
    // Start: idle unless the record mode is "never"; stop: disabled.
    void OnStart();
    void OnStop();

    std::atomic<bool> motion{false};
    std::atomic<bool> running{false};

private:
    RankedMutex lock_{LockRank::kState};
    // Written under the lock; changes that read other settings first stay
    // whole for the other writers.
    std::atomic<int64_t> settings_[kSettingCount] = {};
    Applied applied_;
    std::atomic<CCaptureChannel*> capture_{nullptr};
};
