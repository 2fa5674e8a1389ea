/*
 * Implements reference counting and identity for objects that may be aggregated. Inner forwards
 * the three IUnknown calls to the non-delegating methods, which do the real counting, while
 * interfaces declared with DECLARE_IUNKNOWN go to owner_. The constructor and destructor keep the
 * module's count of live objects.
 */
#include "platform/com/unknown.h"

namespace com {

std::atomic<long>& ActiveObjects() {
    static std::atomic<long> count{0};
    return count;
}

// The non-delegating unknown as an IUnknown: what an outer object holds.
class CUnknown::Inner final : public IUnknown {
public:
    explicit Inner(CUnknown* o) : o_(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return o_->NonDelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return o_->NonDelegatingAddRef(); }
    ULONG Release() override { return o_->NonDelegatingRelease(); }

private:
    CUnknown* o_;
};

CUnknown::CUnknown(IUnknown* outer) : inner_(new Inner(this)) {
    // Without an outer object the owner is the object's own Inner, so delegating calls end in its
    // own count. The outer pointer is not add-ref'd, since that would make a cycle.
    owner_ = outer ? outer : inner_;
    ActiveObjects().fetch_add(1);
}

CUnknown::~CUnknown() {
    delete inner_;
    ActiveObjects().fetch_sub(1);
}

IUnknown* CUnknown::NonDelegatingUnknown() { return inner_; }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // IUnknown is answered with Inner, never with a derived interface, so an outer object gets an
    // unknown that does not delegate back to it.
    if (iid == IID_IUnknown) return GetInterface(inner_, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return refs_.fetch_add(1) + 1; }

ULONG CUnknown::NonDelegatingRelease() {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        // Guard against a release from inside the destructor.
        refs_.store(1);
        delete this;
    }
    return left;
}

HRESULT GetInterface(IUnknown* p, void** out) {
    if (!out) return E_POINTER;
    *out = p;
    p->AddRef();
    return S_OK;
}

}  // namespace com
