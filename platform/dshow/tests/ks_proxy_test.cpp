// The proxy over the driver on the simulated card (threaded mode).

#include <gtest/gtest.h>

#include <set>

#include "driver/tests/rig.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/dshow/tests/test_sink.h"

using namespace dshow;
using namespace com;
using drvtest::Card;
using drvtest::Rig;

namespace {

// Drives the capture filter against a simulated card, from device enumeration through streaming
// into a recording sink to raw property calls. Each test declares Init first, then System, then
// the interface pointers that depend on them. Destruction runs in reverse, so the interfaces are
// released before the kernel is withdrawn and before COM is shut down; keep that order when adding
// locals.
struct Init {
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

// The card's kernel made the process's for the test's time.
struct System {
    // The machine's threads run before the kernel is published to the proxy. If the rig did not
    // install, nothing is published, so each test asserts rig.installed before going on.
    explicit System(std::vector<sim::CardDesc> cards) : rig(std::move(cards), kernel::Machine::Mode::Threaded) {
        if (!rig.installed) return;
        rig.M().StartThreads();
        SetKernelSystem(&rig.M(), &rig.Mem());
    }
    // The body runs before the rig member is destroyed, so the process-wide pointers are cleared
    // while the machine they name still exists.
    ~System() { SetKernelSystem(nullptr, nullptr); }
    Rig rig;
};

std::vector<ComPtr<IMoniker>> VideoInputs() {
    ComPtr<ICreateDevEnum> devEnum;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devEnum.PutVoid()),
              S_OK);
    ComPtr<IEnumMoniker> e;
    std::vector<ComPtr<IMoniker>> out;
    // Compared with S_OK and not tested with FAILED: an empty category answers S_FALSE, which is a
    // success code.
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.Put(), 0) != S_OK) return out;
    // Next hands out each moniker with a reference already counted; Adopt takes that reference
    // over instead of adding another.
    IMoniker* m = nullptr;
    ULONG n = 0;
    while (e->Next(1, &m, &n) == S_OK) out.push_back(ComPtr<IMoniker>::Adopt(m));
    return out;
}

std::string Friendly(IMoniker* m) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) return {};
    // The size passed to Read counts char16_t units, not bytes. Any failure gives an empty string,
    // which then fails the caller's comparison.
    char16_t name[128];
    if (FAILED(bag->Read(u"FriendlyName", name, 128))) return {};
    return FromU16(name);
}

}  // namespace

TEST(KsProxy, EnumeratorListsEveryChipAndTheFilterShowsTheDriversStreams) {
    Init init;
    {
        // No kernel: the category is empty.
        ComPtr<ICreateDevEnum> devEnum;
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devEnum.PutVoid()),
                  S_OK);
        ComPtr<IEnumMoniker> e;
        EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.Put(), 0), S_FALSE);
    }
    System sys({Card(21, 16)});  // four chips
    ASSERT_TRUE(sys.rig.installed) << sys.rig.error;
    auto monikers = VideoInputs();
    // One moniker per chip, not per card.
    ASSERT_EQ(monikers.size(), 4u);
    for (auto& m : monikers) EXPECT_EQ(Friendly(m.Get()), "Kestra Capture Device");
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(monikers[0]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    char16_t small[4];
    // The name has 21 characters plus a terminator, so four units cannot hold it. The same buffer
    // with an unknown property name must give the other error, which keeps the two failures apart.
    EXPECT_EQ(bag->Read(u"FriendlyName", small, 4), E_OUTOFMEMORY);
    EXPECT_EQ(bag->Read(u"Nothing", small, 4), E_INVALIDARG);

    ComPtr<IBaseFilter> f;
    // Binding the third moniker shows that a chip other than the first can be opened.
    ASSERT_EQ(monikers[2]->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.PutVoid()), S_OK);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(f->EnumPins(pins.Put()), S_OK);
    // The order is part of the check: pin i must carry names[i]. Only the three outputs have a
    // category, hence the shorter array below.
    const char* names[4] = {"Capture", "Preview", "VBI", "Analog Video In"};
    const GUID cats[3] = {PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW, PIN_CATEGORY_VBI};
    IPin* p = nullptr;
    ULONG n = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(pins->Next(1, &p, &n), S_OK);
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
        PIN_INFO info;
        pin->QueryPinInfo(&info);
        // QueryPinInfo returns the filter with a reference added, which the caller has to drop or
        // the filter would outlive the test.
        info.pFilter->Release();
        EXPECT_EQ(FromU16(info.achName), names[i]);
        EXPECT_EQ(info.dir, i == 3 ? PIN_DIRECTION::PINDIR_INPUT : PIN_DIRECTION::PINDIR_OUTPUT);
        if (i == 3) continue;
        ComPtr<IKsPropertySet> ks;
        ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, ks.PutVoid()), S_OK);
        GUID c;
        uint32_t got = 0;
        // Property 0 of this set is the pin category, returned as a GUID.
        ASSERT_EQ(ks->Get(AMPROPSETID_Pin, 0, nullptr, 0, &c, sizeof c, &got), S_OK);
        EXPECT_EQ(c, cats[i]);
        // Media types come from the driver's intersection of its ranges.
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
        AM_MEDIA_TYPE* t = nullptr;
        ASSERT_EQ(types->Next(1, &t, &n), S_OK);
        // The VBI pin only has to offer some type; the bitmap header checks apply to the capture
        // and preview pins.
        if (i < 2) {
            EXPECT_EQ(t->majortype, MEDIATYPE_Video);
            ASSERT_NE(VideoBitmapHeader(*t), nullptr);
            EXPECT_GT(VideoBitmapHeader(*t)->sizeImage, 0u);
        }
        DeleteMediaType(t);
    }
    // A fifth request finds nothing, so the filter has exactly four pins.
    EXPECT_EQ(pins->Next(1, &p, &n), S_FALSE);
    ComPtr<IBaseFilter> none;
    // Indexes start at zero: four chips take 0 to 3, and 4 is the first one past the end.
    EXPECT_EQ(CreateKsProxy(4, none.Put()), VFW_E_NOT_FOUND);
}

TEST(KsProxy, PreviewPinStreamsTaggedFramesIntoAGraphAndStops) {
    Init init;
    System sys({Card(27, 16)});
    ASSERT_TRUE(sys.rig.installed) << sys.rig.error;
    auto monikers = VideoInputs();
    ASSERT_EQ(monikers.size(), 1u);
    ComPtr<IBaseFilter> cap;
    ASSERT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, cap.PutVoid()), S_OK);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(cap.Get(), u"Capture"), S_OK);
    ComPtr<dshowtest::TestSink> sink(new dshowtest::TestSink);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);

    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.PutVoid()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cap.Get(), IID_IAMStreamConfig,
                                     config.PutVoid()),
              S_OK);
    ComPtr<IAMStreamConfig> vbiConfig;
    // The VBI pin has no stream configuration to offer, unlike the preview pin above.
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_VBI, nullptr, cap.Get(), IID_IAMStreamConfig, vbiConfig.PutVoid()),
              E_NOINTERFACE);
    ComPtr<IAMVideoProcAmp> amp;
    // A null category and type leave the search unrestricted, so an interface on the filter itself
    // can answer.
    ASSERT_EQ(builder->FindInterface(nullptr, nullptr, cap.Get(), IID_IAMVideoProcAmp, amp.PutVoid()), S_OK);
    ComPtr<IPin> preview;
    // The 1 asks for an unconnected pin and the 0 for the first match.
    ASSERT_EQ(builder->FindPin(cap.Get(), PIN_DIRECTION::PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 1, 0,
                               preview.Put()),
              S_OK);

    // 320x240 YUY2 through the stream configuration.
    int32_t count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    // This is the byte size of the capability block that GetStreamCaps fills, so the buffer below
    // is sized from it.
    EXPECT_EQ(size, 128);
    AM_MEDIA_TYPE* chosen = nullptr;
    std::vector<uint8_t> caps(static_cast<size_t>(size));
    // Stops at the first YUY2 entry. Types passed over are freed at once; the chosen one stays
    // owned here until DeleteMediaType below.
    for (int i = 0; i < count && !chosen; ++i) {
        AM_MEDIA_TYPE* t = nullptr;
        ASSERT_EQ(config->GetStreamCaps(i, &t, caps.data()), S_OK);
        if (t->subtype == MEDIASUBTYPE_YUY2) chosen = t;
        else DeleteMediaType(t);
    }
    ASSERT_NE(chosen, nullptr);
    // Points into the format block of chosen, so edits through it change the type itself, and it
    // dies with it. Width, height and both size fields must agree: 320 * 240 * 2 = 153600 bytes.
    BitmapInfoHeader* b = VideoBitmapHeader(*chosen);
    b->width = 320;
    b->height = 240;
    b->sizeImage = 320 * 240 * 2;
    chosen->lSampleSize = b->sizeImage;
    ASSERT_EQ(config->SetFormat(chosen), S_OK);
    b->width = 321;  // not on the granularity
    EXPECT_EQ(config->SetFormat(chosen), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(chosen);

    // No type is passed, so the pins settle it themselves. Width 320 below shows that the accepted
    // format decides, and that the refused 321 left it in place.
    ASSERT_EQ(graph->ConnectDirect(preview.Get(), sink->in, nullptr), S_OK);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(sink->in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(VideoBitmapHeader(mt)->width, 320);
    FreeMediaType(mt);

    // Four ports in round robin.
    sys.rig.Table(0, 16, 0x000F);
    ComPtr<IMediaControl> mc;
    ASSERT_EQ(graph.As(IID_IMediaControl, mc), S_OK);
    ASSERT_EQ(mc->Run(), S_OK);
    // Twelve frames are three rounds over four ports, enough for each port to turn up.
    ASSERT_TRUE(sink->WaitFrames(12));
    // A format set while connected and running is refused; stopped it reconnects.
    AM_MEDIA_TYPE* cur = nullptr;
    // This copy is kept past the stop, then edited and set again for the second run.
    ASSERT_EQ(config->GetFormat(&cur), S_OK);
    EXPECT_EQ(config->SetFormat(cur), VFW_E_NOT_STOPPED);
    ASSERT_EQ(mc->Stop(), S_OK);

    const auto frames = sink->Frames();
    std::set<int> ports;
    for (const auto& f : frames) {
        EXPECT_EQ(f.length, 320 * 240 * 2);
        EXPECT_TRUE(f.timed);
        // The low four bits of the first tag byte hold the port number.
        ports.insert(f.tag[0] & 0x0F);
    }
    // Comparing whole sets catches a missing port as well as an unexpected one.
    EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3}));
    int32_t delivered = 0;
    ComPtr<IAMDroppedFrames> dropped;
    ASSERT_EQ(preview->QueryInterface(IID_IAMDroppedFrames, dropped.PutVoid()), S_OK);
    dropped->GetNumNotDropped(&delivered);
    // The sink records only samples its base class accepts, so the filter's own count may be
    // higher but not lower.
    EXPECT_GE(delivered, int32_t(frames.size()));

    // Stop gave every buffer back and closed the stream: it opens again.
    const int before = sink->typeChanges;
    BitmapInfoHeader* cb = VideoBitmapHeader(*cur);
    cb->width = 352;
    cb->height = 240;
    cb->sizeImage = 352 * 240 * 2;
    cur->lSampleSize = cb->sizeImage;
    ASSERT_EQ(config->SetFormat(cur), S_OK);
    DeleteMediaType(cur);
    EXPECT_GT(sink->typeChanges.load(), before);
    ASSERT_EQ(sink->in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(VideoBitmapHeader(mt)->width, 352);
    FreeMediaType(mt);
    // Without this the 320-wide frames of the first run would satisfy WaitFrames(2) at once, and
    // Frames()[0] would have the old length.
    sink->frames.clear();
    ASSERT_EQ(mc->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFrames(2));
    ASSERT_EQ(mc->Stop(), S_OK);
    EXPECT_EQ(sink->Frames()[0].length, 352 * 240 * 2);
}

TEST(KsProxy, PropertiesCarryTheHeaderAndEachObjectIsItsOwnHandle) {
    Init init;
    System sys({Card(27, 16)});
    ASSERT_TRUE(sys.rig.installed) << sys.rig.error;
    // Two separate filters on the same chip, index 0.
    ComPtr<IBaseFilter> a, b;
    ASSERT_EQ(CreateKsProxy(0, a.Put()), S_OK);
    ASSERT_EQ(CreateKsProxy(0, b.Put()), S_OK);
    ComPtr<IKsPropertySet> ka, kb;
    ASSERT_EQ(a.As(IID_IKsPropertySet, ka), S_OK);
    ASSERT_EQ(b.As(IID_IKsPropertySet, kb), S_OK);
    // The 40-byte block starts with a 24-byte header: set GUID at 0, id at 16, flags at 20.
    // Command, register and value follow at 24, 28 and 32, and the result is read at 36. The same
    // buffer serves as instance and data, so the header can be checked after the call.
    auto command = [](IKsPropertySet* ks, uint32_t cmd, uint32_t reg, uint32_t value) {
        uint8_t buf[40] = {};
        platform::le::put32(buf + 24, cmd);
        platform::le::put32(buf + 28, reg);
        platform::le::put32(buf + 32, value);
        EXPECT_EQ(ks->Set(kernel::ks::kPropCardControl, 5, buf, 40, buf, 40), S_OK);
        // The header the proxy filled: set, id, flags.
        GUID set;
        std::memcpy(&set, buf, 16);
        EXPECT_EQ(set, kernel::ks::kPropCardControl);
        EXPECT_EQ(platform::le::get32(buf + 16), 5u);
    };
    auto result = [](IKsPropertySet* ks) {
        uint8_t buf[40] = {};
        uint32_t got = 0;
        EXPECT_EQ(ks->Get(kernel::ks::kPropCardControl, 5, buf, 40, buf, 40, &got), S_OK);
        return platform::le::get32(buf + 36);
    };
    // Both commands go out before either result is read. If the two filters shared one block, both
    // reads would give 0x2222.
    command(ka.Get(), sentrel::CC_READ_REGISTER, sentrel::PREG_STATUS, 0x1111);
    command(kb.Get(), sentrel::CC_READ_REGISTER, sentrel::PREG_STATUS, 0x2222);
    EXPECT_EQ(result(ka.Get()), 0x1111u);  // a's block was not overwritten by b's command
    EXPECT_EQ(result(kb.Get()), 0x2222u);
    // Eight bytes cannot even hold the 24-byte header.
    uint8_t tiny[8] = {};
    EXPECT_EQ(ka->Set(kernel::ks::kPropCardControl, 5, tiny, 8, tiny, 8), E_INVALIDARG);

    ComPtr<IAMVideoProcAmp> amp;
    ASSERT_EQ(a.As(IID_IAMVideoProcAmp, amp), S_OK);
    EXPECT_EQ(amp->Set(VideoProcAmp_Hue, 7000, VideoProcAmp_Flags_Manual), S_OK);
    // One past the upper end of the 0 to 10000 scale, where 7000 was accepted.
    EXPECT_EQ(amp->Set(VideoProcAmp_Hue, 10001, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    int32_t mn, mx, step, def, flags;
    ASSERT_EQ(amp->GetRange(VideoProcAmp_Sharpness, &mn, &mx, &step, &def, &flags), S_OK);
    EXPECT_EQ(mx, 10000);
    EXPECT_EQ(def, 5000);
    ComPtr<IAMAnalogVideoDecoder> dec;
    ASSERT_EQ(a.As(IID_IAMAnalogVideoDecoder, dec), S_OK);
    int32_t lines = 0, formats = 0;
    EXPECT_EQ(dec->get_NumberOfLines(&lines), S_OK);
    EXPECT_EQ(lines, 525);
    EXPECT_EQ(dec->get_AvailableTVFormats(&formats), S_OK);
    // The formats come as a bit mask; the test asks only that it is not empty.
    EXPECT_NE(formats, 0);
}
