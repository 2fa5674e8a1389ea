#pragma once
// What paces playback: the CPU meter that adapts the drawing frame rate
// (4..30 a second) to the processor's load, and the 33 ms timer thread that
// ticks the player (reading and decoding) and asks the GUI thread to draw.
// Neither thread ever paints.

#include "platform/threads/owned_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

class CpuRateGovernor {
public:
    static constexpr int kMaxRate = 30;
    static constexpr int kMinRate = 4;
    // One sample (percent, -1 when none could be taken); every fourth
    // sample adapts the rate: above 90 % on average it drops by 2, below
    // 70 % it rises by 2.
    void SampleCpuLoad(int load);
    int FrameRate() const { return rate_.load(); }

private:
    std::atomic<int> rate_{kMaxRate};
    std::array<int, 4> ring_{0, 0, 0, 0};
    int index_ = 3;
};

// The CPU thread: samples the first processor once a second (after 2 s)
// until stopped. A meter that cannot start reports once through `error`
// (caption, text) and samples read as failed from then on.
class CpuUsageThread {
public:
    using ErrorReport = std::function<void(const char* caption, const char* text)>;
    using Sampler = std::function<int()>;
    explicit CpuUsageThread(CpuRateGovernor& governor) : governor_(governor) {}
    ~CpuUsageThread() { Stop(); }
    // sampler: tests pass their own; empty = the CPU-load meter.
    bool Start(ErrorReport error, Sampler sampler = {}, std::chrono::milliseconds period = std::chrono::seconds(1));
    void Stop();

private:
    CpuRateGovernor& governor_;
    platform::OwnedThread thread_;  // "rw-cpu"
};

// The playback timer: every 33 ms it adds the time passed to an
// accumulator; once that exceeds 1000 / frame rate (or the player crosses a
// gap) it runs `tick` unless rendering is suspended, then `draw` (the GUI
// thread's paint request), and starts the accumulator again. A counter
// from -1 keeps a tick from running twice at once.
class PlaybackTimer {
public:
    struct Hooks {
        std::function<bool()> suspended;    // the player's rendering-suspended flag
        std::function<bool()> crossingGap;  // gap state 2
        std::function<void()> tick;         // advances the player
        std::function<void()> draw;         // asks the GUI thread to draw
    };
    PlaybackTimer(const CpuRateGovernor& governor, Hooks hooks) : governor_(governor), hooks_(std::move(hooks)) {}
    ~PlaybackTimer() { Stop(); }
    bool Start(std::chrono::milliseconds period = std::chrono::milliseconds(33));
    void Stop();
    // One timer period's work (the thread calls it; tests call it directly).
    void OnPeriod(std::chrono::milliseconds elapsed);
    int Ticks() const { return ticks_.load(); }

private:
    const CpuRateGovernor& governor_;
    Hooks hooks_;
    std::chrono::milliseconds accumulator_{0};
    std::atomic<int> reentry_{-1};
    std::atomic<int> ticks_{0};
    platform::OwnedThread thread_;  // "rw-timer"
};
