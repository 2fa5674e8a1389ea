/*
 * Runs a channel's periodic work on its own thread. Loop wakes about every kPeriod and calls Pass,
 * which does the display part and then one motion step. Other threads steer it through atomics:
 * ScheduleFrom sets the next display time directly and leaves the next motion check for Pass to
 * collect. control_ serialises Start, Stop and Running, while detectorLock_ guards the detector.
 */
#include "recorder/core/channel_pump.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/clock/clock.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/video_channel.h"

namespace {
// Display rate of a camera without motion.
constexpr int kIdleDisplayRate = 3;
// After a pause this long past the due time, display starts afresh instead
// of redrawing in a burst.
constexpr uint64_t kDisplayCatchUpMs = 1000;
}  // namespace

ChannelPump::ChannelPump(VideoChannel& channel) : channel_(channel) {
    ScheduleFrom(platform::clock().tickMs() + kFirstPassDelayMs);
}

void ChannelPump::Start(int number) {
    std::lock_guard g(control_);
    // A join with a deadline of now does not wait; it only finds out whether an earlier thread has
    // ended.
    if (thread_.Running() && !thread_.JoinUntil(std::chrono::steady_clock::now()))
        return;  // a pump that did not stop before is still owned
    thread_.Start(platform::numberedThreadName("kx-pump-", number),
                  [this](std::stop_token stop) { Loop(stop); });
    channel_.SetSetting(VideoChannel::kPumpTimer, 1);
}

bool ChannelPump::Stop() {
    std::lock_guard g(control_);
    if (!thread_.Running()) return true;
    // control_ stays held during this wait, so a concurrent Start or Running can block for up to
    // kStopBound.
    if (!thread_.StopFor(kStopBound)) {
        LogHistory("Pump (%d) did not stop within %d ms", channel_.GetChannelNumber(),
                   int(kStopBound.count()));
        return false;
    }
    channel_.SetSetting(VideoChannel::kPumpTimer, 0);
    return true;
}

bool ChannelPump::Running() {
    std::lock_guard g(control_);
    return thread_.Running() && !thread_.JoinUntil(std::chrono::steady_clock::now());
}

void ChannelPump::ScheduleFrom(uint64_t now) {
    nextDisplay_.store(now);
    // The detector is not touched here, so the caller need not wait for a motion step. Zero means
    // nothing is pending.
    pendingCheck_.store(now);
}

void ChannelPump::ReleaseReference() {
    std::lock_guard d(detectorLock_);
    detector_.ReleaseReference();
}

void ChannelPump::Loop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(m);
    while (!stop.stop_requested()) {
        due += kPeriod;
        const auto now = std::chrono::steady_clock::now();
        // With a pass due at 108 but the clock at 130, due becomes 130: one pass runs at once and
        // the next is due at 138.
        if (due < now) due = now;  // a late pass does not make up for the missed ones
        // The predicate is always false, so only the due time or a stop request ends the wait.
        cv.wait_until(lk, stop, due, [] { return false; });
        if (stop.stop_requested()) break;
        Pass(platform::clock().tickMs());
    }
}

void ChannelPump::Pass(uint64_t now) {
    // An exception leaving the thread would end the program. One from Display also skips this
    // pass's motion step.
    try {
        Display(now);
        std::lock_guard d(detectorLock_);
        // The plain load spares an atomic write on the many passes with nothing pending.
        if (pendingCheck_.load(std::memory_order_relaxed) != 0)
            if (const uint64_t check = pendingCheck_.exchange(0)) detector_.SetNextCheck(check);
        detector_.MotionDetectStep(channel_, now);
    } catch (const std::exception& e) {
        LogException(catch_site::kChannelPumper, e.what());
    } catch (...) {
        LogHistory("Failed in VideoChannel::ChannelPumper");
    }
}

void ChannelPump::Display(uint64_t now) {
    if (!g_running.load() || !channel_.IsRunning() || now < nextDisplay_.load()) return;
    // At least 1, as the rate is a divisor below: 30 gives 33 ms between displays, the idle rate
    // 333 ms.
    const int rate = std::max<int>(
        1, channel_.Motion() ? int(channel_.GetSetting(VideoChannel::kDisplayRate)) : kIdleDisplayRate);
    // Counted from the previous due time, not from now, so small delays do not add up.
    uint64_t next = nextDisplay_.load() + uint64_t(1000 / rate);
    if (next + kDisplayCatchUpMs < now)
        next = now + uint64_t(1000 / rate);  // after a long pause, no burst of redraws
    nextDisplay_.store(next);

    CCaptureChannel* ch = channel_.GetCaptureChannel();
    const int state = ch ? ch->state.load() : 0;
    bool redraw = false;
    if (state != 0) {
        // Redraws at once when the counter is negative, then skips rate + 1 due displays: at rate
        // 30, every 32nd one redraws.
        const int c = displaySkip_;
        displaySkip_ = c - 1;
        if (c < 0) {
            redraw = true;
            displaySkip_ = rate;
        }
    } else if (ch && ch->NoSignal()) {
        // Without a signal the first due display only sets the counter; a redraw follows after
        // `rate` more.
        if (displaySkip_ < 0) {
            displaySkip_ = rate;
        } else if (--displaySkip_ <= 0) {
            displaySkip_ = rate;
            redraw = true;
        }
    } else {
        // Back to -1, so that a later nonzero state redraws immediately.
        displaySkip_ = -1;
        redraw = true;
    }
    if (redraw) {
        try {
            channel_.RedrawViews();
        } catch (const std::exception& e) {
            LogException(catch_site::kChannelRedraw, e.what());
        } catch (...) {
            LogHistory("VideoChannel::Pumper");
        }
    }
    if (platform::clock().nowTimeT() >= channel_.GetRecordUntil()) {
        // Cleared first, so an expired time ends the recording once and does not fire again on the
        // next display.
        channel_.SetSetting(VideoChannel::kRecordUntil, VideoChannel::kNoDeadline);
        channel_.SetRecording(false);
    }
}
