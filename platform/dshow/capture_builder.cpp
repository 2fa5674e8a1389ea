/*
 * Searches a filter's pins by direction, category, major type and connection state, and fetches
 * interfaces from the filter or its pins. With a category, FindInterface goes through FindPin;
 * without one it asks the filter first and walks the pins itself. Both work on the filter passed
 * in and don't read the stored graph, which is kept as one counted reference from SetFiltergraph
 * until the builder is destroyed.
 */
#include "platform/dshow/capture_builder.h"

#include "platform/dshow/base.h"

namespace dshow {

using namespace com;

namespace {

// A pin's category through its property set (none when it has none).
bool PinCategory(IPin* pin, GUID* category) {
    ComPtr<IKsPropertySet> ks;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, ks.PutVoid()))) return false;
    uint32_t got = 0;
    // Only an answer of the full 16 bytes counts, so the caller never compares a partly filled
    // GUID.
    return SUCCEEDED(ks->Get(AMPROPSETID_Pin, 0, nullptr, 0, category, sizeof(GUID), &got)) && got == sizeof(GUID);
}

bool PinHasMajorType(IPin* pin, const GUID& major) {
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.Put()))) return false;
    AM_MEDIA_TYPE* t = nullptr;
    ULONG n = 0;
    while (e->Next(1, &t, &n) == S_OK) {
        // The comparison is kept in a local because the type must be freed before either way out
        // of the loop.
        const bool match = t->majortype == major;
        DeleteMediaType(t);
        if (match) return true;
    }
    return false;
}

class CCaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
public:
    explicit CCaptureGraphBuilder(IUnknown* outer) : CUnknown(outer) {}
    ~CCaptureGraphBuilder() override {
        if (graph_) graph_->Release();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT SetFiltergraph(IGraphBuilder* g) override {
        if (!g) return E_POINTER;
        if (graph_) return E_UNEXPECTED;  // set once
        graph_ = g;
        g->AddRef();
        return S_OK;
    }
    HRESULT GetFiltergraph(IGraphBuilder** g) override {
        if (!g) return E_POINTER;
        *g = graph_;
        // *g has already been written as null when this error returns.
        if (!graph_) return E_UNEXPECTED;
        graph_->AddRef();
        return S_OK;
    }
    HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, int unconnected,
                    int index, IPin** out) override {
        if (!source || !out) return E_POINTER;
        *out = nullptr;
        ComPtr<IBaseFilter> f;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, f.PutVoid()))) return E_NOINTERFACE;
        ComPtr<IEnumPins> pins;
        if (FAILED(f->EnumPins(pins.Put()))) return E_FAIL;
        IPin* p = nullptr;
        ULONG n = 0;
        int seen = 0;
        while (pins->Next(1, &p, &n) == S_OK) {
            // Adopting takes over the reference from Next, so each `continue` below releases the
            // pin.
            ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d != dir) continue;
            if (category) {
                GUID c;
                if (!PinCategory(pin.Get(), &c) || !(c == *category)) continue;
            }
            if (type && !PinHasMajorType(pin.Get(), *type)) continue;
            if (unconnected) {
                ComPtr<IPin> peer;
                // Success means the pin has a peer. With `unconnected` zero, connected and free
                // pins both qualify.
                if (SUCCEEDED(pin->ConnectedTo(peer.Put()))) continue;
            }
            // Only pins that passed the tests above are counted. For index 1, the first match
            // compares 0 and is passed over, the second compares 1 and is returned with its
            // reference.
            if (seen++ == index) {
                *out = pin.Detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** out) override {
        if (!filter || !out) return E_POINTER;
        *out = nullptr;
        if (category) {
            // Outputs come before inputs, and the first pin found settles the answer: if it lacks
            // the interface, its error is returned and the input side isn't tried.
            for (PIN_DIRECTION d : {PIN_DIRECTION::PINDIR_OUTPUT, PIN_DIRECTION::PINDIR_INPUT}) {
                ComPtr<IPin> pin;
                if (SUCCEEDED(FindPin(filter, d, category, type, 0, 0, pin.Put())))
                    return pin->QueryInterface(iid, out);
            }
            return E_NOINTERFACE;
        }
        // Without a category: the filter, then any of its pins.
        if (SUCCEEDED(filter->QueryInterface(iid, out))) return S_OK;
        ComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(pins.Put()))) return E_NOINTERFACE;
        IPin* p = nullptr;
        ULONG n = 0;
        while (pins->Next(1, &p, &n) == S_OK) {
            ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
            // The type narrows the pins only; the filter itself was asked without regard to it.
            if (type && !PinHasMajorType(pin.Get(), *type)) continue;
            if (SUCCEEDED(pin->QueryInterface(iid, out))) return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    IGraphBuilder* graph_ = nullptr;
};

}  // namespace

CUnknown* CreateCaptureGraphBuilder(IUnknown* outer, HRESULT* hr) {
    // The nothrow form yields null on exhaustion, which is reported through hr; otherwise hr stays
    // as the caller set it.
    auto* b = new (std::nothrow) CCaptureGraphBuilder(outer);
    if (!b) *hr = E_OUTOFMEMORY;
    return b;
}

}  // namespace dshow
