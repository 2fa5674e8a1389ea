#pragma once
// A class factory that makes objects with a creation function; plug-ins and
// the built-in classes of the process use it.

#include <atomic>

#include "platform/com/unknown.h"

namespace com {

// Locks taken with IClassFactory::LockServer (plug-ins answer DllCanUnloadNow from it).
std::atomic<long>& ServerLocks();

// Makes a new object (reference count 0) or sets *hr and answers null.
using CreateFn = CUnknown* (*)(IUnknown* outer, HRESULT* hr);

class CClassFactory final : public IClassFactory {
public:
    CClassFactory(CreateFn create, REFCLSID clsid) : create_(create), clsid_(clsid) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(int lock) override;
    const CLSID& Clsid() const { return clsid_; }

private:
    ~CClassFactory() = default;
    CreateFn create_;
    CLSID clsid_;
    std::atomic<ULONG> refs_{0};
};

}  // namespace com
