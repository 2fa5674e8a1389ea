// The library's exports: the class objects of the control and its property
// page, and their registration in the installation's store.

#include "platform/com/class_factory.h"
#include "platform/com/runtime.h"
#include "webview/linkview_ctrl.h"
#include "webview/linkview_iface.h"
#include "webview/prop_page.h"
#include "webview/registration.h"

#define LINKVIEW_EXPORT extern "C" __attribute__((visibility("default")))

// The output pointer is cleared before the class id is compared, so a caller that asks for an
// unknown class gets null along with the error.
LINKVIEW_EXPORT com::HRESULT DllGetClassObject(const com::GUID& clsid, const com::GUID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    com::CreateFn create = nullptr;
    if (clsid == linkview::CLSID_Linkview) create = &linkview::CLinkviewCtrl::CreateInstance;
    else if (clsid == linkview::CLSID_LinkviewPropPage) create = &linkview::CLinkviewPropPage::CreateInstance;
    else return com::CLASS_E_CLASSNOTAVAILABLE;
    // A temporary reference is held across QueryInterface. If iid is refused, the Release below
    // gives up that reference; if it is accepted, the one handed out through out remains.
    auto* f = new com::CClassFactory(create, clsid);
    f->AddRef();
    const com::HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

// Either count alone, a live object or a server lock, is enough to answer S_FALSE.
LINKVIEW_EXPORT com::HRESULT DllCanUnloadNow() {
    return com::ActiveObjects().load() == 0 && com::ServerLocks().load() == 0 ? com::S_OK : com::S_FALSE;
}

LINKVIEW_EXPORT com::HRESULT DllRegisterServer() {
    // The address of a function in this library leads to the library's own path, not the host
    // program's.
    return linkview::RegisterLinkview(com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)));
}

LINKVIEW_EXPORT com::HRESULT DllUnregisterServer() { return linkview::UnregisterLinkview(); }
