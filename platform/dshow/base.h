#pragma once
// Base classes of filters and pins: a filter with its state, clock and
// graph; pins that connect over media types and agree on an allocator;
// input pins that receive samples; output pins that deliver them; and the
// output queue that delivers on the streaming thread or on a thread of its
// own when the downstream pin's Receive may block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/unknown.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"
#include "platform/threads/owned_thread.h"

namespace dshow {

std::u16string ToU16(const std::string& s);
std::string FromU16(const char16_t* s);
// Copies a name into a fixed field (cut to fit, terminated).
void CopyName(char16_t* dst, size_t capacity, const std::u16string& src);

class CBasePin;

class CBaseFilter : public com::CUnknown, public IBaseFilter {
public:
    // `lock` is the state lock of the filter and its pins.
    CBaseFilter(const std::string& name, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(uint32_t milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** out) override;
    HRESULT FindPin(const char16_t* id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
    HRESULT QueryVendorInfo(char16_t** info) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    FILTER_STATE State() const { return state_.load(); }
    IFilterGraph* Graph() const { return graph_; }
    std::recursive_mutex* Lock() const { return lock_; }
    REFERENCE_TIME StreamStart() const { return start_; }
    IReferenceClock* Clock() const { return clock_; }

protected:
    std::recursive_mutex* lock_;
    std::atomic<FILTER_STATE> state_{FILTER_STATE::State_Stopped};
    IReferenceClock* clock_ = nullptr;  // counted
    IFilterGraph* graph_ = nullptr;     // not counted (the graph holds the filter)
    std::u16string name_;
    REFERENCE_TIME start_ = 0;
    CLSID clsid_;
};

class CBasePin : public com::CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const std::string& objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* hr,
             const std::u16string& name, PIN_DIRECTION dir);
    ~CBasePin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    // References on a pin count on its filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(char16_t** id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT Notify(IBaseFilter* sender, Quality q) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Overridables.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT GetMediaType(int position, CMediaType* type);  // VFW_S_NO_MORE_ITEMS past the end
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receive);
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_; }
    const CMediaType& CurrentMediaType() const { return mt_; }
    const std::u16string& Name() const { return name_; }
    CBaseFilter* Filter() const { return filter_; }
    IQualityControl* QualitySink() const { return qualitySink_; }

protected:
    // Connection with one type: checks, asks the peer, completes.
    HRESULT AttemptConnection(IPin* receive, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receive, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    virtual HRESULT DisconnectInternal();

    CBaseFilter* filter_;
    std::recursive_mutex* lock_;
    std::u16string name_;
    PIN_DIRECTION dir_;
    IPin* connected_ = nullptr;  // counted
    CMediaType mt_;
    IQualityControl* qualitySink_ = nullptr;  // not counted
    REFERENCE_TIME segStart_ = 0, segStop_ = INT64_MAX;
    double rate_ = 1.0;
};
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const std::string& objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* hr,
                  const std::u16string& name);
    ~CBaseInputPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, int readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) override;
    HRESULT ReceiveCanBlock() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    bool IsFlushing() const { return flushing_.load(); }
    bool IsReadOnly() const { return readOnly_; }

protected:
    // What Receive checks before the derived filter looks at a sample.
    HRESULT CheckStreaming();
    IMemAllocator* allocator_ = nullptr;  // counted
    bool readOnly_ = false;
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runTimeError_{false};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const std::string& objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* hr,
                   const std::u16string& name);
    ~CBaseOutputPin() override;

    HRESULT BeginFlush() override { return com::E_UNEXPECTED; }
    HRESULT EndFlush() override { return com::E_UNEXPECTED; }
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Allocator agreement with the downstream pin.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemInputPin* InputPin() const { return input_; }
    IMemAllocator* Allocator() const { return allocator_; }

protected:
    IMemAllocator* allocator_ = nullptr;  // counted
    IMemInputPin* input_ = nullptr;       // counted
};

// Delivers samples to a downstream input pin: directly on the caller's
// thread, or, when queueing (auto mode and a Receive that may block, or
// asked for), through a thread of its own ("kx-outq") with a list of at most
// `listSize` samples; samples beyond that are dropped.
//
// Destroying the queue stops its thread within kStopBound. A thread still
// inside the downstream Receive by then keeps what it reaches (the list and
// its references on the pins) and is joined once it returns, so the owner
// never hangs in a stop.
class COutputQueue {
public:
    static constexpr std::chrono::milliseconds kStopBound{5000};

    COutputQueue(IPin* input, HRESULT* hr, bool autoMode = true, bool queue = true, int32_t batchSize = 1,
                 bool batchExact = false, int32_t listSize = 10, int priority = 0);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Takes over the caller's reference.
    HRESULT Receive(IMediaSample* sample);
    void EOS();
    void BeginFlush();
    void EndFlush();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    bool IsQueued() const { return queued_; }
    // Samples dropped because the list was full.
    long Dropped() const { return dropped_.load(); }
    // Queue threads stopped late whose Receive has not returned yet (tests).
    static size_t LateThreads();

private:
    enum class Kind { Sample, Eos, Segment };
    struct Item {
        Kind kind;
        IMediaSample* sample = nullptr;
        REFERENCE_TIME start = 0, stop = 0;
        double rate = 1;
    };
    // What the thread reaches: shared with it, so a thread stopped late
    // never touches a destroyed queue.
    struct Shared {
        ~Shared();
        IPin* pin = nullptr;            // counted
        IMemInputPin* input = nullptr;  // counted
        std::mutex lock;
        std::condition_variable cv, idle;
        std::deque<Item> items;
        bool flushing = false, busy = false;
    };
    static void Run(const std::shared_ptr<Shared>& s, std::stop_token stop);
    static void Deliver(Shared& s, Item& it);

    std::shared_ptr<Shared> s_;
    bool queued_ = false;
    size_t listSize_ = 10;
    std::atomic<long> dropped_{0};
    std::unique_ptr<platform::OwnedThread> thread_;
};

}  // namespace dshow
