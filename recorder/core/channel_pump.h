#pragma once
// The pump of a camera channel: a thread that, every few milliseconds,
// redraws the channel's views at the display rate and runs the motion
// detector at the detection rate. It never waits for the disk.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/threads/owned_thread.h"
#include "recorder/core/lock_rank.h"
#include "recorder/core/motion_detector.h"

class VideoChannel;

class ChannelPump {
public:
    static constexpr std::chrono::milliseconds kPeriod{8};
    // A pump pass never waits for anything slow; this only bounds a fault.
    static constexpr std::chrono::milliseconds kStopBound{5000};
    // Display and motion checks start this long after the channel is made,
    // and this soon after its settings are loaded.
    static constexpr uint64_t kFirstPassDelayMs = 10000;
    static constexpr uint64_t kSettledDelayMs = 300;

    explicit ChannelPump(VideoChannel& channel);
    ChannelPump(const ChannelPump&) = delete;
    ChannelPump& operator=(const ChannelPump&) = delete;

    void Start(int number);
    // True when the thread ended within the bound; otherwise it stays owned
    // (Running) and the channel must be kept.
    bool Stop();
    bool Running();

    // Display and motion check from tick `now` (steady milliseconds) on.
    void ScheduleFrom(uint64_t now);
    // One pass at `now`: Display, then the motion step.
    void Pass(uint64_t now);
    // The display part: redraws the views when due, ends an expired recording.
    void Display(uint64_t now);
    // The detector lets go of its reference frame.
    void ReleaseReference();

private:
    void Loop(std::stop_token stop);

    VideoChannel& channel_;
    RankedMutex control_{LockRank::kPumpControl};    // Start and Stop
    RankedMutex detectorLock_{LockRank::kDetector};  // the detector, against ReleaseReference
    CMotionDetector detector_;
    std::atomic<uint64_t> nextDisplay_{0};
    std::atomic<uint64_t> pendingCheck_{0};  // next motion check, handed to the detector
    int displaySkip_ = -1;                   // pump thread only
    platform::OwnedThread thread_;           // last: stopped before the members above go
};
