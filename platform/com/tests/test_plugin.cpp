// A plug-in with one class for the runtime's tests: an object that answers
// a counter interface and can be aggregated.

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"

namespace {

// Both ids must equal those in the test that loads this plug-in.
constexpr com::CLSID kClsid = com::MakeGuid(0x11112222, 0x3333, 0x4444, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88);
constexpr com::IID kIidCounter = com::MakeGuid(0x11112222, 0x3333, 0x4444, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x89);

class ICounter : public com::IUnknown {
public:
    virtual int Next() = 0;
};

// The macro fills the IUnknown slots inherited through ICounter and sends them to the owner, which
// is the outer object when there is one and otherwise the counter's own inner unknown.
class Counter final : public com::CUnknown, public ICounter {
public:
    explicit Counter(com::IUnknown* outer) : CUnknown(outer) {}
    DECLARE_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** out) override {
        // The cast picks the ICounter part of the object, whose address may differ from that of
        // the CUnknown part.
        if (iid == kIidCounter) return com::GetInterface(static_cast<ICounter*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    int Next() override { return ++n_; }

private:
    int n_ = 0;
};

// Returns an object with no references yet; the first comes from the query made on it.
com::CUnknown* Create(com::IUnknown* outer, com::HRESULT*) { return new Counter(outer); }

}  // namespace

extern "C" com::HRESULT DllGetClassObject(const com::GUID& clsid, const com::GUID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (!(clsid == kClsid)) return com::CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new com::CClassFactory(&Create, clsid);
    // Held across the query, so that on success the caller's reference remains and on a refused
    // interface the Release ends the factory.
    f->AddRef();
    const com::HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

extern "C" com::HRESULT DllCanUnloadNow() {
    // A live object or a server lock each keeps the module loaded.
    return com::ActiveObjects().load() == 0 && com::ServerLocks().load() == 0 ? com::S_OK : com::S_FALSE;
}

extern "C" com::HRESULT DllRegisterServer() {
    // Create lies in this shared object, so its address leads to the plug-in's own file.
    return com::RegisterInprocServer(kClsid, "Test Counter", com::ModulePathOf(reinterpret_cast<const void*>(&Create)),
                                     "Both");
}

extern "C" com::HRESULT DllUnregisterServer() { return com::UnregisterInprocServer(kClsid); }
