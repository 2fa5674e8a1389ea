#include "platform/dshow/base.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/dshow/enumerator.h"

namespace dshow {

using namespace com;

std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // names are ASCII

std::string FromU16(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s < 128 ? *s : '?');
    return out;
}

void CopyName(char16_t* dst, size_t capacity, const std::u16string& src) {
    const size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dst, src.data(), n * sizeof(char16_t));
    dst[n] = 0;
}

namespace {

// Pins of a filter as they are at the time of the call, and the types a pin
// offers (GetMediaType 0, 1, ...), read at creation.
IPin* HandPin(const com::ComPtr<IPin>& p) {
    p->AddRef();
    return p.Get();
}
AM_MEDIA_TYPE* HandType(const CMediaType& t) { return CreateMediaType(&t); }

using PinList = CEnumerator<IEnumPins, com::ComPtr<IPin>, IPin*>;
using TypeList = CEnumerator<IEnumMediaTypes, CMediaType, AM_MEDIA_TYPE*>;

}  // namespace

// --- filter ------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const std::string& name, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid)
    : CUnknown(outer), lock_(lock), name_(ToU16(name)), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() {
    if (clock_) clock_->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), out);
    if (iid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), out);
    if (iid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    std::lock_guard g(*lock_);
    HRESULT hr = S_OK;
    if (state_ != FILTER_STATE::State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                const HRESULT h = p->Inactive();
                if (FAILED(h) && SUCCEEDED(hr)) hr = h;
            }
        }
    }
    state_ = FILTER_STATE::State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause() {
    std::lock_guard g(*lock_);
    if (state_ == FILTER_STATE::State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                const HRESULT h = p->Active();
                if (FAILED(h)) return h;
            }
        }
    }
    state_ = FILTER_STATE::State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    std::lock_guard g(*lock_);
    start_ = start;
    if (state_ == FILTER_STATE::State_Stopped) {
        const HRESULT h = Pause();
        if (FAILED(h)) return h;
    }
    if (state_ != FILTER_STATE::State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                const HRESULT h = p->Run(start);
                if (FAILED(h)) return h;
            }
        }
    }
    state_ = FILTER_STATE::State_Running;
    return S_OK;
}

HRESULT CBaseFilter::GetState(uint32_t, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard g(*lock_);
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard g(*lock_);
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IPin>> pins;
    {
        std::lock_guard g(*lock_);
        for (int i = 0; i < GetPinCount(); ++i)
            if (CBasePin* p = GetPin(i)) pins.emplace_back(static_cast<IPin*>(p));
    }
    return PinList::Create(new PinList(IID_IEnumPins, std::move(pins), &HandPin), out);
}

HRESULT CBaseFilter::FindPin(const char16_t* id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    std::lock_guard g(*lock_);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* p = GetPin(i);
        if (p && p->Name() == id) return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CopyName(info->achName, 128, name_);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
    std::lock_guard g(*lock_);
    graph_ = graph;
    if (name) name_ = name;
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(char16_t**) { return E_NOTIMPL; }

// --- pin ---------------------------------------------------------------------------

CBasePin::CBasePin(const std::string&, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT*,
                   const std::u16string& name, PIN_DIRECTION dir)
    : CUnknown(nullptr), filter_(filter), lock_(lock), name_(name), dir_(dir) {}

CBasePin::~CBasePin() {
    if (connected_) connected_->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), out);
    if (iid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), out);
    if (iid == IID_IUnknown) return GetInterface(static_cast<IPin*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// The filter owns its pins; a reference on a pin keeps the filter.
ULONG CBasePin::NonDelegatingAddRef() { return filter_->GetOwner()->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return filter_->GetOwner()->Release(); }

HRESULT CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* type) {
    if (!receive) return E_POINTER;
    std::lock_guard g(*lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != FILTER_STATE::State_Stopped) return VFW_E_NOT_STOPPED;
    if (type && !(type->majortype == GUID{}) && !(type->subtype == GUID{}) && !(type->formattype == GUID{})) {
        CMediaType mt(*type);
        return AttemptConnection(receive, &mt);
    }
    // Our types first, then the peer's.
    for (int side = 0; side < 2; ++side) {
        ComPtr<IEnumMediaTypes> e;
        const HRESULT hr = side == 0 ? EnumMediaTypes(e.Put()) : receive->EnumMediaTypes(e.Put());
        if (FAILED(hr) || !e) continue;
        if (SUCCEEDED(TryMediaTypes(receive, type, e.Get()))) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::TryMediaTypes(IPin* receive, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG n = 0;
    while (types->Next(1, &t, &n) == S_OK && n == 1) {
        CMediaType mt(*t);
        DeleteMediaType(t);
        if (partial && !mt.MatchesPartial(*partial)) continue;
        if (SUCCEEDED(AttemptConnection(receive, &mt))) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* type) {
    HRESULT hr = CheckConnect(receive);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_ = receive;
    connected_->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = receive->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(receive);
    if (FAILED(hr)) {
        if (connected_ != nullptr) {
            // The peer may have accepted: undo on its side too.
            receive->Disconnect();
            connected_->Release();
            connected_ = nullptr;
        }
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    std::lock_guard g(*lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != FILTER_STATE::State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*type);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_ = connector;
    connected_->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        connected_->Release();
        connected_ = nullptr;
        BreakConnect();
    }
    return hr;
}

HRESULT CBasePin::Disconnect() {
    std::lock_guard g(*lock_);
    if (filter_->State() != FILTER_STATE::State_Stopped) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!connected_) return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    connected_->Release();
    connected_ = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    std::lock_guard g(*lock_);
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::lock_guard g(*lock_);
    if (!connected_) {
        *type = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &mt_);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = dir_;
    CopyName(info->achName, 128, name_);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

HRESULT CBasePin::QueryId(char16_t** id) {
    if (!id) return E_POINTER;
    *id = static_cast<char16_t*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(char16_t)));
    if (!*id) return E_OUTOFMEMORY;
    CopyName(*id, name_.size() + 1, name_);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CMediaType mt(*type);
    const HRESULT hr = CheckMediaType(&mt);
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    std::vector<CMediaType> types;
    for (int i = 0;; ++i) {
        CMediaType mt;
        if (GetMediaType(i, &mt) != S_OK) break;
        types.push_back(mt);
    }
    return TypeList::Create(new TypeList(IID_IEnumMediaTypes, std::move(types), &HandType), out);
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT CBasePin::EndOfStream() { return S_OK; }
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segStart_ = start;
    segStop_ = stop;
    rate_ = rate;
    return S_OK;
}
HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }
HRESULT CBasePin::SetSink(IQualityControl* sink) {
    qualitySink_ = sink;
    return S_OK;
}
HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    mt_ = *type;
    return S_OK;
}
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    return d == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// --- input pin -----------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const std::string& objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                             HRESULT* hr, const std::u16string& name)
    : CBasePin(objectName, filter, lock, hr, name, PIN_DIRECTION::PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (allocator_) allocator_->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    std::lock_guard g(*lock_);
    if (!allocator_) {
        HRESULT hr = S_OK;
        CUnknown* a = CMemAllocator::CreateInstance(nullptr, &hr);
        if (!a) return hr;
        a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator_));
    }
    *out = allocator_;
    allocator_->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, int readOnly) {
    std::lock_guard g(*lock_);
    if (allocator) allocator->AddRef();
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    readOnly_ = readOnly != 0;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
    if (filter_->State() == FILTER_STATE::State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (runTimeError_) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return CheckStreaming();
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) {
    if (!samples || !processed) return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return S_FALSE; }

HRESULT CBaseInputPin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    flushing_ = false;
    runTimeError_ = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    runTimeError_ = false;
    flushing_ = false;
    return S_OK;
}

// --- output pin ----------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const std::string& objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                               HRESULT* hr, const std::u16string& name)
    : CBasePin(objectName, filter, lock, hr, name, PIN_DIRECTION::PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (allocator_) allocator_->Release();
    if (input_) input_->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    if (input_) input_->Release();
    input_ = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(input_, &allocator_); }

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_) {
        input_->Release();
        input_ = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** out) {
    HRESULT hr = S_OK;
    CUnknown* a = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!a) return hr;
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
    *out = nullptr;
    ALLOCATOR_PROPERTIES req{};
    pin->GetAllocatorRequirements(&req);
    if (req.cbAlign == 0) req.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(out);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*out, &req);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*out, 0);
        if (SUCCEEDED(hr)) return S_OK;
    }
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    hr = InitAllocator(out);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*out, &req);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*out, 0);
        if (SUCCEEDED(hr)) return S_OK;
    }
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::Active() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          uint32_t flags) {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!input_) return VFW_E_NOT_CONNECTED;
    return input_->Receive(sample);
}
HRESULT CBaseOutputPin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return connected_ ? connected_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// --- output queue --------------------------------------------------------------------

namespace {

// Queue threads that did not stop within the bound: kept (never detached)
// and joined once their Receive has returned. Left to the program's end if
// one never returns, so the list itself is never destroyed.
struct LateQueueThreads {
    std::mutex lock;
    std::vector<std::unique_ptr<platform::OwnedThread>> threads;

    // Joins the ones that have ended.
    void Reap() {
        std::erase_if(threads, [](const auto& t) { return t->JoinUntil(std::chrono::steady_clock::now()); });
    }
};

LateQueueThreads& Late() {
    static auto* late = new LateQueueThreads;
    return *late;
}

}  // namespace

COutputQueue::Shared::~Shared() {
    for (Item& it : items)
        if (it.sample) it.sample->Release();
    if (input) input->Release();
    if (pin) pin->Release();
}

COutputQueue::COutputQueue(IPin* input, HRESULT* hr, bool autoMode, bool queue, int32_t, bool, int32_t listSize, int)
    : s_(std::make_shared<Shared>()), listSize_(size_t(std::max(listSize, 1))) {
    s_->pin = input;
    s_->pin->AddRef();
    *hr = s_->pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&s_->input));
    if (FAILED(*hr)) return;
    queued_ = autoMode ? s_->input->ReceiveCanBlock() == S_OK : queue;
    if (!queued_) return;
    thread_ = std::make_unique<platform::OwnedThread>();
    if (!thread_->Start("kx-outq", [s = s_](std::stop_token st) { Run(s, st); })) *hr = E_FAIL;
}

COutputQueue::~COutputQueue() {
    if (!thread_) return;
    {
        std::lock_guard g(s_->lock);
        thread_->RequestStop();
        s_->cv.notify_all();
    }
    // The body leaves at the next item boundary; one stuck in the downstream
    // Receive past the bound is kept with the state it reaches.
    const bool ended = thread_->StopFor(kStopBound);
    LateQueueThreads& late = Late();
    std::lock_guard g(late.lock);
    late.Reap();
    if (!ended) {
        std::fprintf(stderr, "kx-outq: the downstream Receive did not return within %lld ms\n",
                     static_cast<long long>(kStopBound.count()));
        late.threads.push_back(std::move(thread_));
    }
}

size_t COutputQueue::LateThreads() {
    LateQueueThreads& late = Late();
    std::lock_guard g(late.lock);
    late.Reap();
    return late.threads.size();
}

void COutputQueue::Deliver(Shared& s, Item& it) {
    switch (it.kind) {
    case Kind::Sample:
        s.input->Receive(it.sample);
        it.sample->Release();
        break;
    case Kind::Eos:
        s.pin->EndOfStream();
        break;
    case Kind::Segment:
        s.pin->NewSegment(it.start, it.stop, it.rate);
        break;
    }
}

void COutputQueue::Run(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
    Shared& s = *shared;
    std::unique_lock g(s.lock);
    for (;;) {
        s.cv.wait(g, [&] { return stop.stop_requested() || !s.items.empty(); });
        if (stop.stop_requested()) return;
        Item it = s.items.front();
        s.items.pop_front();
        s.busy = true;
        g.unlock();
        Deliver(s, it);
        g.lock();
        s.busy = false;
        s.idle.notify_all();
    }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    if (!queued_) {
        const HRESULT hr = s_->input->Receive(sample);
        sample->Release();
        return hr;
    }
    std::lock_guard g(s_->lock);
    if (s_->flushing || s_->items.size() >= listSize_) {
        if (!s_->flushing) dropped_.fetch_add(1);
        sample->Release();
        return S_FALSE;
    }
    s_->items.push_back(Item{Kind::Sample, sample});
    s_->cv.notify_one();
    return S_OK;
}

void COutputQueue::EOS() {
    if (!queued_) {
        s_->pin->EndOfStream();
        return;
    }
    std::lock_guard g(s_->lock);
    s_->items.push_back(Item{Kind::Eos});
    s_->cv.notify_one();
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!queued_) {
        s_->pin->NewSegment(start, stop, rate);
        return;
    }
    std::lock_guard g(s_->lock);
    s_->items.push_back(Item{Kind::Segment, nullptr, start, stop, rate});
    s_->cv.notify_one();
}

void COutputQueue::BeginFlush() {
    if (queued_) {
        std::unique_lock g(s_->lock);
        s_->flushing = true;
        for (Item& it : s_->items)
            if (it.sample) it.sample->Release();
        s_->items.clear();
    }
    s_->pin->BeginFlush();
    if (queued_) {
        // The item in delivery finishes before the flush completes downstream.
        std::unique_lock g(s_->lock);
        s_->idle.wait(g, [&] { return !s_->busy; });
    }
}

void COutputQueue::EndFlush() {
    if (queued_) {
        std::lock_guard g(s_->lock);
        s_->flushing = false;
    }
    s_->pin->EndFlush();
}

}  // namespace dshow
