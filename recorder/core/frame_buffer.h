#pragma once
// Captured pictures and the per-channel pools they live in. A pool reserves
// the address space of all its frames once, so the capture thread never
// allocates; a frame's reference count lets several threads share a picture
// without copying it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bitmap/bitmap_header.h"
#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"

class CDrawSurface;

constexpr uint32_t kFourCC_YVU9 = platform::MakeFourCC("YVU9");
constexpr uint32_t kFourCC_YUY2 = platform::MakeFourCC("YUY2");
constexpr uint32_t kFourCC_I420 = platform::MakeFourCC("I420");

class CFrameBuffer {
public:
    CFrameBuffer() = default;
    CFrameBuffer(const CFrameBuffer&) = delete;
    CFrameBuffer& operator=(const CFrameBuffer&) = delete;

    void AddRef() { refCount.fetch_add(1, std::memory_order_acq_rel); }
    void Release() { refCount.fetch_sub(1, std::memory_order_acq_rel); }
    // Back to the pool, whatever it held.
    void Free() { refCount.store(-1, std::memory_order_release); }
    int32_t RefCount() const { return refCount.load(std::memory_order_acquire); }

    bool IsKeyFrame() const { return flags & 1u; }

    // Paints the frame onto a video window's off-screen surface (GUI thread
    // only): YUY2 and YVU9 frames onto a YUY2 surface, copied or scaled by
    // nearest neighbour; onto an RGB surface through RGB555, stretched or
    // scaled. Other pairs draw nothing. False when nothing was drawn.
    bool DrawToSurface(CDrawSurface& surface);

    // -1 free (in the pool), 0 one owner, n > 0 the owner plus n readers.
    std::atomic<int32_t> refCount{-1};
    BitmapInfoHeader header;
    uint32_t size = 0;  // bytes of committed memory
    // Committed memory, nullptr when none. It stays mapped while the frame
    // is held, so readers use it directly; nothing needs pinning.
    uint8_t* data = nullptr;
    uint32_t flags = 0;  // bit 0: key frame (ring readers only)
    platform::SystemTime time;
};

class CFramePool {
public:
    static constexpr int kFrameCount = 8;
    static constexpr uint32_t kMaxFrameBytes = 921600;  // 640 x 480 x 3
    enum Result { kOk = 0, kCommitFailed = 2, kNoFrame = 12 };

    CFramePool();
    virtual ~CFramePool();
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // Commits `bytes` at every frame's address in list order, stopping at the
    // first failure; the next hand-out starts with the first frame. 0 when
    // every frame was committed, 2 otherwise (also for a size over the
    // 921,600-byte limit, which commits nothing).
    int Commit(uint32_t bytes);
    // Nothing can be handed out until the next Commit. Run only with the
    // channel's frame handler removed and no frame held.
    void Decommit();
    // 0 and a frame with count 0, or 12 when none is free.
    int AllocFrame(CFrameBuffer** out);

    // Capture threads hold this from taking a frame until it is filled, and
    // format changes hold it around Decommit/Commit, so a frame's memory never
    // goes away under a copy.
    std::unique_lock<std::mutex> FillScope() { return std::unique_lock<std::mutex>(fillLock_); }
    // Bytes every frame holds after the last whole Commit; 0 when decommitted.
    uint32_t CommittedBytes();

    int FrameCount() const { return int(frames_.size()); }
    CFrameBuffer* Frame(int i) { return frames_[size_t(i)].get(); }

protected:
    // Makes [addr, addr + bytes) usable; tests replace it to make a commit fail.
    virtual bool CommitMemory(uint8_t* addr, size_t bytes);

private:
    void DecommitFrame(CFrameBuffer& f);

    std::vector<std::unique_ptr<CFrameBuffer>> frames_;
    uint8_t* base_ = nullptr;
    int cursor_ = -1;  // index of the frame handed out last; -1: not committed
    uint32_t committedBytes_ = 0;
    std::mutex lock_;
    std::mutex fillLock_;
};
