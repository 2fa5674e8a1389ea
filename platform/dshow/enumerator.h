#pragma once
// One enumerator for the lists the graph hands out (pins, media types,
// monikers): a snapshot of items, each handed out with `hand` (a counted
// reference or a task-allocator copy; null ends the list early).

#include <algorithm>
#include <vector>

#include "platform/com/unknown.h"

namespace dshow {

template <typename I, typename T, typename Out>
class CEnumerator final : public com::CUnknown, public I {
public:
    using Hand = Out (*)(const T&);
    CEnumerator(const com::IID& iid, std::vector<T> items, Hand hand)
        : CUnknown(nullptr), iid_(iid), items_(std::move(items)), hand_(hand) {}
    DECLARE_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** out) override {
        if (iid == iid_) return com::GetInterface(static_cast<I*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    com::HRESULT Next(com::ULONG count, Out* out, com::ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return com::E_POINTER;
        com::ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = hand_(items_[pos_]);
            if (!out[n]) break;
            ++pos_;
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? com::S_OK : com::S_FALSE;
    }
    com::HRESULT Skip(com::ULONG count) override {
        pos_ = std::min(items_.size(), pos_ + count);
        return pos_ < items_.size() ? com::S_OK : com::S_FALSE;
    }
    com::HRESULT Reset() override {
        pos_ = 0;
        return com::S_OK;
    }
    // A copy at the same place (the Clone slot of the interfaces that have one).
    com::HRESULT Clone(I** out) {
        if (!out) return com::E_POINTER;
        auto* c = new CEnumerator(iid_, items_, hand_);
        c->pos_ = pos_;
        return Create(c, out);
    }
    // Hands out a new enumerator as `I` (count 1 for the caller).
    static com::HRESULT Create(CEnumerator* e, I** out) {
        e->NonDelegatingAddRef();
        const com::HRESULT hr = e->NonDelegatingQueryInterface(e->iid_, reinterpret_cast<void**>(out));
        e->NonDelegatingRelease();
        return hr;
    }

private:
    com::IID iid_;
    std::vector<T> items_;
    Hand hand_;
    size_t pos_ = 0;
};

}  // namespace dshow
