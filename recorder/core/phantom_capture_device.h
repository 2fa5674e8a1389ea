#pragma once
// The simulated capture device: 16 camera channels replaying the pictures of
// a video file in a loop, random sensor inputs and inert relay outputs, so
// the recorder runs without capture cards.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/owned_thread.h"
#include "platform/video/video_frames.h"
#include "recorder/core/capture_device.h"

// The pictures the device replays (the shared sample-video loader).
using PhantomFrames = platform::VideoFrames;

class CPhantomCaptureDevice : public CCaptureDevice {
public:
    static constexpr int kChannels = 16;
    static constexpr int kMaxFrames = 240;
    static constexpr int kInputs = 16;
    static constexpr int kOutputs = 16;
    static constexpr int kRefused = 3;
    // The feeder thread is given this long to end before the wait is logged.
    static constexpr std::chrono::milliseconds kStopBound{5000};

    struct Options {
        std::string videoPath;  // empty: "kxe.avi" in the program folder
        std::chrono::milliseconds firstDelay{2000};
        std::chrono::microseconds period{3000};
    };

    CPhantomCaptureDevice() : CPhantomCaptureDevice(Options{}) {}
    explicit CPhantomCaptureDevice(Options options);
    ~CPhantomCaptureDevice() override;

    int StartCapture() override;
    int StopCapture() override;
    int GetCaptureConfig(CCaptureDecoder& decoder) override;
    int GetChannelConfig(CCaptureChannel& channel) override;
    int SetCaptureConfig(CCaptureDecoder& decoder) override;
    int SetChannelConfig(CCaptureChannel& channel) override;
    int GetInput(const CCaptureInput& input, uint32_t& cell) override;
    int SetOutput(const CCaptureOutput& output, uint8_t on) override;
    int WriteEeprom(const CCaptureCard& card, uint8_t address, int data) override;
    int ReadEeprom(const CCaptureCard& card, uint8_t address, uint8_t& data) override;

    // Where channel `channel` starts in a list of `frameCount` pictures: 16
    // pictures after the previous channel, or back at the first picture when
    // that would reach the end.
    static int StartPosition(int channel, int frameCount);

    bool Paused() const { return paused_.load(); }
    // The feeder thread's result once it ended (0 normally), else -1.
    int ThreadResult() const { return result_.load(); }
    // Pictures loaded; -1 until the feeder thread has loaded the file.
    int LoadedFrames() const { return loaded_.load(); }

private:
    int PhantomFeedThread(std::stop_token stop);
    void FeedChannel(CCaptureChannel& ch, const uint8_t* picture, int feedWidth);

    Options options_;
    std::atomic<int> configuredWidth_{0};
    std::atomic<int> configuredHeight_{0};
    std::atomic<int> feedWidth_{PhantomFrames::kWidth};
    std::atomic<bool> paused_{true};
    std::atomic<int> result_{-1};
    std::atomic<int> loaded_{-1};

    std::mutex randomLock_;
    std::minstd_rand random_;

    platform::OwnedThread thread_;  // last: starts after everything above exists
};
