#include "recorder/ui/clock_thread.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/history_log.h"
#include "recorder/ui/panel_ids.h"

#include <exception>

std::atomic<int> g_cpuLoad{0};
std::atomic<int> g_cpuAverage{0};

bool LowerChannelRates(IChannelRates& channels) {
    bool lowered = false;
    for (int ch = 0; ch < channels.ChannelCount(); ++ch) {
        for (int entry : {kRateDisplay, kRateRecord}) {
            const int rate = channels.GetSetting(ch, entry);
            if (rate > 1) {
                channels.SetSetting(ch, entry, rate - 1);
                lowered = true;
            }
        }
    }
    return lowered;
}

void RaiseChannelRates(IChannelRates& channels) {
    for (int ch = 0; ch < channels.ChannelCount(); ++ch) {
        for (auto [entry, configured] : {std::pair{kRateDisplay, kRateDisplayConfigured},
                                         std::pair{kRateRecord, kRateRecordConfigured}}) {
            const int rate = channels.GetSetting(ch, entry);
            if (rate < channels.GetSetting(ch, configured)) channels.SetSetting(ch, entry, rate + 1);
        }
    }
}

void AgeClientSlots(ClientSlotPacing* table, int count) {
    for (int i = 0; table && i < count; ++i) {
        ClientSlotPacing& s = table[i];
        if (!s.used.load()) continue;
        // The exchange makes a command counted between the test and the
        // reset count for this second, not vanish.
        if (s.intervalCommands.exchange(0) == 0) {
            const int step = s.intervalMs.load() <= 100 ? 20 : 200;
            s.intervalMs.fetch_add(step);
        }
    }
}

void CpuGovernorStep(ClockCpuState& state, int sample, IChannelRates* channels) {
    state.current = sample;
    g_cpuLoad.store(sample);
    state.ringIndex = (state.ringIndex + 1) % 4;
    state.ring[state.ringIndex] = sample;
    if (state.ringIndex == 0) {
        state.average = (state.ring[0] + state.ring[1] + state.ring[2] + state.ring[3]) / 4;
        g_cpuAverage.store(state.average);
        if (state.average > 85) {
            if (!channels || !LowerChannelRates(*channels)) state.heavyLoad = true;
        } else if (state.average < 70) {
            state.heavyLoad = false;
            if (channels) RaiseChannelRates(*channels);
        }
    }
    if (g_debugLog.load()) LogHistory("CPU Usage (%d / %d)", state.current, state.average);
}

bool ClockCpuStep(ClockCpuState& state, const platform::SystemTime& now, ClockCpuSink& sink) {
    platform::SystemTime t = now;
    t.milliseconds = 0;
    if (state.haveSecond && t == state.lastSecond) return false;
    state.haveSecond = true;
    state.lastSecond = t;

    sink.ShowClock(t, !state.heavyLoad);
    if (!sink.OpViewExists()) return true;
    sink.PostTimingMessage(panel::WM_CLOCK_SECOND);
    sink.AgeClientSlots();
    CpuGovernorStep(state, sink.SampleCpuLoad(), sink.ChannelRates());
    if (t.second % 5 == 0) sink.PostTimingMessage(panel::WM_CLOCK_5SECONDS);
    if (t.second == 0) {
        sink.PostTimingMessage(panel::WM_CLOCK_MINUTE);
        if (t.minute % 2 == 0) sink.PostTimingMessage(panel::WM_CLOCK_2MINUTES);
        if (t.minute % 5 == 0) sink.LoadCallOutAvailability();
    }
    return true;
}

ClockCpuThread::~ClockCpuThread() { Stop(); }

void ClockCpuThread::Start(ClockCpuSink* sink, std::chrono::milliseconds firstWake,
                           std::chrono::milliseconds period) {
    if (thread_.joinable() || !sink) return;
    {
        std::lock_guard g(lock_);
        ended_ = false;
    }
    exitCode_.store(0);
    thread_ = std::jthread([this, sink, firstWake, period](std::stop_token st) { Run(st, sink, firstWake, period); });
}

bool ClockCpuThread::Stop(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    bool ended;
    {
        std::unique_lock g(lock_);
        ended = wake_.wait_for(g, timeout, [this] { return ended_; });
    }
    // A thread cannot be killed safely: one that is late is still joined,
    // since it holds the sink.
    if (!ended) LogHistory("Clock thread did not end within %d ms", static_cast<int>(timeout.count()));
    thread_.join();
    return ended;
}

void ClockCpuThread::Run(std::stop_token stop, ClockCpuSink* sink, std::chrono::milliseconds firstWake,
                         std::chrono::milliseconds period) {
    ClockCpuState state;
    auto due = std::chrono::steady_clock::now() + firstWake;
    std::unique_lock g(lock_);
    while (!stop.stop_requested()) {
        if (wake_.wait_until(g, stop, due, [] { return false; }) || stop.stop_requested()) break;
        due += period;
        // After a long stall, catch up to now instead of running a burst.
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now + period;
        g.unlock();
        try {
            g_sharedClock.refresh();
            ClockCpuStep(state, g_sharedClock.now(), *sink);
        } catch (const std::exception& e) {
            LogException("clock_thread", __LINE__, e.what());
        } catch (...) {
            LogException("clock_thread", __LINE__, "unknown");
        }
        g.lock();
    }
    ended_ = true;
    exitCode_.store(31);
    g.unlock();
    wake_.notify_all();
}
