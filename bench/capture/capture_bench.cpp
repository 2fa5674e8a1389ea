// The capture path's costs against copying one 320x240 YUY2 field
// (153,600 bytes): the card's engine storing a field into scattered pages
// (goal: 1.5x the copy or less), and the driver's interrupt, DPC, port
// switch and completion per frame (goal: 0.05x the copy or less), the
// switch-port filter's receive path with the frame callback per frame (goal:
// 0.05x), and the proxy's round trip per frame: queue the read, complete,
// deliver downstream, release (goal: 0.2x; the CPU time of the proxy's
// streaming thread per delivered frame).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/risc.h"
#include "driver/tests/rig.h"
#include "filter/portmux.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/dshow/tests/test_sink.h"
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

}  // namespace

BENCHMARK_MAIN();
