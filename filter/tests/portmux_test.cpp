// The filter against a fake capture device: routing, tags, the control
// interface's slots, the run-time set-up and the edge cases of each.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "filter/tests/fake_device.h"
#include "platform/com/runtime.h"
#include "platform/dshow/graph.h"

using namespace portmux;
using namespace portmuxtest;
using namespace std::chrono_literals;

namespace {

struct Init {
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

// What the callbacks saw (one test at a time uses them).
struct Seen {
    // The value -1 means not reported: the buffer and sample forms leave flags alone and the frame
    // form leaves signal alone, so a test can tell which form ran.
    int32_t port = -1, signal = -1, flags = -1, length = 0;
    int calls = 0;
};
Seen gSeen;
// The callbacks reach the filter through these two pointers, which hold no reference. A Rig sets
// them when built and clears them when destroyed, so the most recent Rig is the one they serve.
ISwitchPortControl* gControl = nullptr;
CSwitchPortFilter* gFilter = nullptr;

int32_t OnBuffer(int32_t port, int32_t signal) {
    gSeen.port = port;
    gSeen.signal = signal;
    ++gSeen.calls;
    return 0;
}
int32_t OnFrame(void*, int32_t port, uint8_t*, int32_t length, int32_t flags) {
    gSeen.port = port;
    gSeen.flags = flags;
    gSeen.length = length;
    ++gSeen.calls;
    return 0;
}
int32_t OnSample(void*, int32_t port, IMediaSample*, int32_t signal) {
    gSeen.port = port;
    gSeen.signal = signal;
    ++gSeen.calls;
    return 0;
}
// The call comes from inside the delivery of a frame. If disabling waited for running callbacks to
// end, it would wait for this very one and the test would hang.
int32_t DisableFromInside(void*, int32_t, uint8_t*, int32_t, int32_t) {
    gControl->EnableCallback(0);  // must not wait for itself
    ++gSeen.calls;
    return 0;
}
// Same shape as above, but the whole filter is stopped on the thread that is delivering the frame,
// and the link to the driver goes with it.
int32_t StopFromInside(void*, int32_t, uint8_t*, int32_t, int32_t) {
    gFilter->Stop();  // must not wait for itself either
    ++gSeen.calls;
    return 0;
}

// A graph: fake device -> filter, with sinks on chosen output pins.
struct Rig {
    // The device is connected first and the sinks after it, since an output pin needs the input's
    // type to agree on one. Entries of rendered are port numbers from 0, so 2 means the pin Out3.
    explicit Rig(CMediaType type = VideoType(320, 240), std::vector<int> rendered = {}) {
        dev = ComPtr<FakeDevice>(new FakeDevice(type));
        HRESULT hr = S_OK;
        CUnknown* u = CSwitchPortFilter::CreateInstance(nullptr, &hr);
        u->NonDelegatingAddRef();
        u->NonDelegatingQueryInterface(IID_ISwitchPortControl, control.PutVoid());
        // Drops the temporary reference taken for the query; from here on control owns the filter.
        u->NonDelegatingRelease();
        filter = static_cast<CSwitchPortFilter*>(u);
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        graph->AddFilter(dev.Get(), u"Device");
        graph->AddFilter(filter, u"Switch");
        EXPECT_EQ(graph->ConnectDirect(dev->out, filter->Input(), nullptr), S_OK);
        for (int port : rendered) {
            sinks[port] = ComPtr<dshowtest::TestSink>(new dshowtest::TestSink);
            graph->AddFilter(sinks[port].Get(), nullptr);
            EXPECT_EQ(graph->ConnectDirect(filter->Output(port), sinks[port]->in, nullptr), S_OK);
        }
        graph.As(IID_IMediaControl, mc);
        gControl = control.Get();
        gFilter = filter;
        // Each new Rig starts with empty results, so a test that builds a second one need not
        // reset them itself.
        gSeen = Seen{};
    }
    ~Rig() {
        // Stop comes before the pointers are cleared, because a callback that is still running may
        // go through them.
        if (mc) mc->Stop();
        gControl = nullptr;
        gFilter = nullptr;
    }
    std::vector<uint8_t> Table() {
        // This is the filter's own table, including changes not sent yet, whereas LastTable on the
        // device shows what was sent.
        std::vector<uint8_t> t(kTableBytes);
        filter->TableCopy(t.data());
        return t;
    }
    ComPtr<FakeDevice> dev;
    ComPtr<ISwitchPortControl> control;
    CSwitchPortFilter* filter = nullptr;  // kept alive by `control`
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> mc;
    ComPtr<dshowtest::TestSink> sinks[16];
};

}  // namespace

// Checks the fixed shape of the filter, one input and sixteen outputs, and the answers of an
// output pin whose input has no connection.
TEST(Portmux, PinsNamesCountAndInputTypes) {
    Init init;
    Rig r;
    EXPECT_EQ(r.filter->GetPinCount(), 17);
    EXPECT_EQ(r.filter->GetPin(17), nullptr);
    EXPECT_EQ(r.filter->GetPin(-1), nullptr);
    // Names are padded to five characters, so Out1 to Out9 carry a trailing space and the
    // two-digit ones do not.
    const char16_t* names[17] = {u"In",    u"Out1 ", u"Out2 ", u"Out3 ", u"Out4 ", u"Out5 ", u"Out6 ",
                                 u"Out7 ", u"Out8 ", u"Out9 ", u"Out10", u"Out11", u"Out12", u"Out13",
                                 u"Out14", u"Out15", u"Out16"};
    for (int i = 0; i < 17; ++i) EXPECT_TRUE(r.filter->GetPin(i)->Name() == names[i]) << i;
    CMediaType audio = VideoType(320, 240);
    audio.majortype = MakeGuid(0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
    EXPECT_EQ(r.filter->Input()->CheckMediaType(&audio), E_FAIL);
    // The connected type set width, height and format.
    EXPECT_EQ(r.filter->Input()->width.load(), 320);
    // Index 4 and 16 bits are the YUY2 row of the format table checked in the next test.
    EXPECT_EQ(r.filter->Input()->formatIndex.load(), 4);
    EXPECT_EQ(r.filter->Input()->bitsPerPixel.load(), 16);
    // Output pins without upstream answers and quality with nowhere to go.
    Rig loose;
    // Each side of a connection keeps its own pointer to the other, so both pins are disconnected.
    loose.filter->Input()->Disconnect();
    loose.dev->out->Disconnect();
    IEnumMediaTypes* e = nullptr;
    EXPECT_EQ(loose.filter->Output(0)->EnumMediaTypes(&e), VFW_E_NOT_CONNECTED);
    const CMediaType yuy2 = VideoType(320, 240);
    EXPECT_EQ(loose.filter->Output(0)->CheckMediaType(&yuy2), VFW_E_NOT_CONNECTED);
    ALLOCATOR_PROPERTIES p{};
    EXPECT_EQ(loose.filter->Output(0)->DecideBufferSize(nullptr, &p), E_UNEXPECTED);
    EXPECT_EQ(loose.filter->Output(0)->Notify(nullptr, Quality{}), VFW_E_NOT_FOUND);
}

// The index is the position in the filter's format list and bits is the size of a pixel averaged
// over the frame, which is how the planar formats come to 9 and 12.
TEST(Portmux, FormatTableBySubtype) {
    struct Case {
        GUID sub;
        int index, bits;
    } cases[] = {{MEDIASUBTYPE_RGB555, 0, 16}, {MEDIASUBTYPE_RGB565, 1, 16}, {MEDIASUBTYPE_RGB24, 2, 24},
                 {MEDIASUBTYPE_RGB32, 3, 32},  {MEDIASUBTYPE_YUY2, 4, 16},   {MEDIASUBTYPE_YVU9, 5, 9},
                 {MEDIASUBTYPE_I420, 6, 12},   {SubtypeOfFourCC(0x59565955), 7, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(FormatOf(c.sub).index, c.index);
        EXPECT_EQ(FormatOf(c.sub).bits, c.bits);
    }
}

// Walks the four tag bytes at the start of a frame through the routing rules and checks that a
// changed table travels with good frames and waits during bad ones.
TEST(Portmux, TagsRouteDropAndHoldBackTheTable) {
    Init init;
    Rig r;
    r.control->SetFrameCallback(&OnFrame);
    r.control->EnableCallback(1);
    // Before Run there is no driver link: every frame is dropped.
    r.dev->Push({0xC3, 0, 1, 0});
    EXPECT_EQ(gSeen.calls, 0);
    ASSERT_EQ(r.mc->Run(), S_OK);
    const size_t afterSetup = r.dev->TableCount();
    // The low four bits of byte 0 are the port. Signal is reported when bits 7 and 6 are both set:
    // 0xC3 gives 1, while 0x83 and 0x4F give 0. A nonzero byte 1 drops the frame, and so does byte
    // 2 above 15, as with 0x21, while 0x0F passes.
    struct Case {
        std::vector<uint8_t> tag;
        bool routed;
        int port, flags;
    } cases[] = {
        {{0xC3, 0x00, 0x01, 0}, true, 3, 1},   // port 3 with signal
        {{0x83, 0x00, 0x01, 0}, true, 3, 0},   // bit 6 clear: no signal
        {{0x4F, 0x00, 0x00, 0}, true, 15, 0},  // bit 7 clear
        {{0xC3, 0x04, 0x00, 0}, false, 0, 0},  // error byte
        {{0xC3, 0x00, 0x21, 0}, false, 0, 0},  // settle flags above 15
        {{0xC3, 0x00, 0x0F, 0}, true, 3, 1},   // settle count alone is fine
    };
    for (const Case& c : cases) {
        gSeen = Seen{};
        // The table count makes the value differ from the previous one after a routed frame. After
        // a dropped one the count stands still and the same value is written again, but then the
        // change is still pending from before.
        r.control->SetContrast(0, 1234 + int32_t(r.dev->TableCount()));  // a pending change
        const size_t before = r.dev->TableCount();
        r.dev->Push(c.tag);
        EXPECT_EQ(gSeen.calls, c.routed ? 1 : 0) << int(c.tag[0]) << "," << int(c.tag[1]) << "," << int(c.tag[2]);
        if (c.routed) {
            EXPECT_EQ(gSeen.port, c.port);
            EXPECT_EQ(gSeen.flags, c.flags);
            EXPECT_EQ(gSeen.length, 320 * 240 * 2);
            EXPECT_EQ(r.dev->TableCount(), before + 1);  // the change went with this frame
        } else {
            EXPECT_EQ(r.dev->TableCount(), before);  // not with a bad frame
            EXPECT_TRUE(r.filter->TableChangedFlag());
        }
        // The port of the last frame is kept either way.
        EXPECT_EQ(r.Table()[kTableLastPort], c.tag[0] & 0x0F);
    }
    EXPECT_GT(r.dev->TableCount(), afterSetup);
}

// Sets the three callback forms one after the other on the same running filter and checks which is
// called and with which values.
TEST(Portmux, CallbackFormsAndTheirOrder) {
    Init init;
    Rig r;
    ASSERT_EQ(r.mc->Run(), S_OK);
    r.control->EnableCallback(1);
    // Buffer form: a buffer too small keeps its contents, the callback still runs.
    std::vector<uint8_t> small(100, 0xEE), big(320 * 240 * 2, 0);
    r.control->SetBufferCallback(&OnBuffer);
    r.control->SetPortBuffer(small.data(), int32_t(small.size()), 2);
    r.control->SetPortBuffer(big.data(), int32_t(big.size()), 5);
    // 0xC2 is port 2 with both signal bits set. Its buffer of 100 bytes can't take the frame, so
    // nothing is copied, not even a part.
    r.dev->Push({0xC2, 0, 0, 0});
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.port, 2);
    EXPECT_EQ(gSeen.signal, 1);
    EXPECT_EQ(small, std::vector<uint8_t>(100, 0xEE));
    // 0x85 is port 5 without signal: the frame is copied and reported all the same.
    r.dev->Push({0x85, 0, 0, 0});
    EXPECT_EQ(gSeen.port, 5);
    EXPECT_EQ(gSeen.signal, 0);
    // The copy includes the tag at the front of the frame; byte 100 already belongs to the fill.
    EXPECT_EQ(big[0], 0x85);
    EXPECT_EQ(big[100], 0x80);
    // Port 16 is ignored.
    uint8_t other[4];
    r.control->SetPortBuffer(other, 4, 16);
    // The frame form replaces the buffer form, the sample form both.
    r.control->SetFrameCallback(&OnFrame);
    gSeen = Seen{};
    r.dev->Push({0xC1, 0, 0, 0});
    EXPECT_EQ(gSeen.flags, 1);
    EXPECT_EQ(big[0], 0x85);  // no copy any more
    r.control->SetSampleCallback(&OnSample);
    gSeen = Seen{};
    r.dev->Push({0xC7, 0, 0, 0});
    EXPECT_EQ(gSeen.port, 7);
    EXPECT_EQ(gSeen.signal, 1);
    // The sample form never writes flags, so -1 shows that the frame callback set earlier was not
    // called as well.
    EXPECT_EQ(gSeen.flags, -1);
    // Disabled: nothing is called.
    r.control->EnableCallback(0);
    gSeen = Seen{};
    r.dev->Push({0xC7, 0, 0, 0});
    EXPECT_EQ(gSeen.calls, 0);
}

// Enabling callbacks takes frames away from the outputs only if a callback is set; with none set
// they go to the sinks as usual.
TEST(Portmux, CallbacksEnabledWithoutAFormGoToTheOutputPins) {
    Init init;
    Rig r(VideoType(320, 240), {0, 2});
    r.control->EnableCallback(1);
    ASSERT_EQ(r.mc->Run(), S_OK);
    // Ports 1 and 3 have no sink, so their frames end in the filter. Port 2 comes twice so that
    // its sink has a second frame to look at.
    for (uint8_t port : {0, 1, 2, 2, 3}) r.dev->Push({uint8_t(0xC0 | port), 0, 0, 0});
    EXPECT_TRUE(r.sinks[0]->WaitFrames(1));
    EXPECT_TRUE(r.sinks[2]->WaitFrames(2));
    EXPECT_EQ(r.sinks[0]->Frames().size(), 1u);
    EXPECT_EQ(r.sinks[2]->Frames()[1].tag[0], 0xC2);
    // The sinks were given the upstream allocator, read-only.
    EXPECT_TRUE(r.sinks[0]->in->IsReadOnly());
    uint16_t mask = 0;
    r.control->GetConnectedOutputMask(&mask);
    // Outputs 0 and 2 are connected, which gives 1 | 4 = 5, and the table sent to the device
    // carries the same mask.
    EXPECT_EQ(mask, 0x0005);
    EXPECT_EQ(platform::le::get16(r.dev->LastTable().data() + kTableMask), 0x0005);
}

// Sends the same dark line before and after the mode is switched on, in two picture sizes. The
// second flag bit appears in the 352 x 288 case and stays away at 640 x 480.
TEST(Portmux, NewSwitchPortModeReportsABlackTopLine) {
    Init init;
    struct Case {
        int w, h;
        bool black;
    } cases[] = {{352, 288, true}, {640, 480, false}};
    for (const Case& c : cases) {
        Rig r(VideoType(c.w, c.h));
        r.control->SetFrameCallback(&OnFrame);
        r.control->EnableCallback(1);
        ASSERT_EQ(r.mc->Run(), S_OK);
        // Bytes 1 and 2 are cleared because the fill value there would get the frame dropped.
        std::vector<uint8_t> head(64, 0x80);
        head[0] = 0xC0;
        head[1] = 0;
        head[2] = 0;
        // In YUY2 the even bytes are luma, so from byte 4 on the line is dark while the chroma
        // stays at the neutral 0x80. The first four bytes belong to the tag.
        for (int i = 4; i < 64; i += 2) head[size_t(i)] = 16;
        r.dev->Push(head);
        EXPECT_EQ(gSeen.flags, 1) << "the mode is off";
        r.control->ApplyNewSwitchPort();
        EXPECT_FALSE(r.filter->TableChangedFlag());  // it travels with the next table
        r.dev->Push(head);
        // 3 is signal (1) plus black top line (2).
        EXPECT_EQ(gSeen.flags, c.black ? 3 : 1) << c.w;
        EXPECT_EQ(gSeen.length, c.w * c.h * 2);
    }
}

TEST(Portmux, TopLineCheckStaysInsideTheFrame) {
    // Frames whose lines are shorter than the bytes the check reads pass.
    std::vector<uint8_t> tiny(64, 0);
    struct Case {
        int32_t length;
        int w, h, bits, index;
    } cases[] = {
        {24, 8, 1, 24, 2},     // RGB24 line of 24 bytes: under 32
        {32, 4, 4, 16, 4},     // YUY2 of 32 bytes: under 64
        {24, 4, 4, 12, 6},     // I420 of 24 bytes: under 32
        {60, 32, 2, 8, 1},     // not the size of the format
        {0, 0, 0, 16, 4},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(TopLineBlack(tiny.data(), c.length, c.w, c.h, c.bits, c.index)) << c.length;
    }
    // Two lines of 96 bytes. RGB frames are stored bottom line first, so the top of the picture is
    // the second line in memory, at byte 96. Its first 32 bytes are dark, and the bright rest does
    // not change the result.
    std::vector<uint8_t> rgb(32 * 2 * 3, 200);
    for (int i = 0; i < 32; ++i) rgb[32 * 3 + size_t(i)] = 1;  // the last line in memory is dark
    EXPECT_TRUE(TopLineBlack(rgb.data(), int32_t(rgb.size()), 32, 2, 24, 2));
    EXPECT_FALSE(TopLineBlack(nullptr, 100, 32, 2, 24, 2));
    std::vector<uint8_t> planar(24, 17);
    EXPECT_FALSE(TopLineBlack(planar.data(), 24, 4, 4, 12, 6));
    // 8 x 4 pixels at 12 bits are 48 bytes, of which the first 32 are luma, just enough for the
    // check. The 4 x 4 frame above has 24 bytes in all and is passed over.
    std::vector<uint8_t> planar2(48, 17);
    EXPECT_TRUE(TopLineBlack(planar2.data(), 48, 8, 4, 12, 6));
}

// Goes through the control interface in order, first without a driver link, then with one. Later
// steps build on the mask and the table that earlier ones left behind.
TEST(Portmux, EverySlotThroughTheInterfacePointer) {
    Init init;
    Rig r;
    ISwitchPortControl* c = r.control.Get();
    // Without a driver link.
    uint32_t v = 77;
    // Reading reports 0 for success and 1 for failure instead of an HRESULT, and a failed read
    // leaves the caller's value alone.
    EXPECT_EQ(c->ReadRegister(0x200, &v), 1);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(c->WriteRegister(0x200, 1), E_FAIL);
    EXPECT_EQ(c->DisableAgc(), E_FAIL);
    EXPECT_TRUE(r.dev->log.empty());

    // Ports: 20 stands for 0; the first enable with a link sends at once.
    uint16_t mask = 0;
    EXPECT_EQ(c->EnablePort(20), S_OK);
    c->GetPortMask(&mask);
    EXPECT_EQ(mask, 0x0001);
    EXPECT_TRUE(r.filter->TableChangedFlag());
    // 16 is out of range as well and stands for port 0, so this takes back the bit that the call
    // with 20 set.
    c->DisablePort(16);
    c->GetPortMask(&mask);
    EXPECT_EQ(mask, 0x0000);
    ASSERT_EQ(r.mc->Run(), S_OK);
    // Pausing after Run keeps the link, so the calls below reach the device although no frames
    // flow.
    ASSERT_EQ(r.mc->Pause(), S_OK);
    const size_t sent = r.dev->TableCount();
    c->EnablePort(2);
    // The mask was empty before this call. The next enable finds port 2 already on and just marks
    // the table as changed.
    EXPECT_EQ(r.dev->TableCount(), sent + 1);
    EXPECT_EQ(platform::le::get16(r.dev->LastTable().data() + kTableMask), 0x0004);
    EXPECT_FALSE(r.filter->TableChangedFlag());
    c->EnablePort(3);
    EXPECT_EQ(r.dev->TableCount(), sent + 1);  // only marked
    EXPECT_TRUE(r.filter->TableChangedFlag());
    c->SetPortMask(0x00F0);
    c->GetPortMask(&mask);
    EXPECT_EQ(mask, 0x00F0);

    // Picture values: index 16 is the device; the same value keeps the flag.
    struct PictureSlot {
        // Pointers to the interface's methods let one loop run the same checks over five pairs of
        // calls.
        HRESULT (ISwitchPortControl::*set)(uint16_t, int32_t);
        HRESULT (ISwitchPortControl::*get)(uint16_t, int32_t*);
        Picture field;
    } slots[] = {
        {&ISwitchPortControl::SetBrightness, &ISwitchPortControl::GetBrightness, Picture::Brightness},
        {&ISwitchPortControl::SetContrast, &ISwitchPortControl::GetContrast, Picture::Contrast},
        {&ISwitchPortControl::SetSaturation, &ISwitchPortControl::GetSaturation, Picture::Saturation},
        {&ISwitchPortControl::SetHue, &ISwitchPortControl::GetHue, Picture::Hue},
        {&ISwitchPortControl::SetSharpness, &ISwitchPortControl::GetSharpness, Picture::Sharpness},
    };
    for (const PictureSlot& s : slots) {
        for (uint16_t index : {uint16_t(0), uint16_t(7), uint16_t(16)}) {
            r.dev->Push({0xC0, 0, 0, 0});  // clears the flag
            (c->*s.set)(index, 5000);
            // 5000 is the value each field starts with, and the loop visits each field and index
            // once, so at this point nothing has changed yet.
            EXPECT_FALSE(r.filter->TableChangedFlag()) << "unchanged value";
            (c->*s.set)(index, 100 + index);
            EXPECT_TRUE(r.filter->TableChangedFlag());
            int32_t got = 0;
            EXPECT_EQ((c->*s.get)(index, &got), S_OK);
            EXPECT_EQ(got, 100 + index);
            // The table is read as raw bytes here, so a setter and getter that agree on the same
            // wrong place would still be caught.
            EXPECT_EQ(platform::le::get32(r.Table().data() + PictureOffset(index, s.field)), uint32_t(100 + index));
        }
        // Above 16: refused, nothing touched.
        const std::vector<uint8_t> before = r.Table();
        // 17 is the first index past the device entry. The table is compared as a whole, so a
        // write to a neighbouring field would show.
        EXPECT_EQ((c->*s.set)(17, 1), E_INVALIDARG);
        int32_t got = -5;
        EXPECT_EQ((c->*s.get)(17, &got), E_INVALIDARG);
        EXPECT_EQ(got, -5);
        EXPECT_EQ(r.Table(), before);
    }
    EXPECT_EQ(PictureOffset(16, Picture::Contrast), 392u);

    // User sequence and round robin.
    uint8_t seq[30];
    // The values run up to 19, past the last port, so the test can show that the sequence is
    // stored as given.
    for (int i = 0; i < 30; ++i) seq[i] = uint8_t(i % 20);
    c->SetUserPortSequence(seq);
    EXPECT_EQ(r.Table()[kTableSequenceFlag], 0);
    EXPECT_EQ(r.Table()[kTableSequence + 19], 19);  // unchecked
    c->ClearUserPortSequence();
    // The flag byte is 0 while a user sequence is in force and 255 for round robin.
    EXPECT_EQ(r.Table()[kTableSequenceFlag], 255);

    uint8_t flag = 0;
    c->SetUserFlag(0xA5);
    c->GetUserFlag(&flag);
    EXPECT_EQ(flag, 0xA5);

    // Registers with a link.
    v = 0;
    EXPECT_EQ(c->ReadRegister(0x118, &v), 0);
    EXPECT_EQ(v, r.dev->regs[0x118]);
    // The value is input and output here: its top byte, 4, is the EEPROM address, and the answer
    // carries the stored byte in bits 16 to 23.
    v = 0x4004000;
    EXPECT_EQ(c->ReadRegister(PREG_EEPROM, &v), 0);
    EXPECT_EQ((v >> 16) & 0xFF, 27u);
    EXPECT_EQ(c->WriteRegister(0x068, 0x5), S_OK);
    EXPECT_EQ(c->DisableAgc(), S_OK);
    // The write above left 0x5, and disabling adds 0x10 to it: the register is read, changed and
    // written back, so the other bits survive.
    EXPECT_EQ(r.dev->regs[0x068], 0x15u);
    r.dev->failRegister = true;
    v = 9;
    EXPECT_EQ(c->ReadRegister(0x118, &v), 1);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(c->DisableAgc(), E_FAIL);
    r.dev->failRegister = false;

    // Pages.
    ComPtr<ISpecifyPropertyPages> spp;
    ASSERT_EQ(r.control.As(IID_ISpecifyPropertyPages, spp), S_OK);
    EXPECT_EQ(spp->GetPages(nullptr), E_POINTER);
    CAUUID pages;
    ASSERT_EQ(spp->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_EQ(pages.pElems[0], CLSID_ColorPropertyPage);
    EXPECT_EQ(pages.pElems[1], CLSID_SensorRelayPropertyPage);
    CoTaskMemFree(pages.pElems);
    // Makes the next task memory allocation fail, so the page list can't be built and the call has
    // to report it.
    CoTaskMemFailNext(1);
    EXPECT_EQ(spp->GetPages(&pages), E_OUTOFMEMORY);
}

// At Run the filter reads byte 4 of the EEPROM and decides between 16 and 4 ports. In the 16-port
// cases it also writes two registers.
TEST(Portmux, DetectPortCountByEepromByte) {
    Init init;
    struct Case {
        uint8_t model;
        uint8_t ports;
        bool writes;
    } cases[] = {{27, 16, true}, {23, 16, true}, {5, 4, false}, {21, 4, false}};
    for (const Case& c : cases) {
        Rig r;
        r.dev->eeprom[4] = c.model;
        // Both registers are noted before Run, because the expected writes are derived from their
        // old contents.
        const uint32_t enable = r.dev->regs[0x118], data = r.dev->regs[0x200];
        ASSERT_EQ(r.mc->Run(), S_OK);
        ASSERT_GE(r.dev->TableCount(), 1u);
        EXPECT_EQ(r.dev->tables.front()[kTablePortCount], c.ports) << int(c.model);
        if (c.writes) {
            ASSERT_EQ(r.dev->writes.size(), 2u);
            // With the starting values of the fake, 0xC0 | 0x820003 gives 0x8200C3. The second
            // write clears the same bits, turning 0x820043 into 0x40. The order is checked too:
            // 0x118 comes before 0x200.
            EXPECT_EQ(r.dev->writes[0], (std::pair<uint32_t, uint32_t>(0x118, enable | 0x820003)));
            EXPECT_EQ(r.dev->writes[1], (std::pair<uint32_t, uint32_t>(0x200, data & 0xFF7DFFFC)));
        } else {
            EXPECT_TRUE(r.dev->writes.empty());
        }
    }
    // A failing EEPROM read makes it a 4-port card.
    Rig r;
    r.dev->failRegister = true;
    ASSERT_EQ(r.mc->Run(), S_OK);
    // The fake refuses each command before it records a table, so the filter's own copy is checked
    // here and not the device's list.
    EXPECT_EQ(r.Table()[kTablePortCount], 4);
}

// Follows one run from the first Run to Stop: a single table and five proc amp calls at the start,
// nothing on resuming from Pause, and an empty table at the end.
TEST(Portmux, RunSetsUpOnceAndStopEmptiesTheDriversTable) {
    Init init;
    Rig r(VideoType(320, 240), {0, 2});
    r.control->SetBrightness(16, 4000);
    r.control->SetPortMask(0x00F0);  // connected outputs win
    ASSERT_EQ(r.mc->Run(), S_OK);
    EXPECT_TRUE(DriverLinkExists());
    ASSERT_EQ(r.dev->TableCount(), 1u);
    const std::vector<uint8_t> t = r.dev->LastTable();
    EXPECT_EQ(platform::le::get16(t.data() + kTableMask), 0x0005);
    // Index 16 addresses the device entry of the table, and brightness is its first field. The
    // same 4000 goes to the proc amp below.
    EXPECT_EQ(platform::le::get32(t.data() + kTableDevice), 4000u);
    EXPECT_EQ(t[kTableLastPort], 0);
    ASSERT_EQ(r.dev->procAmp.size(), 5u);
    EXPECT_EQ(r.dev->procAmp[0].prop, VideoProcAmp_Brightness);
    EXPECT_EQ(r.dev->procAmp[0].value, 4000);
    EXPECT_EQ(r.dev->procAmp[2].prop, VideoProcAmp_Hue);
    EXPECT_EQ(r.dev->procAmp[4].flags, VideoProcAmp_Flags_Manual);
    EXPECT_TRUE(r.filter->TableChangedFlag());  // the first good frame sends it again
    const int queries = r.dev->ksQueries;
    ASSERT_EQ(r.mc->Pause(), S_OK);
    ASSERT_EQ(r.mc->Run(), S_OK);
    // The count includes refused queries, so an equal number means that the second Run did not
    // even ask for the property set.
    EXPECT_EQ(r.dev->ksQueries, queries);  // nothing set up again
    EXPECT_EQ(r.dev->TableCount(), 1u);
    ASSERT_EQ(r.mc->Stop(), S_OK);
    EXPECT_FALSE(DriverLinkExists());
    const std::vector<uint8_t> last = r.dev->LastTable();
    EXPECT_EQ(last[kTablePortCount], 0);
    EXPECT_EQ(platform::le::get16(last.data() + kTableMask), 0);
    // Starts at 1 so that the 0 below has to be written by the call. The sinks are still
    // connected, but Stop has reset the mask.
    uint16_t mask = 1;
    r.control->GetConnectedOutputMask(&mask);
    EXPECT_EQ(mask, 0);
    // No outputs connected: the enabled ports make the mask.
    Rig plain;
    plain.control->EnablePort(0);
    plain.control->EnablePort(2);
    ASSERT_EQ(plain.mc->Run(), S_OK);
    // Ports 0 and 2 again make 1 | 4 = 5, this time from EnablePort instead of from connections.
    EXPECT_EQ(platform::le::get16(plain.dev->LastTable().data() + kTableMask), 0x0005);
}

// One graph with a single high output, then two graphs whose device lacks an interface. The
// missing proc amp cuts the set-up short but frames still flow; the missing property set stops
// them.
TEST(Portmux, OutTenAloneGivesItsBitAndAMissingProcAmpLeavesTheLinkOnly) {
    Init init;
    Rig r(VideoType(320, 240), {9});
    ASSERT_EQ(r.mc->Run(), S_OK);
    uint16_t mask = 0;
    r.control->GetConnectedOutputMask(&mask);
    // Index 9 is the pin Out10, and 1 << 9 is 0x0200.
    EXPECT_EQ(mask, 0x0200);
    r.mc->Stop();

    Rig noAmp;
    // The interfaces are asked for at Run, so the switch has to be set before that.
    noAmp.dev->offerProcAmp = false;
    noAmp.control->SetFrameCallback(&OnFrame);
    noAmp.control->EnableCallback(1);
    ASSERT_EQ(noAmp.mc->Run(), S_OK);
    EXPECT_EQ(noAmp.dev->TableCount(), 0u);  // set-up ended after the link
    noAmp.dev->Push({0xC1, 0, 0, 0});
    // The count starts from 0 because building this Rig reset the results.
    EXPECT_EQ(gSeen.calls, 1);  // routed all the same

    Rig noKs;
    noKs.dev->offerKs = false;
    noKs.control->SetFrameCallback(&OnFrame);
    noKs.control->EnableCallback(1);
    ASSERT_EQ(noKs.mc->Run(), S_OK);
    gSeen = Seen{};
    noKs.dev->Push({0xC1, 0, 0, 0});
    EXPECT_EQ(gSeen.calls, 0);  // unlinked: every frame dropped
}

// Push runs the callback on the test's own thread, so a call that waited for the running callback
// would never return. Reaching the checks is already half of the result.
TEST(Portmux, DisablingOrStoppingFromInsideACallbackDoesNotWaitForItself) {
    Init init;
    {
        Rig r;
        r.control->SetFrameCallback(&DisableFromInside);
        r.control->EnableCallback(1);
        ASSERT_EQ(r.mc->Run(), S_OK);
        r.dev->Push({0xC1, 0, 0, 0});
        EXPECT_EQ(gSeen.calls, 1);
        // The second frame is as good as the first; it is the disabled callback that keeps the
        // count at 1.
        r.dev->Push({0xC1, 0, 0, 0});
        EXPECT_EQ(gSeen.calls, 1);  // disabled by the first
    }
    {
        Rig r;
        r.control->SetFrameCallback(&StopFromInside);
        r.control->EnableCallback(1);
        ASSERT_EQ(r.mc->Run(), S_OK);
        r.control->SetHue(1, 1);  // a pending change: the stopped link must not be used
        r.dev->Push({0xC1, 0, 0, 0});
        EXPECT_EQ(gSeen.calls, 1);
        EXPECT_FALSE(DriverLinkExists());
        // Stop sent the empty table from within the callback. Had the pending hue been sent after
        // it, the last table would carry a port count other than 0.
        EXPECT_EQ(r.dev->LastTable()[kTablePortCount], 0);
    }
}

// Frames are routed by port, but stream events go to output 0 alone, so a sink on another output
// never learns of a flush or the end of the stream.
TEST(Portmux, EndOfStreamAndFlushGoToTheFirstOutputOnly) {
    Init init;
    Rig r(VideoType(320, 240), {0, 1});
    ASSERT_EQ(r.mc->Run(), S_OK);
    EXPECT_EQ(r.filter->Input()->BeginFlush(), S_OK);
    EXPECT_TRUE(r.sinks[0]->in->IsFlushing());
    EXPECT_FALSE(r.sinks[1]->in->IsFlushing());
    EXPECT_EQ(r.filter->Input()->EndFlush(), S_OK);
    EXPECT_FALSE(r.sinks[0]->in->IsFlushing());
    EXPECT_EQ(r.filter->Input()->EndOfStream(), S_OK);
    // In DirectShow E_NOTIMPL is a regular answer here and says that the input connects to all
    // outputs.
    EXPECT_EQ(r.filter->Input()->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
}
