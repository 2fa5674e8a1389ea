/*
 * Answers a plug-in module's class-object, unload and registration requests from its table of
 * factory templates. A class request wraps the matching entry's creation function in a new class
 * factory, while registration walks the same table to write or remove class entries and
 * filter-mapper records.
 */
#include "platform/dshow/factory.h"

#include "platform/com/runtime.h"
#include "platform/dshow/base.h"
#include "platform/dshow/filter_mapper.h"

namespace dshow {

using namespace com;

HRESULT FactoryGetClassObject(const CFactoryTemplate* t, int count, REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!t[i].m_ClsID || !(*t[i].m_ClsID == clsid)) continue;
        auto* f = new (std::nothrow) CClassFactory(t[i].m_lpfnNew, clsid);
        if (!f) return E_OUTOFMEMORY;
        // A temporary reference holds the factory while QueryInterface takes the caller's.
        f->AddRef();
        const HRESULT hr = f->QueryInterface(iid, out);
        f->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT FactoryCanUnloadNow() { return ActiveObjects().load() == 0 && ServerLocks().load() == 0 ? S_OK : S_FALSE; }

HRESULT FactoryRegisterServer(const CFactoryTemplate* t, int count, const std::filesystem::path& module,
                              bool registering) {
    // RPC_E_CHANGED_MODE means the thread already uses COM in another mode and this call took no
    // hold, so no CoUninitialize is owed.
    const bool ownInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED) != RPC_E_CHANGED_MODE;
    HRESULT result = S_OK;
    ComPtr<IFilterMapper2> mapper;
    CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.PutVoid());
    for (int i = 0; i < count && SUCCEEDED(result); ++i) {
        if (!t[i].m_ClsID) continue;
        const CLSID& clsid = *t[i].m_ClsID;
        if (registering) {
            result = RegisterInprocServer(clsid, FromU16(t[i].m_Name), module, "Both");
            if (SUCCEEDED(result) && t[i].m_pAMovieSetup_Filter)
                result = mapper ? mapper->RegisterFilter(clsid, t[i].m_pAMovieSetup_Filter, GUID_NULL) : E_FAIL;
        } else {
            // The mapper's result isn't kept, and without a mapper this step is skipped;
            // registering a filter without one fails instead.
            if (t[i].m_pAMovieSetup_Filter && mapper) mapper->UnregisterFilter(GUID_NULL, clsid);
            result = UnregisterInprocServer(clsid);
        }
    }
    if (ownInit) CoUninitialize();
    // Other success codes, such as S_FALSE, are folded into S_OK.
    return FAILED(result) ? result : S_OK;
}

}  // namespace dshow
