#include "playback/core/pacing.h"

#include "shared/cpuload/cpu_load.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

void CpuRateGovernor::SampleCpuLoad(int load) {
    index_ = (index_ + 1) % 4;
    ring_[size_t(index_)] = load;
    if (index_ != 0) return;
    const int average = (ring_[0] + ring_[1] + ring_[2] + ring_[3]) / 4;
    int rate = rate_.load();
    if (average > 90 && rate > kMinRate) rate -= 2;
    else if (average < 70 && rate < kMaxRate) rate += 2;
    rate_.store(std::clamp(rate, kMinRate, kMaxRate));
}

bool CpuUsageThread::Start(ErrorReport error, Sampler sampler, std::chrono::milliseconds period) {
    return thread_.Start("rw-cpu", [this, error = std::move(error), sampler = std::move(sampler),
                                    period](std::stop_token st) {
        bool meter = false;
        if (!sampler) {
            meter = CpuLoadInit() == 1;
            if (!meter && error) error("CPU Counter Error", "Unable to obtain NT CPU counter info");
        }
        CpuSample prev[128]{};
        std::mutex m;
        std::condition_variable_any cv;
        auto wait = [&](std::chrono::milliseconds d) {
            std::unique_lock lock(m);
            return !cv.wait_for(lock, st, d, [] { return false; });
        };
        if (!wait(std::chrono::milliseconds(2000) * period.count() / 1000)) return;
        while (!st.stop_requested()) {
            int load = -1;
            if (sampler) {
                load = sampler();
            } else if (meter) {
                int loads[128];
                if (CpuLoadQuery(prev, loads, 128) > 0) load = loads[0];
            }
            governor_.SampleCpuLoad(load);
            if (!wait(period)) break;
        }
        if (meter) CpuLoadDone();
    });
}

void CpuUsageThread::Stop() {
    // Its waits end on the stop request.
    if (!thread_.StopFor(std::chrono::milliseconds(1000))) thread_.Join();
}

void PlaybackTimer::OnPeriod(std::chrono::milliseconds elapsed) {
    accumulator_ += elapsed;
    const auto frame = std::chrono::milliseconds(1000 / std::max(1, governor_.FrameRate()));
    const bool gap = hooks_.crossingGap && hooks_.crossingGap();
    if (accumulator_ <= frame && !gap) return;
    if (++reentry_ == 0 && !(hooks_.suspended && hooks_.suspended())) {
        if (hooks_.tick) hooks_.tick();
        ++ticks_;
        if (hooks_.draw) hooks_.draw();
    }
    --reentry_;
    accumulator_ = std::chrono::milliseconds(0);
}

bool PlaybackTimer::Start(std::chrono::milliseconds period) {
    return thread_.Start("rw-timer", [this, period](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        auto last = std::chrono::steady_clock::now();
        auto due = last + period;
        while (!st.stop_requested()) {
            {
                std::unique_lock lock(m);
                if (cv.wait_until(lock, st, due, [] { return false; }) || st.stop_requested()) break;
            }
            const auto now = std::chrono::steady_clock::now();
            OnPeriod(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            last = now;
            due += period;
            if (due < now) due = now + period;  // a late period is not made up in a burst
        }
    });
}

void PlaybackTimer::Stop() {
    // A tick holds the player's lock only for one step of every slot.
    if (!thread_.StopFor(std::chrono::milliseconds(2000))) thread_.Join();
}
