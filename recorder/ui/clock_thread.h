#pragma once
// The control panel's clock thread: the recorder's heartbeat. It wakes every
// 500 ms (first after 2 s), refreshes g_sharedClock, and once per new second
// hands the panel the time to show, posts the timing messages to the
// operator view, ages the remote clients' send intervals, samples the CPU
// load and runs the frame-rate governor. It never paints and never touches a
// window: everything for the GUI thread goes there by posted message.
//
// The work of one wake is ClockCpuStep(), a plain function of the time and
// the state, so the schedule and the governor run under a fake clock.

#include "platform/clock/clock.h"
#include "recorder/net/client_slot_pacing.h"
#include "shared/ui/periodic_thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// Latest CPU load in percent (-1 when it cannot be read) and the last
// four-second average; any thread reads them without a lock.
extern std::atomic<int> g_cpuLoad;
extern std::atomic<int> g_cpuAverage;

// The channels' rates the governor works on (settings entries of a channel:
// 0 display rate, 1 record rate, 3 configured display rate, 4 configured
// record rate; reads and writes go through the channel's lock).
class IChannelRates {
public:
    virtual ~IChannelRates() = default;
    virtual int ChannelCount() const = 0;
    virtual int GetSetting(int channel, int entry) const = 0;
    virtual void SetSetting(int channel, int entry, int value) = 0;
};

inline constexpr int kRateDisplay = 0;
inline constexpr int kRateRecord = 1;
inline constexpr int kRateDisplayConfigured = 3;
inline constexpr int kRateRecordConfigured = 4;

// Every rate above 1 goes down by one; false when none could.
bool LowerChannelRates(IChannelRates& channels);
// Every rate below its configured value goes up by one.
void RaiseChannelRates(IChannelRates& channels);

// One second of ageing: a used slot that got no interval command slows down
// by 20 ms while its interval is at most 100 ms, else by 200 ms, never past
// the protocol's longest interval; every used slot's count is then reset.
void AgeClientSlots(ClientSlotPacing* table, int count);

// What one wake acts on. Called on the clock thread; implementations post.
class ClockCpuSink {
public:
    virtual ~ClockCpuSink() = default;
    // New second: show the time, and the date unless drawDate is false.
    virtual void ShowClock(const platform::SystemTime& t, bool drawDate) = 0;
    virtual bool OpViewExists() = 0;
    virtual void PostTimingMessage(uint32_t msg) = 0;
    virtual void AgeClientSlots() = 0;
    // Load in percent, or -1.
    virtual int SampleCpuLoad() = 0;
    // The channel table, or null while it does not exist.
    virtual IChannelRates* ChannelRates() = 0;
    virtual void LoadCallOutAvailability() = 0;
};

struct ClockCpuState {
    bool haveSecond = false;
    platform::SystemTime lastSecond{};  // milliseconds 0
    int ring[4] = {0, 0, 0, 0};
    int ringIndex = 3;  // the first sample lands in entry 0
    int current = 0;
    int average = 0;
    bool heavyLoad = false;  // nothing left to lower; the date is not drawn
};

// One sample into the ring; every fourth sample decides: average above 85
// lowers the rates, below 70 raises them.
void CpuGovernorStep(ClockCpuState& state, int sample, IChannelRates* channels);

// One wake with the shared clock's time t. False when t is still the second
// of the previous wake (nothing done).
bool ClockCpuStep(ClockCpuState& state, const platform::SystemTime& t, ClockCpuSink& sink);

// The thread around ClockCpuStep.
class ClockCpuThread : private PeriodicThread {
public:
    ClockCpuThread();
    static constexpr std::chrono::milliseconds kFirstWake{2000};
    static constexpr std::chrono::milliseconds kPeriod{500};
    static constexpr int kExitCode = 31;

    // The sink must outlive the thread.
    void Start(ClockCpuSink* sink, std::chrono::milliseconds firstWake = kFirstWake,
               std::chrono::milliseconds period = kPeriod);
    // Asks the thread to end and waits up to the time-out; true when it ended.
    using PeriodicThread::running;
    using PeriodicThread::Stop;
    // 31 after a normal stop.
    using PeriodicThread::exitCode;
};
