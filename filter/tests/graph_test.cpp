// The filter on the simulated card, in a graph built through platform/dshow
// alone: the enumerator by friendly name, the preview pin found by category,
// the filter created by class id from the store.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "driver/tests/rig.h"
#include "filter/portmux.h"
#include "platform/com/runtime.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/dshow/tests/test_sink.h"
#include "sim/picture.h"

using namespace com;
using namespace dshow;
using namespace portmux;
using drvtest::Rig;

namespace {

// Declared first in each test, so it is destroyed last and COM stays initialised while the stage
// and the graph release their interfaces.
struct Init {
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

// A card of 16 ports (one chip) whose port 3 has no camera.
sim::CardDesc Card16() {
    sim::CardDesc c;
    // Model 27 is the EEPROM value for which the filter reports 16 ports. Ports count from 0, so
    // the one without a camera is the fourth.
    c.model = 27;
    c.variant = 16;
    c.cameras.assign(1, std::vector<sim::PortCamera>(16));
    c.cameras[0][3].source.kind = sim::CameraKind::None;
    return c;
}

// The member order matters: the store lives inside the temporary directory, and the simulated
// system is destroyed before both. The constructor can't fail a test by itself, so each test
// checks sys.installed and registered before it goes on.
struct Stage {
    Stage() : sys({Card16()}, kernel::Machine::Mode::Threaded) {
        // The store has to be in place before the module registers, since registration writes its
        // entries there and later creation by class id looks them up.
        SetClassStore(&store);
        // An early return leaves registered at E_FAIL, and the test reports the error text of the
        // system instead.
        if (!sys.installed) return;
        sys.M().StartThreads();
        SetKernelSystem(&sys.M(), &sys.Mem());
        registered = RegisterServerModule(std::getenv("KX_PORTMUX"), false, &message);
    }
    ~Stage() {
        // The destructor body runs before the members go away, so the kernel and the store are
        // detached while the objects behind those pointers still exist.
        SetKernelSystem(nullptr, nullptr);
        SetClassStore(nullptr);
    }
    platform::test::TempDir dir{"kx_portmux"};
    platform::Registry store{dir / "registry.dat"};
    Rig sys;
    HRESULT registered = E_FAIL;
    std::string message;
};

// The graph of the capture library: device, filter, preview pin -> "In".
struct Graph {
    explicit Graph(int width = 320, int height = 240) {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        ComPtr<ICreateDevEnum> devEnum;
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.PutVoid());
        ComPtr<IEnumMoniker> e;
        EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.Put(), 0), S_OK);
        IMoniker* m = nullptr;
        ULONG n = 0;
        // An empty category gives no enumerator at all, hence the test of e. The loop ends at the
        // first device that binds, so a second one of the same name is not looked at.
        while (!device && e && e->Next(1, &m, &n) == S_OK) {
            // Next hands over a reference, and Adopt takes it without adding another, so the
            // moniker is released at the end of each round.
            ComPtr<IMoniker> mon = ComPtr<IMoniker>::Adopt(m);
            ComPtr<IPropertyBag> bag;
            char16_t name[128];
            if (SUCCEEDED(mon->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) &&
                SUCCEEDED(bag->Read(u"FriendlyName", name, 128)) && FromU16(name) == "Kestra Capture Device")
                mon->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.PutVoid());
        }
        EXPECT_TRUE(device);
        graph->AddFilter(device.Get(), u"Capture");
        EXPECT_EQ(CoCreateInstance(CLSID_SwitchPortFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   filter.PutVoid()),
                  S_OK);
        graph->AddFilter(filter.Get(), u"Switch Port Filter");
        filter.As(IID_ISwitchPortControl, control);
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                         builder.PutVoid());
        builder->SetFiltergraph(graph.Get());
        EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device.Get(), IID_IAMStreamConfig,
                                         config.PutVoid()),
                  S_OK);
        // The size is set before the pins are connected, so the connection is negotiated with it
        // from the start.
        SetSize(width, height);
        EXPECT_EQ(builder->FindPin(device.Get(), PIN_DIRECTION::PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 1, 0,
                                   preview.Put()),
                  S_OK);
        filter->FindPin(u"In", in.Put());
        // A direct connection puts no converter in between: the filter has to accept the preview
        // pin's type as it is.
        EXPECT_EQ(graph->ConnectDirect(preview.Get(), in.Get(), nullptr), S_OK);
        graph.As(IID_IMediaControl, mc);
    }
    ~Graph() {
        // The graph is stopped while the filters are still held. The pointer is empty if the
        // constructor never got as far as asking for it.
        if (mc) mc->Stop();
    }
    // Picks a YUY2 capability as the template, rewrites its size and applies it to the preview
    // pin. It works before and after connecting, and one test uses it on a live connection.
    HRESULT SetSize(int w, int h) {
        AM_MEDIA_TYPE* t = nullptr;
        config->GetFormat(&t);
        int32_t count = 0, size = 0;
        config->GetNumberOfCapabilities(&count, &size);
        std::vector<uint8_t> caps(static_cast<size_t>(size));
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* c = nullptr;
            config->GetStreamCaps(i, &c, caps.data());
            // After the swap t is the YUY2 type and c the previous one, so the delete below frees
            // whichever is no longer wanted. With several matches the last wins, and with none the
            // current format stays.
            if (c->subtype == MEDIASUBTYPE_YUY2) std::swap(c, t);
            DeleteMediaType(c);
        }
        BitmapInfoHeader* b = VideoBitmapHeader(*t);
        b->width = w;
        b->height = h;
        // YUY2 takes two bytes a pixel, so 352 x 240 gives 168960. The sample size has to agree
        // with it, because buffers and frame lengths follow from these fields.
        b->sizeImage = uint32_t(w * h * 2);
        t->lSampleSize = b->sizeImage;
        const HRESULT hr = config->SetFormat(t);
        DeleteMediaType(t);
        return hr;
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> device, filter;
    ComPtr<ISwitchPortControl> control;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IPin> preview, in;
    ComPtr<IMediaControl> mc;
};

// painted is the port number read back out of the picture, or -1 when the frame is too short or no
// pattern can be read.
struct Frame {
    int port, flags, painted;
};
// Frames are collected on a streaming thread while the test thread reads them, so gFrames is
// touched under this lock once the graph runs.
std::mutex gLock;
std::vector<Frame> gFrames;

int32_t Collect(void*, int32_t port, uint8_t* data, int32_t length, int32_t flags) {
    sim::PatternInfo p;
    // Reading starts at the third line, byte 1280 of a 320 pixel wide YUY2 frame, which leaves out
    // the tag bytes at the front and the top line. The length check makes sure that three lines,
    // 1920 bytes, are there. The width is fixed, so this callback suits 320 pixel graphs.
    const bool ok = length >= 320 * 3 * 2 && sim::ReadPatternYuy2(data + 2 * 320 * 2, 320, p);
    std::lock_guard g(gLock);
    gFrames.push_back({port, flags, ok ? p.port : -1});
    return 0;
}

// Polls until the predicate is content or two minutes have passed. After a timeout it returns what
// has arrived, so the caller's own checks report what is missing.
std::vector<Frame> WaitFrames(std::function<bool(const std::vector<Frame>&)> enough) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard g(gLock);
            // The predicate runs with gLock held, so it works on its argument and must not take
            // the lock itself.
            if (enough(gFrames)) return gFrames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard g(gLock);
    return gFrames;
}

int Count(const std::vector<Frame>& v, int port, int flags) {
    int n = 0;
    // A negative flags value matches any flags; otherwise they must be equal, so asking for 1 does
    // not count frames with 3.
    for (const Frame& f : v) n += f.port == port && (flags < 0 || f.flags == flags);
    return n;
}

}  // namespace

// Follows frames from the simulated card through driver and filter to the callback, first in the
// normal mode and then in the new-switch-port mode, and ends with the state that Stop leaves in
// the driver.
TEST(PortmuxOnCard, FrameCallbackGetsEveryEnabledPortAsPainted) {
    Init init;
    Stage st;
    ASSERT_TRUE(st.sys.installed) << st.sys.error;
    ASSERT_EQ(st.registered, S_OK) << st.message;
    {
        gFrames.clear();
        Graph g;
        ASSERT_TRUE(g.control);
        g.control->SetFrameCallback(&Collect);
        g.control->EnableCallback(1);
        for (uint16_t p = 0; p < 4; ++p) g.control->EnablePort(p);
        ASSERT_EQ(g.mc->Run(), S_OK);
        auto frames = WaitFrames([](const std::vector<Frame>& v) {
            for (int p = 0; p < 4; ++p)
                if (Count(v, p, -1) < 2) return false;
            return true;
        });
        for (int p = 0; p < 4; ++p) EXPECT_GE(Count(frames, p, -1), 2) << p;
        for (const Frame& f : frames) {
            EXPECT_LT(f.port, 4);
            if (f.port == 3) {
                EXPECT_EQ(f.flags, 0);  // no camera
            } else {
                EXPECT_EQ(f.flags, 1);
                // The tag said which port the frame belongs to and the picture says which camera
                // painted it, so a mix-up between the two shows here.
                EXPECT_EQ(f.painted, f.port);
            }
        }
        // New-switch-port mode: port 2 with contrast 0 is black (luma 18) on
        // every line, the top one too; the port without camera is as well.
        g.control->ApplyNewSwitchPort();
        g.control->SetContrast(2, 0);
        g.control->SetBrightness(2, 5100);
        {
            std::lock_guard l(gLock);
            // Frames from before the change would satisfy the count for port 0 at once, so they
            // are thrown away after the new settings are in.
            gFrames.clear();
        }
        // Flags 3 is signal (1) plus black top line (2). The wait asks for both kinds because the
        // settings take some frames to reach the picture.
        frames = WaitFrames([](const std::vector<Frame>& v) { return Count(v, 2, 3) >= 2 && Count(v, 0, 1) >= 2; });
        EXPECT_GE(Count(frames, 2, 3), 2);
        EXPECT_GE(Count(frames, 0, 1), 2);  // the others keep their top line
        EXPECT_EQ(Count(frames, 0, 3), 0);
        // Flags 0 and 2 are the two values without the signal bit, so their sum equals the total
        // when no frame of port 3 claimed a signal.
        EXPECT_EQ(Count(frames, 3, 0) + Count(frames, 3, 2), Count(frames, 3, -1));  // never signal

        // Stop: the driver keeps an empty table, the link is given up.
        ASSERT_EQ(g.mc->Stop(), S_OK);
        EXPECT_FALSE(DriverLinkExists());
        sentrel::DeviceExtension& x = st.sys.X(0);
        std::lock_guard l(x.dpcLock.Native());
        // The driver may not have taken over the last table yet. A valid pending one is the newer,
        // so it is the one to check.
        const sentrel::SwitchTableState& held = x.sw.pendingValid ? x.sw.pending : x.sw.t;
        EXPECT_EQ(held.portCount, 0);
        EXPECT_EQ(held.mask, 0u);
    }
    // Called after the inner block has released the graph and its filters, since a module with
    // live objects can't be unloaded.
    CoFreeUnusedLibraries();
}

// Connects two of the sixteen outputs and follows the choice down to the driver's mask and back up
// to the tags of the frames that each sink receives.
TEST(PortmuxOnCard, RenderedOutputsGetTheirPortsAndSetTheDriversMask) {
    Init init;
    Stage st;
    ASSERT_TRUE(st.sys.installed) << st.sys.error;
    ASSERT_EQ(st.registered, S_OK) << st.message;
    Graph g;
    ComPtr<dshowtest::TestSink> one(new dshowtest::TestSink), three(new dshowtest::TestSink);
    g.graph->AddFilter(one.Get(), u"Sink 1");
    g.graph->AddFilter(three.Get(), u"Sink 3");
    ComPtr<IPin> out1, out3;
    // The pin names of one-digit ports end in a space, and the lookup has to include it.
    ASSERT_EQ(g.filter->FindPin(u"Out1 ", out1.Put()), S_OK);
    ASSERT_EQ(g.filter->FindPin(u"Out3 ", out3.Put()), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(out1.Get(), one->in, nullptr), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(out3.Get(), three->in, nullptr), S_OK);
    g.control->SetPortMask(0xFFFF);  // the connected outputs decide
    ASSERT_EQ(g.mc->Run(), S_OK);
    ASSERT_TRUE(one->WaitFrames(3));
    ASSERT_TRUE(three->WaitFrames(3));
    {
        sentrel::DeviceExtension& x = st.sys.X(0);
        std::lock_guard l(x.dpcLock.Native());
        // Out1 and Out3 are ports 0 and 2, so the mask is 1 | 4 = 5, not the 0xFFFF set above. The
        // lock is dropped at the end of this block, before the graph changes state again.
        EXPECT_EQ(x.sw.t.mask, 0x0005u);
        EXPECT_EQ(x.sw.t.portCount, 16);
    }
    // Run after Pause sets nothing up again: the mask stays what Run set.
    ASSERT_EQ(g.mc->Pause(), S_OK);
    g.control->SetPortMask(0x0002);
    ASSERT_EQ(g.mc->Run(), S_OK);
    uint16_t connected = 0;
    g.control->GetConnectedOutputMask(&connected);
    EXPECT_EQ(connected, 0x0005);
    ASSERT_EQ(g.mc->Stop(), S_OK);
    // The low four bits of the first tag byte are the port, so each sink must have seen its own
    // port and no other.
    for (const auto& f : one->Frames()) EXPECT_EQ(f.tag[0] & 0x0F, 0);
    for (const auto& f : three->Frames()) EXPECT_EQ(f.tag[0] & 0x0F, 2);
}

TEST(PortmuxOnCard, AFormatSetWhileConnectedReachesSetMediaType) {
    Init init;
    Stage st;
    ASSERT_TRUE(st.sys.installed) << st.sys.error;
    ASSERT_EQ(st.registered, S_OK) << st.message;
    Graph g;
    // The graph is already connected at 320 x 240 here, so this changes the type on a live
    // connection.
    ASSERT_EQ(g.SetSize(352, 240), S_OK);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(g.in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(VideoBitmapHeader(mt)->width, 352);
    FreeMediaType(mt);
    // The filter's own record of the size follows: frames of 352 x 240 come
    // with the right length to the callback.
    gFrames.clear();
    // A lambda passed as a plain function pointer can't capture, so the length has static storage.
    // It is atomic because a streaming thread writes it while the test polls.
    static std::atomic<int32_t> length{0};
    g.control->SetFrameCallback([](void*, int32_t, uint8_t*, int32_t n, int32_t) -> int32_t {
        length = n;
        return 0;
    });
    g.control->EnableCallback(1);
    g.control->EnablePort(0);
    ASSERT_EQ(g.mc->Run(), S_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (length == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(length.load(), 352 * 240 * 2);
}

// Registers the module into an empty store, reads back each entry, decodes the binary filter data,
// then unregisters and checks that the keys are gone.
TEST(PortmuxRegistration, EntriesInTheStore) {
    Init init;
    platform::test::TempDir dir{"kx_portmux_reg"};
    platform::Registry store(dir / "registry.dat");
    SetClassStore(&store);
    ASSERT_EQ(RegisterServerModule(std::getenv("KX_PORTMUX"), false, nullptr), S_OK);
    struct Entry {
        GUID clsid;
        const char* name;
    } entries[] = {{CLSID_SwitchPortFilter, "Switch Port Filter"},
                   {CLSID_ColorPropertyPage, "TwoOutProperty2"},
                   {CLSID_SensorRelayPropertyPage, "TwoOutProperty5"}};
    for (const Entry& e : entries) {
        EXPECT_EQ(store.getString(ClassKey(e.clsid), ""), e.name);
        EXPECT_EQ(store.getString(ClassKey(e.clsid) + "\\InprocServer32", "ThreadingModel"), "Both");
        // The stored path is absolute and normalised, so the expected value is built the same way
        // from an environment variable that may hold a relative path.
        EXPECT_EQ(store.getString(ClassKey(e.clsid) + "\\InprocServer32", ""),
                  std::filesystem::absolute(std::getenv("KX_PORTMUX")).lexically_normal().string());
    }
    const std::string key = FilterInstanceKey(CLSID_LegacyAmFilterCategory, CLSID_SwitchPortFilter);
    EXPECT_EQ(store.getString(key, "FriendlyName"), "Switch Port Filter");
    platform::RegValue v;
    ASSERT_TRUE(store.getValue(key, "FilterData", v));
    const auto data = DecodeFilterData(v.data.data(), v.data.size());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->merit, 0x200000u);
    ASSERT_EQ(data->pins.size(), 2u);
    // Two records describe pins with the same name, In; they differ just in the pin they say they
    // connect to, Out1 for the first and Out2 for the second.
    for (int i = 0; i < 2; ++i) {
        const auto& p = data->pins[size_t(i)];
        EXPECT_TRUE(p.name == u"In");
        EXPECT_FALSE(p.output || p.rendered || p.zero || p.many);
        EXPECT_EQ(p.connectsToFilter, GUID_NULL);
        EXPECT_TRUE(p.connectsToPin == (i == 0 ? u"Out1" : u"Out2"));
        ASSERT_EQ(p.types.size(), 1u);
        EXPECT_EQ(p.types[0].first, MEDIATYPE_Video);
        EXPECT_EQ(p.types[0].second, GUID_NULL);
    }
    // The second argument true turns the same call into unregistering.
    ASSERT_EQ(RegisterServerModule(std::getenv("KX_PORTMUX"), true, nullptr), S_OK);
    for (const Entry& e : entries) EXPECT_FALSE(store.keyExists(ClassKey(e.clsid)));
    EXPECT_FALSE(store.keyExists(key));
    // The store is a local of this test, so the global pointer to it is cleared before it goes out
    // of scope.
    SetClassStore(nullptr);
}
