/*
 * Turns a creation function into a class factory. CreateInstance builds the object, holds it by a
 * temporary reference while querying the requested interface, then lets go; the factory deletes
 * itself at its last Release.
 */
#include "platform/com/class_factory.h"

namespace com {

std::atomic<long>& ServerLocks() {
    static std::atomic<long> locks{0};
    return locks;
}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return GetInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG CClassFactory::Release() {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* obj = create_(outer, &hr);
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // New objects start at count 0, so this pair goes 0, 1, 0 and disposes of the half-made
        // one.
        obj->NonDelegatingAddRef();
        obj->NonDelegatingRelease();
        return hr;
    }
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(iid, out);
    // After a successful query one reference remains, the caller's; after a failed one none does.
    obj->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(int lock) {
    if (lock) ServerLocks().fetch_add(1);
    else ServerLocks().fetch_sub(1);
    return S_OK;
}

}  // namespace com
