// The driver's entry, the adapter requests, the streams and their control
// and data requests, and the device's property sets.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/card_control.h"
#include "driver/device.h"
#include "driver/switching.h"
#include "platform/bytes/little_endian.h"

namespace sentrel {

using namespace kernel;

namespace {

// Numbers the devices in order of initialisation and is never counted down. The number ends up in
// the mediums and in the TV audio properties.
std::atomic<int> g_deviceCounter{0};

constexpr uint32_t kVideoHeaderBytes = 64, kVbiHeaderBytes = 88;

// What a request's extension holds.
struct RequestExt {
    // Used by data requests. nextQueued links a request into the adapter queue or into a stream's
    // control queue.
    FrameRequest frame;
    Request* nextQueued = nullptr;
};
static_assert(sizeof(RequestExt) <= sizeof(Request::extensionSpace));

RequestExt& Ext(Request* r) { return *static_cast<RequestExt*>(r->extension); }
DeviceExtension& X(Device* d) { return *static_cast<DeviceExtension*>(d->extension); }

// Reads the standard from the registry on each call, so a standard set through the Decoder
// property changes the offered formats from the next request on. If the value can't be read, 1 is
// used.
const StreamFormats& Tables(DeviceExtension& x) {
    uint32_t standard = 1;
    x.k->RegistryReadDword(x.dev, "VideoStandard", &standard);
    return FormatTables(x.bobMode == 1, standard);
}

// The stream numbers 0 to 3 follow the same order as the tables in StreamInfo. Callers that take a
// number from outside check it against 3 first.
const std::vector<const DataFormatHeader*>& RangesOf(DeviceExtension& x, uint32_t stream) {
    const StreamFormats& t = Tables(x);
    switch (stream) {
    case 0:
        return t.capture;
    case 1:
        return t.preview;
    case 2:
        return t.vbi;
    default:
        return t.analog;
    }
}

// Lines in one field: 240 if the standard has a bit of 0x203 set, otherwise 288. CreateCapture
// decides from this whether a picture needs one field or two.
int FieldHeight(DeviceExtension& x) { return (x.decoder.GetStandard() & 0x203) ? 240 : 288; }

// ---- data requests ----

void CompleteData(DeviceExtension& x, Request* r, NTSTATUS status) {
    // The lists go first: the FrameRequest lies in the request's extension, and after completion
    // the request belongs to its sender again.
    FreeRequestLists(x, Ext(r).frame);
    r->status = status;
    x.k->CompleteStreamRequest(r);
}

void CancelQueue(DeviceExtension& x, int stream) {
    while (FrameRequest* f = x.streams[stream].data.TakeHead()) CompleteData(x, f->srb, STATUS_CANCELLED);
}

namespace {

// Tells whether kept lists still fit a request. The virtual address alone is not enough, since the
// same address can be backed by other pages, so the physical pieces are compared one by one. The
// format counts too, because it shapes the program.
bool SameKey(const BuiltLists& b, const Request* r, const ProgramParams& p, int lists, uint32_t frameSize) {
    const ProgramParams& q = b.params;
    return b.virt == r->header->data && b.frameExtent == r->header->frameExtent && b.lists == lists &&
           b.frameSize == frameSize && q.width == p.width && q.height == p.height &&
           q.bitsPerPixel == p.bitsPerPixel && q.compression == p.compression && b.pieces.size() == r->pieces.size() &&
           std::equal(b.pieces.begin(), b.pieces.end(), r->pieces.begin(), [](const auto& a, const auto& c) {
               return a.phys == c.phys && a.length == c.length;
           });
}

// Lends a kept entry to a request; the caller holds built.lock. A set f.kept tells
// FreeRequestLists to hand the entry back and not to free the memory.
void Take(FrameRequest& f, BuiltLists& b) {
    b.inUse = true;
    f.kept = &b;
    f.pages = b.pages;
    f.pageStore = b.pageStore;
    for (int i = 0; i < 2; ++i) {
        f.lists[i] = b.list[i];
        f.words[i] = b.words[i];
    }
}

// Frees an entry's memory and resets the entry, so that it reads as empty and nothing is freed
// twice. Both callers hold built.lock and pass only entries that are not in use.
void FreeBuilt(DeviceExtension& x, BuiltLists& b) {
    for (uint32_t* l : b.list)
        if (l) x.k->FreePool(l);
    if (b.pageStore) x.k->FreePool(b.pageStore);
    b = BuiltLists{};
}

}  // namespace

// Gives a request its page list and one or two RISC programs, either from a kept entry or newly
// built. On an error return, what was allocated so far stays in f; the caller must pass the
// request to CompleteData, which frees it.
NTSTATUS BuildLists(DeviceExtension& x, int stream, Request* r) {
    FrameRequest& f = Ext(r).frame;
    StreamState& st = x.streams[stream];
    const StreamCapture& c = st.capture;
    ProgramParams p;
    uint32_t listBytes = kVideoListBytes, frameSize = 0;
    if (stream == kStreamVbi) {
        listBytes = kVbiListBytes;
        const bool is525 = x.decoder.Is525Line();
        // VBI takes its size from the line standard, not from a negotiated format: 1600 * 12 =
        // 19200 bytes for 525 lines, 2000 * 18 = 36000 for 625. The height is negative, so the
        // size check below flips its sign.
        p.width = is525 ? 1600 : 2000;
        p.height = -(is525 ? 12 : 18);
        p.bitsPerPixel = 8;
        p.compression = kFccRaw;
    } else {
        frameSize = c.format.frameSize;
        p.width = c.format.width;
        p.height = c.format.height;
        p.bitsPerPixel = c.format.bits;
        p.compression = c.format.compression;
    }
    // Only a picture taller than one field needs a program for each of the two fields.
    const int lists = c.kind == kBothFields ? 2 : 1;
    // A buffer seen before with the same format: its lists as they were built.
    {
        std::lock_guard g(st.built.lock);
        for (BuiltLists& b : st.built.entries)
            if (!b.inUse && b.lists && SameKey(b, r, p, lists, frameSize)) {
                Take(f, b);
                return STATUS_SUCCESS;
            }
    }
    const size_t need = CPageList::EntriesNeeded(r->pieces);
    // At least one entry is allocated, so that a request without pieces doesn't ask the pool for
    // zero bytes.
    f.pageStore = static_cast<PageEntry*>(x.k->AllocatePool(sizeof(PageEntry) * std::max<size_t>(need, 1)));
    if (!f.pageStore) return STATUS_INSUFFICIENT_RESOURCES;
    if (!f.pages.Build(r->pieces, static_cast<uint8_t*>(r->header->data), f.pageStore, need))
        return STATUS_INVALID_PARAMETER;
    // The mapped pages must hold the whole picture, or the card would write past the buffer. For
    // video the length stated in the header has to be large enough as well.
    if (stream == kStreamVbi) {
        if (f.pages.Bytes() < uint32_t(p.width) * uint32_t(-p.height)) return STATUS_INVALID_PARAMETER;
    } else if (f.pages.Bytes() < c.format.frameSize || r->header->frameExtent < c.format.frameSize) {
        return STATUS_INVALID_PARAMETER;  // smaller than the frame
    }
    // The copies take the field number, while p stays without one and is stored as the key for
    // SameKey.
    ProgramParams built[2] = {p, p};
    for (int i = 0; i < lists; ++i) {
        f.lists[i] = static_cast<uint32_t*>(x.k->AllocatePool(listBytes));
        if (!f.lists[i]) return STATUS_INSUFFICIENT_RESOURCES;
        // Two programs get fields 1 and 2; a single one gets 0.
        built[i].field = lists == 2 ? i + 1 : 0;
        // Room for the slot's closing jump stays free.
        f.words[i] = BuildRiscProgram(f.pages, built[i], f.lists[i], int(listBytes / 4) - 2);
        if (f.words[i] < 0) return STATUS_INVALID_PARAMETER;
    }
    // Kept for the buffer's next arrival, in a free entry (or one not in use).
    std::lock_guard g(st.built.lock);
    BuiltLists* spot = nullptr;
    // Prefers an empty entry. If each idle entry holds lists, the first idle one is picked and its
    // lists are freed below; entries in use are passed over.
    for (BuiltLists& b : st.built.entries)
        if (!b.inUse && (!spot || !b.lists)) spot = &b;
    if (!spot) return STATUS_SUCCESS;  // more buffers than entries: this one owns its lists
    // The spot may still hold another buffer's lists. From here to Take the lock stays held, so no
    // other request can pick up a half-filled entry.
    FreeBuilt(x, *spot);
    spot->virt = static_cast<uint8_t*>(r->header->data);
    spot->frameExtent = r->header->frameExtent;
    spot->pieces = r->pieces;
    spot->params = p;
    spot->lists = lists;
    spot->frameSize = frameSize;
    spot->pages = f.pages;
    spot->pageStore = f.pageStore;
    for (int i = 0; i < 2; ++i) {
        spot->list[i] = f.lists[i];
        spot->words[i] = f.words[i];
    }
    Take(f, *spot);
    return STATUS_SUCCESS;
}

// Takes one buffer for a capture stream. The request is completed at once if it is refused;
// otherwise it waits in the stream's data queue, and the function returns with the request
// pending.
void StreamReceiveDataPacket(Request* r) {
    DeviceExtension& x = X(r->stream->device);
    const int stream = int(r->stream->index);
    StreamState& st = x.streams[stream];
    RequestExt& e = Ext(r);
    // Cleared before anything can fail, because CompleteData frees whatever lists and stores it
    // finds in the frame.
    e.frame = FrameRequest{};
    e.frame.srb = r;
    if (r->command != Srb::ReadData || !r->header) {
        r->status = STATUS_NOT_IMPLEMENTED;
        x.k->CompleteStreamRequest(r);
        return;
    }
    e.frame.number = ++st.requestCounter;
    // A stopped stream or one without a capture has no use for buffers, so they go straight back.
    // The request has already been counted by then.
    if (st.state == kernel::StreamState::Stop || st.capture.state == kReleased) {
        r->status = STATUS_CANCELLED;
        x.k->CompleteStreamRequest(r);
        return;
    }
    const NTSTATUS s = BuildLists(x, stream, r);
    if (!NtSuccess(s)) {
        CompleteData(x, r, s);  // never reaches a slot
        return;
    }
    st.data.PutTail(&e.frame);
    // A stop may have emptied the queue between the check above and PutTail, which would leave
    // this request waiting. Remove succeeds only if the request is still queued, so either this
    // line or CancelQueue completes it, not both.
    if (st.state == kernel::StreamState::Stop && st.data.Remove(&e.frame)) CompleteData(x, r, STATUS_CANCELLED);
}

void AnalogReceiveData(Request* r) {
    DeviceExtension& x = X(r->stream->device);
    if (r->command != Srb::WriteData) {
        r->status = STATUS_NOT_IMPLEMENTED;
    } else {
        // A 16-byte payload is copied for the VBI stream and flagged as changed. Writes of another
        // size are ignored but still succeed.
        if (r->header && r->header->frameExtent == 16 && r->header->data) {
            std::memcpy(x.streams[kStreamVbi].tunerInfo, r->header->data, 16);
            x.streams[kStreamVbi].tunerChanged = true;
        }
        r->status = STATUS_SUCCESS;
    }
    x.k->CompleteStreamRequest(r);
}

// ---- stream control ----

NTSTATUS CreateCapture(DeviceExtension& x, int stream, const DataFormatHeader* format) {
    // Works on a local copy that is stored at the very end, so a refused format leaves the
    // stream's capture as it was.
    StreamCapture c;
    c.stream = stream;
    if (stream == kStreamVbi) {
        c.kind = kVbiKind;
    } else if (stream == kStreamAnalog) {
        return STATUS_SUCCESS;
    } else {
        const DataFormatHeader* range = MatchRange(RangesOf(x, uint32_t(stream)), format);
        if (!range || !ReadVideoFormat(format, range, c.format)) return STATUS_INVALID_PARAMETER;
        // The sign of the height is dropped, as only the number of lines matters for the choice of
        // fields.
        const int fieldHeight = FieldHeight(x), h = std::abs(c.format.height);
        if (c.format.vih2) {
            // Field pairs need both low interlace bits and more than half a field of lines: with
            // 240-line fields, 120 is refused and 121 passes.
            if ((c.format.interlaceFlags & 3) != 3 || 2 * h <= fieldHeight) return STATUS_INVALID_PARAMETER;
            c.kind = kFieldPairs;
        } else if (h > fieldHeight) {
            // With 240-line fields, 480 lines need both fields, while 240 lines fit in one. The
            // check below refuses anything above 480.
            c.kind = kBothFields;
        } else {
            c.kind = stream == kStreamPreview ? kSinglePreview : kSingleCapture;
        }
        if (h > 2 * fieldHeight) return STATUS_INVALID_PARAMETER;
        // The video slots serve one stream.
        const int other = stream == kStreamCapture ? kStreamPreview : kStreamCapture;
        // Capture and preview exclude each other: the second one is refused until the first has
        // been closed and its capture is back in the released state.
        if (x.streams[other].capture.state != kReleased) return STATUS_INVALID_PARAMETER;
        c.frameInterval = c.format.interval;
    }
    c.state = kPrepared;
    x.streams[stream].capture = c;
    return STATUS_SUCCESS;
}

// Moves a stream to the requested state. EngineStopStream is called without dpcLock, here and
// elsewhere, while ConfigureCapture and EngineStart are called with it held.
void SetState(DeviceExtension& x, int stream, Request* r) {
    StreamState& st = x.streams[stream];
    const kernel::StreamState to = r->state;
    r->status = STATUS_SUCCESS;
    switch (to) {
    case kernel::StreamState::Stop:
        if (st.state == kernel::StreamState::Run) EngineStopStream(x, stream);
        {
            std::lock_guard g(x.dpcLock.Native());
            st.state = kernel::StreamState::Stop;
            // Back to prepared, so that the next Acquire, Pause or Run configures the capture
            // again. A released capture is left alone.
            if (st.capture.state > kPrepared) st.capture.state = kPrepared;
        }
        // The state is already Stop here, so a buffer arriving now is refused or takes itself out
        // of the queue. Cancelling also returns the kept lists, which the next call can then free.
        CancelQueue(x, stream);
        DropBuiltLists(x, st);
        break;
    case kernel::StreamState::Acquire:
    case kernel::StreamState::Pause:
        // The counters restart when coming from Stop or Acquire. A pause in the middle of a run
        // keeps them.
        if (st.state == kernel::StreamState::Stop || st.state == kernel::StreamState::Acquire) {
            st.pictureNumber = 0;
            st.dropCount = 0;
        }
        if (st.state == kernel::StreamState::Run) {
            EngineStopStream(x, stream);
        } else if (st.capture.state == kPrepared || st.capture.state == kConfigured) {
            std::lock_guard g(x.dpcLock.Native());
            if (!ConfigureCapture(x, stream)) r->status = STATUS_IO_DEVICE_ERROR;
        }
        {
            std::lock_guard g(x.dpcLock.Native());
            st.state = to;
        }
        break;
    case kernel::StreamState::Run: {
        std::lock_guard g(x.dpcLock.Native());
        // Needed when Run follows Stop directly; after Acquire or Pause the capture has normally
        // been configured.
        if (st.capture.state == kPrepared) ConfigureCapture(x, stream);
        st.dropCount = 0;
        st.discontinuity = false;
        st.cancelSeen = false;
        if (stream != kStreamVbi) ResetSwitching(x);
        // Set before EngineStart, which is given the device but no stream number.
        st.state = kernel::StreamState::Run;
        EngineStart(x);
        break;
    }
    }
}

void StreamProperty(DeviceExtension& x, int stream, Request* r) {
    PropertyInfo* p = r->property;
    // Stays in place for a property set, id or size that matches no case below.
    r->status = STATUS_NOT_IMPLEMENTED;
    if (!p || !p->data) return;
    if (p->set == guids::kPropConnection && p->id == 3 && p->dataSize >= 12) {
        auto* d = static_cast<uint8_t*>(p->data);
        platform::le::put32(d, 0x80000003);
        platform::le::put32(d + 4, 8);
        platform::le::put32(d + 8, x.streams[stream].capture.format.frameSize);
        if (p->dataSize >= 16) platform::le::put32(d + 12, 0);
        r->actualBytes = 16;
        r->status = STATUS_SUCCESS;
    } else if (p->set == guids::kPropDroppedFrames && p->id == 0 && p->dataSize >= 24) {
        // Three 64-bit values make up the 24 bytes: pictures delivered to the count, pictures
        // dropped, and the frame size.
        auto* d = static_cast<int64_t*>(p->data);
        d[0] = x.streams[stream].pictureNumber;
        d[1] = x.streams[stream].dropCount;
        d[2] = x.streams[stream].capture.format.frameSize;
        r->actualBytes = 24;
        r->status = STATUS_SUCCESS;
    }
}

// Handles one control request and completes it. It runs only from the loop in
// StreamReceiveControlPacket, so two controls of the same stream never overlap.
void DispatchControl(DeviceExtension& x, Request* r) {
    const int stream = int(r->stream->index);
    StreamState& st = x.streams[stream];
    r->status = STATUS_SUCCESS;
    // The analog stream has no capture or state to manage, so each control request succeeds
    // without effect.
    if (stream == kStreamAnalog) {
        x.k->CompleteStreamRequest(r);
        return;
    }
    switch (r->command) {
    case Srb::GetStreamState:
        r->state = st.state;
        // The state is still filled in; the status only adds that a paused stream delivers no data
        // yet.
        if (st.state == kernel::StreamState::Pause) r->status = STATUS_NO_DATA_DETECTED;
        break;
    case Srb::SetStreamState:
        SetState(x, stream, r);
        break;
    case Srb::GetStreamProperty:
        StreamProperty(x, stream, r);
        break;
    case Srb::IndicateMasterClock:
        r->stream->masterClock = r->masterClock;
        break;
    // Only checks the format; the capture stays unchanged until SetDataFormat.
    case Srb::ProposeDataFormat:
        if (!CheckFormat(RangesOf(x, uint32_t(stream)), r->format, x.decoder.GetStandard()))
            r->status = STATUS_INVALID_PARAMETER;
        break;
    case Srb::SetDataFormat: {
        if (!CheckFormat(RangesOf(x, uint32_t(stream)), r->format, x.decoder.GetStandard())) {
            r->status = STATUS_INVALID_PARAMETER;
            break;
        }
        const bool running = st.state == kernel::StreamState::Run;
        if (running) EngineStopStream(x, stream);
        // The capture is cleared for the attempt, and this copy is put back if CreateCapture
        // refuses the format.
        const StreamCapture old = st.capture;
        st.capture = StreamCapture{};
        if (!NtSuccess(CreateCapture(x, stream, r->format))) {
            st.capture = old;
            r->status = STATUS_INVALID_PARAMETER;
            break;
        }
        {
            std::lock_guard g(x.dpcLock.Native());
            ConfigureCapture(x, stream);
        }
        if (running) {
            std::lock_guard g(x.dpcLock.Native());
            EngineStart(x);
        }
        break;
    }
    default:
        r->status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    x.k->CompleteStreamRequest(r);
}

// Queues a control request and, unless another caller is already doing so, works the queue off in
// order. The first caller becomes the worker; later ones only append and return, so their requests
// may be completed on the first caller's thread.
void StreamReceiveControlPacket(Request* r) {
    DeviceExtension& x = X(r->stream->device);
    StreamState& st = x.streams[r->stream->index];
    {
        std::lock_guard g(st.controlLock.Native());
        Ext(r).nextQueued = nullptr;
        if (st.controlTail) Ext(st.controlTail).nextQueued = r;
        else st.controlHead = r;
        st.controlTail = r;
        if (st.controlBusy) return;
        st.controlBusy = true;
    }
    for (;;) {
        Request* next;
        {
            std::lock_guard g(st.controlLock.Native());
            next = st.controlHead;
            if (!next) {
                // Cleared under the same lock as the check for an empty queue. Otherwise a request
                // could be appended in between, see busy still set, and stay there with no one to
                // serve it.
                st.controlBusy = false;
                return;
            }
            // The link is read before the dispatch, because a completed request must not be
            // touched again.
            st.controlHead = Ext(next).nextQueued;
            if (!st.controlHead) st.controlTail = nullptr;
        }
        // Called without the lock, so new control requests can be queued meanwhile.
        DispatchControl(x, next);
    }
}

// ---- device properties ----

NTSTATUS ProcAmp(DeviceExtension& x, PropertyInfo& p, bool set, uint32_t* returned) {
    // Ids 0 to 4 are brightness, contrast, hue, saturation and sharpness. The value is at offset
    // 24, followed by flags at 28 and capabilities at 32.
    if (p.id > 4 || !p.data || p.dataSize < 40) return STATUS_INVALID_PARAMETER;
    auto* d = static_cast<uint8_t*>(p.data);
    const uint32_t fields[5] = {0, 1, 3, 2, 4};  // brightness, contrast, hue, saturation, sharpness -> written[]
    std::lock_guard g(x.dpcLock.Native());
    PortEntry& e = x.sw.t.ports[size_t(x.sw.t.currentPort & 15)];
    uint32_t* entry[5] = {&e.brightness, &e.contrast, &e.hue, &e.saturation, &e.sharpness};
    // Setting changes only the table entry of the current port; values outside 0..10000 are
    // refused before anything is stored.
    if (set) {
        const int32_t v = int32_t(platform::le::get32(d + 24));
        if (v < 0 || v > 10000) return STATUS_INVALID_PARAMETER;
        *entry[p.id] = uint32_t(v);  // the next frame writes it to the decoder
        // While a pending table is valid it gets the value too, so that both tables agree for the
        // current port.
        if (x.sw.pendingValid) {
            PortEntry& pe = x.sw.pending.ports[size_t(x.sw.t.currentPort & 15)];
            uint32_t* pentry[5] = {&pe.brightness, &pe.contrast, &pe.hue, &pe.saturation, &pe.sharpness};
            *pentry[p.id] = uint32_t(v);
        }
        *returned = 0;
        return STATUS_SUCCESS;
    }
    // Reading asks the decoder and not the table, so a value just set shows up only once it has
    // been written there.
    int v = 0;
    switch (p.id) {
    case 0: v = x.decoder.GetBrightness(); break;
    case 1: v = x.decoder.GetContrast(); break;
    case 2: v = x.decoder.GetHue(); break;
    case 3: v = x.decoder.GetSaturation(); break;
    default: v = x.decoder.GetSharpness(); break;
    }
    // written[] is ordered differently from the property ids: hue, id 2, goes to written[3], and
    // saturation, id 3, to written[2].
    x.sw.t.written[fields[p.id]] = uint32_t(v);
    platform::le::put32(d + 24, uint32_t(v));
    platform::le::put32(d + 28, 2);  // flags
    platform::le::put32(d + 32, 2);  // capabilities
    *returned = 40;
    return STATUS_SUCCESS;
}

// Ids 0 and 2 can only be read; id 1, the video standard, can also be set. Offsets count from the
// start of the data, and the values begin at 24.
NTSTATUS Decoder(DeviceExtension& x, PropertyInfo& p, bool set, uint32_t* returned) {
    auto* d = static_cast<uint8_t*>(p.data);
    if (!d) return STATUS_INVALID_PARAMETER;
    switch (p.id) {
    case 0:
        if (set || p.dataSize < 40) return STATUS_INVALID_PARAMETER;
        platform::le::put32(d + 24, 0xFF7F3);
        platform::le::put32(d + 28, 4);
        platform::le::put32(d + 32, 10);
        platform::le::put32(d + 36, 6);
        *returned = 40;
        return STATUS_SUCCESS;
    case 1:
        if (p.dataSize < 28) return STATUS_INVALID_PARAMETER;
        if (set) {
            const uint32_t s = platform::le::get32(d + 24);
            std::lock_guard g(x.dpcLock.Native());
            // The decoder judges the value first, so a refused standard never reaches the
            // registry. The stored one is used by Tables for the format lists and by
            // InitializeDevice at the next start.
            if (!x.decoder.SetStandard(s)) return STATUS_INVALID_PARAMETER;
            x.k->RegistryWriteDword(x.dev, "VideoStandard", s);
            *returned = 0;
        } else {
            platform::le::put32(d + 24, x.decoder.GetStandard());
            *returned = 28;
        }
        return STATUS_SUCCESS;
    case 2: {
        if (set || p.dataSize < 32) return STATUS_INVALID_PARAMETER;
        const int f = x.decoder.GetFormat();
        // Decoder formats 1, 2 and 4 are reported as 525 lines, the others as 625.
        platform::le::put32(d + 24, (f == 1 || f == 2 || f == 4) ? 525 : 625);
        platform::le::put32(d + 28, x.decoder.IsLocked() ? 1 : 0);
        *returned = 32;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS TvAudio(DeviceExtension& x, PropertyInfo& p, bool set, uint32_t* returned) {
    auto* d = static_cast<uint8_t*>(p.data);
    if (!d) return STATUS_INVALID_PARAMETER;
    switch (p.id) {
    case 0:
        if (set || p.dataSize < 80) return STATUS_INVALID_PARAMETER;
        // Clears the whole body, offsets 24 to 79, so that the fields not filled below read as
        // zero.
        std::memset(d + 24, 0, 56);
        platform::le::put32(d + 24, 2);
        platform::le::put32(d + 44, uint32_t(x.deviceNumber));
        platform::le::put32(d + 68, uint32_t(x.deviceNumber));
        *returned = 80;
        return STATUS_SUCCESS;
    case 1:
        if (p.dataSize < 32) return STATUS_INVALID_PARAMETER;
        // The mode is only remembered in the extension, where it starts as 2; no hardware access
        // happens here.
        if (set) x.tvAudioMode = platform::le::get32(d + 24);
        else platform::le::put32(d + 24, x.tvAudioMode);
        *returned = set ? 0 : 32;
        return STATUS_SUCCESS;
    case 2:
        if (set || p.dataSize < 32) return STATUS_INVALID_PARAMETER;
        platform::le::put32(d + 24, 2);
        *returned = 32;
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Routes a property to the handler of its set. An unknown set gives STATUS_NOT_IMPLEMENTED, unlike
// a bad id or size, which the handlers here answer with STATUS_INVALID_PARAMETER. The handlers
// report the bytes they filled through returned, which AdapterDispatchSrb copies into the request.
NTSTATUS DeviceProperty(DeviceExtension& x, PropertyInfo& p, bool set, uint32_t* returned) {
    if (p.set == guids::kPropCardControl)
        return set ? CustomPropertySet(x, p, returned) : CustomPropertyGet(x, p, returned);
    if (p.set == guids::kPropProcAmp) return ProcAmp(x, p, set, returned);
    if (p.set == guids::kPropDecoder) return Decoder(x, p, set, returned);
    if (p.set == guids::kPropTvAudio) return TvAudio(x, p, set, returned);
    return STATUS_NOT_IMPLEMENTED;
}

// ---- adapter ----

bool ConfigDword(DeviceExtension& x, uint32_t offset, uint32_t* v, bool write) {
    // Reads or writes four bytes of PCI configuration space through the bus driver. v is the
    // source or the target, depending on write.
    BusRequest q;
    q.write = write;
    q.offset = offset;
    q.buffer = v;
    q.length = 4;
    return NtSuccess(x.k->CallBus(x.dev, q));
}

// Builds the device extension in memory the kernel side provides and fills it from the registry
// and configuration space. Until it has succeeded, no other request may use the extension.
NTSTATUS InitializeDevice(Request* r) {
    Device* d = r->device;
    if (!d->hasMemoryRange) return STATUS_NO_SUCH_DEVICE;
    uint8_t bob = 0;
    // These defaults stand where the registry has no value.
    uint32_t xtal0 = 28, xtal1 = 28, standard = 1;
    d->services->RegistryReadByte(d, "BobMode", &bob);
    d->services->RegistryReadDword(d, "XTal0", &xtal0);
    d->services->RegistryReadDword(d, "XTal1", &xtal1);
    // Placement new: the memory belongs to the device, so the object is ended by calling its
    // destructor, as below and in UninitializeDevice, and not by delete.
    auto* x = new (d->extension) DeviceExtension(d->services, d, xtal0, xtal1);
    x->bobMode = bob;
    LayoutCommonBuffer(*x);
    if (!x->common) {
        x->~DeviceExtension();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    d->services->RegistryReadDword(d, "VideoStandard", &standard);
    x->decoder.SetStandard(standard);
    x->tvAudioMode = 2;
    x->deviceNumber = g_deviceCounter++;
    uint32_t v = 0;
    // One read yields two ids, vendor in the low half and device in the high half: 0x12345678
    // gives vendor 0x5678 and device 0x1234. Offset 0x2C holds the subsystem pair in the same
    // layout.
    if (ConfigDword(*x, 0, &v, false)) x->vendor = uint16_t(v), x->deviceId = uint16_t(v >> 16);
    if (ConfigDword(*x, 0x2C, &v, false)) x->subVendor = uint16_t(v), x->subDevice = uint16_t(v >> 16);
    // The low 12 bits are masked off, which leaves a page-aligned base: 0xF7001008 becomes
    // 0xF7001000.
    if (ConfigDword(*x, 0x10, &v, false)) x->cardBase = v & ~0xFFFu;
    d->services->InitializeDpc(d, DpcRoutine, x);
    x->dpcPending = false;
    x->interruptFlag = true;
    return STATUS_SUCCESS;
}

NTSTATUS ChangePowerState(DeviceExtension& x, PowerState to) {
    // Only fully on and fully off are supported; the states between are refused before anything
    // changes.
    if (to != PowerState::D0 && to != PowerState::D3) return STATUS_NOT_IMPLEMENTED;
    x.power = to;
    uint32_t pm = 0;
    ConfigDword(x, 0x50, &pm, false);
    if (to == PowerState::D3) {
        // The registers are saved while the card still answers, and before the write to 0x84
        // changes one of them.
        x.saved.Save(x.window);
        x.window.Write(0x84, 4, 0);
        // The low two bits select the power state, 3 for D3 and 0 for D0, and the rest is kept:
        // 0x100 becomes 0x103 and later 0x100 again.
        pm = (pm & ~3u) | 3;
        ConfigDword(x, 0x50, &pm, true);
    } else {
        pm &= ~3u;
        // The card has to be back in D0 before Restore, since a PCI device in D3 doesn't respond
        // to memory access.
        ConfigDword(x, 0x50, &pm, true);
        x.saved.Restore(x.window);
    }
    return STATUS_SUCCESS;
}

void StreamInfo(DeviceExtension& x, StreamInfoTable& t) {
    const StreamFormats& f = Tables(x);
    t.descriptorSize = 360;
    t.streams.assign(4, StreamDescriptor{});
    const Guid cats[4] = {guids::kCategoryCapture, guids::kCategoryPreview, guids::kCategoryVbi, guids::kCategoryAnalog};
    const std::vector<const DataFormatHeader*>* sets[4] = {&f.capture, &f.preview, &f.vbi, &f.analog};
    // Both arrays are indexed by stream number, so their order must match RangesOf. The analog
    // stream, 3, differs in direction and has no property sets; VBI, 2, has no medium.
    for (int i = 0; i < 4; ++i) {
        StreamDescriptor& s = t.streams[size_t(i)];
        s.possibleInstances = 1;
        s.direction = i == 3 ? 0 : 1;
        s.category = cats[i];
        s.formats = *sets[i];
        if (i < 3) s.propertySets = {guids::kPropConnection, guids::kPropDroppedFrames, guids::kPropAllocatorControl};
        if (i != 2) s.mediums = {Medium{guids::kMediumStandard, 0, 0}};
    }
    t.devicePropertySets = {guids::kPropTvAudio, guids::kPropProcAmp, guids::kPropDecoder, guids::kPropCardControl};
}

NTSTATUS OpenStream(DeviceExtension& x, Request* r) {
    const uint32_t index = r->stream->index;
    // Each stream can be open once. opened is raised only at the end of a successful path, so a
    // failed open can be tried again.
    if (index > 3 || x.streams[index].opened) return STATUS_INVALID_PARAMETER;
    if (!CheckFormat(RangesOf(x, index), r->format, x.decoder.GetStandard())) return STATUS_INVALID_PARAMETER;
    StreamState& st = x.streams[index];
    st.stream = r->stream;
    // The analog stream only receives data from the host, so it needs no capture or lists.
    if (index == 3) {
        r->stream->receiveData = AnalogReceiveData;
        r->stream->receiveControl = StreamReceiveControlPacket;
        r->stream->pio = true;
        ++st.opened;
        return STATUS_SUCCESS;
    }
    const NTSTATUS s = CreateCapture(x, int(index), r->format);
    if (!NtSuccess(s)) return s;
    if (index == kStreamVbi) {
        // Kept for as long as the stream is open and freed in CloseStream.
        st.vbiIdle = static_cast<uint32_t*>(x.k->AllocatePool(kVbiListBytes));
        if (!st.vbiIdle) {
            // Undoes CreateCapture, as the stream is not open after this return.
            st.capture = StreamCapture{};
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The same lines and samples as in BuildLists for VBI, so the idle program matches the
        // real ones. Two words are left free at its end, as there.
        const bool is525 = x.decoder.Is525Line();
        st.vbiIdleWords = BuildVbiIdle(is525 ? 12 : 18, is525 ? 1600 : 2000, st.vbiIdle, int(kVbiListBytes / 4) - 2);
    }
    r->stream->receiveData = StreamReceiveDataPacket;
    r->stream->receiveControl = StreamReceiveControlPacket;
    r->stream->dma = r->stream->pio = true;
    r->stream->extendedHeaderSize = index == kStreamVbi ? kVbiHeaderBytes : kVideoHeaderBytes;
    st.state = kernel::StreamState::Stop;
    ++st.opened;
    return STATUS_SUCCESS;
}

NTSTATUS CloseStream(DeviceExtension& x, Request* r) {
    const uint32_t index = r->stream->index;
    if (index > 3) return STATUS_INVALID_PARAMETER;
    StreamState& st = x.streams[index];
    // Order matters: the engine stops first, then the state turns to Stop so that new buffers are
    // refused, then the queue is emptied, and only then are the lists and the idle program freed.
    if (st.state == kernel::StreamState::Run) EngineStopStream(x, int(index));
    {
        std::lock_guard g(x.dpcLock.Native());
        st.state = kernel::StreamState::Stop;
        // Also frees the video slots: the other video stream can be opened once this capture is
        // back to its default.
        st.capture = StreamCapture{};
    }
    CancelQueue(x, int(index));
    DropBuiltLists(x, st);
    if (st.vbiIdle) x.k->FreePool(st.vbiIdle);
    st.vbiIdle = nullptr;
    st.opened = 0;
    st.stream = nullptr;
    return STATUS_SUCCESS;
}

// Carries out one adapter request and completes it exactly once. Initialising and uninitialising
// complete on their own paths, because the extension doesn't exist before the one and after the
// other.
void AdapterDispatchSrb(Request* r) {
    Device* d = r->device;
    NTSTATUS s = STATUS_SUCCESS;
    uint32_t returned = 0;
    if (r->command == Srb::InitializeDevice) {
        r->status = InitializeDevice(r);
        r->device->services->CompleteDeviceRequest(r);
        return;
    }
    DeviceExtension& x = X(d);
    switch (r->command) {
    case Srb::GetStreamInfo:
        if (r->streamInfo) StreamInfo(x, *r->streamInfo);
        break;
    case Srb::OpenStream:
        s = OpenStream(x, r);
        break;
    case Srb::CloseStream:
        s = CloseStream(x, r);
        break;
    case Srb::GetDeviceProperty:
    case Srb::SetDeviceProperty:
        s = r->property ? DeviceProperty(x, *r->property, r->command == Srb::SetDeviceProperty, &returned)
                        : STATUS_INVALID_PARAMETER;
        r->actualBytes = returned;
        break;
    case Srb::ChangePowerState:
        s = ChangePowerState(x, r->power);
        break;
    case Srb::UninitializeDevice:
        // Each stream goes through the same steps as when it is closed, because waiting requests
        // have to be completed while the extension still exists.
        for (int i = 0; i < kStreams; ++i) {
            if (x.streams[i].state == kernel::StreamState::Run) EngineStopStream(x, i);
            {
                std::lock_guard g(x.dpcLock.Native());
                x.streams[i].state = kernel::StreamState::Stop;
            }
            CancelQueue(x, i);
            DropBuiltLists(x, x.streams[i]);
        }
        x.~DeviceExtension();
        r->status = STATUS_SUCCESS;
        // Goes through the device's services, because x was destroyed two lines above.
        r->device->services->CompleteDeviceRequest(r);
        return;
    case Srb::UnknownCommand:
        s = r->query ? QueryBusInterface(x, *r->query) : STATUS_NOT_IMPLEMENTED;
        break;
    case Srb::PagingOut: {
        const uint32_t ctl = x.window.Read(0x10C, 4);
        // Writes only if something is still switched on: the low two bits of 0x10C are cleared
        // first, then 0x104 is set to zero.
        if ((ctl & 3) || x.window.Read(0x104, 4)) {
            x.window.Write(0x10C, 4, ctl & ~3u);
            x.window.Write(0x104, 4, 0);
        }
        break;
    }
    case Srb::GetDataIntersection:
        // The index comes with the request, and RangesOf would treat a number above 3 as the
        // analog stream.
        if (!r->intersection || r->intersection->streamIndex > 3) {
            s = STATUS_NOT_IMPLEMENTED;
            break;
        }
        s = DataIntersection(RangesOf(x, r->intersection->streamIndex), *r->intersection, x.decoder.GetStandard(),
                             &returned);
        r->actualBytes = returned;
        break;
    case Srb::InitializationComplete: {
        // The mediums carry the device number, so the pins of two cards differ: the first device
        // uses 0, the second 1. Each pin direction gets one medium.
        FilterInterface audio{guids::kCategoryTvAudio, {0, 1}, {}};
        FilterInterface capture{guids::kCategoryCapture, {0, 1, 1, 1}, {}};
        for (size_t i = 0; i < audio.pinDirections.size(); ++i)
            audio.mediums.push_back(Medium{guids::kMediumStandard, uint32_t(x.deviceNumber), 0});
        for (size_t i = 0; i < capture.pinDirections.size(); ++i)
            capture.mediums.push_back(Medium{guids::kMediumStandard, uint32_t(x.deviceNumber), 0});
        x.k->RegisterFilterInterface(d, audio);
        x.k->RegisterFilterInterface(d, capture);
        break;
    }
    default:
        s = STATUS_NOT_IMPLEMENTED;
        break;
    }
    r->status = s;
    r->device->services->CompleteDeviceRequest(r);
}

// Serialises adapter requests in the same way as StreamReceiveControlPacket does for controls: the
// first caller works the queue off, later ones append and return.
void AdapterReceivePacket(Request* r) {
    Device* d = r->device;
    // Until initialisation the extension holds no object yet.
    if (r->command == Srb::InitializeDevice) {
        AdapterDispatchSrb(r);
        return;
    }
    DeviceExtension& x = X(d);
    {
        std::lock_guard g(x.adapterLock.Native());
        Ext(r).nextQueued = nullptr;
        if (x.adapterTail) Ext(x.adapterTail).nextQueued = r;
        else x.adapterHead = r;
        x.adapterTail = r;
        if (x.adapterBusy) return;
        x.adapterBusy = true;
    }
    for (;;) {
        Request* next;
        {
            std::lock_guard g(x.adapterLock.Native());
            next = x.adapterHead;
            if (!next) {
                x.adapterBusy = false;
                return;
            }
            x.adapterHead = Ext(next).nextQueued;
            if (!x.adapterHead) x.adapterTail = nullptr;
            // The worker won't come back to this lock after uninitialising, so busy is cleared
            // now, while the extension still exists.
            if (next->command == Srb::UninitializeDevice) x.adapterBusy = false;
        }
        // Once completed the request belongs to its sender again.
        const bool last = next->command == Srb::UninitializeDevice;
        AdapterDispatchSrb(next);
        if (last) return;  // the extension is gone
    }
}

void CancelPacket(Request* r) {
    // A device without an extension has no queues to search.
    if (!r->device || !r->device->extension) return;
    DeviceExtension& x = X(r->device);
    for (int i = 0; i < kStreams; ++i) {
        // Only a request still waiting in a data queue can be withdrawn. One that has left the
        // queue isn't found and is completed by whoever took it.
        if (x.streams[i].data.Remove(&Ext(r).frame)) {
            x.streams[i].cancelSeen = true;
            CompleteData(x, r, STATUS_CANCELLED);
            return;
        }
    }
}

// Restarts the countdown, so a buffer that waits long for a picture is not given up.
void TimeoutPacket(Request* r) { r->timeoutCounter = r->timeoutOriginal; }

}  // namespace

void FreeRequestLists(DeviceExtension& x, FrameRequest& f) {
    // Hands a borrowed entry back for reuse, or frees the lists the request owns. The pointers are
    // nulled either way, so a second call finds nothing to free. f.srb must be set, as it leads to
    // the stream whose lock guards the entry.
    if (f.kept) {
        // Kept for the buffer's next arrival.
        std::lock_guard g(x.streams[int(f.srb->stream->index)].built.lock);
        f.kept->inUse = false;
        f.kept = nullptr;
        f.lists[0] = f.lists[1] = nullptr;
        f.pageStore = nullptr;
        return;
    }
    // Iterates by reference so that the null is stored in the request and not in a copy.
    for (uint32_t*& l : f.lists) {
        if (l) x.k->FreePool(l);
        l = nullptr;
    }
    if (f.pageStore) x.k->FreePool(f.pageStore);
    f.pageStore = nullptr;
}

// Frees the idle entries. Those lent to a request stay, because the card may still be reading
// them, and become idle when that request completes.
void DropBuiltLists(DeviceExtension& x, StreamState& st) {
    std::lock_guard g(st.built.lock);
    for (BuiltLists& b : st.built.entries)
        if (!b.inUse) FreeBuilt(x, b);
}

// The i2c, gpio and decoder members are given the address of this object's window, so the
// extension must stay where it was built.
DeviceExtension::DeviceExtension(kernel::Services* ks, kernel::Device* d, uint32_t x0, uint32_t x1)
    : k(ks), dev(d), window{ks, d}, i2c(&window), gpio(&window), decoder(&window, x0, x1), xtal0(x0), xtal1(x1) {}

}  // namespace sentrel

// Registers the driver's callbacks and memory needs; devices are set up later, when
// InitializeDevice arrives.
extern "C" __attribute__((visibility("default"))) kernel::NTSTATUS DriverEntry(kernel::Services* services) {
    using namespace sentrel;
    kernel::HwInitData init;
    init.interrupt = AdapterInterrupt;
    init.receivePacket = AdapterReceivePacket;
    init.cancelPacket = CancelPacket;
    init.timeoutPacket = TimeoutPacket;
    // The size InitializeDevice needs for its placement new. The next one has to cover RequestExt,
    // which Ext reads from each request.
    init.deviceExtensionSize = sizeof(DeviceExtension);
    init.perRequestExtensionSize = sizeof(RequestExt);
    init.perStreamExtensionSize = 16;
    init.filterExtensionSize = 0;
    init.busMasterDma = true;
    init.dma24BitAddresses = false;
    init.bufferAlignment = 4;
    // Requests may then arrive at the same time, which is why the adapter and control queues and
    // their locks exist.
    init.turnOffSynchronization = true;
    init.dmaBufferSize = kCommonBufferBytes;
    return services->RegisterAdapter(init);
}
