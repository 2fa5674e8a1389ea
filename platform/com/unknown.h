#pragma once
// The base of every interface: query by interface id, add a reference,
// release one. An interface is an abstract class whose first three virtual
// slots are these, with no virtual destructor, so a plug-in and its caller
// share one binary layout; an object is destroyed by its last Release.
//
// Aggregation: an object made inside an outer object hands out interfaces
// whose query, add-ref and release go to the outer unknown; the outer one
// reaches the inner object's own (non-delegating) unknown.

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace com {

using ULONG = uint32_t;

inline constexpr IID IID_IUnknown = MakeGuid(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IClassFactory = MakeGuid(0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IPersist = MakeGuid(0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // never deleted through an interface
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// The inner side of an aggregated object.
class INonDelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Objects alive in a module (plug-ins answer DllCanUnloadNow from it).
std::atomic<long>& ActiveObjects();

// A reference-counted object that may be aggregated. Derived classes answer
// their interfaces in NonDelegatingQueryInterface and forward everything
// else to this one; their interfaces' IUnknown slots go to the outer unknown
// through DECLARE_IUNKNOWN.
class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return owner_; }
    // The non-delegating unknown seen as an IUnknown (what an outer object keeps).
    IUnknown* NonDelegatingUnknown();

private:
    class Inner;
    IUnknown* owner_;
    Inner* inner_;
    std::atomic<ULONG> refs_{0};
};

// Hands out `p` as an interface with one reference added.
HRESULT GetInterface(IUnknown* p, void** out);

}  // namespace com

// IUnknown slots of a class derived from CUnknown and from interfaces.
#define DECLARE_IUNKNOWN                                                                          \
    ::com::HRESULT QueryInterface(::com::REFIID iid, void** out) override {                      \
        return GetOwner()->QueryInterface(iid, out);                                              \
    }                                                                                             \
    ::com::ULONG AddRef() override { return GetOwner()->AddRef(); }                               \
    ::com::ULONG Release() override { return GetOwner()->Release(); }

namespace com {

// A counted reference.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }
    void Swap(ComPtr& o) { std::swap(p_, o.p_); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Takes over a reference the caller owns.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Queries the held object for another interface.
    template <typename U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out.PutVoid());
    }

private:
    T* p_ = nullptr;
};

}  // namespace com
