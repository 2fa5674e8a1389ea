// Running and stopping the graph, the frame forwarders, and the channel and
// capture configuration records.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"
#include "platform/dshow/media_type.h"

namespace grabkit {

namespace {

using com::ComPtr;
using namespace dshow;

// Starts and stops the capture graph, hands captured frames to the application, and translates the
// configuration records into driver calls. All of it works on the one CaptureGraph from Graph(),
// which PIQ_InitCapture must have filled. Frames go from a device's switch-port filter to the
// forwarder of its physical position, which looks up the channel number and calls the shared
// callback. Channel settings go to the switch-port control, while capture settings go to the
// device's decoder and preview stream format and can be changed only while the graph is not
// running.
constexpr int64_t kSecond = 10'000'000;  // in 100 ns units
constexpr int32_t kPictureMax = 10000;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits while the graph is between states.
void PollState(IMediaControl* control) {
    // Any other result, an error included, ends the wait, so the state reached is not reported to
    // the caller.
    FILTER_STATE state{};
    while (control->GetState(1, &state) == com::VFW_S_STATE_INTERMEDIATE) Sleep(3);
}

// Forwarder i serves the device at physical position i: its port becomes
// the channel of the port list. The callback is read once per frame.
template <int Position>
int32_t Forward(void*, int32_t port, uint8_t* frame, int32_t length, int32_t flags) {
    CaptureGraph& g = Graph();
    // The null test and the call below must use the same pointer, since PIQ_SetCapCallback and
    // PIQ_CloseCapture may store null in between. The acquire pairs with the release store in
    // PIQ_SetCapCallback.
    const CaptureCallback cb = g.callback.load(std::memory_order_acquire);
    if (!cb || port < 0 || port >= kPortsPerDevice) return 0;
    // The range check above protects this index. If list 1 holds 6 at port 2, a frame from port 2
    // of the device at position 1 is reported as channel 6.
    const uint8_t channel = g.portLists[Position][size_t(port)].load(std::memory_order_relaxed);
    if (channel == kNoChannel) return 0;  // a port without channel: dropped
    return cb(channel, frame, length, flags);
}

// Expands the indices to Forward<0>, Forward<1> and so on. The position is fixed in each
// function's type, so a forwarder needs no context pointer to know its device.
template <size_t... I>
constexpr std::array<portmux::PortFrameCallback, sizeof...(I)> MakeForwarders(std::index_sequence<I...>) {
    return {&Forward<int(I)>...};
}
constexpr auto kForwarders = MakeForwarders(std::make_index_sequence<kMaxDevices>{});

// The channel's device control and port, or null.
portmux::ISwitchPortControl* ChannelControl(int channel, const void* record, uint16_t size, const ChannelMapEntry** e) {
    CaptureGraph& g = Graph();
    // Callers pass size 0 for a null record, so they never read through it. After PIQ_CloseCapture
    // the channel count is 0 and no channel number passes.
    if (channel < 0 || channel >= g.channels || !record || size != sizeof(ChannelConfig)) return nullptr;
    *e = &g.channelMap[size_t(channel)];
    // The map names the device by physical position, not by record index, hence the lookup. The
    // returned pointer is borrowed: the record keeps the reference.
    DeviceRecord* r = RecordAtPosition((*e)->device);
    return r ? r->control.Get() : nullptr;
}

// Reduces a decoder standard to one of the kVideo codes. Four codes are returned unchanged; after
// them the two masks fold related variants together, so 0x100 gives kVideoPalB (16) and 0x8000
// gives kVideoSecam (4096). A value that matches neither gives 0.
int32_t ReduceStandard(int32_t format) {
    constexpr int32_t kPalBDHI = 0x10 | 0x20 | 0x80 | 0x100;
    constexpr int32_t kSecamAll = 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;
    if (format == int32_t(kVideoNtscM) || format == int32_t(kVideoNtscMJ) || format == int32_t(kVideoPalM) ||
        format == int32_t(kVideoPalN))
        return format;
    if (format & kPalBDHI) return int32_t(kVideoPalB);
    if (format & kSecamAll) return int32_t(kVideoSecam);
    return 0;
}

// Ties a record's pixel code to the media subtype and bitmap fields that must change with it. The
// table below is searched both ways: by code when setting, by subtype when reading.
struct PixelFormat {
    uint32_t code;
    GUID subtype;
    uint32_t fourcc;  // bitmap compression; 0 for RGB
    uint16_t bits;
    // Planar images are sized without row padding in PIQ_SetCaptureConfig.
    bool planar;
};
constexpr PixelFormat kPixelFormats[] = {
    {kPixelYVU9, MEDIASUBTYPE_YVU9, 0x39555659, 9, true},
    {kPixelYUY2, MEDIASUBTYPE_YUY2, 0x32595559, 16, false},
    {kPixelRGB555, MEDIASUBTYPE_RGB555, 0, 16, false},
    {kPixelRGB24, MEDIASUBTYPE_RGB24, 0, 24, false},
    {kPixelI420, MEDIASUBTYPE_I420, 0x30323449, 12, true},
};

const PixelFormat* PixelByCode(uint32_t code) {
    for (const PixelFormat& p : kPixelFormats)
        if (p.code == code) return &p;
    // Also the result for kPixelNone, which has no row in the table.
    return nullptr;
}

uint32_t PixelCodeOf(const GUID& subtype) {
    for (const PixelFormat& p : kPixelFormats)
        if (p.subtype == subtype) return p.code;
    // A subtype outside the table, such as the RGB8 requested during set-up, is reported as
    // kPixelNone.
    return kPixelNone;
}

// The average time per frame of a video format block (both layouts keep it
// at the same place), or null.
REFERENCE_TIME* AvgTimePerFrame(AM_MEDIA_TYPE& t) {
    // The block size is checked before the cast, so a short block is not read as a full header.
    // The result points into the block, and writing through it edits the format itself.
    if (t.formattype == FORMAT_VideoInfo && t.cbFormat >= sizeof(VIDEOINFOHEADER) && t.pbFormat)
        return &reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat)->AvgTimePerFrame;
    if (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= sizeof(VIDEOINFOHEADER2) && t.pbFormat)
        return &reinterpret_cast<VIDEOINFOHEADER2*>(t.pbFormat)->AvgTimePerFrame;
    return nullptr;
}

// The division drops the fraction: 333333 gives 30, but 333667 gives 29. An average of zero or
// less gives 0 instead of dividing by it.
uint16_t FrameRateOf(REFERENCE_TIME avg) { return avg > 0 ? uint16_t(kSecond / avg) : 0; }

// The preview pin's stream format; freed with the object.
class StreamFormat {
public:
    // A failed step leaves the remaining pointers null, so callers must test Video() before using
    // bmi or avg.
    explicit StreamFormat(IBaseFilter* device) {
        if (FAILED(Graph().builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device,
                                                  IID_IAMStreamConfig, config.PutVoid())) ||
            FAILED(config->GetFormat(&type)) || !type)
            return;
        bmi = VideoBitmapHeader(*type);
        avg = AvgTimePerFrame(*type);
    }
    ~StreamFormat() { DeleteMediaType(type); }
    // A copy would free the same media type twice.
    StreamFormat(const StreamFormat&) = delete;
    StreamFormat& operator=(const StreamFormat&) = delete;
    bool Video() const { return type && type->majortype == MEDIATYPE_Video && bmi && avg; }

    ComPtr<IAMStreamConfig> config;
    AM_MEDIA_TYPE* type = nullptr;
    // Both bmi and avg point into the block owned by type and die with it.
    BitmapInfoHeader* bmi = nullptr;
    REFERENCE_TIME* avg = nullptr;
};

// The decoder control of the preview pin, else of the device filter that
// owns the decoder for all its pins.
ComPtr<IAMAnalogVideoDecoder> Decoder(IBaseFilter* device) {
    ComPtr<IAMAnalogVideoDecoder> d;
    if (SUCCEEDED(Graph().builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device,
                                                 IID_IAMAnalogVideoDecoder, d.PutVoid())) &&
        d)
        return d;
    // Leaves an empty pointer on failure, which both callers test for.
    if (FAILED(device->QueryInterface(IID_IAMAnalogVideoDecoder, d.PutVoid()))) d.Reset();
    return d;
}

// The position's device filter when the record is usable.
IBaseFilter* CaptureDevice(int position, const CaptureConfig* config) {
    // The builder is checked here because StreamFormat and Decoder call through it without a test
    // of their own.
    if (!config || config->size != sizeof(CaptureConfig) || !Graph().builder) return nullptr;
    DeviceRecord* r = RecordAtPosition(position);
    return r ? r->deviceFilter.Get() : nullptr;
}

}  // namespace

}  // namespace grabkit

using namespace grabkit;

int PIQ_StartCapture(void) {
    CaptureGraph& g = Graph();
    if (g.running.load()) return kGrabkitOk;
    if (!g.initialised) return kGrabkitFailed;
    com::ComPtr<dshow::IMediaControl> control;
    // Run may succeed before the transition is complete, which is why the state is polled next.
    if (!g.graph || FAILED(g.graph.As(dshow::IID_IMediaControl, control)) || FAILED(control->Run()))
        return kGrabkitFailed;
    PollState(control.Get());
    EnableHardwareWatchdog();  // a no-op unless the watchdog is on
    // Set only after the graph has settled; from here on PIQ_SetCaptureConfig refuses changes.
    g.running.store(true);
    return kGrabkitOk;
}

int PIQ_StopCapture(void) {
    CaptureGraph& g = Graph();
    // Stopping an idle graph succeeds, so PIQ_CloseCapture can call this without checking first.
    if (!g.running.load()) return kGrabkitOk;
    com::ComPtr<dshow::IMediaControl> control;
    // The graph is paused and given time to settle before it is asked to stop. A failure at either
    // step leaves running set, so the call can be repeated.
    if (!g.graph || FAILED(g.graph.As(dshow::IID_IMediaControl, control)) || FAILED(control->Pause()))
        return kGrabkitFailed;
    Sleep(1);
    PollState(control.Get());
    if (FAILED(control->StopWhenReady())) return kGrabkitFailed;
    Sleep(1);
    PollState(control.Get());
    g.running.store(false);
    return kGrabkitOk;
}

int PIQ_SetCapCallback(CaptureCallback cb) {
    CaptureGraph& g = Graph();
    // A null callback is refused, so this call cannot be used to unregister one.
    if (!g.initialised || !cb) return kGrabkitFailed;
    // No frame reaches the application while the forwarders change.
    g.callback.store(nullptr);
    // Position p gets Forward<p>, which reads port list p; the loop must therefore go by position
    // and not by record index.
    for (int p = 0; p < g.devices; ++p) {
        DeviceRecord* r = RecordAtPosition(p);
        // On failure the callback stays null, so frames are dropped until a later call succeeds,
        // even on devices that were already set.
        if (!r || !r->control || FAILED(r->control->SetFrameCallback(kForwarders[size_t(p)])) ||
            FAILED(r->control->EnableCallback(1)))
            return kGrabkitFailed;
    }
    g.callback.store(cb, std::memory_order_release);
    return kGrabkitOk;
}

int PIQ_GetChannelConfig(int channel, ChannelConfig* config) {
    const ChannelMapEntry* e = nullptr;
    portmux::ISwitchPortControl* c = ChannelControl(channel, config, config ? config->size : 0, &e);
    if (!c) return kGrabkitFailed;
    uint16_t mask = 0;
    // Values are gathered locally first, so a failed read leaves the caller's record untouched.
    int32_t v[5] = {};
    if (FAILED(c->GetPortMask(&mask)) || FAILED(c->GetBrightness(e->port, &v[0])) ||
        FAILED(c->GetContrast(e->port, &v[1])) || FAILED(c->GetSaturation(e->port, &v[2])) ||
        FAILED(c->GetHue(e->port, &v[3])) || FAILED(c->GetSharpness(e->port, &v[4])))
        return kGrabkitFailed;
    // Picks out the port's bit: with mask 0x0005, port 2 gives 1 and port 1 gives 0.
    config->enabled = uint16_t((mask >> e->port) & 1);
    config->brightness = v[0];
    config->contrast = v[1];
    config->saturation = v[2];
    config->hue = v[3];
    config->sharpness = v[4];
    // The location fields come from the channel map built at set-up, not from the device.
    config->card = e->card;
    config->indexOnCard = e->indexOnCard;
    config->device = e->device;
    config->port = e->port;
    return kGrabkitOk;
}

int PIQ_SetChannelConfig(int channel, ChannelConfig* config) {
    const ChannelMapEntry* e = nullptr;
    portmux::ISwitchPortControl* c = ChannelControl(channel, config, config ? config->size : 0, &e);
    if (!c) return kGrabkitFailed;
    const uint16_t port = e->port;
    if (config->flags & kChannelEnabled) {
        // Any value other than 1 disables the port.
        if (FAILED(config->enabled == 1 ? c->EnablePort(port) : c->DisablePort(port))) return kGrabkitFailed;
    }
    using Setter = com::HRESULT (portmux::ISwitchPortControl::*)(uint16_t, int32_t);
    // Each row pairs a flag with its record field and its setter, so one loop serves all five
    // settings.
    const struct {
        uint32_t flag;
        int32_t ChannelConfig::*field;
        Setter set;
    } fields[] = {
        {kChannelBrightness, &ChannelConfig::brightness, &portmux::ISwitchPortControl::SetBrightness},
        {kChannelContrast, &ChannelConfig::contrast, &portmux::ISwitchPortControl::SetContrast},
        {kChannelSaturation, &ChannelConfig::saturation, &portmux::ISwitchPortControl::SetSaturation},
        {kChannelHue, &ChannelConfig::hue, &portmux::ISwitchPortControl::SetHue},
        {kChannelSharpness, &ChannelConfig::sharpness, &portmux::ISwitchPortControl::SetSharpness},
    };
    // Values are clamped, so 12000 becomes 10000 and -5 becomes 0. The loop stops at the first
    // failure, and settings already applied stay in force.
    for (const auto& f : fields) {
        if (!(config->flags & f.flag)) continue;
        // The caller sees the value applied.
        config->*f.field = std::clamp(config->*f.field, 0, kPictureMax);
        if (FAILED((c->*f.set)(port, config->*f.field))) return kGrabkitFailed;
    }
    return kGrabkitOk;
}

int PIQ_GetCaptureConfig(int device, CaptureConfig* config) {
    dshow::IBaseFilter* filter = CaptureDevice(device, config);
    if (!filter) return kGrabkitFailed;
    com::ComPtr<dshow::IAMAnalogVideoDecoder> decoder = Decoder(filter);
    int32_t standard = 0;
    if (!decoder || FAILED(decoder->get_TVFormat(&standard))) return kGrabkitFailed;
    StreamFormat f(filter);
    if (!f.Video()) return kGrabkitFailed;
    CaptureGraph& g = Graph();
    config->videoStandard = uint32_t(ReduceStandard(standard));
    config->pixelFormat = PixelCodeOf(f.type->subtype);
    config->width = f.bmi->width;
    config->height = f.bmi->height;
    config->bitCount = f.bmi->bitCount;
    config->frameRate = FrameRateOf(*f.avg);
    // The name points into the device record, which PIQ_CloseCapture clears. The lookup cannot
    // give null here, as CaptureDevice has already accepted the position.
    config->name = RecordAtPosition(device)->friendlyName;
    // An accepted position means there is at least one device, so the divisor is not zero. 16
    // channels on 4 devices give 4.
    config->channels = uint16_t(g.channels / g.devices);
    return kGrabkitOk;
}

int PIQ_SetCaptureConfig(int device, CaptureConfig* config) {
    if (Graph().running.load()) return kGrabkitFailed;
    dshow::IBaseFilter* filter = CaptureDevice(device, config);
    if (!filter) return kGrabkitFailed;
    // The standard takes effect at once, before the stream format is read, so a later failure in
    // this call does not undo it.
    if (config->flags & kCaptureStandard) {
        com::ComPtr<dshow::IAMAnalogVideoDecoder> decoder = Decoder(filter);
        if (!decoder || FAILED(decoder->put_TVFormat(int32_t(config->videoStandard)))) return kGrabkitFailed;
    }
    // The changes below edit this copy. Nothing reaches the driver until SetFormat, so a bad pixel
    // code or frame rate leaves the stream format as it was.
    StreamFormat f(filter);
    if (!f.Video()) return kGrabkitFailed;
    if (config->flags & kCapturePixelFormat) {
        const PixelFormat* p = PixelByCode(config->pixelFormat);
        if (!p) return kGrabkitFailed;
        // The bitmap header follows the subtype, or the driver refuses it.
        f.type->subtype = p->subtype;
        f.bmi->compression = p->fourcc;
        f.bmi->bitCount = p->bits;
    }
    if (config->flags & kCaptureFrameRate) {
        // Zero would be the divisor in the next line.
        if (config->frameRate == 0) return kGrabkitFailed;
        *f.avg = kSecond / config->frameRate;
    }
    if (config->flags & kCaptureSize) {
        f.bmi->width = config->width;
        f.bmi->height = config->height;
    }
    // A change of frame rate alone keeps the image size that the driver reported.
    if (config->flags & (kCapturePixelFormat | kCaptureSize)) {
        // A bitmap height may be negative to mark top-down rows; the size needs its magnitude.
        const uint32_t w = uint32_t(std::abs(f.bmi->width)), h = uint32_t(std::abs(f.bmi->height));
        const PixelFormat* p = PixelByCode(PixelCodeOf(f.type->subtype));
        const uint32_t bits = f.bmi->bitCount;
        // Planar I420 at 640 x 480 takes 640 * 480 * 12 / 8 = 460800 bytes. Other formats pad each
        // row to four bytes: RGB24 at width 322 has 966 bytes of pixels per row, rounded up to
        // 968. A subtype outside the table is also treated as padded.
        f.bmi->sizeImage = p && p->planar ? w * h * bits / 8 : (w * bits + 31) / 32 * 4 * h;
        f.type->lSampleSize = f.bmi->sizeImage;
    }
    const com::HRESULT hr = f.config->SetFormat(f.type);
    // Written back from the format sent, accepted or not.
    config->width = f.bmi->width;
    config->height = f.bmi->height;
    // Recomputed from the stored frame time, so the caller sees the whole-number rate that
    // PIQ_GetCaptureConfig would derive from it.
    config->frameRate = FrameRateOf(*f.avg);
    return SUCCEEDED(hr) ? kGrabkitOk : kGrabkitFailed;
}
