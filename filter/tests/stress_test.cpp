// Threads against the filter: the busy lock keeps register pairs whole, and
// four devices stream while three threads steer their filters through Stop
// and Run cycles (run under the thread sanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/tests/rig.h"
#include "filter/tests/fake_device.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/threads/owned_thread.h"

using namespace portmux;
using namespace portmuxtest;
using namespace std::chrono_literals;
using drvtest::Rig;

namespace {

// Drives one filter, and then four, from several threads at once. The first test swaps the input
// pin's device link for PairDevice, which passes commands on to the fake device and counts those
// that split a register read, while a reader and a sender compete. The second builds four capture
// chains on a simulated threaded machine and keeps changing picture, port and register settings
// while the main thread runs and stops the graphs. Count gathers delivered frames in gFrames,
// which paces the cycles and feeds the last check.
struct Init {
    // Each test makes this its first local, so COM shuts down only after the ComPtr locals
    // declared later have released their objects.
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

// A device that notices a command arriving between a read's set and its get.
class PairDevice final : public IKsPropertySet {
public:
    explicit PairDevice(FakeDevice* inner) : inner_(inner) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constant because the object lives on the test's stack: no link may still
    // point at it when the test returns.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Set(REFGUID set, uint32_t id, void* i, uint32_t ib, void* d, uint32_t db) override {
        // Command and register sit at offsets 24 and 28, so the caller's data must hold at least
        // 32 bytes.
        const uint32_t cmd = platform::le::get32(static_cast<uint8_t*>(d) + 24);
        const uint32_t reg = platform::le::get32(static_cast<uint8_t*>(d) + 28);
        // A set that finds readOpen_ still true has landed inside a read. If a send splits a read,
        // it counts once here and, having cleared the flag, makes the read's Get count too, so one
        // split gives 2. A read of PREG_SWITCH_TABLE does not open a pair.
        if (readOpen_.exchange(cmd == CC_READ_REGISTER && reg != PREG_SWITCH_TABLE)) interleaved_.fetch_add(1);
        // Yielding while the read is open widens the gap in which an unlocked send could slip in.
        std::this_thread::yield();
        return inner_->Set(set, id, i, ib, d, db);
    }
    HRESULT Get(REFGUID set, uint32_t id, void* i, uint32_t ib, void* d, uint32_t db, uint32_t* r) override {
        if (!readOpen_.exchange(false)) interleaved_.fetch_add(1);
        return inner_->Get(set, id, i, ib, d, db, r);
    }
    HRESULT QuerySupported(REFGUID, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    int Interleaved() const { return interleaved_.load(); }

private:
    FakeDevice* inner_;
    std::atomic<bool> readOpen_{false};
    std::atomic<int> interleaved_{0};
};

std::atomic<int> gFrames[4];
int32_t Count(void*, int32_t port, uint8_t*, int32_t, int32_t) {
    // The mask keeps the index in 0 to 3, so port 5 would land in slot 1. Slots stand for ports,
    // not devices, so the four chains share them.
    gFrames[port & 3].fetch_add(1);
    return 0;
}

}  // namespace

TEST(PortmuxThreads, ImmediateSendsAndAgcTakeTheBusyLockLikeRegisterReads) {
    Init init;
    ComPtr<FakeDevice> dev(new FakeDevice);
    HRESULT hr = S_OK;
    CUnknown* u = CSwitchPortFilter::CreateInstance(nullptr, &hr);
    ComPtr<ISwitchPortControl> control;
    // Holding a reference across the query means the release after it leaves the filter alive
    // through control's own reference.
    u->NonDelegatingAddRef();
    u->NonDelegatingQueryInterface(IID_ISwitchPortControl, control.PutVoid());
    u->NonDelegatingRelease();
    auto* filter = static_cast<CSwitchPortFilter*>(u);
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
    graph->AddFilter(dev.Get(), u"Device");
    graph->AddFilter(filter, u"Switch");
    ASSERT_EQ(graph->ConnectDirect(dev->out, filter->Input(), nullptr), S_OK);
    ComPtr<IMediaControl> mc;
    graph.As(IID_IMediaControl, mc);
    ASSERT_EQ(mc->Run(), S_OK);
    // Put the watching device in as the link (the filter holds the fake's).
    PairDevice pairs(dev.Get());
    IKsPropertySet* original = filter->Input()->link;
    {
        // Both locks are held so that the link does not change under a receive or a command. The
        // restore below takes them in the same order, since opposite orders could deadlock.
        std::lock_guard r(filter->Input()->receiveLock);
        std::lock_guard b(filter->Input()->busy);
        filter->Input()->link = &pairs;
    }
    platform::OwnedThread reader, writer;
    reader.Start("kx-test-read", [&](std::stop_token stop) {
        for (int i = 0; i < 3000 && !stop.stop_requested(); ++i) {
            uint32_t v = 0;
            control->ReadRegister(0x118, &v);
        }
    });
    writer.Start("kx-test-send", [&](std::stop_token stop) {
        for (int i = 0; i < 1500 && !stop.stop_requested(); ++i) {
            control->SetPortMask(0);
            control->EnablePort(uint16_t(i % 16));  // the empty mask sends at once
            control->DisableAgc();
        }
    });
    EXPECT_TRUE(reader.JoinUntil(std::chrono::steady_clock::now() + 120s));
    EXPECT_TRUE(writer.JoinUntil(std::chrono::steady_clock::now() + 120s));
    EXPECT_EQ(pairs.Interleaved(), 0);
    {
        // The pin must get its earlier link back before pairs goes out of scope and before the
        // graph is stopped and torn down.
        std::lock_guard r(filter->Input()->receiveLock);
        std::lock_guard b(filter->Input()->busy);
        filter->Input()->link = original;
    }
    mc->Stop();
}

TEST(PortmuxThreads, FourDevicesStreamWhileThreeThreadsSteerThroughStopAndRun) {
    Init init;
    Rig sys({drvtest::Card(21, 16)}, kernel::Machine::Mode::Threaded);
    ASSERT_TRUE(sys.installed) << sys.error;
    sys.M().StartThreads();
    SetKernelSystem(&sys.M(), &sys.Mem());
    struct Chain {
        ComPtr<IGraphBuilder> graph;
        ComPtr<IMediaControl> mc;
        ComPtr<ISwitchPortControl> control;
    };
    // Sized once and left alone until the threads have ended, so they can index it without a lock.
    std::vector<Chain> chains(4);
    for (int d = 0; d < 4; ++d) {
        Chain& c = chains[size_t(d)];
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, c.graph.PutVoid());
        ComPtr<IBaseFilter> device;
        ASSERT_EQ(CreateKsProxy(size_t(d), device.Put()), S_OK);
        c.graph->AddFilter(device.Get(), u"Capture");
        HRESULT hr = S_OK;
        CUnknown* u = CSwitchPortFilter::CreateInstance(nullptr, &hr);
        ComPtr<IBaseFilter> filter;
        u->NonDelegatingAddRef();
        u->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
        u->NonDelegatingRelease();
        filter.As(IID_ISwitchPortControl, c.control);
        c.graph->AddFilter(filter.Get(), u"Switch");
        ComPtr<IPin> preview, in;
        device->FindPin(u"Preview", preview.Put());
        filter->FindPin(u"In", in.Put());
        ASSERT_EQ(c.graph->ConnectDirect(preview.Get(), in.Get(), nullptr), S_OK);
        c.graph.As(IID_IMediaControl, c.mc);
        c.control->SetFrameCallback(&Count);
        c.control->EnableCallback(1);
        c.control->SetPortMask(0x000F);
    }
    for (auto& f : gFrames) f = 0;

    platform::OwnedThread pictures, ports, registers;
    pictures.Start("kx-test-pict", [&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            ISwitchPortControl* c = chains[size_t(i % 4)].control.Get();
            // The index runs 0 to 16. As 17 and 4 share no factor, 68 rounds give every chain
            // every index.
            const uint16_t index = uint16_t(i % 17);
            c->SetBrightness(index, 4000 + i % 2000);
            c->SetHue(index, 6000 - i % 2000);
            int32_t v = 0;
            c->GetContrast(index, &v);
            std::this_thread::sleep_for(1ms);
        }
    });
    ports.Start("kx-test-port", [&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            ISwitchPortControl* c = chains[size_t(i % 4)].control.Get();
            c->EnablePort(uint16_t(i % 4));
            // Chain and enabled port share i % 4: at i = 3, chain 3 enables port 3 and disables
            // port 0.
            if (i % 3 == 0) c->DisablePort(uint16_t((i + 1) % 4));
            if (i % 7 == 0) {
                const uint8_t seq[30] = {0, 1, 2, 3, 0, 1, 2, 3};
                c->SetUserPortSequence(seq);
            }
            if (i % 11 == 0) c->ClearUserPortSequence();
            if (i % 13 == 0) c->ApplyNewSwitchPort();
            std::this_thread::sleep_for(2ms);
        }
    });
    registers.Start("kx-test-regs", [&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            ISwitchPortControl* c = chains[size_t(i % 4)].control.Get();
            uint32_t v = 0x4000;
            c->ReadRegister(PREG_STATUS, &v);
            c->DisableAgc();
            // Off and on again within one round; the stop token is checked only between rounds, so
            // the thread never ends with the callback off.
            if (i % 5 == 0) {
                c->EnableCallback(0);
                c->EnableCallback(1);
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int cycle = 0; cycle < 4; ++cycle) {
        for (auto& c : chains) ASSERT_EQ(c.mc->Run(), S_OK);
        // Frames on every device before the next stop (generous on a loaded machine).
        const int before = gFrames[0] + gFrames[1] + gFrames[2] + gFrames[3];
        const auto until = std::chrono::steady_clock::now() + 120s;
        // The wait is on the sum over all ports and devices. Running out of time does not fail
        // here; a shortfall shows in the total checked at the end.
        while (gFrames[0] + gFrames[1] + gFrames[2] + gFrames[3] < before + 8 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        // Cycles 1 and 3 pass through Pause on the way to Stop; 0 and 2 go straight from Run.
        if (cycle % 2) {
            for (auto& c : chains) ASSERT_EQ(c.mc->Pause(), S_OK);
        }
        for (auto& c : chains) ASSERT_EQ(c.mc->Stop(), S_OK);
        // Checked while the three threads are still calling the stopped filters, so those calls
        // must not bring the link back.
        EXPECT_FALSE(DriverLinkExists());
    }
    // The threads use plain pointers taken from chains, so they have to end before it is cleared.
    EXPECT_TRUE(pictures.StopFor(10s));
    EXPECT_TRUE(ports.StopFor(10s));
    EXPECT_TRUE(registers.StopFor(10s));
    // Four cycles of at least 8 frames each.
    EXPECT_GE(gFrames[0] + gFrames[1] + gFrames[2] + gFrames[3], 32);
    // The graphs and proxies go first, while the system they were created on is still set.
    chains.clear();
    SetKernelSystem(nullptr, nullptr);
}
