/*
 * Takes a stream in which pictures from up to 16 ports follow one another, reads the port from the
 * tag bytes at the start of a sample, and hands the sample to a callback or to that port's output
 * pin. Run finds the driver through the upstream filter and sends it a switch table; Stop sends an
 * empty one and gives the link up. Control calls change the table under tableLock, and the next
 * good frame sends it. Where they nest, the locks are taken in the order receiveLock, busy,
 * tableLock.
 */
#include "filter/portmux.h"

#include <chrono>
#include <cstring>

#include "platform/bytes/little_endian.h"
#include "platform/com/runtime.h"

namespace portmux {

using namespace com;
using namespace dshow;
using namespace std::chrono_literals;

namespace {

// The process-wide copy of the last driver link taken (only ever compared with null).
std::atomic<IKsPropertySet*> gLink{nullptr};

constexpr int32_t kPrivateSampleBytes = 1327104;  // 0x144000

// The space that pads the first nine names to five characters is part of the pin name.
const char16_t* const kOutNames[16] = {u"Out1 ", u"Out2 ", u"Out3 ", u"Out4 ", u"Out5 ", u"Out6 ",
                                        u"Out7 ", u"Out8 ", u"Out9 ", u"Out10", u"Out11", u"Out12",
                                        u"Out13", u"Out14", u"Out15", u"Out16"};

}  // namespace

bool DriverLinkExists() { return gLink.load() != nullptr; }

// Gives the format's index and its bits per pixel. An unknown subtype gets index 7, which
// TopLineBlack refuses, so its layout is not guessed at.
FormatInfo FormatOf(const GUID& s) {
    if (s == MEDIASUBTYPE_RGB555) return {0, 16};
    if (s == MEDIASUBTYPE_RGB565) return {1, 16};
    if (s == MEDIASUBTYPE_RGB24) return {2, 24};
    if (s == MEDIASUBTYPE_RGB32) return {3, 32};
    if (s == MEDIASUBTYPE_YUY2) return {4, 16};
    if (s == MEDIASUBTYPE_YVU9) return {5, 9};
    if (s == MEDIASUBTYPE_I420) return {6, 12};
    return {7, 8};
}

// Looks at 32 bytes of the picture's top line and calls it black when at least 24 of them are
// dark, so a few noisy samples do not matter. When the data does not fit the format the answer is
// false.
bool TopLineBlack(const uint8_t* data, int32_t length, int width, int height, int bits, int formatIndex) {
    if (!data || length <= 0) return false;
    // The size must match exactly: 720 x 288 at 16 bits needs 414,720 bytes. The product is formed
    // in 64 bits so it cannot overflow for real picture sizes, and a negative height cannot match
    // a positive length.
    if (int64_t(length) != int64_t(bits) * width * height / 8 || height > 288 || formatIndex > 6) return false;
    int count = 0;
    if (formatIndex == 4) {
        // The first 32 luma samples: bytes 0, 2, .., 62.
        if (length < 64) return false;
        for (int i = 0; i < 64; i += 2) count += data[i] >= 16 && data[i] <= 20;
    } else if (formatIndex == 5 || formatIndex == 6) {
        // These formats are planar with luma first, so the samples lie side by side. Black in
        // video luma is 16, not 0.
        if (length < 32) return false;
        for (int i = 0; i < 32; ++i) count += data[i] >= 16 && data[i] <= 20;
    } else {
        // The last line in memory: the top line of a bottom-up picture.
        const int64_t start = int64_t(length) - int64_t(width) * bits / 8;
        if (start < 0 || start + 32 > length) return false;
        for (int i = 0; i < 32; ++i) count += data[start + i] < 5;
    }
    return count >= 24;
}

// --- input pin ---------------------------------------------------------------------

CSwitchPortInputPin::CSwitchPortInputPin(CSwitchPortFilter* filter, std::recursive_mutex* lock, HRESULT* hr)
    : CBaseInputPin("switch port input", filter, lock, hr, u"In"), owner(filter) {
    // Covers the 16 ports and the device-wide entry at index 16.
    for (auto& field : picture)
        for (int32_t& v : field) v = 5000;
    // 255 says that no user sequence is set, so a new filter starts without one.
    table[kTableSequenceFlag] = 255;
}

CSwitchPortInputPin::~CSwitchPortInputPin() {
    ReleaseOutputSample();
    if (keptAllocator) keptAllocator->Release();
    if (procAmp) procAmp->Release();
    if (link) {
        gLink.store(nullptr);
        link->Release();
    }
}

// The format fields are atomics rather than under the receive lock: these
// run under the pin lock, and a Stop from a callback takes the pin lock with
// the receive lock held.
HRESULT CSwitchPortInputPin::CheckMediaType(const CMediaType* t) {
    return t->majortype == MEDIATYPE_Video ? S_OK : E_FAIL;
}

// Output pins call this too, so a type agreed downstream changes the same fields. A type without a
// video header leaves width and height as they were.
HRESULT CSwitchPortInputPin::SetMediaType(const CMediaType* t) {
    if (const BitmapInfoHeader* b = VideoBitmapHeader(*t)) {
        width = b->width;
        height = b->height;
    }
    const FormatInfo f = FormatOf(t->subtype);
    bitsPerPixel = f.bits;
    formatIndex = f.index;
    return CBaseInputPin::SetMediaType(t);
}

HRESULT CSwitchPortInputPin::NotifyAllocator(IMemAllocator* allocator, int readOnly) {
    if (!allocator) return E_FAIL;
    // The new reference is taken before the old one is dropped: if the same allocator is passed
    // again, it must not be freed in between. Output pins offer this allocator downstream in
    // DecideAllocator.
    allocator->AddRef();
    if (keptAllocator) keptAllocator->Release();
    keptAllocator = allocator;
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT CSwitchPortInputPin::BreakConnect() {
    if (keptAllocator) keptAllocator->Release();
    keptAllocator = nullptr;
    return S_OK;
}

HRESULT CSwitchPortInputPin::Receive(IMediaSample* sample) {
    // The result is S_OK even for a sample that was not routed, so a bad frame does not make the
    // upstream filter stop sending.
    if (sample) ReceiveTaggedSample(sample);
    return S_OK;
}

HRESULT CSwitchPortInputPin::EndOfStream() {
    // End of stream, flushes and new segments are passed on to the first output pin.
    outputs[0]->DeliverEndOfStream();
    return S_OK;
}

HRESULT CSwitchPortInputPin::BeginFlush() {
    outputs[0]->DeliverBeginFlush();
    return CBaseInputPin::BeginFlush();
}

HRESULT CSwitchPortInputPin::EndFlush() {
    outputs[0]->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CSwitchPortInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    outputs[0]->DeliverNewSegment(start, stop, rate);
    return CBaseInputPin::NewSegment(start, stop, rate);
}

// By the rules of DirectShow, E_NOTIMPL means that the input is connected to all the outputs.
HRESULT CSwitchPortInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Tells whether the caller is inside a callback or delivery started by this pin. Stop and
// EnableCallback need to know, as they would otherwise wait for their own thread.
bool CSwitchPortInputPin::OnReceiveThread() const {
    return delivering.load() && receiveThread.load() == std::this_thread::get_id();
}

void CSwitchPortInputPin::WaitNotDelivering(std::chrono::milliseconds step) {
    if (OnReceiveThread()) return;  // a callback waiting for itself would never return
    while (delivering.load()) std::this_thread::sleep_for(step);
}

// Serves one sample from start to end under receiveLock: reads the tag, routes a good frame and
// then sends a changed table. While there is no driver link, samples are dropped.
void CSwitchPortInputPin::ReceiveTaggedSample(IMediaSample* sample) {
    std::lock_guard g(receiveLock);
    if (delivering.load() || !link) return;
    // Stored before delivering is set, and cleared after it at the end, so whoever sees delivering
    // set also finds the right thread id.
    receiveThread.store(std::this_thread::get_id());
    delivering.store(1);
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    // The tag lies in the first four bytes of the picture; a shorter sample cannot hold one.
    if (data && sample->GetActualDataLength() >= 4) {
        const uint8_t tag0 = data[0], tag1 = data[1], tag2 = data[2];
        {
            std::lock_guard t(tableLock);
            // Also noted for frames rejected below, as it records where the frame came from and
            // not whether it was good.
            table[kTableLastPort] = tag0 & 0x0F;
        }
        // A good frame has no errors in byte 1 and nothing in the upper half of byte 2. A tag of
        // C3 00 05 passes and is routed as port 3; C3 00 10 is dropped.
        if (tag1 == 0 && (tag2 & 0xF0) == 0) {
            RouteSample(sample, tag0);
            // A callback may have stopped the filter: the link is then gone.
            if (link && tableChanged.exchange(0)) {
                // The change flag was taken before the table is copied, so a change arriving from
                // now on sets it again and goes out with a later frame.
                std::lock_guard b(busy);
                {
                    std::lock_guard t(tableLock);
                    // enabledPorts counts while no output is connected; otherwise the mask made
                    // from the connections stays.
                    if (connectedOutputs == 0) platform::le::put16(table + kTableMask, enabledPorts);
                }
                SendSwitchTable();
            }
        }
    }
    delivering.store(0);
    receiveThread.store(std::thread::id());
}

// Gives the frame to one receiver: a callback if callbacks are on and one is set, else the port's
// output pin.
void CSwitchPortInputPin::RouteSample(IMediaSample* sample, uint8_t tag0) {
    const int32_t port = tag0 & 0x0F;
    // Both upper bits are needed: 0xC3 means signal on port 3, 0x83 no signal.
    const int32_t signal = (tag0 & 0xC0) == 0xC0 ? 1 : 0;
    // Loaded once into locals, so the pointer tested is the pointer called even if another thread
    // changes the callback meanwhile.
    const PortBufferCallback bcb = bufferCallback.load();
    const PortFrameCallback fcb = frameCallback.load();
    const PortSampleCallback scb = sampleCallback.load();
    if (callbacksEnabled.load() && (bcb || fcb || scb)) {
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        const int32_t length = sample->GetActualDataLength();
        if (bcb) {
            {
                std::lock_guard p(portBufferLock);
                // A frame larger than the buffer is not copied, yet the callback below is still
                // called for it.
                if (portBuffers[port] && portBufferSizes[port] >= length) std::memcpy(portBuffers[port], data, size_t(length));
            }
            // Called after the lock is released, so the callback may set a new port buffer itself.
            bcb(port, signal);
        } else if (fcb) {
            int32_t flags = 0;
            bool newMode;
            {
                std::lock_guard t(tableLock);
                newMode = table[kTableNewSwitchPort] != 0;
            }
            if (newMode && CheckTopLine(data, length)) flags = kFrameTopLineBlack;
            if (signal) flags |= kFrameSignal;
            fcb(nullptr, port, data, length, flags);
        } else {
            scb(nullptr, port, sample, signal);
        }
        // A frame given to a callback does not go to an output pin as well.
        return;
    }
    bool held;
    {
        std::lock_guard p(privateLock);
        // The private sample merely shows that Run has prepared delivery and Stop has not ended
        // it; what is delivered is the upstream sample.
        held = privateSample != nullptr;
    }
    if (held) outputs[port]->Deliver(sample);
}

bool CSwitchPortInputPin::CheckTopLine(const uint8_t* data, int32_t length) const {
    return TopLineBlack(data, length, width, height, bitsPerPixel, formatIndex);
}

// Makes the sample that RouteSample checks for before it delivers. A second call keeps the first
// sample. If a step fails, both members stay null and the output pins get no frames.
void CSwitchPortInputPin::PrepareOutputSample() {
    std::lock_guard p(privateLock);
    if (privateSample) return;
    IMemAllocator* a = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&a))))
        return;
    // One buffer of 1,327,104 bytes. GetBuffer is told not to wait, so Run cannot block here.
    ALLOCATOR_PROPERTIES req{1, kPrivateSampleBytes, 1, 0}, got;
    IMediaSample* s = nullptr;
    if (FAILED(a->SetProperties(&req, &got)) || FAILED(a->Commit()) ||
        FAILED(a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT))) {
        a->Decommit();
        a->Release();
        return;
    }
    privateAllocator = a;
    privateSample = s;
}

void CSwitchPortInputPin::ReleaseOutputSample() {
    std::lock_guard p(privateLock);
    // The sample goes back before its allocator is decommitted and released.
    if (privateSample) privateSample->Release();
    privateSample = nullptr;
    if (privateAllocator) {
        privateAllocator->Decommit();
        privateAllocator->Release();
    }
    privateAllocator = nullptr;
}

// The caller must hold busy. The table travels behind the command header in one Set, under the
// read command for PREG_SWITCH_TABLE.
void CSwitchPortInputPin::SendSwitchTable() {
    IKsPropertySet* l = link;
    if (!l) return;
    uint8_t buf[kSendBytes] = {};
    platform::le::put32(buf + 24, CC_READ_REGISTER);
    platform::le::put32(buf + 28, PREG_SWITCH_TABLE);
    {
        std::lock_guard t(tableLock);
        // Copied under tableLock so the driver does not get a half-changed table; the driver call
        // itself runs without that lock.
        std::memcpy(buf + kCommandBytes, table, kTableBytes);
    }
    l->Set(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kSendBytes, buf, kSendBytes);
}

// Returns 0 on success and 1 on failure, in which case *value keeps what it had. On entry *value
// is an argument for the register, as DetectPortCount uses it for the EEPROM address.
int CSwitchPortInputPin::ReadDriverRegister(uint16_t reg, uint32_t* value) {
    std::lock_guard b(busy);
    if (!link || !value) return 1;
    uint8_t buf[kCommandBytes] = {};
    platform::le::put32(buf + 24, CC_READ_REGISTER);
    platform::le::put32(buf + 28, reg);
    platform::le::put32(buf + 32, *value);
    if (FAILED(link->Set(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes)))
        return 1;
    uint32_t got = 0;
    if (FAILED(link->Get(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes,
                         &got)))
        return 1;
    *value = platform::le::get32(buf + 36);
    return 0;
}

// Returns E_FAIL while there is no link, otherwise the driver's own result. It takes busy itself,
// so call it without tableLock held.
HRESULT CSwitchPortInputPin::WriteDriverRegister(uint16_t reg, uint32_t value) {
    std::lock_guard b(busy);
    if (!link) return E_FAIL;
    uint8_t buf[kCommandBytes] = {};
    platform::le::put32(buf + 24, CC_WRITE_REGISTER);
    platform::le::put32(buf + 28, reg);
    platform::le::put32(buf + 32, value);
    return link->Set(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes);
}

// Reads a model number from the EEPROM and answers 16 for models 23 and 27, after preparing their
// port lines. Other models get 4, and so does a failed step, so the smaller count is the fallback.
int CSwitchPortInputPin::DetectPortCount() {
    uint32_t v = 0x4004000;  // EEPROM byte 4, read
    if (ReadDriverRegister(PREG_EEPROM, &v) != 0) return 4;
    // The byte read comes back in bits 16 to 23.
    const uint32_t model = (v >> 16) & 0xFF;
    if (model != 23 && model != 27) return 4;
    uint32_t enable = 0;
    // Switches on bits 0, 1, 17 and 23 and leaves the others as read.
    if (ReadDriverRegister(0x118, &enable) != 0 || FAILED(WriteDriverRegister(0x118, enable | 0x820003))) return 4;
    uint32_t data = 0;
    // 0xFF7DFFFC is the inverse of 0x820003, so the four bits just enabled are set to 0 and the
    // rest of the register is kept.
    if (ReadDriverRegister(0x200, &data) != 0 || FAILED(WriteDriverRegister(0x200, data & 0xFF7DFFFC))) return 4;
    return 16;
}

void CSwitchPortInputPin::SetupSwitchOnRun() {
    // Running again without a Stop in between keeps the link and sends nothing.
    if (link) return;
    ComPtr<IPin> up;
    if (FAILED(ConnectedTo(up.Put()))) return;
    PIN_INFO info;
    if (FAILED(up->QueryPinInfo(&info)) || !info.pFilter) return;
    // QueryPinInfo hands over a counted filter pointer; Adopt takes that count, so it is released
    // on the way out.
    ComPtr<IBaseFilter> upFilter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    IKsPropertySet* ks = nullptr;
    if (FAILED(upFilter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)))) return;
    {
        // receiveLock keeps the link from appearing in the middle of a frame, and busy keeps it
        // from appearing in the middle of a driver call.
        std::lock_guard r(receiveLock);
        std::lock_guard b(busy);
        link = ks;
    }
    gLink.store(ks);
    if (FAILED(upFilter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp)))) {
        procAmp = nullptr;
        return;
    }
    int32_t device[5];
    {
        std::lock_guard t(tableLock);
        // Row 16 is copied out first, so that the calls into the driver below run without
        // tableLock.
        for (int f = 0; f < 5; ++f) device[f] = picture[f][16];
    }
    procAmp->Set(VideoProcAmp_Brightness, device[int(Picture::Brightness)], VideoProcAmp_Flags_Manual);
    procAmp->Set(VideoProcAmp_Contrast, device[int(Picture::Contrast)], VideoProcAmp_Flags_Manual);
    procAmp->Set(VideoProcAmp_Hue, device[int(Picture::Hue)], VideoProcAmp_Flags_Manual);
    procAmp->Set(VideoProcAmp_Saturation, device[int(Picture::Saturation)], VideoProcAmp_Flags_Manual);
    procAmp->Set(VideoProcAmp_Sharpness, device[int(Picture::Sharpness)], VideoProcAmp_Flags_Manual);
    uint16_t connected = 0;
    for (int n = 0; n < 16; ++n)
        if (outputs[n]->IsConnected()) connected |= uint16_t(1u << n);
    // Done before tableLock is taken: it takes busy itself, and busy has to come first.
    const int ports = DetectPortCount();
    {
        std::lock_guard t(tableLock);
        connectedOutputs = connected;
        table[kTablePortCount] = uint8_t(ports);
        // Connected outputs win: with outputs 0 and 2 connected the mask is 0x0005, whatever
        // enabledPorts says. With none connected, enabledPorts decides.
        platform::le::put16(table + kTableMask, connected ? connected : enabledPorts);
        for (int f = 0; f < 5; ++f) platform::le::put32(table + PictureOffset(16, Picture(f)), uint32_t(picture[f][16]));
        table[kTableLastPort] = 0;
        for (int p = 0; p < 16; ++p) {
            for (int f = 0; f < 5; ++f) platform::le::put32(table + PictureOffset(p, Picture(f)), uint32_t(picture[f][p]));
            // The last four bytes of an entry, behind its five picture values, start from zero.
            platform::le::put32(table + kTableEntries + kTableEntryBytes * size_t(p) + 20, 0);
        }
    }
    tableChanged.store(1);  // the first good frame sends it once more
    std::lock_guard b(busy);
    SendSwitchTable();
}

// Undoes SetupSwitchOnRun. The order counts: first the empty table is sent, then the link is taken
// away under the locks, and last the interface is released.
void CSwitchPortInputPin::ReleaseDriverInterfaces() {
    if (link) {
        {
            std::lock_guard t(tableLock);
            // No ports and an empty mask are the last thing the driver is sent, which needs the
            // link to be still in place.
            table[kTablePortCount] = 0;
            platform::le::put16(table + kTableMask, 0);
        }
        {
            std::lock_guard b(busy);
            SendSwitchTable();
        }
        IKsPropertySet* old = nullptr;
        if (OnReceiveThread()) {
            // Stopped from a callback: this thread holds the receive lock.
            std::lock_guard b(busy);
            old = std::exchange(link, nullptr);
        } else {
            std::lock_guard r(receiveLock);  // no frame is being routed after this
            std::lock_guard b(busy);
            // Taken out under the locks but released after them, so foreign code in Release does
            // not run with them held.
            old = std::exchange(link, nullptr);
        }
        gLink.store(nullptr);  // any filter giving its link up clears the copy
        if (old) old->Release();
    }
    if (procAmp) procAmp->Release();
    procAmp = nullptr;
    std::lock_guard t(tableLock);
    // From here on enabledPorts decides the mask again, until the next Run looks at the
    // connections.
    connectedOutputs = 0;
}

// --- output pins ---------------------------------------------------------------------

CSwitchPortOutputPin::CSwitchPortOutputPin(CSwitchPortFilter* filter, std::recursive_mutex* lock, HRESULT* hr,
                                           const std::u16string& name, CSwitchPortInputPin* input)
    : CBaseOutputPin("switch port output", filter, lock, hr, name), input_(input) {}

CSwitchPortOutputPin::~CSwitchPortOutputPin() = default;

// Samples are passed on unchanged, so the upstream pin has to accept the type. The input must
// therefore be connected before an output can be.
HRESULT CSwitchPortOutputPin::CheckMediaType(const CMediaType* t) {
    IPin* up = input_->GetConnected();
    if (!up) return VFW_E_NOT_CONNECTED;
    return up->QueryAccept(t) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSwitchPortOutputPin::SetMediaType(const CMediaType* t) {
    // Keeps the input's size and format in step with what was agreed here; the top line test
    // relies on them.
    input_->SetMediaType(t);
    return CBaseOutputPin::SetMediaType(t);
}

HRESULT CSwitchPortOutputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    IPin* up = input_->GetConnected();
    if (!up) return VFW_E_NOT_CONNECTED;
    return up->EnumMediaTypes(out);
}

HRESULT CSwitchPortOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) {
    // No size is asked for, since the buffers belong to the upstream allocator.
    return input_->IsConnected() ? S_OK : E_UNEXPECTED;
}

// Offers the upstream allocator instead of making one, so that samples can pass without a copy.
// The 1 marks them as read-only for the receiver. The caller's reference is added after the pin
// has agreed, so a failure leaves *out null and nothing to release.
HRESULT CSwitchPortOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
    *out = nullptr;
    IMemAllocator* a = input_->keptAllocator;
    if (!a) return VFW_E_NO_ALLOCATOR;
    const HRESULT hr = pin->NotifyAllocator(a, 1);
    if (FAILED(hr)) return hr;
    a->AddRef();
    *out = a;
    return S_OK;
}

HRESULT CSwitchPortOutputPin::Active() {
    if (IsConnected()) {
        std::lock_guard q(queueLock_);
        // A queue that is already there is kept. A new one is stored after its constructor
        // reported success through hr, so queue_ does not hold a half-built one.
        if (!queue_) {
            HRESULT hr = S_OK;
            auto queue = std::unique_ptr<COutputQueue>(new (std::nothrow)
                                                           COutputQueue(connected_, &hr, true, false, 1, false, 10, 0));
            if (!queue) return E_OUTOFMEMORY;
            if (FAILED(hr)) return hr;
            queue_ = std::move(queue);
        }
    }
    // The allocator is the upstream pin's: committing is its business.
    return S_OK;
}

HRESULT CSwitchPortOutputPin::Inactive() {
    std::unique_ptr<COutputQueue> q;
    {
        std::lock_guard g(queueLock_);
        // Moved out under the lock and destroyed after it is released: ending the queue may have
        // to wait for its thread, and Deliver should not be blocked meanwhile.
        q = std::move(queue_);
    }
    return S_OK;
}

HRESULT CSwitchPortOutputPin::Deliver(IMediaSample* sample) {
    std::lock_guard g(queueLock_);
    if (!queue_) return S_OK;
    // The queue's Receive uses up one reference, while the caller keeps its own. Without a queue,
    // as when stopped or unconnected, the sample is skipped and S_OK returned.
    sample->AddRef();
    return queue_->Receive(sample);
}

HRESULT CSwitchPortOutputPin::DeliverEndOfStream() {
    std::lock_guard g(queueLock_);
    // As in the three methods below, an output without a queue has nobody to tell and reports
    // success.
    if (queue_) queue_->EOS();
    return S_OK;
}
HRESULT CSwitchPortOutputPin::DeliverBeginFlush() {
    std::lock_guard g(queueLock_);
    if (queue_) queue_->BeginFlush();
    return S_OK;
}
HRESULT CSwitchPortOutputPin::DeliverEndFlush() {
    std::lock_guard g(queueLock_);
    if (queue_) queue_->EndFlush();
    return S_OK;
}
HRESULT CSwitchPortOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard g(queueLock_);
    if (queue_) queue_->NewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CSwitchPortOutputPin::Notify(IBaseFilter*, Quality q) {
    // A quality sink set on the input pin comes first; without one, the message goes to the
    // upstream pin if it handles quality.
    if (IQualityControl* sink = input_->QualitySink()) return sink->Notify(filter_, q);
    IPin* up = input_->GetConnected();
    if (up) {
        ComPtr<IQualityControl> qc;
        if (SUCCEEDED(up->QueryInterface(IID_IQualityControl, qc.PutVoid()))) return qc->Notify(filter_, q);
    }
    return VFW_E_NOT_FOUND;
}

long CSwitchPortOutputPin::Dropped() {
    std::lock_guard g(queueLock_);
    // The count lives in the queue and is gone after Inactive, when this returns 0.
    return queue_ ? queue_->Dropped() : 0;
}

// --- filter ---------------------------------------------------------------------------

CSwitchPortFilter::CSwitchPortFilter(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("Switch Port Filter", outer, &lock_, CLSID_SwitchPortFilter) {
    input_ = new (std::nothrow) CSwitchPortInputPin(this, &lock_, hr);
    if (!input_) {
        *hr = E_OUTOFMEMORY;
        return;
    }
    for (int n = 0; n < 16; ++n) {
        outputs_[n] = new (std::nothrow) CSwitchPortOutputPin(this, &lock_, hr, kOutNames[n], input_);
        if (!outputs_[n]) {
            *hr = E_OUTOFMEMORY;
            return;
        }
        // A plain pointer: the filter owns the pins on both sides.
        input_->outputs[n] = outputs_[n];
    }
}

CSwitchPortFilter::~CSwitchPortFilter() {
    // Outputs go before the input, because they hold a pointer to it.
    for (auto* o : outputs_) delete o;
    delete input_;
}

CUnknown* CSwitchPortFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* f = new (std::nothrow) CSwitchPortFilter(outer, hr);
    if (!f) *hr = E_OUTOFMEMORY;
    return f;
}

HRESULT CSwitchPortFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    std::lock_guard g(lock_);
    if (iid == IID_ISwitchPortControl) return GetInterface(static_cast<ISwitchPortControl*>(this), out);
    if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

// Pin 0 is the input and 1..16 are the outputs, so pin 3 is outputs_[2], named Out3. Other numbers
// give null.
CBasePin* CSwitchPortFilter::GetPin(int n) {
    if (n == 0) return input_;
    if (n >= 1 && n <= 16) return outputs_[n - 1];
    return nullptr;
}

// The base class stops the pins first. ReleaseDriverInterfaces then waits for a frame still being
// routed, unless the call comes from within its callback, and after that the private sample can
// go.
HRESULT CSwitchPortFilter::Stop() {
    const HRESULT hr = CBaseFilter::Stop();
    input_->ReleaseDriverInterfaces();
    input_->ReleaseOutputSample();
    return hr;
}

HRESULT CSwitchPortFilter::Pause() {
    if (!input_->IsConnected()) input_->EndOfStream();
    return CBaseFilter::Pause();
}

HRESULT CSwitchPortFilter::Run(REFERENCE_TIME start) {
    if (input_->IsConnected()) input_->SetupSwitchOnRun();
    else input_->EndOfStream();
    // Until this is done, frames for output pins are dropped, so it comes before the base class
    // starts running.
    input_->PrepareOutputSample();
    return CBaseFilter::Run(start);
}

HRESULT CSwitchPortFilter::GetPages(CAUUID* pages) {
    std::lock_guard g(lock_);
    if (!pages) return E_POINTER;
    // The count stays 0 until the memory is there, so after a failure the caller finds an empty
    // list. On success the caller frees the array with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 2;
    pages->pElems[0] = CLSID_ColorPropertyPage;
    pages->pElems[1] = CLSID_SensorRelayPropertyPage;
    return S_OK;
}

// out must have room for kTableBytes. The copy is made under tableLock, so it shows one consistent
// state of the table, which may not have been sent yet.
void CSwitchPortFilter::TableCopy(uint8_t* out) {
    std::lock_guard t(input_->tableLock);
    std::memcpy(out, input_->table, kTableBytes);
}

}  // namespace portmux
