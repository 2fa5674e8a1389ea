/*
 * Holds a graph's filters, connects their pins, shares one clock among them and moves them
 * together between stopped, paused and running. lock_ covers the filter list, while stateLock_
 * covers state_ and the transition_ flag. Run, Pause, Stop and the destructor go through
 * ChangeState, which admits one transition at a time and calls the filters from a snapshot of
 * counted references, without holding either lock. GetState waits on the same condition, and
 * ConnectDirect requires the stopped state.
 */
#include "platform/dshow/graph.h"

#include <algorithm>
#include <chrono>

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/base.h"

namespace dshow {

using namespace com;

namespace {
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CSystemClock::CSystemClock(IUnknown* outer) : CUnknown(outer), epochNs_(SteadyNs()) {}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Time is counted in units of 100 ns since the clock was created, so one second reads as
// 1,000,000,000 / 100 = 10,000,000. The steady clock keeps it from jumping when the system's wall
// time is changed.
HRESULT CSystemClock::GetTime(REFERENCE_TIME* t) {
    if (!t) return E_POINTER;
    *t = (SteadyNs() - epochNs_) / 100;
    return S_OK;
}

CUnknown* CSystemClock::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* c = new (std::nothrow) CSystemClock(outer);
    if (!c) *hr = E_OUTOFMEMORY;
    return c;
}

CFilterGraph::CFilterGraph(IUnknown* outer) : CUnknown(outer) {}

CFilterGraph::~CFilterGraph() {
    // Filters are stopped before their pins are disconnected and before they leave the graph.
    ChangeState(FILTER_STATE::State_Stopped);
    for (Entry& e : filters_) {
        ComPtr<IEnumPins> pins;
        if (SUCCEEDED(e.filter->EnumPins(pins.Put()))) {
            IPin* p = nullptr;
            ULONG n = 0;
            while (pins->Next(1, &p, &n) == S_OK) {
                // Only this end is disconnected, since the outer loop goes through the pins of the
                // other filters too. RemoveFilter visits a single filter and so has to disconnect
                // both ends.
                p->Disconnect();
                p->Release();
            }
        }
        e.filter->JoinFilterGraph(nullptr, nullptr);
        e.filter->SetSyncSource(nullptr);
        e.filter->Release();
    }
    if (clock_) clock_->Release();
}

CUnknown* CFilterGraph::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* g = new (std::nothrow) CFilterGraph(outer);
    if (!g) *hr = E_OUTOFMEMORY;
    return g;
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), out);
    if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), out);
    if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name) {
    if (!filter) return E_POINTER;
    std::lock_guard g(lock_);
    for (const Entry& e : filters_)
        if (e.filter == filter) return E_INVALIDARG;
    // A null name becomes the empty name and takes part in the uniqueness check, so a second
    // unnamed filter is called " 0001".
    std::u16string n = name ? name : u"";
    // Names are unique in a graph: a taken one gets " 0001", " 0002", ...
    auto taken = [&](const std::u16string& s) {
        return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == s; });
    };
    HRESULT result = S_OK;
    if (taken(n)) {
        for (int i = 1; i < 10000; ++i) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, " %04d", i);
            const std::u16string c = n + ToU16(suffix);
            if (!taken(c)) {
                n = c;
                // This is a success code: the filter is still added, and the caller learns that
                // its name was changed.
                result = VFW_S_DUPLICATE_NAME;
                break;
            }
        }
        // n is unchanged only if all 9999 suffixes were in use, so it is still taken only in that
        // case.
        if (taken(n)) return VFW_E_DUPLICATE_NAME;
    }
    // The filter joins before it is listed, so a refusal leaves the list as it was and takes no
    // reference.
    HRESULT hr = filter->JoinFilterGraph(this, n.c_str());
    if (FAILED(hr)) return hr;
    filter->AddRef();
    filters_.push_back(Entry{filter, n});
    // A filter added after the clock was chosen still gets the shared one.
    if (clock_) filter->SetSyncSource(clock_);
    return result;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
    std::lock_guard g(lock_);
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == filter; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    filter->Stop();
    ComPtr<IEnumPins> pins;
    if (SUCCEEDED(filter->EnumPins(pins.Put()))) {
        IPin* p = nullptr;
        ULONG n = 0;
        while (pins->Next(1, &p, &n) == S_OK) {
            ComPtr<IPin> peer;
            // The peer stays in the graph, so its end of the connection has to be undone here as
            // well.
            if (SUCCEEDED(p->ConnectedTo(peer.Put()))) peer->Disconnect();
            p->Disconnect();
            p->Release();
        }
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->SetSyncSource(nullptr);
    filters_.erase(it);
    // The list's reference goes last because it may be the final one, and the calls above still
    // use the filter.
    filter->Release();
    return S_OK;
}

HRESULT CFilterGraph::FindFilterByName(const char16_t* name, IBaseFilter** out) {
    if (!name || !out) return E_POINTER;
    std::lock_guard g(lock_);
    for (const Entry& e : filters_)
        if (e.name == name) return GetInterface(e.filter, reinterpret_cast<void**>(out));
    *out = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
    if (!out || !in) return E_POINTER;
    std::lock_guard g(lock_);
    {
        // stateLock_ is taken inside lock_ here. To avoid a deadlock, code holding stateLock_ must
        // not ask for lock_; ChangeState and GetState therefore leave their stateLock_ scopes
        // before they take a snapshot.
        std::lock_guard s(stateLock_);
        if (state_ != FILTER_STATE::State_Stopped) return VFW_E_NOT_STOPPED;
    }
    PIN_DIRECTION d;
    out->QueryDirection(&d);
    if (d != PIN_DIRECTION::PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    in->QueryDirection(&d);
    if (d != PIN_DIRECTION::PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    // Both pins belong to filters of this graph.
    for (IPin* p : {out, in}) {
        PIN_INFO info;
        if (FAILED(p->QueryPinInfo(&info))) return E_FAIL;
        const bool mine = std::any_of(filters_.begin(), filters_.end(),
                                      [&](const Entry& e) { return e.filter == info.pFilter; });
        // QueryPinInfo returns a counted filter pointer. The comparison is already done, so the
        // reference can go before either outcome.
        if (info.pFilter) info.pFilter->Release();
        if (!mine) return VFW_E_NOT_IN_GRAPH;
    }
    return out->Connect(in, type);
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) { return ConnectDirect(out, in, nullptr); }

HRESULT CFilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard g(lock_);
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Put()))) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    // Either end may be passed in; the pair is sorted by direction so that Connect is called on
    // the output pin.
    IPin* out = d == PIN_DIRECTION::PINDIR_OUTPUT ? pin : peer.Get();
    IPin* in = d == PIN_DIRECTION::PINDIR_OUTPUT ? peer.Get() : pin;
    // These references keep both pins alive through the two Disconnect calls until Connect has
    // finished.
    ComPtr<IPin> keepOut(out), keepIn(in);
    out->Disconnect();
    in->Disconnect();
    return out->Connect(in, nullptr);
}

HRESULT CFilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    return pin->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
    std::lock_guard g(lock_);
    // An existing clock is kept, so calling this again only hands the same one to the filters.
    if (!clock_) {
        HRESULT hr = S_OK;
        CUnknown* c = CSystemClock::CreateInstance(nullptr, &hr);
        if (!c) return hr;
        // The query leaves a counted reference in clock_, which the destructor releases.
        c->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
    }
    for (Entry& e : filters_) e.filter->SetSyncSource(clock_);
    return S_OK;
}

std::vector<IBaseFilter*> CFilterGraph::FiltersSnapshot() {
    std::lock_guard g(lock_);
    std::vector<IBaseFilter*> v;
    for (Entry& e : filters_) {
        // The caller must release each pointer. The reference keeps a filter alive if RemoveFilter
        // drops it while the snapshot is in use.
        e.filter->AddRef();
        v.push_back(e.filter);
    }
    return v;
}

HRESULT CFilterGraph::ChangeState(FILTER_STATE to) {
    {
        std::unique_lock s(stateLock_);
        // One transition at a time; another caller waits for the first.
        stateChanged_.wait(s, [&] { return !transition_; });
        // The flag is set under the same lock that ended the wait, so two waiting callers can't
        // both go ahead.
        transition_ = true;
    }
    if (to != FILTER_STATE::State_Stopped && !clock_) SetDefaultSyncSource();
    // The snapshot follows the order in which filters were added. Reversing it reaches renderers
    // first when they were added after the filters that feed them.
    std::vector<IBaseFilter*> filters = FiltersSnapshot();
    // Renderers first: downstream filters are ready before data arrives.
    std::reverse(filters.begin(), filters.end());
    HRESULT result = S_OK;
    FILTER_STATE from;
    {
        std::lock_guard s(stateLock_);
        from = state_;
    }
    for (IBaseFilter* f : filters) {
        HRESULT hr = S_OK;
        if (to == FILTER_STATE::State_Stopped) {
            hr = f->Stop();
        } else if (to == FILTER_STATE::State_Paused) {
            hr = f->Pause();
        } else {
            // A stopped filter goes through Pause on its way to Run, and Run is skipped if that
            // Pause fails. From the paused state Run is called directly.
            if (from == FILTER_STATE::State_Stopped) hr = f->Pause();
            if (SUCCEEDED(hr)) {
                REFERENCE_TIME now = 0;
                if (clock_) clock_->GetTime(&now);
                hr = f->Run(now + 10000 /* 1 ms ahead */);
            }
        }
        // A failure doesn't end the loop: the remaining filters are still asked to change, and the
        // first error is the one returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    for (IBaseFilter* f : filters) f->Release();
    {
        std::lock_guard s(stateLock_);
        state_ = to;
        transition_ = false;
    }
    // Callers queued for a transition and callers of GetState wait on this one condition, so all
    // of them have to be woken.
    stateChanged_.notify_all();
    return result;
}

HRESULT CFilterGraph::Run() { return ChangeState(FILTER_STATE::State_Running); }
HRESULT CFilterGraph::Pause() { return ChangeState(FILTER_STATE::State_Paused); }
HRESULT CFilterGraph::Stop() { return ChangeState(FILTER_STATE::State_Stopped); }

HRESULT CFilterGraph::StopWhenReady() {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    FILTER_STATE s;
    // Waits up to 10 seconds for the pause to settle. The result isn't examined, so Stop follows
    // even if a filter is still on its way.
    GetState(10000, &s);
    return Stop();
}

HRESULT CFilterGraph::GetState(int32_t ms, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    // One deadline serves the whole call: if 300 of 1000 ms go on waiting for a transition, the
    // filters share the remaining 700.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    {
        std::unique_lock s(stateLock_);
        stateChanged_.wait_until(s, until, [&] { return !transition_; });
        *state = state_;
        if (transition_) return VFW_S_STATE_INTERMEDIATE;
    }
    // A filter still on its way (a source cueing up) makes the graph intermediate too.
    HRESULT result = S_OK;
    for (IBaseFilter* f : FiltersSnapshot()) {
        FILTER_STATE fs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Once one filter is intermediate the others aren't asked, but the loop runs on because
        // each snapshot reference must be released. Past the deadline the time left is clamped to
        // 0.
        if (result == S_OK && f->GetState(uint32_t(std::max<int64_t>(left.count(), 0)), &fs) == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        f->Release();
    }
    return result;
}

}  // namespace dshow
