/*
 * Turns the periodic wakes of one thread into once-per-second work and keeps the channel frame
 * rates in step with the CPU load. Each wake refreshes the shared clock and passes its time to
 * ClockCpuStep, which drops repeats of the same second and drives the rest through the sink.
 * CpuGovernorStep gathers the sink's load samples and moves the rates one step per decision.
 * ClockCpuState carries the last second, the ring and the load flag from wake to wake, while the
 * two atomics publish the load to other threads.
 */
#include "recorder/ui/clock_thread.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/history_log.h"
#include "recorder/ui/panel_ids.h"

#include <algorithm>
#include <memory>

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
            // A compare-exchange: the network thread may set the interval meanwhile.
            int ms = s.intervalMs.load();
            // A failed exchange reloads ms, so the step is worked out again from the newer
            // interval: 100 becomes 120, while 120 becomes 320.
            while (!s.intervalMs.compare_exchange_weak(ms, std::min(ms + (ms <= 100 ? 20 : 200),
                                                                    kMaxClientIntervalMs))) {
            }
        }
    }
}

void CpuGovernorStep(ClockCpuState& state, int sample, IChannelRates* channels) {
    state.current = sample;
    g_cpuLoad.store(sample);
    // The index starts at 3, so samples 1, 5, 9 and so on land in entry 0, and those are the ones
    // that trigger a decision.
    state.ringIndex = (state.ringIndex + 1) % 4;
    state.ring[state.ringIndex] = sample;
    if (state.ringIndex == 0) {
        state.average = (state.ring[0] + state.ring[1] + state.ring[2] + state.ring[3]) / 4;
        g_cpuAverage.store(state.average);
        // An average from 70 to 85 changes nothing, which keeps the rates from swinging up and
        // down around a single limit.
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

    // The flag comes from an earlier governor step, because this second's sample is taken only
    // further down.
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

ClockCpuThread::ClockCpuThread() : PeriodicThread(&LogHistoryText) {}

void ClockCpuThread::Start(ClockCpuSink* sink, std::chrono::milliseconds firstWake,
                           std::chrono::milliseconds period) {
    if (!sink) return;
    // The callback shares ownership, so the state lives as long as the callback does, and every
    // Start begins with a fresh ring.
    auto state = std::make_shared<ClockCpuState>();
    PeriodicThread::Start("Clock", "kx-clock", firstWake, period, kExitCode,
                          [sink, state](const PeriodicThread::Wait&) {
                              g_sharedClock.refresh();
                              ClockCpuStep(*state, g_sharedClock.now(), *sink);
                          });
}
