/*
 * Presents the devices of a simulated kernel machine as capture filters and lists them as
 * monikers. A moniker binds through CreateKsProxy to a filter, whose constructor asks the driver
 * for its streams and makes a pin for each. On a running output pin, one thread submits free
 * buffers as read requests, the completion callback queues the filled samples, and the same thread
 * delivers them; a released sample wakes it to submit again. submitLock_ orders submissions
 * against state changes, and qlock_ guards what the callback shares with the thread.
 * SetKernelSystem must come first, or no device is found.
 */
#include "platform/dshow/ks_proxy.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/bytes/little_endian.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base.h"
#include "platform/dshow/enumerator.h"
#include "platform/kernel/ks_media.h"
#include "platform/kernel/machine.h"
#include "platform/threads/owned_thread.h"
#include "platform/threads/wake_signal.h"

namespace dshow {

using namespace com;
using namespace std::chrono_literals;

namespace {

// Plain pointers, not owned: machine and memory must outlive the filters made from them. While
// null, enumeration answers S_FALSE and CreateKsProxy VFW_E_NOT_FOUND.
std::atomic<kernel::Machine*> gMachine{nullptr};
std::atomic<kernel::PhysicalMemory*> gMemory{nullptr};
// Source of the numbers that filters and pins put into their property requests. The atomic
// increment keeps them distinct even when filters are created on several threads.
std::atomic<uint64_t> gHandles{0x1000};

// 16 bytes of property set, 4 of id and 4 of flags, as PutHeader writes them. Values in a property
// buffer therefore start at offset 24.
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kFramingBuffers = 8;

// Several statuses share one result, so the driver's exact reason is lost to the caller: a bad
// parameter and a short buffer both give E_INVALIDARG, and a status not listed gives E_FAIL.
HRESULT FromStatus(kernel::NTSTATUS s) {
    if (s == kernel::STATUS_SUCCESS) return S_OK;
    if (s == kernel::STATUS_NOT_IMPLEMENTED) return E_NOTIMPL;
    if (s == kernel::STATUS_INVALID_PARAMETER) return E_INVALIDARG;
    if (s == kernel::STATUS_BUFFER_TOO_SMALL) return E_INVALIDARG;
    if (s == kernel::STATUS_INSUFFICIENT_RESOURCES) return E_OUTOFMEMORY;
    return E_FAIL;
}

// The property header at the start of a request buffer.
void PutHeader(void* buffer, const GUID& set, uint32_t id, uint32_t flags) {
    // Writes the set at 0, the id at 16 and the flags at 20, with no length to check against. The
    // caller has to ensure 24 bytes, as DeviceProperty does for both of its buffers.
    auto* b = static_cast<uint8_t*>(buffer);
    std::memcpy(b, &set, 16);
    platform::le::put32(b + 16, id);
    platform::le::put32(b + 20, flags);
}

// Indexed by the driver's stream number. Streams from 4 upward get the plain names "Out" or "In",
// so each use tests the index first.
const char16_t* const kPinNames[4] = {u"Capture", u"Preview", u"VBI", u"Analog Video In"};

// A media type from a driver format (header + the type's records).
bool MediaTypeFromFormat(const kernel::DataFormatHeader* f, uint32_t bytes, CMediaType& mt) {
    // Refuses a reply shorter than the header, or one whose stated size exceeds the bytes the
    // driver returned; otherwise the copy below would take in bytes the driver never wrote.
    if (bytes < sizeof(kernel::DataFormatHeader) || f->formatSize > bytes) return false;
    mt.InitMediaType();
    mt.majortype = f->majorFormat;
    mt.subtype = f->subFormat;
    mt.formattype = f->specifier;
    mt.lSampleSize = f->sampleSize;
    mt.bFixedSizeSamples = 1;
    return mt.SetFormat(reinterpret_cast<const uint8_t*>(f) + sizeof(kernel::DataFormatHeader),
                        f->formatSize - uint32_t(sizeof(kernel::DataFormatHeader)));
}

// The driver format of a media type.
std::vector<uint8_t> FormatFromMediaType(const AM_MEDIA_TYPE& mt) {
    // The inverse of MediaTypeFromFormat: one block with the header in front and the format bytes
    // behind it. The driver gets a pointer into this vector, so it must live until the call that
    // uses it returns.
    std::vector<uint8_t> out(sizeof(kernel::DataFormatHeader) + mt.cbFormat);
    auto* h = reinterpret_cast<kernel::DataFormatHeader*>(out.data());
    h->formatSize = uint32_t(out.size());
    h->sampleSize = mt.lSampleSize;
    h->majorFormat = mt.majortype;
    h->subFormat = mt.subtype;
    h->specifier = mt.formattype;
    // A type without a format block may have a null pbFormat, which must not reach memcpy.
    if (mt.cbFormat) std::memcpy(out.data() + sizeof(kernel::DataFormatHeader), mt.pbFormat, mt.cbFormat);
    return out;
}

class CKsFilter;
class CKsOutputPin;

// Buffers of simulated physical pages, one read request per buffer.
class CKsAllocator final : public CBaseAllocator {
public:
    // `freed` runs whenever a sample comes back, on the thread that released it.
    CKsAllocator(kernel::PhysicalMemory* memory, std::function<void()> freed)
        : CBaseAllocator(nullptr), memory_(memory), freed_(std::move(freed)) {}
    // The samples point into the slots' pages, so they go before the buffers. FreeBuffers is
    // called here because this override is out of reach once the base destructor runs; clearing
    // samples_ leaves no dangling pointers for the base.
    ~CKsAllocator() override {
        for (CMediaSample* s : samples_) delete s;
        samples_.clear();
        FreeBuffers();
    }
    // Held through unique_ptr, so a slot keeps its address while the vector grows. That matters
    // because the driver works with the request and the header in place while a read is queued.
    struct Slot {
        kernel::PhysicalMemory::Block block;
        kernel::Request request;
        kernel::StreamHeader header;
    };
    // The tag is the index into slots_. The cast holds for samples of this allocator alone; a tag
    // out of range makes at() throw.
    Slot& SlotOf(IMediaSample* s) { return *slots_.at(static_cast<CMediaSample*>(s)->tag); }

private:
    bool AllocateBuffers(const ALLOCATOR_PROPERTIES& p) override {
        for (int i = 0; i < p.cBuffers; ++i) {
            auto slot = std::make_unique<Slot>();
            // Scattered placement gives memory that is addressed through one virtual pointer here
            // but described to the driver by a list of pieces.
            slot->block = memory_->Allocate(size_t(p.cbBuffer), kernel::Placement::Scattered);
            if (!slot->block) return false;
            slot->request.pieces = slot->block.pieces;  // the buffer's for good
            auto* s = new CMediaSample(this, slot->block.virt, p.cbBuffer);
            // Taken before the slot is pushed, so it equals the slot's index: the first sample
            // gets 0 and the eighth 7.
            s->tag = slots_.size();
            slots_.push_back(std::move(slot));
            samples_.push_back(s);
        }
        return true;
    }
    // Must not run while the driver holds a request, since requests, headers and pages all go with
    // the slots.
    void FreeBuffers() override {
        for (auto& s : slots_)
            if (s->block) memory_->Free(s->block);
        slots_.clear();
    }
    // The callback runs with freedLock_ held, so Detach waits for a call in progress and no later
    // one reaches the pin. The callback takes the pin's qlock_ inside, so code holding qlock_ must
    // not wait for freedLock_.
    void SampleFreed() override {
        std::lock_guard g(freedLock_);
        if (freed_) freed_();
    }
    kernel::PhysicalMemory* memory_;
    std::mutex freedLock_;
    std::function<void()> freed_;

public:
    // The pin goes: samples that come back later wake nobody.
    void Detach() {
        std::lock_guard g(freedLock_);
        freed_ = nullptr;
    }
    std::vector<std::unique_ptr<Slot>> slots_;
};

class CKsOutputPin final : public CBaseOutputPin,
                           public IKsPropertySet,
                           public IAMStreamConfig,
                           public IAMDroppedFrames {
public:
    CKsOutputPin(CKsFilter* f, uint32_t index, const kernel::StreamDescriptor& d, HRESULT* hr);
    // Downstream may still hold samples and with them the allocator, so the callback, which
    // captures this pin, is cut off after streaming has ended.
    ~CKsOutputPin() override {
        StopStreaming();
        if (ksAllocator_) ksAllocator_->Detach();
    }
    // ksAllocator_ carries no reference of its own. It is detached and cleared before the base
    // class does its part, after which the allocator may be gone.
    HRESULT BreakConnect() override {
        if (ksAllocator_) ksAllocator_->Detach();
        ksAllocator_ = nullptr;
        return CBaseOutputPin::BreakConnect();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), out);
        // The first range decides for the whole pin, and the test for an empty list keeps
        // ranges_[0] in bounds. VBI pins do not offer the interface because GetStreamCaps reads
        // data laid out as in video ranges.
        if (iid == IID_IAMStreamConfig && !ranges_.empty() && !(ranges_[0]->specifier == kernel::ks::kSpecVbi))
            return GetInterface(static_cast<IAMStreamConfig*>(this), out);
        if (iid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), out);
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT CheckMediaType(const CMediaType* t) override;
    HRESULT GetMediaType(int position, CMediaType* t) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }

    // IKsPropertySet (pin properties: the category, and the stream's sets)
    HRESULT Set(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                uint32_t dataBytes) override;
    HRESULT Get(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data, uint32_t dataBytes,
                uint32_t* returned) override;
    HRESULT QuerySupported(REFGUID set, uint32_t id, uint32_t* support) override;

    // IAMStreamConfig
    HRESULT SetFormat(const AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override;
    HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps) override;

    // IAMDroppedFrames
    HRESULT GetNumDropped(int32_t* dropped) override;
    HRESULT GetNumNotDropped(int32_t* delivered) override;

    // A pause from Run: the driver stops completing, the thread stays.
    HRESULT PauseStream();

private:
    bool Intersect(const kernel::DataFormatHeader* range, CMediaType& mt);
    HRESULT SetState(kernel::StreamState s);
    void StopStreaming();
    void Stream(std::stop_token stop);
    bool Submit(IMediaSample* s);
    void Completed(IMediaSample* s, kernel::Request& r);
    void DeliverFrame(IMediaSample* s);

    // Not counted: the filter deletes its pins in its own destructor and so outlives them.
    CKsFilter* ks_;
    uint32_t index_;
    std::vector<const kernel::DataFormatHeader*> ranges_;
    GUID category_;
    uint64_t handle_;
    std::unique_ptr<CMediaType> preferred_;  // set through IAMStreamConfig
    // Non-null between a successful Active and StopStreaming. SetState and StopStreaming use it to
    // tell whether there is a stream to act on.
    kernel::Stream* stream_ = nullptr;
    CKsAllocator* ksAllocator_ = nullptr;  // the allocator_ when it is ours
    platform::OwnedThread thread_;
    std::mutex submitLock_;  // submissions against the stop
    bool stopping_ = false;
    std::mutex qlock_;
    std::condition_variable qcv_;  // the stop's wait for the driver's requests
    platform::WakeSignal wake_;    // the streaming thread's: work arrived
    // Each entry carries the reference that GetBuffer gave; whoever removes one must deliver or
    // release it.
    std::vector<IMediaSample*> done_;  // completed, not yet delivered
    bool freed_ = false;              // a sample came back to the allocator
    // Guarded by qlock_. It goes up before a request is handed over and down in Completed, so zero
    // means that the driver has no buffer of this pin.
    int queued_ = 0;                  // requests with the driver
    // Covers the stretch in which a callback has already lowered queued_ but still touches wake_
    // and qcv_. Without it a stop could destroy them under the callback.
    std::atomic<int> completing_{0};  // completions not yet past their wake-up
    std::atomic<int64_t> delivered_{0}, dropped_{0};
    REFERENCE_TIME runStart_ = 0;
    int64_t perfAtRun_ = 0;
};

// An input pin for the analog video stream: it connects to nothing here.
class CKsInputPin final : public CBaseInputPin {
public:
    CKsInputPin(CBaseFilter* f, std::recursive_mutex* lock, HRESULT* hr, const char16_t* name)
        : CBaseInputPin("ks in", f, lock, hr, name) {}
    // S_FALSE refuses the type without signalling an error.
    HRESULT CheckMediaType(const CMediaType* t) override {
        return t->majortype == kernel::ks::kMajorAnalog ? S_OK : S_FALSE;
    }
};

class CKsFilter final : public CBaseFilter,
                        public IKsPropertySet,
                        public IAMVideoProcAmp,
                        public IAMAnalogVideoDecoder {
public:
    CKsFilter(size_t device, kernel::Machine* m, kernel::PhysicalMemory* mem, HRESULT* hr)
        : CBaseFilter("ks proxy", nullptr, &lock_, GUID_NULL), device_(device), machine_(m), memory_(mem),
          handle_(gHandles.fetch_add(1)) {
        // The stream table is fetched once and stored in info_; the pins and QuerySupported work
        // from that copy. On failure the filter has no pins and `*hr` makes CreateKsProxy discard
        // it.
        kernel::Request r;
        r.command = kernel::Srb::GetStreamInfo;
        r.device = m->DeviceAt(device);
        r.streamInfo = &info_;
        // A missing device gets its status here and is never passed to Call.
        const kernel::NTSTATUS s = r.device ? m->Call(r) : kernel::STATUS_NO_SUCH_DEVICE;
        if (s != kernel::STATUS_SUCCESS) {
            *hr = FromStatus(s);
            return;
        }
        for (uint32_t i = 0; i < info_.streams.size(); ++i) {
            // Pins are added in stream order, so a pin's position is also the driver's stream
            // number. Skipping a stream here would break that match.
            const kernel::StreamDescriptor& d = info_.streams[i];
            if (d.direction == 1) pins_.push_back(new CKsOutputPin(this, i, d, hr));
            else pins_.push_back(new CKsInputPin(this, &lock_, hr, i < 4 ? kPinNames[i] : u"In"));
        }
    }
    // The pin destructors stop their streams through machine_ and device_ of this filter. In the
    // destructor body those members are still alive.
    ~CKsFilter() override {
        for (CBasePin* p : pins_) delete p;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), out);
        if (iid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), out);
        if (iid == IID_IAMAnalogVideoDecoder) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), out);
        return CBaseFilter::NonDelegatingQueryInterface(iid, out);
    }
    int GetPinCount() override { return int(pins_.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)] : nullptr; }

    // When the filter is running, the streams of connected output pins go to pause before the base
    // class changes the state; coming from stopped, Active does it. The mutex is recursive, so the
    // base may lock it again.
    HRESULT Pause() override {
        std::lock_guard g(lock_);
        if (state_ == FILTER_STATE::State_Running)
            for (CBasePin* p : pins_)
                if (auto* o = dynamic_cast<CKsOutputPin*>(p); o && o->IsConnected()) o->PauseStream();
        return CBaseFilter::Pause();
    }
    // A capture source gives no data while paused: the graph's state poll
    // answers intermediate for it, as a live source does.
    HRESULT GetState(uint32_t ms, FILTER_STATE* s) override {
        // The state is read only after success, as a failed call may have left `*s` unset.
        const HRESULT hr = CBaseFilter::GetState(ms, s);
        return SUCCEEDED(hr) && *s == FILTER_STATE::State_Paused ? VFW_S_CANT_CUE : hr;
    }

    // A device property request: the header goes into the start of `buffer`.
    HRESULT DeviceProperty(bool set, const GUID& propSet, uint32_t id, void* instance, uint32_t instanceBytes,
                           void* data, uint32_t dataBytes, uint32_t* returned, uint64_t handle) {
        // The request needs room for its 24-byte header even when it carries no value, so a
        // shorter buffer is refused before anything is written.
        if (!data || dataBytes < kHeaderBytes) return E_INVALIDARG;
        const uint32_t flags = set ? kernel::kPropertySet : kernel::kPropertyGet;
        PutHeader(data, propSet, id, flags);
        // A separate instance buffer gets a header of its own. When both pointers name one buffer,
        // as in the proc amp calls, the header is already there.
        if (instance && instance != data && instanceBytes >= kHeaderBytes) PutHeader(instance, propSet, id, flags);
        kernel::PropertyInfo p;
        p.set = propSet;
        p.id = id;
        p.flags = flags;
        p.instance = instance;
        p.instanceSize = instanceBytes;
        p.data = data;
        p.dataSize = dataBytes;
        p.handle = handle;
        kernel::Request r;
        r.command = set ? kernel::Srb::SetDeviceProperty : kernel::Srb::GetDeviceProperty;
        r.device = machine_->DeviceAt(device_);
        r.property = &p;
        // The request and the property record live on this stack frame, so Call must be done with
        // them when it returns; a request that stays pending cannot be sent this way.
        const kernel::NTSTATUS s = machine_->Call(r);
        // Filled in on failure too, so a caller must look at the result before trusting the count.
        if (returned) *returned = r.actualBytes;
        return FromStatus(s);
    }

    // IKsPropertySet: the caller's buffers begin with room for the header.
    HRESULT Set(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                uint32_t dataBytes) override {
        return DeviceProperty(true, set, id, instance, instanceBytes, data, dataBytes, nullptr, handle_);
    }
    HRESULT Get(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data, uint32_t dataBytes,
                uint32_t* returned) override {
        return DeviceProperty(false, set, id, instance, instanceBytes, data, dataBytes, returned, handle_);
    }
    HRESULT QuerySupported(REFGUID set, uint32_t, uint32_t* support) override {
        if (!support) return E_POINTER;
        // Support is decided by the set alone. The id is ignored and the driver is not asked, so a
        // listed set reports both get and set for any id.
        for (const GUID& g : info_.devicePropertySets)
            if (g == set) {
                *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
                return S_OK;
            }
        return E_PROP_SET_UNSUPPORTED;
    }

    // IAMVideoProcAmp over the driver's proc amp set.
    HRESULT GetRange(int32_t prop, int32_t* mn, int32_t* mx, int32_t* step, int32_t* def, int32_t* flags) override {
        if (!mn || !mx || !step || !def || !flags) return E_POINTER;
        // The same fixed range answers for the five properties, without a question to the driver.
        // 0 to 4 are the values of VideoProcAmpProperty.
        if (prop < 0 || prop > 4) return E_INVALIDARG;
        *mn = 0;
        *mx = 10000;
        *step = 1;
        *def = 5000;
        *flags = VideoProcAmp_Flags_Manual;
        return S_OK;
    }
    HRESULT Set(int32_t prop, int32_t value, int32_t flags) override {
        // The buffer holds the 24-byte header, the value at 24, the flags at 28 and 8 bytes left
        // at zero. A value of 5000 (0x1388) is stored as 88 13 00 00.
        uint8_t b[40] = {};
        platform::le::put32(b + 24, uint32_t(value));
        platform::le::put32(b + 28, uint32_t(flags));
        return DeviceProperty(true, kernel::ks::kPropProcAmp, uint32_t(prop), b, 40, b, 40, nullptr, handle_);
    }
    HRESULT Get(int32_t prop, int32_t* value, int32_t* flags) override {
        if (!value || !flags) return E_POINTER;
        uint8_t b[40] = {};
        // One buffer serves as instance and data: the header goes in and the driver's answer is
        // read back from offsets 24 and 28.
        const HRESULT hr = DeviceProperty(false, kernel::ks::kPropProcAmp, uint32_t(prop), b, 40, b, 40, nullptr, handle_);
        // On failure the caller's variables keep their old contents.
        if (FAILED(hr)) return hr;
        *value = int32_t(platform::le::get32(b + 24));
        *flags = int32_t(platform::le::get32(b + 28));
        return S_OK;
    }

    // IAMAnalogVideoDecoder over the decoder set.
    HRESULT DecoderGet(uint32_t id, uint32_t bytes, uint32_t offset, int32_t* out) {
        // Reads one 32-bit field of a decoder property. `bytes` is the full property size with its
        // header and at most 40, the local buffer's size; `offset` counts from the start of the
        // buffer and so is at least 24.
        if (!out) return E_POINTER;
        uint8_t b[40] = {};
        const HRESULT hr = DeviceProperty(false, kernel::ks::kPropDecoder, id, b, bytes, b, bytes, nullptr, handle_);
        if (SUCCEEDED(hr)) *out = int32_t(platform::le::get32(b + offset));
        return hr;
    }
    HRESULT get_AvailableTVFormats(int32_t* f) override { return DecoderGet(0, 40, 24, f); }
    HRESULT put_TVFormat(int32_t f) override {
        // Header plus one 32-bit value: 24 + 4 = 28 bytes.
        uint8_t b[28] = {};
        platform::le::put32(b + 24, uint32_t(f));
        return DeviceProperty(true, kernel::ks::kPropDecoder, 1, b, 28, b, 28, nullptr, handle_);
    }
    HRESULT get_TVFormat(int32_t* f) override { return DecoderGet(1, 28, 24, f); }
    // The lock state and the line count come from one property, id 2: the lines at offset 24 and
    // the lock at 28. Two calls are two requests, so the pair may stem from different moments.
    HRESULT get_HorizontalLocked(int32_t* l) override { return DecoderGet(2, 32, 28, l); }
    HRESULT get_NumberOfLines(int32_t* n) override { return DecoderGet(2, 32, 24, n); }
    HRESULT put_VCRHorizontalLocking(int32_t) override { return E_NOTIMPL; }
    HRESULT get_VCRHorizontalLocking(int32_t*) override { return E_NOTIMPL; }
    HRESULT put_OutputEnable(int32_t) override { return E_NOTIMPL; }
    HRESULT get_OutputEnable(int32_t*) override { return E_NOTIMPL; }

    size_t device_;
    kernel::Machine* machine_;
    kernel::PhysicalMemory* memory_;
    uint64_t handle_;
    kernel::StreamInfoTable info_;

private:
    std::recursive_mutex lock_;
    std::vector<CBasePin*> pins_;
};

// --- output pin --------------------------------------------------------------------

CKsOutputPin::CKsOutputPin(CKsFilter* f, uint32_t index, const kernel::StreamDescriptor& d, HRESULT* hr)
    : CBaseOutputPin("ks out", f, f->Lock(), hr, index < 4 ? kPinNames[index] : u"Out"), ks_(f), index_(index),
      ranges_(d.formats), category_(d.category), handle_(gHandles.fetch_add(1)) {}

// Has the driver narrow a range to one concrete format, written to a scratch buffer of 4096 bytes.
// actualBytes is the length that counts; a refusal returns false and the caller decides whether to
// skip the range.
bool CKsOutputPin::Intersect(const kernel::DataFormatHeader* range, CMediaType& mt) {
    std::vector<uint8_t> buf(4096);
    kernel::DataIntersection q;
    q.streamIndex = index_;
    q.range = range;
    q.buffer = buf.data();
    q.size = uint32_t(buf.size());
    kernel::Request r;
    r.command = kernel::Srb::GetDataIntersection;
    r.device = ks_->machine_->DeviceAt(ks_->device_);
    r.intersection = &q;
    if (ks_->machine_->Call(r) != kernel::STATUS_SUCCESS) return false;
    return MediaTypeFromFormat(reinterpret_cast<const kernel::DataFormatHeader*>(buf.data()), r.actualBytes, mt);
}

// A format set through SetFormat takes position 0 and moves the others up by one. With it set,
// position 2 becomes 1 and yields the second range for which the driver gives a format.
HRESULT CKsOutputPin::GetMediaType(int position, CMediaType* t) {
    if (position < 0) return E_INVALIDARG;
    if (preferred_) {
        if (position == 0) {
            *t = *preferred_;
            return S_OK;
        }
        --position;
    }
    int n = 0;
    for (const kernel::DataFormatHeader* range : ranges_) {
        CMediaType mt;
        if (!Intersect(range, mt)) continue;
        // The counter moves only for ranges that gave a format, so refused ones leave no gap in
        // the positions. The end is reported by a success code; callers compare with S_OK.
        if (n++ == position) {
            *t = mt;
            return S_OK;
        }
    }
    return VFW_S_NO_MORE_ITEMS;
}

// Compares the three identifiers with the ranges but not the frame size or rate. Those are put to
// the driver when a stream is opened, in SetFormat and in Active.
HRESULT CKsOutputPin::CheckMediaType(const CMediaType* t) {
    if (!t->pbFormat) return S_FALSE;
    for (const kernel::DataFormatHeader* r : ranges_)
        if (r->majorFormat == t->majortype && r->subFormat == t->subtype && r->specifier == t->formattype) {
            // The buffer size is derived from the bitmap header, so a video type whose format
            // block yields none is turned down.
            if (!VideoBitmapHeader(*t) && (t->formattype == FORMAT_VideoInfo || t->formattype == FORMAT_VideoInfo2))
                return S_FALSE;
            return S_OK;
        }
    return S_FALSE;
}

HRESULT CKsOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
    // Always our own: the card writes into its pages.
    *out = nullptr;
    // A sample back from downstream wakes the streaming thread to queue it.
    ksAllocator_ = new (std::nothrow) CKsAllocator(ks_->memory_, [this] {
        {
            // freed_ changes under the lock with which the thread tests it. The wake-up follows
            // outside, so the woken thread does not run straight into a held lock.
            std::lock_guard g(qlock_);
            freed_ = true;
        }
        wake_.Notify();
    });
    if (!ksAllocator_) return E_OUTOFMEMORY;
    // This query takes the reference that keeps the new allocator alive, and it belongs to `*out`.
    // ksAllocator_ is a second, uncounted view of the same object.
    ksAllocator_->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
    ALLOCATOR_PROPERTIES req{};
    HRESULT hr = DecideBufferSize(*out, &req);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*out, 0);
    // If sizing fails or the peer refuses, the reference is given back and both pointers are
    // cleared, so the pin is left with no allocator that it does not use.
    if (FAILED(hr)) {
        (*out)->Release();
        *out = nullptr;
        ksAllocator_ = nullptr;
    }
    return hr;
}

HRESULT CKsOutputPin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) {
    // The framing the stream asks: 8 frames of the format's sample size.
    uint32_t frame = mt_.lSampleSize;
    // Takes the larger of the two sizes: a sample size of 0 with an image size of 614400 gives
    // 614400. Two zeros fall back to 4096, so a buffer is never requested with no bytes.
    if (const BitmapInfoHeader* b = VideoBitmapHeader(mt_)) frame = std::max(frame, b->sizeImage);
    if (!frame) frame = 4096;
    ALLOCATOR_PROPERTIES p{int32_t(kFramingBuffers), int32_t(frame), 1, 0}, got;
    return a->SetProperties(&p, &got);
}

HRESULT CKsOutputPin::SetState(kernel::StreamState s) {
    // A read request never reaches the driver while its stream changes state.
    std::lock_guard g(submitLock_);
    // Without an open stream there is nothing to switch. For a pin that was not activated, Run
    // therefore reports VFW_E_NOT_CONNECTED.
    if (!stream_) return VFW_E_NOT_CONNECTED;
    kernel::Request r;
    r.command = kernel::Srb::SetStreamState;
    r.stream = stream_;
    r.state = s;
    // The call is made with submitLock_ held, and a stop can run Completed from inside it. That
    // works because Completed takes qlock_ and not submitLock_; it must stay so, or a stop would
    // block on itself.
    return FromStatus(ks_->machine_->Call(r));
}

HRESULT CKsOutputPin::Active() {
    const std::vector<uint8_t> f = FormatFromMediaType(mt_);
    kernel::NTSTATUS st = 0;
    // The stream is opened before anything else, with the connected format. If the driver refuses,
    // stream_ stays null and there is nothing to undo.
    stream_ = ks_->machine_->OpenStream(ks_->device_, index_, reinterpret_cast<const kernel::DataFormatHeader*>(f.data()), &st);
    if (!stream_) return FromStatus(st);
    {
        // An earlier stop left the flag set; without this reset Submit would refuse every buffer
        // of the new stream.
        std::lock_guard g(submitLock_);
        stopping_ = false;
    }
    // The driver stamps frames on the performance counter while a master clock is set.
    kernel::Request clock;
    clock.command = kernel::Srb::IndicateMasterClock;
    clock.stream = stream_;
    clock.masterClock = this;
    ks_->machine_->Call(clock);
    HRESULT hr = CBaseOutputPin::Active();  // commits the allocator
    // The driver is taken through Acquire to Pause in steps, with the allocator already committed.
    // Run is left to the filter's own Run.
    if (SUCCEEDED(hr)) hr = SetState(kernel::StreamState::Acquire);
    if (SUCCEEDED(hr)) hr = SetState(kernel::StreamState::Pause);
    // Undoes the partial start: the stream is closed and the base class does its part of the
    // shutdown.
    if (FAILED(hr)) Inactive();
    return hr;
}

HRESULT CKsOutputPin::Run(REFERENCE_TIME start) {
    runStart_ = start;
    // Both reference points are set before the driver runs, because a frame may complete at once
    // and its time is worked out from them.
    perfAtRun_ = ks_->machine_->ReadPerfTime();
    const HRESULT hr = SetState(kernel::StreamState::Run);
    if (FAILED(hr)) return hr;
    // After a pause the thread is still there and goes on with its work, so a second Run must not
    // start another.
    if (!thread_.Running()) {
        char name[16];
        // Device 7, stream 0 gives "kx-ks-07-0". The remainder keeps the device part at two
        // digits, and snprintf cuts whatever does not fit in 16 bytes with the terminator.
        std::snprintf(name, sizeof name, "kx-ks-%02d-%d", int(ks_->device_ % 100), int(index_));
        thread_.Start(name, [this](std::stop_token stop) { Stream(stop); });
    }
    return S_OK;
}

HRESULT CKsOutputPin::PauseStream() { return SetState(kernel::StreamState::Pause); }

void CKsOutputPin::StopStreaming() {
    // With no open stream there is nothing to do, so Inactive followed by the destructor stops
    // only once.
    if (!stream_) return;
    {
        // Set before the stop request. A submission either got in earlier and is ended by the
        // stop, or sees the flag and is refused.
        std::lock_guard g(submitLock_);
        stopping_ = true;
    }
    // Stop completes every request the driver holds (cancelled ones come
    // back through Completed); then the thread leaves.
    SetState(kernel::StreamState::Stop);
    {
        // Waits for the driver to give back its requests, because their headers and pages belong
        // to the allocator. The count is tested under qlock_, so a completion that came before the
        // wait is not missed.
        std::unique_lock g(qlock_);
        qcv_.wait_for(g, 10s, [&] { return queued_ == 0; });
    }
    // The last completions are past their wake-up (a few instructions).
    while (completing_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    {
        // The thread tests for the stop under the same lock. The Notify that follows reaches it
        // even between that test and its Wait, because the ticket it holds is older.
        std::lock_guard g(qlock_);
        thread_.RequestStop();
    }
    wake_.Notify();
    // The thread must have left before the remaining samples and the stream are dealt with, as it
    // uses both.
    thread_.StopFor(10s);
    {
        std::lock_guard g(qlock_);
        for (IMediaSample* s : done_) s->Release();
        done_.clear();
    }
    // Closed last, when no request should refer to the stream any more. The null pointer then
    // marks the pin as stopped.
    ks_->machine_->CloseStream(stream_);
    stream_ = nullptr;
}

HRESULT CKsOutputPin::Inactive() {
    // Streaming ends before the base class shuts down the allocator, so the driver has let go of
    // the buffers by then.
    StopStreaming();
    return CBaseOutputPin::Inactive();
}

// Called by the machine for each finished request, good or cancelled. It takes over the sample's
// reference: a good sample goes to done_, another one is released.
void CKsOutputPin::Completed(IMediaSample* s, kernel::Request& r) {
    const bool good = r.status == kernel::STATUS_SUCCESS;
    // Raised before queued_ falls, so a stop that sees no queued requests still sees this call
    // until it has left.
    completing_.fetch_add(1, std::memory_order_relaxed);  // ordered by the lock below
    {
        std::lock_guard g(qlock_);
        --queued_;
        if (good) done_.push_back(s);
    }
    // Woken outside the lock, the streaming thread does not block on it at
    // once; the stop waits for this call to leave before the pin may go.
    wake_.Notify();
    qcv_.notify_all();  // a stop waiting for the driver's last requests
    // Released outside qlock_, because a returning sample runs the allocator's callback, which
    // takes that lock.
    if (!good) s->Release();  // cancelled or refused: back to the allocator
    // The last access to the pin in this call. Release order pairs with the acquire load in
    // StopStreaming, so nothing above can still be in progress when the stop reads zero.
    completing_.fetch_sub(1, std::memory_order_release);
}

bool CKsOutputPin::Submit(IMediaSample* s) {
    CKsAllocator::Slot& slot = ksAllocator_->SlotOf(s);
    // Cleared for each use, or the options, times and length of the previous frame could be taken
    // for those of the new one.
    slot.header = kernel::StreamHeader{};
    slot.header.data = slot.block.virt;
    // The room in the buffer; the driver reports what it filled in dataUsed.
    slot.header.frameExtent = uint32_t(slot.block.bytes);
    // A fresh request that keeps the buffer's pieces (no copy per frame).
    std::vector<kernel::PhysPiece> pieces = std::move(slot.request.pieces);
    slot.request = kernel::Request{};
    slot.request.command = kernel::Srb::ReadData;
    slot.request.stream = stream_;
    slot.request.header = &slot.header;
    slot.request.pieces = std::move(pieces);
    // Taken before the test and held across the submission, so no state change can slip in
    // between.
    std::lock_guard g(submitLock_);
    // On false the sample still belongs to the caller, which has to release it.
    if (stopping_) return false;
    {
        std::lock_guard q(qlock_);
        // Counted before the hand-over, since the request may complete before Submit returns and
        // the count would then drop below zero. The inner lock ends here because Completed needs
        // it.
        ++queued_;
    }
    ks_->machine_->Submit(slot.request, [this, s](kernel::Request& r) { Completed(s, r); });
    return true;
}

void CKsOutputPin::DeliverFrame(IMediaSample* s) {
    CKsAllocator::Slot& slot = ksAllocator_->SlotOf(s);
    const kernel::StreamHeader& h = slot.header;
    // Limits the driver's figure to the buffer: 700000 bytes reported for a buffer of 614400
    // become 614400.
    s->SetActualDataLength(int32_t(std::min<uint32_t>(h.dataUsed, uint32_t(s->GetSize()))));
    if (h.options & kernel::kHeaderTimeValid) {
        REFERENCE_TIME start = runStart_ + (h.presentationTime - perfAtRun_);
        // Without a valid duration the end equals the start. Without a valid presentation time the
        // sample's times are not set here.
        REFERENCE_TIME end = start + ((h.options & kernel::kHeaderDurationValid) ? h.duration : 0);
        s->SetTime(&start, &end);
    }
    s->SetDiscontinuity((h.options & kernel::kHeaderDiscontinuity) != 0);
    s->SetSyncPoint(1);
    // VBI and video headers keep the drop count in different records, so the category picks the
    // one to read. The driver's figure replaces the stored one and is not added to it.
    const int64_t drops = category_ == PIN_CATEGORY_VBI ? h.info.vbi.dropCount : h.info.video.dropCount;
    dropped_.store(drops);
    delivered_.fetch_add(1);
    if (input_) input_->Receive(s);
    // Gives up the reference taken with GetBuffer. If downstream kept none, the sample returns to
    // the allocator, whose callback wakes this thread to submit it again.
    s->Release();
}

void CKsOutputPin::Stream(std::stop_token stop) {
    std::vector<IMediaSample*> ready;  // swapped with done_: no allocation per frame
    while (!stop.stop_requested()) {
        // Every free buffer goes to the driver.
        for (;;) {
            IMediaSample* s = nullptr;
            // With no buffer free the loop ends at once, and the thread turns to frames that are
            // ready.
            if (allocator_->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK) break;
            // Refused because a stop has begun: the buffer goes back, and the loop is left since
            // further ones would be refused too.
            if (!Submit(s)) {
                s->Release();
                break;
            }
        }
        // Emptied before the swap, so done_ receives an empty vector that keeps its capacity.
        ready.clear();
        // Woken without a lock to take back (one system call a frame, not two).
        for (;;) {
            // Read before the conditions are tested. If work arrives after the test, its Notify
            // outdates the ticket and Wait returns; read later, that wake-up could be lost.
            const uint32_t ticket = wake_.Ticket();
            {
                std::lock_guard g(qlock_);
                // A returned buffer ends the wait even without a finished frame: `ready` is then
                // empty and the outer loop goes back to submit the buffer.
                if (stop.stop_requested() || !done_.empty() || freed_) {
                    freed_ = false;
                    ready.swap(done_);
                    break;
                }
            }
            wake_.Wait(ticket);
        }
        for (IMediaSample* s : ready) {
            // Once a stop is requested, the rest of the batch goes back unseen by downstream,
            // though each sample still needs its release.
            if (stop.stop_requested()) s->Release();
            else DeliverFrame(s);
        }
    }
}

// Sets other than the pin's own go to the driver on the pin's handle.
HRESULT CKsOutputPin::Set(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                          uint32_t bytes) {
    if (set == AMPROPSETID_Pin) return E_NOTIMPL;
    return ks_->DeviceProperty(true, set, id, instance, instanceBytes, data, bytes, nullptr, handle_);
}
HRESULT CKsOutputPin::Get(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                          uint32_t bytes, uint32_t* returned) {
    // The category is answered here and written at the start of `data`. No header precedes it,
    // unlike the properties that go to the driver.
    if (set == AMPROPSETID_Pin && id == 0) {
        if (!data || !returned) return E_POINTER;
        // A GUID needs 16 bytes; with less nothing is written.
        if (bytes < sizeof(GUID)) return E_UNEXPECTED;
        std::memcpy(data, &category_, sizeof(GUID));
        *returned = sizeof(GUID);
        return S_OK;
    }
    if (set == AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    return ks_->DeviceProperty(false, set, id, instance, instanceBytes, data, bytes, returned, handle_);
}
HRESULT CKsOutputPin::QuerySupported(REFGUID set, uint32_t id, uint32_t* support) {
    if (!support) return E_POINTER;
    // The category can be read but not set, which matches Set refusing this property set.
    if (set == AMPROPSETID_Pin && id == 0) {
        *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }
    return E_PROP_SET_UNSUPPORTED;
}

HRESULT CKsOutputPin::SetFormat(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::unique_lock g(*lock_);
    // The format is fixed when the stream is opened, so a change is refused unless the filter is
    // stopped.
    if (filter_->State() != FILTER_STATE::State_Stopped) return VFW_E_NOT_STOPPED;
    CMediaType mt(*type);
    if (CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    // The driver checks the format against its ranges.
    const std::vector<uint8_t> f = FormatFromMediaType(mt);
    kernel::NTSTATUS st = 0;
    // A trial opening, closed again at once. preferred_ is replaced only after it succeeds, so a
    // refused format leaves the earlier choice in force.
    kernel::Stream* probe = ks_->machine_->OpenStream(ks_->device_, index_,
                                                      reinterpret_cast<const kernel::DataFormatHeader*>(f.data()), &st);
    if (!probe) return VFW_E_INVALIDMEDIATYPE;
    ks_->machine_->CloseStream(probe);
    preferred_ = std::make_unique<CMediaType>(mt);
    // A connected pin reconnects, so the downstream pin sees the new type
    // (without the pin's lock: the graph takes its own first).
    IFilterGraph* graph = IsConnected() ? filter_->Graph() : nullptr;
    g.unlock();
    // The new preference stays even if the reconnection fails; the caller sees that failure as the
    // result.
    return graph ? graph->Reconnect(static_cast<IPin*>(this)) : S_OK;
}

HRESULT CKsOutputPin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    std::lock_guard g(*lock_);
    CMediaType mt;
    // A connected pin reports the type in use, another one the first that it would offer. The
    // caller gets an allocated copy to free.
    if (IsConnected()) mt = mt_;
    else if (GetMediaType(0, &mt) != S_OK) return E_FAIL;
    *type = CreateMediaType(&mt);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// Counts ranges, including those for which the driver gives no format. It can thus exceed the
// number of types GetMediaType yields, and GetStreamCaps then fails for such an index.
HRESULT CKsOutputPin::GetNumberOfCapabilities(int32_t* count, int32_t* size) {
    if (!count || !size) return E_POINTER;
    *count = int32_t(ranges_.size());
    *size = int32_t(sizeof(kernel::StreamConfigCaps));
    return S_OK;
}

HRESULT CKsOutputPin::GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps) {
    if (!type || !caps) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    // An index past the end is answered with S_FALSE, so a caller can walk the list until that
    // code appears; a negative one is an error.
    if (index >= int32_t(ranges_.size())) return S_FALSE;
    const kernel::DataFormatHeader* r = ranges_[size_t(index)];
    CMediaType mt;
    if (!Intersect(r, mt)) return E_FAIL;
    // Video ranges carry the configuration capabilities after the flags.
    std::memcpy(caps, reinterpret_cast<const uint8_t*>(r) + sizeof(kernel::DataFormatHeader) + 16,
                sizeof(kernel::StreamConfigCaps));
    *type = CreateMediaType(&mt);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// The driver's count as of the last delivered frame. Drops after it show up with the next frame,
// and the 64-bit value is cut to 32 bits.
HRESULT CKsOutputPin::GetNumDropped(int32_t* d) {
    if (!d) return E_POINTER;
    *d = int32_t(dropped_.load());
    return S_OK;
}
// Counts deliveries over the pin's lifetime. Stopping or restarting does not reset it, so a rate
// needs two readings.
HRESULT CKsOutputPin::GetNumNotDropped(int32_t* d) {
    if (!d) return E_POINTER;
    *d = int32_t(delivered_.load());
    return S_OK;
}

}  // namespace

// --- device enumerator -------------------------------------------------------------

namespace {

class CPropertyBag final : public com::CUnknown, public IPropertyBag {
public:
    // The bag owns its strings, so it stays usable after the moniker that made it has gone.
    CPropertyBag(std::u16string friendly, std::u16string path)
        : CUnknown(nullptr), friendly_(std::move(friendly)), path_(std::move(path)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT Read(const char16_t* name, char16_t* value, uint32_t capacity) override {
        if (!name || !value) return E_POINTER;
        const std::u16string n = name;
        // Names are compared exactly, letter case included.
        const std::u16string* v = n == u"FriendlyName" ? &friendly_ : n == u"DevicePath" ? &path_ : nullptr;
        if (!v) return E_INVALIDARG;
        // The capacity counts the terminator: a value of 12 characters needs 13. A shorter buffer
        // is left untouched rather than given a cut text.
        if (capacity <= v->size()) return E_OUTOFMEMORY;
        CopyName(value, capacity, *v);
        return S_OK;
    }

private:
    std::u16string friendly_, path_;
};

class CDeviceMoniker final : public com::CUnknown, public IMoniker {
public:
    // Holds just the index and the name; the device is not touched until a bind. An index that no
    // longer exists then fails in CreateKsProxy.
    CDeviceMoniker(size_t index, std::u16string friendly) : CUnknown(nullptr), index_(index), friendly_(std::move(friendly)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT BindToObject(void*, IMoniker*, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Every bind makes a new filter. This reference keeps it alive during the query and then
        // goes, so an unsupported interface destroys the filter again.
        ComPtr<IBaseFilter> f;
        const HRESULT hr = CreateKsProxy(index_, f.Put());
        if (FAILED(hr)) return hr;
        return f->QueryInterface(iid, out);
    }
    HRESULT BindToStorage(void*, IMoniker*, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        auto* bag = new CPropertyBag(friendly_, Path());
        // The temporary reference protects the new bag during the query. Its release leaves the
        // caller's reference, or destroys the bag if the interface was refused.
        bag->NonDelegatingAddRef();
        const HRESULT hr = bag->NonDelegatingQueryInterface(iid, out);
        bag->NonDelegatingRelease();
        return hr;
    }
    HRESULT GetDisplayName(char16_t** name) override {
        if (!name) return E_POINTER;
        const std::u16string p = Path();
        *name = static_cast<char16_t*>(CoTaskMemAlloc((p.size() + 1) * sizeof(char16_t)));
        // The caller owns the string and frees it with CoTaskMemFree.
        if (!*name) return E_OUTOFMEMORY;
        CopyName(*name, p.size() + 1, p);
        return S_OK;
    }

private:
    std::u16string Path() const {
        char b[32];
        // Device 3 gives "@device:ks:0003". The prefix has 11 characters and a 64-bit index at
        // most 20 digits, so 32 bytes suffice with the terminator. The property bag gives the same
        // text as DevicePath.
        std::snprintf(b, sizeof b, "@device:ks:%04zu", index_);
        return ToU16(b);
    }
    size_t index_;
    std::u16string friendly_;
};

IMoniker* HandMoniker(const ComPtr<IMoniker>& m) {
    // The enumerator's list keeps its own reference, so the one handed to the caller is added
    // here.
    m->AddRef();
    return m.Get();
}
using MonikerList = CEnumerator<IEnumMoniker, ComPtr<IMoniker>, IMoniker*>;

class CDevEnum final : public com::CUnknown, public ICreateDevEnum {
public:
    explicit CDevEnum(IUnknown* outer) : CUnknown(outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, uint32_t) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        kernel::Machine* m = gMachine.load();
        // No machine, no devices and an unknown category all count as an empty category. S_FALSE
        // is a success code, so callers must test `*out` or compare with S_OK.
        if (!(category == CLSID_VideoInputDeviceCategory) || !m || m->DeviceCount() == 0) return S_FALSE;
        std::vector<ComPtr<IMoniker>> list;
        // The list is a snapshot of the device count at this moment. The devices share the
        // machine's friendly name, so the path is what tells them apart.
        for (size_t i = 0; i < m->DeviceCount(); ++i)
            list.emplace_back(static_cast<IMoniker*>(new CDeviceMoniker(i, ToU16(m->FriendlyName()))));
        return MonikerList::Create(new MonikerList(IID_IEnumMoniker, std::move(list), &HandMoniker), out);
    }
};

}  // namespace

void SetKernelSystem(kernel::Machine* machine, kernel::PhysicalMemory* memory) {
    // Stored before the machine, and CreateKsProxy loads in the opposite order: whoever sees the
    // new machine on first set-up also sees its memory.
    gMemory.store(memory);
    gMachine.store(machine);
}

HRESULT CreateKsProxy(size_t index, IBaseFilter** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    kernel::Machine* m = gMachine.load();
    kernel::PhysicalMemory* mem = gMemory.load();
    if (!m || !mem || index >= m->DeviceCount()) return VFW_E_NOT_FOUND;
    // The constructor reports failure through this variable, since it has no return value; it has
    // to start as success.
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CKsFilter(index, m, mem, &hr);
    if (!f) return E_OUTOFMEMORY;
    // Holds the filter while the query runs. After the release below the caller's reference
    // remains, or, if construction or the query failed, the filter is destroyed.
    f->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out));
    f->NonDelegatingRelease();
    return hr;
}

com::CUnknown* CreateDeviceEnumerator(IUnknown* outer, HRESULT* hr) {
    auto* e = new (std::nothrow) CDevEnum(outer);
    // `*hr` is written only on failure, so the caller must have set it to success before. The
    // object comes back without an added reference.
    if (!e) *hr = E_OUTOFMEMORY;
    return e;
}

}  // namespace dshow
