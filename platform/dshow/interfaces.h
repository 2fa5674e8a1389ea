/*
 * Defines the binary contract between a capture application, the filter graph and its filters:
 * abstract interfaces, the GUIDs that select them and the plain records they exchange. A device is
 * found through ICreateDevEnum, whose enumerator yields monikers that bind to filters. Pins then
 * agree on an AM_MEDIA_TYPE and, through IMemInputPin, on an allocator; after that, samples are
 * taken with GetBuffer and passed to Receive. Objects live by their reference counts, and callers
 * release the counted pointers and free the task-allocator memory they are handed.
 */
#pragma once
// The capture-graph interfaces: filters, pins, media types, samples and
// allocators, the graph and its clock, device enumeration, and the control
// interfaces of capture devices. Only what the capture library and the
// switch-port filter use. Every interface keeps the slot order written here;
// plug-ins are built against this header.

#include <cstdint>

#include "platform/com/unknown.h"

namespace dshow {

using com::CLSID;
using com::GUID;
using com::HRESULT;
using com::IID;
using com::IUnknown;
using com::REFCLSID;
using com::REFGUID;
using com::REFIID;
using com::ULONG;
using com::MakeGuid;

using REFERENCE_TIME = int64_t;  // 100 ns

// --- identifiers -------------------------------------------------------------
constexpr GUID kDs(uint32_t d1) { return MakeGuid(d1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70); }
// kDs supplies one common tail, so the identifiers built with it differ in their first 32 bits
// alone: 0x56A86891 here against 0x56A86892 for IEnumPins.
inline constexpr IID IID_IPin = kDs(0x56A86891);
inline constexpr IID IID_IEnumPins = kDs(0x56A86892);
inline constexpr IID IID_IReferenceClock = kDs(0x56A86897);
inline constexpr IID IID_IMediaFilter = kDs(0x56A86899);
inline constexpr IID IID_IMediaSample = kDs(0x56A8689A);
inline constexpr IID IID_IMemAllocator = kDs(0x56A8689C);
inline constexpr IID IID_IMemInputPin = kDs(0x56A8689D);
inline constexpr IID IID_IFilterGraph = kDs(0x56A8689F);
inline constexpr IID IID_IBaseFilter = kDs(0x56A86895);
inline constexpr IID IID_IQualityControl = kDs(0x56A868A5);
inline constexpr IID IID_IGraphBuilder = kDs(0x56A868A9);
// Written out in full, yet the tail is the one kDs supplies: kDs(0x56A868B1) gives the same value.
inline constexpr IID IID_IMediaControl = MakeGuid(0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IEnumMediaTypes = MakeGuid(0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
inline constexpr IID IID_IKsPropertySet = MakeGuid(0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);
inline constexpr IID IID_IAMStreamConfig = MakeGuid(0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr IID IID_IAMDroppedFrames = MakeGuid(0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr IID IID_IAMAnalogVideoDecoder = MakeGuid(0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr IID IID_IAMVideoProcAmp = MakeGuid(0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid(0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
inline constexpr IID IID_IPropertyPage = MakeGuid(0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
inline constexpr IID IID_IPropertyPageSite = MakeGuid(0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
inline constexpr IID IID_ICreateDevEnum = MakeGuid(0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// This identifier and the one of IMoniker carry the tail that COM uses for its own standard
// interfaces, where the first field tells them apart.
inline constexpr IID IID_IEnumMoniker = MakeGuid(0x00000102, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IMoniker = MakeGuid(0x0000000F, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IPropertyBag = MakeGuid(0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid(0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
inline constexpr IID IID_IFilterMapper2 = MakeGuid(0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

inline constexpr CLSID CLSID_FilterGraph = MakeGuid(0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr CLSID CLSID_MemoryAllocator = MakeGuid(0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid(0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// Used as a category argument: the device enumerator compares the requested category with this
// value and answers S_FALSE for another one.
inline constexpr CLSID CLSID_VideoInputDeviceCategory = MakeGuid(0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = MakeGuid(0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
inline constexpr CLSID CLSID_FilterMapper2 = MakeGuid(0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// Category the filter mapper files ordinary filters under.
inline constexpr CLSID CLSID_LegacyAmFilterCategory = MakeGuid(0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

// Media types (the kernel-streaming formats use the same identifiers).
inline constexpr GUID MEDIATYPE_Video = MakeGuid(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// The RGB subtypes share a tail and differ in the first field. Their values do not follow the bit
// layout's order: RGB565 is 0x...7B and RGB555 is 0x...7C, so do not derive one from the other.
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid(0xE436EB7A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid(0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid(0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid(0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid(0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Places the four-character code in the first 32 bits before a fixed tail. The first character is
// the lowest byte: YUY2 is 0x32595559, which reads upward as 0x59 'Y', 0x55 'U', 0x59 'Y', 0x32
// '2'. A code packed the other way round gives a GUID that matches no driver range.
constexpr GUID SubtypeOfFourCC(uint32_t fcc) {
    return MakeGuid(fcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
}
inline constexpr GUID MEDIASUBTYPE_YUY2 = SubtypeOfFourCC(0x32595559);
inline constexpr GUID MEDIASUBTYPE_YVU9 = SubtypeOfFourCC(0x39555659);
inline constexpr GUID MEDIASUBTYPE_I420 = SubtypeOfFourCC(0x30323449);
// The format type tells a reader how to interpret the bytes at pbFormat. For this one and
// FORMAT_VideoInfo2 the capture pin also insists on finding a bitmap header in them.
inline constexpr GUID FORMAT_VideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

// Pin categories (property set AMPROPSETID_Pin, property 0).
inline constexpr GUID AMPROPSETID_Pin = MakeGuid(0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
// The capture pin returns its category as property 0 of AMPROPSETID_Pin. PIN_CATEGORY_VBI also
// decides which drop counter of a stream header the pin reads.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid(0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid(0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = MakeGuid(0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr GUID PIN_CATEGORY_VBI = MakeGuid(0xFB6C4284, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

// --- records -----------------------------------------------------------------
struct AM_MEDIA_TYPE {
    // The major type, subtype and format type are judged together: the capture pin accepts a type
    // when all three equal those of one driver range.
    GUID majortype;
    GUID subtype;
    int32_t bFixedSizeSamples = 1;
    int32_t bTemporalCompression = 0;
    // In bytes. The capture pin takes the larger of this and the bitmap header's image size for
    // its buffers, and 4096 when both are zero.
    uint32_t lSampleSize = 0;
    GUID formattype;
    // Copying this record copies pUnk and pbFormat as pointers, not what they refer to. Two plain
    // copies therefore must not both release the object or free the block.
    IUnknown* pUnk = nullptr;
    uint32_t cbFormat = 0;
    uint8_t* pbFormat = nullptr;  // task-allocator memory
};

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The capture pin requests 8 buffers, one frame each, with alignment 1 and no prefix. For a frame
// of 614400 bytes that is {8, 614400, 1, 0}, or 4915200 bytes of buffers.
struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers = 0, cbBuffer = 0, cbAlign = 0, cbPrefix = 0;
};

// The values follow the path a filter takes: between stopped and running it passes through paused,
// where its resources are already in place.
enum class FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum class PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Declared ahead because the two info records below hold pointers to these classes before their
// definitions appear.
class IBaseFilter;
class IFilterGraph;

struct PIN_INFO {
    IBaseFilter* pFilter = nullptr;  // counted: the caller releases it
    PIN_DIRECTION dir = PIN_DIRECTION::PINDIR_INPUT;
    // The length includes the terminator, so a name has at most 127 characters; a longer one must
    // be cut when it is stored.
    char16_t achName[128] = {};
};
struct FILTER_INFO {
    char16_t achName[128] = {};
    // Null for a filter that has joined no graph; otherwise the receiver of the record owns a
    // reference and must release it.
    IFilterGraph* pGraph = nullptr;  // counted
};

// Proportion is in thousandths of the present rate: 1000 asks for no change and 500 for half as
// much data. Late and TimeStamp are in 100 ns.
struct Quality {
    int32_t Type = 0, Proportion = 1000;
    REFERENCE_TIME Late = 0, TimeStamp = 0;
};

// Counted array of class ids (elements in task-allocator memory).
struct CAUUID {
    // The element count for pElems. The receiver of the record frees the array with the task
    // allocator.
    uint32_t cElems = 0;
    GUID* pElems = nullptr;
};

// --- interfaces --------------------------------------------------------------
class IReferenceClock : public IUnknown {
public:
    // The origin of the time is left open, so use differences between two readings; one second is
    // 10000000 units.
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

protected:
    // Protected, so outside code holding an interface pointer cannot delete the object and has to
    // call Release. The other interfaces here follow the same pattern, and a new one should too.
    ~IReferenceClock() = default;
};

// A buffer together with its description. Its last Release hands it back to the allocator for
// reuse, so a receiver that keeps a sample after Receive returns must hold a reference, and
// holding many can starve the source.
class IMediaSample : public IUnknown {
public:
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    // The buffer's capacity, as opposed to the bytes in use that GetActualDataLength reports. A
    // producer must keep the second within the first.
    virtual int32_t GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // The answer is the code itself, S_OK for yes and S_FALSE for no. Both count as success, so
    // compare with S_OK; SUCCEEDED would be true for either. IsPreroll and IsDiscontinuity answer
    // in the same way.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(int sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(int preroll) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(int discontinuity) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* end) = 0;
    virtual HRESULT SetMediaTime(int64_t* start, int64_t* end) = 0;

protected:
    ~IMediaSample() = default;
};

class IMemAllocator : public IUnknown {
public:
    // What is granted can differ from the request, which is why it comes back in a second record.
    // Buffers are sized before Commit.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    // GetBuffer hands out samples between Commit and Decommit. Samples still held downstream at
    // Decommit remain usable until they are released.
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // flags: AM_GBF_NOWAIT (4) answers VFW_E_TIMEOUT at once when none is free.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags) = 0;
    // The path a sample takes back at its last Release. Clients release the sample and do not call
    // this directly.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};
// The capture thread passes this so that, with no buffer free, it can go on to deliver completed
// frames and does not sleep inside the allocator.
inline constexpr uint32_t AM_GBF_NOWAIT = 4;

class IEnumMediaTypes : public IUnknown {
public:
    // Types are task-allocator records the caller frees (DeleteMediaType).
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** out) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

class IPin : public IUnknown {
public:
    // Called on the output pin, which settles a type with its peer and calls ReceiveConnection
    // there. A null type leaves the choice to the two pins.
    virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks this pin's half of the connection; the peer needs its own call, or it goes on
    // believing that it is connected.
    virtual HRESULT Disconnect() = 0;
    // The pin handed back is counted, so the caller releases it.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills the caller's record with a copy, including a format block that the caller has to free.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(char16_t** id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Travels downstream in order with the samples. BeginFlush and EndFlush, by contrast, may
    // overtake queued data in order to discard it.
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

class IEnumPins : public IUnknown {
public:
    // S_FALSE means that fewer than `count` pins were handed out, which is how a loop ends. Each
    // pin received carries a reference to release.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** out) = 0;

protected:
    ~IEnumPins() = default;
};

class IMemInputPin : public IUnknown {
public:
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // Ends the allocator negotiation: the output pin announces the allocator in use. A nonzero
    // readOnly forbids the receiver to alter the data; the capture pin passes 0.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, int readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // The caller keeps its own reference and releases it after the call, as the capture pin does,
    // so a receiver that queues the sample must add one.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) = 0;
    // S_OK: Receive may block (a queue then runs a thread of its own).
    virtual HRESULT ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

class IQualityControl : public IUnknown {
public:
    // Quality reports run upstream, from a renderer toward the source. The capture pins here
    // answer E_NOTIMPL.
    virtual HRESULT Notify(IBaseFilter* sender, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

class IMediaFilter : public com::IPersist {
public:
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is a reference-clock time in 100 ns units: a start 50 ms later is a value 500000
    // higher.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // Success has more than one code: the capture filter answers VFW_S_CANT_CUE while paused, with
    // the state still filled in. A test for S_OK alone would take that for a failure.
    virtual HRESULT GetState(uint32_t milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

class IBaseFilter : public IMediaFilter {
public:
    virtual HRESULT EnumPins(IEnumPins** out) = 0;
    virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // A null graph tells the filter that it has left. By convention a filter keeps the graph
    // pointer uncounted, because the graph counts its filters and two counted pointers would keep
    // both alive.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
    virtual HRESULT QueryVendorInfo(char16_t** info) = 0;

protected:
    ~IBaseFilter() = default;
};

class IFilterGraph : public IUnknown {
public:
    virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) = 0;
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    // Reconnects a connected pin with its current peer (after a format change).
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

class IGraphBuilder : public IFilterGraph {
public:
    // Direct connection over the output pin's types (no filters are inserted).
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // The wait is signed here but unsigned in IMediaFilter::GetState, so a value passed on from
    // one to the other changes its type.
    virtual HRESULT GetState(int32_t milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

class IPropertyBag : public IUnknown {
public:
    // Text values only; E_INVALIDARG when the name is unknown.
    virtual HRESULT Read(const char16_t* name, char16_t* value, uint32_t capacity) = 0;

protected:
    ~IPropertyBag() = default;
};

class IMoniker : public IUnknown {
public:
    // For a capture device this creates the filter, while BindToStorage gives its property bag
    // without opening the device. The device moniker here ignores the bind context and the left
    // moniker.
    virtual HRESULT BindToObject(void* bindContext, IMoniker* left, REFIID iid, void** out) = 0;
    virtual HRESULT BindToStorage(void* bindContext, IMoniker* left, REFIID iid, void** out) = 0;
    virtual HRESULT GetDisplayName(char16_t** name) = 0;

protected:
    ~IMoniker() = default;
};

class IEnumMoniker : public IUnknown {
public:
    virtual HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumMoniker() = default;
};

class ICreateDevEnum : public IUnknown {
public:
    // S_FALSE (and no enumerator) when the category is empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, uint32_t flags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

class ICaptureGraphBuilder2 : public IUnknown {
public:
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // The interface on the filter's pin of `category` (and major type when
    // given), else on the filter itself.
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                  void** out) = 0;
    // `index` counts from zero among the pins that meet the other conditions, not among all pins
    // of the source.
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                            int unconnected, int index, IPin** pin) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};

class IKsPropertySet : public IUnknown {
public:
    // For driver properties of the capture filter, the first 24 bytes of `data` are room for a
    // header that the filter writes; the value follows at offset 24.
    virtual HRESULT Set(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                        uint32_t dataBytes) = 0;
    virtual HRESULT Get(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                        uint32_t dataBytes, uint32_t* returned) = 0;
    virtual HRESULT QuerySupported(REFGUID set, uint32_t id, uint32_t* support) = 0;

protected:
    ~IKsPropertySet() = default;
};
// Bits of a mask. A driver property set of the filter reports both, 1 | 2 = 3, while a pin's
// category reports 1 because it can only be read.
inline constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1, KSPROPERTY_SUPPORT_SET = 2;

class IAMStreamConfig : public IUnknown {
public:
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
    // `size` is the number of bytes that GetStreamCaps writes to `caps`; the caller allocates that
    // much before it asks for an entry.
    virtual HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) = 0;
    virtual HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE** type, uint8_t* caps) = 0;

protected:
    ~IAMStreamConfig() = default;
};

// The values go to the driver unchanged as property ids. The filter's GetRange accepts 0 to 4, so
// a new entry needs that test widened too.
enum VideoProcAmpProperty : int32_t {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
};
inline constexpr int32_t VideoProcAmp_Flags_Auto = 1, VideoProcAmp_Flags_Manual = 2;

class IAMVideoProcAmp : public IUnknown {
public:
    virtual HRESULT GetRange(int32_t property, int32_t* min, int32_t* max, int32_t* step, int32_t* def,
                             int32_t* flags) = 0;
    virtual HRESULT Set(int32_t property, int32_t value, int32_t flags) = 0;
    virtual HRESULT Get(int32_t property, int32_t* value, int32_t* flags) = 0;

protected:
    ~IAMVideoProcAmp() = default;
};

class IAMAnalogVideoDecoder : public IUnknown {
public:
    // A mask with a bit for each supported standard; put_TVFormat takes a single one of these
    // bits.
    virtual HRESULT get_AvailableTVFormats(int32_t* formats) = 0;
    virtual HRESULT put_TVFormat(int32_t format) = 0;
    virtual HRESULT get_TVFormat(int32_t* format) = 0;
    virtual HRESULT get_HorizontalLocked(int32_t* locked) = 0;
    virtual HRESULT put_VCRHorizontalLocking(int32_t locking) = 0;
    virtual HRESULT get_VCRHorizontalLocking(int32_t* locking) = 0;
    virtual HRESULT get_NumberOfLines(int32_t* lines) = 0;
    virtual HRESULT put_OutputEnable(int32_t enable) = 0;
    virtual HRESULT get_OutputEnable(int32_t* enable) = 0;

protected:
    ~IAMAnalogVideoDecoder() = default;
};

class IAMDroppedFrames : public IUnknown {
public:
    virtual HRESULT GetNumDropped(int32_t* dropped) = 0;
    virtual HRESULT GetNumNotDropped(int32_t* delivered) = 0;

protected:
    ~IAMDroppedFrames() = default;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    virtual HRESULT GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

class IPropertyPageSite : public IUnknown {
public:
    virtual HRESULT OnStatusChange(uint32_t flags) = 0;

protected:
    ~IPropertyPageSite() = default;
};
// The page passes this to its site when a control changes, and the frame then asks IsPageDirty
// whether there is something to apply.
inline constexpr uint32_t PROPPAGESTATUS_DIRTY = 1;

// A property page: its window is a Qt widget the frame hosts (`parent` is a QWidget*).
class IPropertyPage : public IUnknown {
public:
    // The usual order is the site, then the objects, then Activate and Show. On closing,
    // Deactivate comes first, then zero objects and a null site, so that the page lets go of its
    // references.
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT Activate(void* parent) = 0;
    virtual HRESULT Deactivate() = 0;
    // The page's title (UTF-8) into a task-allocator string.
    virtual HRESULT GetTitle(char** title) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(int show) = 0;
    // S_OK means unsaved changes and S_FALSE none, so compare the code and do not use SUCCEEDED.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(const char16_t* dir) = 0;
    virtual HRESULT TranslateAccelerator(void* message) = 0;
    // The widget made by Activate (a QWidget*), null before.
    virtual void* PageWidget() = 0;

protected:
    ~IPropertyPage() = default;
};

// Filter-mapper registration of a filter: its pins and their types.
struct REGPINTYPES {
    // These registration records hold plain pointers and free nothing. The GUIDs, names and arrays
    // must stay valid for the whole RegisterFilter call; static tables are the simple way to
    // ensure that.
    const GUID* clsMajorType = nullptr;
    const GUID* clsMinorType = nullptr;
};
struct REGFILTERPINS {
    const char16_t* strName = nullptr;
    int bRendered = 0, bOutput = 0, bZero = 0, bMany = 0;
    const CLSID* clsConnectsToFilter = nullptr;
    const char16_t* strConnectsToPin = nullptr;
    // The number of entries at lpMediaType; it must match the array, since nothing in the record
    // marks the end.
    uint32_t nMediaTypes = 0;
    const REGPINTYPES* lpMediaType = nullptr;
};
struct AMOVIESETUP_FILTER {
    const CLSID* clsID = nullptr;
    const char16_t* strName = nullptr;
    uint32_t dwMerit = 0;
    uint32_t nPins = 0;
    const REGFILTERPINS* lpPin = nullptr;
};
// A filter with this merit can still be created by its class id, but automatic connection does not
// pick it.
inline constexpr uint32_t MERIT_DO_NOT_USE = 0x200000;

class IFilterMapper2 : public IUnknown {
public:
    virtual HRESULT RegisterFilter(REFCLSID clsid, const AMOVIESETUP_FILTER* setup, REFCLSID category) = 0;
    // The category comes first here but last in RegisterFilter. Both parameters have one type, so
    // swapped arguments compile without a complaint.
    virtual HRESULT UnregisterFilter(REFCLSID category, REFCLSID clsid) = 0;

protected:
    ~IFilterMapper2() = default;
};

}  // namespace dshow
