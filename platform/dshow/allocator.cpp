/*
 * Lends out media samples and takes them back for reuse. Commit creates them, GetBuffer hands one
 * out or waits until one is free, and a sample's last Release brings it back through SampleBack.
 * The properties must be set before the first Commit. The base class keeps the lists and states
 * under one lock and leaves the memory itself to AllocateBuffers and FreeBuffers, which
 * CMemAllocator fills in with a single block.
 */
#include "platform/dshow/allocator.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/runtime.h"

namespace dshow {

using namespace com;

// --- sample ------------------------------------------------------------------

CMediaSample::CMediaSample(CBaseAllocator* owner, uint8_t* buffer, int32_t size)
    : owner_(owner), buffer_(buffer), size_(size) {}
CMediaSample::~CMediaSample() = default;

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) return GetInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return refs_.fetch_add(1) + 1; }

// Reaching zero does not delete the sample but returns it to its allocator. The count is kept in a
// local because SampleBack may delete this object when a decommit is pending.
ULONG CMediaSample::Release() {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) owner_->SampleBack(this);
    return left;
}

HRESULT CMediaSample::GetPointer(uint8_t** b) {
    if (!b) return E_POINTER;
    *b = buffer_;
    return S_OK;
}
int32_t CMediaSample::GetSize() { return size_; }
HRESULT CMediaSample::GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (s) *s = start_;
    // Without a stop time the end is given as start + 1: a start of 500 alone reads as 500 to 501
    // with VFW_S_NO_STOP_TIME.
    if (e) *e = stopValid_ ? end_ : start_ + 1;
    return stopValid_ ? S_OK : VFW_S_NO_STOP_TIME;
}
HRESULT CMediaSample::SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    timeValid_ = s != nullptr;
    stopValid_ = s && e;
    if (s) start_ = *s;
    if (e) end_ = *e;
    return S_OK;
}
HRESULT CMediaSample::IsSyncPoint() { return sync_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetSyncPoint(int v) {
    sync_ = v != 0;
    return S_OK;
}
HRESULT CMediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetPreroll(int v) {
    preroll_ = v != 0;
    return S_OK;
}
int32_t CMediaSample::GetActualDataLength() { return actual_; }
HRESULT CMediaSample::SetActualDataLength(int32_t n) {
    if (n < 0 || n > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = n;
    return S_OK;
}
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** t) {
    if (!t) return E_POINTER;
    *t = nullptr;
    if (!type_) return S_FALSE;
    *t = CreateMediaType(type_.get());
    return *t ? S_OK : E_OUTOFMEMORY;
}
HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* t) {
    if (!t) {
        type_.reset();
        return S_OK;
    }
    type_ = std::make_unique<CMediaType>(*t);
    return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetDiscontinuity(int v) {
    discontinuity_ = v != 0;
    return S_OK;
}
HRESULT CMediaSample::GetMediaTime(int64_t* s, int64_t* e) {
    if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
    if (s) *s = mediaStart_;
    if (e) *e = mediaEnd_;
    return S_OK;
}
HRESULT CMediaSample::SetMediaTime(int64_t* s, int64_t* e) {
    mediaTimeValid_ = s && e;
    if (s) mediaStart_ = *s;
    if (e) mediaEnd_ = *e;
    return S_OK;
}
// Runs on each loan, so nothing set by the previous borrower shows through. The data length starts
// as the full buffer size, not zero.
void CMediaSample::ResetProperties() {
    actual_ = size_;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    type_.reset();
}

// --- allocator -----------------------------------------------------------------

CBaseAllocator::CBaseAllocator(IUnknown* outer) : CUnknown(outer) {}

CBaseAllocator::~CBaseAllocator() {
    for (CMediaSample* s : samples_) delete s;
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) {
    if (!req || !actual) return E_POINTER;
    std::lock_guard g(lock_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    // Samples still lent after a Decommit point into the old block, so the layout may not change
    // until they are back.
    if (allocated_ && int(free_.size()) != props_.cBuffers) return VFW_E_BUFFERS_OUTSTANDING;
    if (req->cBuffers <= 0 || req->cbBuffer <= 0 || req->cbAlign <= 0 || req->cbPrefix < 0) return E_INVALIDARG;
    // For example, 16 & 15 is 0 and passes, while 12 & 11 is 8 and is refused.
    if (req->cbAlign & (req->cbAlign - 1)) return E_INVALIDARG;  // a power of two
    ALLOCATOR_PROPERTIES p = *req;
    AdjustProperties(p);
    props_ = p;
    *actual = p;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(lock_);
    *p = props_;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard g(lock_);
    if (committed_) return S_OK;
    if (props_.cBuffers <= 0) return VFW_E_SIZENOTSET;
    // A Commit during a pending decommit cancels it and keeps the existing samples, free and lent,
    // instead of allocating again.
    decommitPending_ = false;
    if (!allocated_) {
        if (!AllocateBuffers(props_)) {
            for (CMediaSample* s : samples_) delete s;
            samples_.clear();
            FreeBuffers();
            return E_OUTOFMEMORY;
        }
        free_ = samples_;
        allocated_ = true;
    }
    committed_ = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::unique_lock g(lock_);
    if (!committed_) return S_OK;
    committed_ = false;
    freed_.notify_all();  // waiting GetBuffer calls fail
    if (free_.size() == samples_.size()) {
        free_.clear();
        for (CMediaSample* s : samples_) delete s;
        samples_.clear();
        FreeBuffers();
        allocated_ = false;
    } else {
        decommitPending_ = true;  // the last sample back frees them
    }
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, uint32_t flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::unique_lock g(lock_);
    for (;;) {
        // Tested before the free list on each pass, so a caller woken by Decommit leaves with an
        // error even when samples are free.
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (!free_.empty()) break;
        if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        freed_.wait(g);
    }
    CMediaSample* s = free_.back();
    free_.pop_back();
    s->ResetProperties();
    s->AddRef();
    GetOwner()->AddRef();  // the allocator outlives the samples it lent
    *out = s;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample*) { return S_OK; }

int CBaseAllocator::Outstanding() {
    std::lock_guard g(lock_);
    return int(samples_.size() - free_.size());
}

// The last sample back after a Decommit frees the whole set, s included, so s must not be touched
// after the locked block. The owner's Release comes last and outside the lock, because it can
// destroy the allocator together with its mutex.
void CBaseAllocator::SampleBack(CMediaSample* s) {
    {
        std::lock_guard g(lock_);
        free_.push_back(s);
        if (decommitPending_ && free_.size() == samples_.size()) {
            free_.clear();
            for (CMediaSample* x : samples_) delete x;
            samples_.clear();
            FreeBuffers();
            allocated_ = false;
            decommitPending_ = false;
        }
    }
    freed_.notify_one();
    SampleFreed();
    GetOwner()->Release();  // may end the allocator
}

// --- memory allocator ------------------------------------------------------------

CMemAllocator::~CMemAllocator() {
    // Cannot be left to the base destructor, where virtual calls no longer reach this class's
    // FreeBuffers. Emptying the list keeps the base from deleting the samples a second time.
    for (CMediaSample* s : samples_) delete s;
    samples_.clear();
    FreeBuffers();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* a = new (std::nothrow) CMemAllocator(outer);
    if (!a) *hr = E_OUTOFMEMORY;
    return a;
}

void CMemAllocator::AdjustProperties(ALLOCATOR_PROPERTIES& p) {
    // Each buffer (prefix included) starts on the alignment.
    const int32_t whole = p.cbBuffer + p.cbPrefix;
    // With cbBuffer 1000, cbPrefix 4 and cbAlign 16, the whole of 1004 is rounded up to 1008, and
    // cbBuffer grows to 1004.
    const int32_t rounded = (whole + p.cbAlign - 1) / p.cbAlign * p.cbAlign;
    p.cbBuffer = rounded - p.cbPrefix;
}

bool CMemAllocator::AllocateBuffers(const ALLOCATOR_PROPERTIES& p) {
    const size_t stride = size_t(p.cbBuffer) + size_t(p.cbPrefix);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects; the
    // alignment is at least 8 even when cbAlign is 1. One buffer with a stride of 1001 then takes
    // 1008 bytes.
    memory_ = static_cast<uint8_t*>(std::aligned_alloc(size_t(std::max(p.cbAlign, 8)),
                                                       (stride * size_t(p.cBuffers) + size_t(std::max(p.cbAlign, 8)) - 1) /
                                                           size_t(std::max(p.cbAlign, 8)) * size_t(std::max(p.cbAlign, 8))));
    if (!memory_) return false;
    // Each sample points past its prefix: with a stride of 1008 and a prefix of 4 the first three
    // start at offsets 4, 1012 and 2020.
    for (int i = 0; i < p.cBuffers; ++i)
        samples_.push_back(new CMediaSample(this, memory_ + stride * size_t(i) + size_t(p.cbPrefix), p.cbBuffer));
    return true;
}

void CMemAllocator::FreeBuffers() {
    std::free(memory_);
    memory_ = nullptr;
}

}  // namespace dshow
