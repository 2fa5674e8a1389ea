#pragma once
// Alert sounds, played on one worker thread so that no GUI or capture thread
// waits for the sound device. Others only set request bits:
//   1  play the pending sound image (an alarm rule's WAV) for 2 seconds,
//   2  the built-in motion beep (619),
//   4  the built-in video-loss beep (621).
// Each 500 ms tick serves the requests in the order alarm sound, video-loss
// beep, motion beep; several requests of one kind between ticks give one
// sound.
//
// The pending image is held by shared ownership: a queued sound stays alive
// until it has played, even when the alarm configuration that loaded it is
// reloaded or freed meanwhile.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shared/ui/periodic_thread.h"

// A complete RIFF/WAVE file image in memory.
using SoundImage = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr unsigned kAlertPlayImage = 1;
inline constexpr unsigned kAlertMotionBeep = 2;
inline constexpr unsigned kAlertVideoLossBeep = 4;

inline constexpr int kMotionBeepId = 619;
inline constexpr int kVideoLossBeepId = 621;

// ORs the bits into the requests; an image becomes the pending one only when
// none is pending (a later image is dropped). Returns the image. Any thread.
SoundImage QueueAlertSound(unsigned bits, SoundImage image = nullptr);

// The requests as they stand (tests, status).
unsigned PendingAlertBits();
// Drops every request and the pending image.
void ClearAlertRequests();

// The sound device as the thread uses it.
class IAlertSoundPlayer {
public:
    virtual ~IAlertSoundPlayer() = default;
    // Starts playing the image in a loop and returns at once.
    virtual void StartLoop(const SoundImage& image) = 0;
    // Stops every sound.
    virtual void StopAll() = 0;
    // Plays a WAV image to its end.
    virtual void PlaySync(const uint8_t* data, size_t size) = 0;
};

namespace platform {
class IAudioOutput;
}

// The thread's player over the program's sound output (device, null or file
// sink). A beep waits for its end, at most kBeepTimeout.
class AudioOutputAlertPlayer : public IAlertSoundPlayer {
public:
    explicit AudioOutputAlertPlayer(platform::IAudioOutput* output) : output_(output) {}
    static constexpr std::chrono::milliseconds kBeepTimeout{5000};
    void StartLoop(const SoundImage& image) override;
    void StopAll() override;
    void PlaySync(const uint8_t* data, size_t size) override;

private:
    platform::IAudioOutput* output_;
};

// The built-in beeps (complete WAV images); empty for unknown ids.
const std::vector<uint8_t>& BuiltInSound(int id);
// Plays a built-in beep to its end; a missing one plays nothing. Returns 0.
int PlayResourceSound(IAlertSoundPlayer& player, int id);

// One tick of the thread: serves and clears the requests. `wait` sleeps the
// given time (2 s of an alarm sound) and returns false when the thread was
// asked to stop meanwhile.
void ServeAlertRequests(IAlertSoundPlayer& player,
                        const std::function<bool(std::chrono::milliseconds)>& wait);

class AlertSoundThread : private PeriodicThread {
public:
    AlertSoundThread();
    static constexpr std::chrono::milliseconds kFirstWake{2000};
    static constexpr std::chrono::milliseconds kPeriod{500};
    static constexpr std::chrono::milliseconds kAlarmSoundTime{2000};
    static constexpr int kExitCode = 47;

    // The player must outlive the thread.
    void Start(IAlertSoundPlayer* player, std::chrono::milliseconds firstWake = kFirstWake,
               std::chrono::milliseconds period = kPeriod);
    using PeriodicThread::running;
    using PeriodicThread::Stop;
    // 47 after a normal stop.
    using PeriodicThread::exitCode;
};
