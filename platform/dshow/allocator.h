#pragma once
// Samples and allocators. An allocator hands out a fixed number of samples
// over buffers it made at Commit; a sample goes back to its allocator's free
// list when its last reference is released, and a GetBuffer that waits for
// one wakes. Decommit refuses further GetBuffer calls and frees the buffers
// once every sample is back.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

namespace dshow {

class CBaseAllocator;

class CMediaSample : public IMediaSample {
public:
    CMediaSample(CBaseAllocator* owner, uint8_t* buffer, int32_t size);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(int sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(int preroll) override;
    int32_t GetActualDataLength() override;
    HRESULT SetActualDataLength(int32_t length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(int discontinuity) override;
    HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
    HRESULT SetMediaTime(int64_t* start, int64_t* end) override;

    // The allocator's own: clears the per-delivery properties.
    void ResetProperties();
    // An index the allocator may use to find its buffer record.
    size_t tag = 0;

private:
    CBaseAllocator* owner_;
    uint8_t* buffer_;
    int32_t size_;
    std::atomic<ULONG> refs_{0};
    int32_t actual_ = 0;
    bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
    int64_t mediaStart_ = 0, mediaEnd_ = 0;
    std::unique_ptr<CMediaType> type_;
};

class CBaseAllocator : public com::CUnknown, public IMemAllocator {
public:
    explicit CBaseAllocator(IUnknown* outer);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    // Samples handed out and not yet back (tests).
    int Outstanding();

protected:
    // Makes the buffers of the properties (cBuffers of cbBuffer bytes) and a
    // sample per buffer into samples_; false when memory is short.
    virtual bool AllocateBuffers(const ALLOCATOR_PROPERTIES& p) = 0;
    // Frees what AllocateBuffers made (every sample is back).
    virtual void FreeBuffers() = 0;
    // Adjusts a requested size (alignment, framing); the default keeps it.
    virtual void AdjustProperties(ALLOCATOR_PROPERTIES&) {}
    // A sample came back (called without the allocator's lock).
    virtual void SampleFreed() {}

    std::vector<CMediaSample*> samples_;  // owned; all of them
    ALLOCATOR_PROPERTIES props_{};

private:
    friend class CMediaSample;
    void SampleBack(CMediaSample* s);

    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<CMediaSample*> free_;
    bool committed_ = false, decommitPending_ = false, allocated_ = false;
};

// The platform's memory allocator (created by CLSID_MemoryAllocator too).
class CMemAllocator final : public CBaseAllocator {
public:
    explicit CMemAllocator(IUnknown* outer) : CBaseAllocator(outer) {}
    ~CMemAllocator() override;
    static com::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

private:
    bool AllocateBuffers(const ALLOCATOR_PROPERTIES& p) override;
    void FreeBuffers() override;
    void AdjustProperties(ALLOCATOR_PROPERTIES& p) override;
    uint8_t* memory_ = nullptr;
};

}  // namespace dshow
