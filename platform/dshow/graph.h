#pragma once
// The filter graph: filters by name, direct connections, run / pause / stop
// over every filter with a reference clock on the steady clock, and state
// polling that answers VFW_S_STATE_INTERMEDIATE while a transition is still
// under way when the time-out ends.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

// A reference clock on the steady clock, in 100 ns since its creation.
class CSystemClock final : public com::CUnknown, public IReferenceClock {
public:
    explicit CSystemClock(IUnknown* outer);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT GetTime(REFERENCE_TIME* time) override;
    static com::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

private:
    int64_t epochNs_;
};

class CFilterGraph final : public com::CUnknown, public IGraphBuilder, public IMediaControl {
public:
    explicit CFilterGraph(IUnknown* outer);
    ~CFilterGraph() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    static com::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    HRESULT Connect(IPin* out, IPin* in) override;

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(int32_t milliseconds, FILTER_STATE* state) override;
    HRESULT StopWhenReady() override;

private:
    struct Entry {
        IBaseFilter* filter;  // counted
        std::u16string name;
    };
    // The state change itself, under the transition.
    HRESULT ChangeState(FILTER_STATE to);
    std::vector<IBaseFilter*> FiltersSnapshot();

    std::recursive_mutex lock_;  // filters and connections
    std::mutex stateLock_;       // state and the transition flag
    std::condition_variable stateChanged_;
    std::vector<Entry> filters_;
    FILTER_STATE state_ = FILTER_STATE::State_Stopped;
    bool transition_ = false;
    IReferenceClock* clock_ = nullptr;  // counted
    REFERENCE_TIME pausedAt_ = 0, streamStart_ = 0;
};

// Registers the built-in classes of the capture graph (graph, memory
// allocator, device enumerator, capture graph builder, filter mapper) with
// the COM runtime; called once when the library loads.
void RegisterBuiltInClasses();

}  // namespace dshow
