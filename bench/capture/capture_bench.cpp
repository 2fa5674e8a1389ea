// The capture path's costs against copying one 320x240 YUY2 field
// (153,600 bytes): the card's engine storing a field into scattered pages
// (goal: 1.5x the copy or less), and the driver's interrupt, DPC, port
// switch and completion per frame (goal: 0.05x the copy or less), the
// switch-port filter's receive path with the frame callback per frame (goal:
// 0.05x), and the proxy's round trip per frame: queue the read, complete,
// deliver downstream, release (goal: 0.2x; the CPU time of the proxy's
// streaming thread per delivered frame).
//
// The floor under the last two: the CPU time a thread that sleeps until it
// is woken spends per wake, through the same wake signal the kernel's
// interrupt thread and the proxy's streaming threads wait on, with the
// pause between wakes a field (16 ms) or less.
//
// On the whole card road, through the capture library and the recorder's
// card device: the host's CPU time per frame from the card's completed DMA
// to the copy into the channel's pool frame (the driver's interrupt and DPC,
// the proxy, the switch-port filter, the library's forwarder, the device's
// frame callback) against the copy of the frame (goal: 3x or less); and 60 s
// of simulated time at 16 ports, on four chips and on one chip, with the
// frames dropped in the driver and at the pools (goal: none) and the frames
// each camera got.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/grabkit.h"
#include "capture/tests/sim_cards.h"
#include "driver/device.h"
#include "driver/risc.h"
#include "recorder/core/card_capture_device.h"
#include "driver/tests/rig.h"
#include "filter/portmux.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/dshow/tests/test_sink.h"
#include "platform/threads/owned_thread.h"
#include "platform/threads/wake_signal.h"
#include "sim/dma_engine.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t kFieldBytes = 320 * 240 * 2;

void BM_Memcpy153600(benchmark::State& state) {
    std::vector<uint8_t> a(kFieldBytes, 1), b(kFieldBytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFieldBytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFieldBytes));
}
BENCHMARK(BM_Memcpy153600);

// The engine runs the driver's list for one field over prepared lines.
void BM_EngineWritesFieldIntoScatteredPages(benchmark::State& state) {
    kernel::PhysicalMemory mem;
    auto buf = mem.Allocate(kFieldBytes, kernel::Placement::Scattered, 64);
    auto code = mem.Allocate(16 * 1024, kernel::Placement::Contiguous);
    std::vector<sentrel::PageEntry> store(sentrel::CPageList::EntriesNeeded(buf.pieces));
    sentrel::CPageList pages;
    pages.Build(buf.pieces, buf.virt, store.data(), store.size());
    std::vector<uint32_t> list(2195);
    const int n = sentrel::BuildRiscProgram(pages, {320, -240, 16, sentrel::kFccYUY2, 0}, list.data(), 2190);
    // Close with a jump back to the start: the list runs once per field.
    sentrel::EncodeInstruction(list.data() + n, sentrel::risc::kJump, 0, 0, 0, uint32_t(code.Phys()), 0, 0, true,
                               true, true);
    std::memcpy(code.virt, list.data(), size_t(n + 2) * 4);
    std::vector<std::vector<uint8_t>> lines(240, std::vector<uint8_t>(640));
    for (int y = 0; y < 240; ++y) std::memset(lines[size_t(y)].data(), y, 640);
    sim::DmaEngine engine(mem);
    engine.Resume(uint32_t(code.Phys()));
    uint32_t status = 0;
    sim::StreamItem start;
    start.isCode = true;
    start.code = 0x6;
    for (auto _ : state) {
        engine.Feed(start, status);
        for (int y = 0; y < 240; ++y) {
            sim::StreamItem line;
            line.data[0] = lines[size_t(y)].data();
            line.length[0] = 640;
            engine.Feed(line, status);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFieldBytes));
    mem.Free(buf);
    mem.Free(code);
}
BENCHMARK(BM_EngineWritesFieldIntoScatteredPages);

// Host time in the interrupt routine and DPC per delivered frame of a
// 16-port card rotating over its ports (simulated time, measured host work).
void BM_InterruptDpcSwitchCompletionPerFrame(benchmark::State& state) {
    setenv("KX_SENTREL_DIR", KX_SENTREL_BUILD_DIR, 0);
    for (auto _ : state) {
        drvtest::Rig rig({drvtest::Card(27, 16)});
        rig.inspect = false;
        rig.Table(0, 16, 0xFFFF);
        const auto f = drvtest::Rig::VideoFormat(320, -240);
        kernel::Stream* s = rig.Open(0, 1, &f.format);
        rig.SetState(s, kernel::StreamState::Pause);
        rig.AddBuffers(s, 8, uint32_t(kFieldBytes));
        rig.SetState(s, kernel::StreamState::Run);
        rig.Advance(std::chrono::seconds(2));
        const auto frames = rig.Frames().size();
        state.SetIterationTime(double(rig.M().ServiceNs(0)) / 1e9 / double(frames ? frames : 1));
    }
}
BENCHMARK(BM_InterruptDpcSwitchCompletionPerFrame)->UseManualTime()->Iterations(5);

// A link that answers every register command at once.
class NullLink final : public dshow::IKsPropertySet {
public:
    com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
    com::ULONG AddRef() override { return 1; }
    com::ULONG Release() override { return 1; }
    com::HRESULT Set(com::REFGUID, uint32_t, void*, uint32_t, void*, uint32_t) override { return com::S_OK; }
    com::HRESULT Get(com::REFGUID, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return com::S_OK; }
    com::HRESULT QuerySupported(com::REFGUID, uint32_t, uint32_t*) override { return com::S_OK; }
};

int32_t gSink;
int32_t OnFrame(void*, int32_t port, uint8_t* data, int32_t length, int32_t flags) {
    gSink += port + data[length - 1] + flags;
    return 0;
}

void BM_PortmuxReceivePathWithFrameCallback(benchmark::State& state) {
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    com::HRESULT hr = com::S_OK;
    com::CUnknown* u = portmux::CSwitchPortFilter::CreateInstance(nullptr, &hr);
    u->NonDelegatingAddRef();
    auto* f = static_cast<portmux::CSwitchPortFilter*>(u);
    NullLink link;
    f->Input()->link = &link;
    f->SetFrameCallback(&OnFrame);
    f->EnableCallback(1);
    f->ApplyNewSwitchPort();  // the top-line check runs too
    dshow::IMemAllocator* a = nullptr;
    com::CoCreateInstance(dshow::CLSID_MemoryAllocator, nullptr, com::CLSCTX_INPROC_SERVER, dshow::IID_IMemAllocator,
                          reinterpret_cast<void**>(&a));
    dshow::ALLOCATOR_PROPERTIES p{1, int32_t(kFieldBytes), 1, 0}, got;
    a->SetProperties(&p, &got);
    a->Commit();
    dshow::IMediaSample* s = nullptr;
    a->GetBuffer(&s, nullptr, nullptr, 0);
    uint8_t* data = nullptr;
    s->GetPointer(&data);
    std::memset(data, 0x80, kFieldBytes);
    int i = 0;
    for (auto _ : state) {
        data[0] = uint8_t(0xC0 | (i++ & 15));
        f->Input()->Receive(s);
    }
    benchmark::DoNotOptimize(gSink);
    f->Input()->link = nullptr;
    s->Release();
    a->Decommit();
    a->Release();
    u->NonDelegatingRelease();
    com::CoUninitialize();
}
BENCHMARK(BM_PortmuxReceivePathWithFrameCallback);

// The CPU clock of a thread of this process found by name.
clockid_t ThreadClockByName(const char* name) {
    DIR* d = opendir("/proc/self/task");
    clockid_t id = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        char path[300], comm[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE* fp = std::fopen(path, "r")) {
            if (std::fgets(comm, sizeof comm, fp) && std::strncmp(comm, name, std::strlen(name)) == 0) {
                const pid_t tid = pid_t(std::atoi(e->d_name));
                id = clockid_t((~unsigned(tid) << 3) | 6);  // the thread's scheduler CPU clock
            }
            std::fclose(fp);
        }
    }
    if (d) closedir(d);
    return id;
}

void BM_ProxyRoundTripPerFrame(benchmark::State& state) {
    setenv("KX_SENTREL_DIR", KX_SENTREL_BUILD_DIR, 0);  // also when run alone
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    {
        drvtest::Rig rig({drvtest::Card(27, 16)}, kernel::Machine::Mode::Threaded);
        rig.M().StartThreads();
        dshow::SetKernelSystem(&rig.M(), &rig.Mem());
        rig.Table(0, 16, 0x0001);  // one port: every field is a frame
        com::ComPtr<dshow::IGraphBuilder> g;
        com::CoCreateInstance(dshow::CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, dshow::IID_IGraphBuilder,
                              g.PutVoid());
        com::ComPtr<dshow::IBaseFilter> dev;
        dshow::CreateKsProxy(0, dev.Put());
        com::ComPtr<dshowtest::TestSink> sink(new dshowtest::TestSink);
        g->AddFilter(dev.Get(), u"Capture");
        g->AddFilter(sink.Get(), u"Sink");
        com::ComPtr<dshow::IPin> preview;
        dev->FindPin(u"Preview", preview.Put());
        g->ConnectDirect(preview.Get(), sink->in, nullptr);
        com::ComPtr<dshow::IMediaControl> mc;
        g.As(dshow::IID_IMediaControl, mc);
        mc->Run();
        sink->WaitFrames(2);
        const clockid_t clock = ThreadClockByName("kx-ks-00-1");
        for (auto _ : state) {
            const size_t have = sink->Frames().size();
            timespec t0{}, t1{};
            clock_gettime(clock, &t0);
            sink->WaitFrames(have + 1);
            clock_gettime(clock, &t1);
            state.SetIterationTime(double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9);
        }
        mc->Stop();
        dshow::SetKernelSystem(nullptr, nullptr);
    }
    com::CoUninitialize();
}
BENCHMARK(BM_ProxyRoundTripPerFrame)->UseManualTime()->Iterations(60);

// A thread that waits for each wake and counts it; the CPU time it spent
// per wake is the least any per-frame hand-off between threads costs.
void BM_ThreadWakeFloor(benchmark::State& state) {
    const auto pause = std::chrono::microseconds(state.range(0));
    platform::WakeSignal signal;
    std::atomic<uint32_t> posted{0}, seen{0};
    std::atomic<bool> stop{false};
    std::atomic<clockid_t> clock{-1};
    std::thread waiter([&] {
        platform::nameThisThread("kx-bench-wake");
        clockid_t c;
        pthread_getcpuclockid(pthread_self(), &c);
        clock.store(c);
        while (!stop.load()) {
            const uint32_t ticket = signal.Ticket();
            if (posted.load() != seen.load()) {
                seen.store(posted.load());
                continue;
            }
            signal.Wait(ticket, std::chrono::seconds(1));
        }
    });
    while (clock.load() == -1) std::this_thread::yield();
    for (auto _ : state) {
        std::this_thread::sleep_for(pause);
        timespec t0{}, t1{};
        clock_gettime(clock.load(), &t0);
        const uint32_t n = posted.fetch_add(1) + 1;
        signal.Notify();
        while (seen.load() != n) std::this_thread::yield();
        // The waiter is back in its wait once its ticket moved past ours.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        clock_gettime(clock.load(), &t1);
        state.SetIterationTime(double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9);
    }
    stop.store(true);
    signal.Notify();
    waiter.join();
}
BENCHMARK(BM_ThreadWakeFloor)->Arg(1000)->Arg(16000)->UseManualTime()->Iterations(100);

// The CPU time of every thread of the process whose name does not start with
// one of `skip` (the card chips, which stand for the hardware), and of the
// threads that do.
struct CpuSplit {
    double hostSeconds = 0, cardSeconds = 0;
    // Parts of the host's: the kernel's interrupt and DPC threads, and the
    // proxy pins' streaming threads (proxy, filter, forwarder, callback, copy).
    double irqSeconds = 0, dpcSeconds = 0, streamSeconds = 0;
};
CpuSplit ThreadCpu() {
    CpuSplit out;
    const pid_t self = pid_t(syscall(SYS_gettid));
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = pid_t(std::atoi(e->d_name));
        if (tid == self) continue;
        char path[300], comm[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        FILE* fp = std::fopen(path, "r");
        if (!fp) continue;
        const bool got = std::fgets(comm, sizeof comm, fp) != nullptr;
        std::fclose(fp);
        if (!got) continue;
        timespec t{};
        if (clock_gettime(clockid_t((~unsigned(tid) << 3) | 6), &t) != 0) continue;
        const double sec = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        (std::strncmp(comm, "kx-card-", 8) == 0 ? out.cardSeconds : out.hostSeconds) += sec;
        if (std::strncmp(comm, "kx-irq", 6) == 0) out.irqSeconds += sec;
        if (std::strncmp(comm, "kx-dpc", 6) == 0) out.dpcSeconds += sec;
        if (std::strncmp(comm, "kx-ks-", 6) == 0) out.streamSeconds += sec;
    }
    if (d) closedir(d);
    return out;
}

// The recorder's card device on a simulated card, its channels taking YUY2
// 320x240 frames into their pools; the frames offered to the device and
// those that reached a pool, per channel.
struct CardRoad {
    static constexpr int kChannels = 16;
    static CardRoad* current;

    explicit CardRoad(const sim::CardDesc& card) {
        setenv("KX_SENTREL_DIR", KX_SENTREL_BUILD_DIR, 1);
        setenv("KX_PORTMUX", KX_PORTMUX_FILE, 1);
        cards = std::make_unique<gktest::SimCards>(std::vector<sim::CardDesc>{card});
        device = std::make_unique<CCardCaptureDevice>(255);
        ok = cards->up && device->InitResult() == 0 && device->channels.size() == size_t(kChannels);
        if (!ok) return;
        for (CCaptureDecoder& d : device->decoders) {
            d.config.flags = kCapturePixelFormat | kCaptureSize;
            d.config.pixelFormat = kPixelYUY2;
            d.config.width = 320;
            d.config.height = 240;
            device->SetCaptureConfig(d);
        }
        for (auto& ch : device->channels) {
            ch->SetFormat(320, 240, kPixelYUY2);
            ch->SetEnabled(*device, 1);
            ch->SetFrameHandler(OnPooled, reinterpret_cast<void*>(intptr_t(ch->index)));
        }
        current = this;
        // Counts what the library offers, then hands it on as the device's
        // own callback does.
        PIQ_SetCapCallback([](int channel, uint8_t* data, int length, int flags) {
            if ((flags & kFrameSignalPresent) && channel >= 0 && channel < kChannels)
                current->offered[size_t(channel)].fetch_add(1);
            return OnCaptureFrame(channel, data, length, flags);
        });
        ok = device->StartCapture() == 0;
    }
    ~CardRoad() {
        if (device) device->StopCapture();
        if (device)
            for (auto& ch : device->channels) ch->SetFrameHandler(nullptr, nullptr);
        device.reset();
        current = nullptr;
        cards.reset();
    }
    static void OnPooled(CFrameBuffer* f, void* user) {
        current->pooled[size_t(reinterpret_cast<intptr_t>(user))].fetch_add(1);
        f->Free();
    }
    int64_t Pooled() const {
        int64_t n = 0;
        for (auto& p : pooled) n += p.load();
        return n;
    }
    int64_t DriverDrops() {
        int64_t n = 0;
        kernel::Machine& m = cards->host.Machine();
        for (size_t i = 0; i < m.DeviceCount(); ++i) {
            auto* x = static_cast<sentrel::DeviceExtension*>(m.DeviceAt(i)->extension);
            for (int s = 0; s < sentrel::kStreams; ++s) n += x->streams[s].dropCount;
        }
        return n;
    }

    std::unique_ptr<gktest::SimCards> cards;
    std::unique_ptr<CCardCaptureDevice> device;
    std::array<std::atomic<int64_t>, kChannels> offered{}, pooled{};
    bool ok = false;
};
CardRoad* CardRoad::current = nullptr;

bool WaitPooled(CardRoad& road, int64_t n) {
    for (int i = 0; i < 60000 && road.Pooled() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return road.Pooled() >= n;
}

void BM_CardRoadPerFrame(benchmark::State& state) {
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    {
        CardRoad road(gktest::Card(21, 16));
        if (!road.ok) state.SkipWithError("the card road did not come up");
        WaitPooled(road, 32);
        double host = 0, card = 0, irq = 0, dpc = 0, stream = 0;
        int64_t frames = 0;
        for (auto _ : state) {
            if (!road.ok) break;
            const int64_t have = road.Pooled();
            const CpuSplit a = ThreadCpu();
            if (!WaitPooled(road, have + 16)) {
                state.SkipWithError("frames stopped");
                break;
            }
            const CpuSplit b = ThreadCpu();
            const int64_t got = road.Pooled() - have;
            host += b.hostSeconds - a.hostSeconds;
            card += b.cardSeconds - a.cardSeconds;
            irq += b.irqSeconds - a.irqSeconds;
            dpc += b.dpcSeconds - a.dpcSeconds;
            stream += b.streamSeconds - a.streamSeconds;
            frames += got;
            state.SetIterationTime((b.hostSeconds - a.hostSeconds) / double(got));
        }
        if (frames) {
            state.counters["card_us_per_frame"] = card / double(frames) * 1e6;
            state.counters["irq_us_per_frame"] = irq / double(frames) * 1e6;
            state.counters["dpc_us_per_frame"] = dpc / double(frames) * 1e6;
            state.counters["stream_us_per_frame"] = stream / double(frames) * 1e6;
        }
        state.counters["host_us_per_frame"] = frames ? host / double(frames) * 1e6 : 0;
    }
    com::CoUninitialize();
}
BENCHMARK(BM_CardRoadPerFrame)->UseManualTime()->Iterations(40);

// 16 ports, four chips (model 21 variant 16) or one chip (model 27 variant
// 16), for 60 s of the card's time (the steady clock in the threaded kernel).
void BM_SixtySecondsAtSixteenPorts(benchmark::State& state) {
    const bool fourChips = state.range(0) == 4;
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    for (auto _ : state) {
        CardRoad road(fourChips ? gktest::Card(21, 16) : gktest::Card(27, 16));
        if (!road.ok) {
            state.SkipWithError("the card road did not come up");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const int64_t driverDrops = road.DriverDrops();
        road.device->StopCapture();
        int64_t offered = 0, pooled = 0, least = INT64_MAX, most = 0;
        for (int c = 0; c < CardRoad::kChannels; ++c) {
            offered += road.offered[size_t(c)].load();
            pooled += road.pooled[size_t(c)].load();
            least = std::min(least, road.pooled[size_t(c)].load());
            most = std::max(most, road.pooled[size_t(c)].load());
        }
        state.counters["driver_dropped"] = double(driverDrops);
        state.counters["pool_dropped"] = double(offered - pooled);
        state.counters["frames_per_camera_min"] = double(least);
        state.counters["frames_per_camera_max"] = double(most);
        state.counters["fps_per_camera"] = double(pooled) / CardRoad::kChannels / 60.0;
    }
    com::CoUninitialize();
}
BENCHMARK(BM_SixtySecondsAtSixteenPorts)->Arg(4)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
