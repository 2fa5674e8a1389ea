/*
 * Tests the pool that owns the recorder's frames and the drawing of those frames onto surfaces. A
 * pool must first be committed for a frame size; AllocFrame then hands a frame out with count 0,
 * AddRef and Release move that count for readers, and Free puts it back to -1, the mark of a free
 * frame. The pool tests follow hand-out order, commit failures, page residency and counting across
 * threads. The drawing tests fill one frame with a known pattern, draw it and compare surface
 * bytes with positions computed from the source.
 */
#include "recorder/core/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "shared/display/draw_surface.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int IndexOf(CFramePool& pool, CFrameBuffer* f) {
    for (int i = 0; i < pool.FrameCount(); ++i)
        if (pool.Frame(i) == f) return i;
    return -1;
}

// Folds every refusal into -1 and drops the error code. The frame stays held afterwards, so a test
// has to call Free on it by index before it can come round again.
int Take(CFramePool& pool) {
    CFrameBuffer* f = nullptr;
    return pool.AllocFrame(&f) == CFramePool::kOk ? IndexOf(pool, f) : -1;
}

// Refuses to commit from the n-th frame (0-based) on.
class FailingPool : public CFramePool {
public:
    explicit FailingPool(int failAt) : failAt_(failAt) {}

protected:
    bool CommitMemory(uint8_t* addr, size_t bytes) override {
        // The counter is compared for equality, so just one call fails: with failAt 3, calls 0, 1
        // and 2 reach the real commit and the fourth is refused.
        if (calls_++ == failAt_) return false;
        return CFramePool::CommitMemory(addr, bytes);
    }

private:
    int failAt_;
    int calls_ = 0;
};

}  // namespace

TEST(FramePool, HandsOutInListOrderAndNeverTheLastTwiceInARow) {
    CFramePool pool;
    ASSERT_EQ(pool.FrameCount(), 8);
    EXPECT_EQ(Take(pool), -1) << "uncommitted pool hands out nothing";
    ASSERT_EQ(pool.Commit(153600), 0);
    for (int i = 0; i < 8; ++i) {
        // Nothing is freed inside the loop, so the hand-outs exhaust the pool and the next request
        // has to fail.
        EXPECT_EQ(Take(pool), i);
        EXPECT_EQ(pool.Frame(i)->RefCount(), 0);
        EXPECT_EQ(pool.Frame(i)->size, 153600u);
    }
    EXPECT_EQ(Take(pool), -1) << "all held";

    // After frame k the search starts at k + 1.
    pool.Frame(2)->Free();
    // Frame 7 went out last, so the search wraps to 0 and meets 2 first; the next one starts at 3
    // and meets 5.
    pool.Frame(5)->Free();
    EXPECT_EQ(Take(pool), 2);
    EXPECT_EQ(Take(pool), 5);
    // Only the frame handed out last is free: refused.
    pool.Frame(5)->Free();
    EXPECT_EQ(Take(pool), -1);
    // With 5 still the last one handed out, the search runs 6, 7, 0 and takes frame 0.
    pool.Frame(0)->Free();
    EXPECT_EQ(Take(pool), 0);

    // Memory is usable end to end.
    CFrameBuffer* f = pool.Frame(3);
    f->data[0] = 1;
    f->data[f->size - 1] = 2;

    pool.Decommit();
    // Marks the frames free again, so the refusal that follows comes from the missing memory and
    // not from frames still being held.
    for (int i = 0; i < 8; ++i) pool.Frame(i)->Free();
    EXPECT_EQ(Take(pool), -1) << "decommitted pool reports 12";
    EXPECT_EQ(pool.Frame(0)->data, nullptr);
    ASSERT_EQ(pool.Commit(1000), 0);
    // Frame 0 was also the last one handed out before Decommit. Had the search position survived,
    // it would start at 1 and return 1 here.
    EXPECT_EQ(Take(pool), 0) << "a new commit starts with the first frame";
}

TEST(FramePool, CommitRefusesSizesOverTheLimitAndStopsAtTheFirstFailure) {
    CFramePool pool;
    EXPECT_EQ(pool.Commit(CFramePool::kMaxFrameBytes + 1), 2);
    EXPECT_EQ(Take(pool), -1) << "nothing committed";
    EXPECT_EQ(pool.Commit(CFramePool::kMaxFrameBytes), 0);
    EXPECT_EQ(pool.Frame(7)->size, CFramePool::kMaxFrameBytes);
    pool.Frame(7)->data[CFramePool::kMaxFrameBytes - 1] = 7;  // the last byte of the reservation

    FailingPool failing(3);
    // The refusal of one frame's memory gives the same code 2 as an oversized request, but the
    // frames committed before it stay usable.
    EXPECT_EQ(failing.Commit(86400), 2);
    std::vector<int> got;
    // Had Commit carried on after the refused frame, frames 4 to 7 would have memory and turn up
    // here in place of the -1 entries.
    for (int i = 0; i < 8; ++i) got.push_back(Take(failing));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, -1, -1, -1, -1, -1}));
}

// The capture path must not fault pages in: committed frames are backed at once.
TEST(FramePool, CommittedFramesAreResidentBeforeFirstUse) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    {
        // A throwaway page asks the running kernel whether it knows MADV_POPULATE_WRITE; where it
        // does not, residency cannot be expected and the test is skipped.
        void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool supported = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
        munmap(probe, page);
        if (!supported) GTEST_SKIP() << "this kernel cannot populate pages ahead";
    }
    CFramePool pool;
    ASSERT_EQ(pool.Commit(153600), 0);
    for (int i = 0; i < pool.FrameCount(); ++i) {
        // Rounds up to whole pages: with 4096-byte pages, 153600 bytes are 37.5 pages, so 38 are
        // checked.
        const size_t pages = (153600 + page - 1) / page;
        std::vector<unsigned char> resident(pages);
        // mincore wants a page-aligned address, so this also requires frames to start on page
        // boundaries. The test must not touch the data beforehand, since a touch would itself
        // bring the page in.
        ASSERT_EQ(mincore(pool.Frame(i)->data, pages * page, resident.data()), 0);
        for (size_t k = 0; k < pages; ++k) ASSERT_TRUE(resident[k] & 1) << "frame " << i << " page " << k;
    }
}

TEST(FramePool, ReferenceCountsStayExactUnderConcurrency) {
    CFramePool pool;
    ASSERT_EQ(pool.Commit(4096), 0);
    // The channel's protocol: the capture thread allocates, puts the frame at
    // the front of the owner list and prunes older frames nobody reads;
    // readers take the newest with a reference under the channel lock.
    std::mutex channelLock;
    std::vector<CFrameBuffer*> owned;  // newest first
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0}, reads{0}, badCounts{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                CFrameBuffer* f = nullptr;
                {
                    std::lock_guard<std::mutex> g(channelLock);
                    if (!owned.empty()) {
                        f = owned.front();
                        // The reference is taken while the lock still keeps the frame at the
                        // front. Taken after unlocking, the capture thread could have pruned and
                        // freed the frame in between.
                        f->AddRef();
                    }
                }
                if (!f) continue;
                if (f->RefCount() < 1) ++badCounts;
                ++reads;
                f->Release();
            }
        });
    std::thread capture([&] {
        // On a loaded machine the readers may not have run yet: go on until
        // one has (within a generous bound).
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Runs at least 20000 rounds, and beyond that only while no reader has read anything and
        // the bound has not passed.
        for (int i = 0; i < 20000 || (reads.load() == 0 && std::chrono::steady_clock::now() < bound); ++i) {
            CFrameBuffer* f = nullptr;
            if (pool.AllocFrame(&f) == CFramePool::kOk) {
                if (f->RefCount() != 0) ++badCounts;
                std::lock_guard<std::mutex> g(channelLock);
                owned.insert(owned.begin(), f);
                ++delivered;
            }
            // Walks from the oldest frame down to index 1, so the newest stays; erasing at k
            // shifts only entries already visited. Readers take just the front, so a count of 0
            // behind it cannot rise again, and checking and freeing need no lock. This thread
            // alone changes the list, so it locks only for the change itself.
            for (size_t k = owned.size(); k-- > 1;) {
                if (owned[k]->RefCount() <= 0) {
                    owned[k]->Free();
                    std::lock_guard<std::mutex> g(channelLock);
                    owned.erase(owned.begin() + long(k));
                }
            }
        }
        stop.store(true);
    });
    // The capture thread sets the stop flag as its last act, so it is joined first; the readers
    // loop until then.
    capture.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(badCounts.load(), 0);
    EXPECT_GT(delivered.load(), 1000);
    EXPECT_GT(reads.load(), 0);
    for (CFrameBuffer* f : owned) EXPECT_EQ(f->RefCount(), 0) << "a reader's reference leaked";
    int free = 0;
    for (int i = 0; i < pool.FrameCount(); ++i) free += pool.Frame(i)->RefCount() == -1;
    // Each frame must be either free or still in the owner list; a smaller sum means one was lost
    // on the way.
    EXPECT_EQ(free + int(owned.size()), pool.FrameCount());
}

namespace {

// A frame of a pool committed for `bytes`, with the given header and bytes.
struct DrawRig {
    CFramePool pool;
    CFrameBuffer* frame = nullptr;
    DrawRig(int w, int h, uint16_t bits, uint32_t fourcc, size_t bytes) {
        // EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(pool.Commit(uint32_t(bytes)), 0);
        EXPECT_EQ(pool.AllocFrame(&frame), 0);
        frame->header.width = w;
        frame->header.height = h;
        frame->header.bitCount = bits;
        frame->header.compression = fourcc;
        frame->header.sizeImage = uint32_t(bytes);
        for (size_t i = 0; i < bytes; ++i) frame->data[i] = uint8_t(i * 13 + i / 509);
    }
};

void MakeSurface(CDrawSurface& s, int w, int h, uint32_t fourcc) {
    SurfaceDesc d;
    d.width = w;
    d.height = h;
    d.fourcc = fourcc;
    EXPECT_EQ(s.Create(d), draw::kOk);
}

}  // namespace

TEST(FrameBufferDraw, YuvFramesOntoYuy2Surfaces) {
    {
        SCOPED_TRACE("YUY2, same size: copied line by line");
        DrawRig rig(320, 240, 16, kFourCC_YUY2, 153600);
        CDrawSurface s;
        MakeSurface(s, 320, 240, draw::kFourccYuy2);
        ASSERT_TRUE(rig.frame->DrawToSurface(s));
        // Lines are compared one at a time because the surface advances by its own pitch while the
        // frame's lines are packed at 640 bytes.
        for (int y : {0, 119, 239})
            EXPECT_EQ(0, std::memcmp(s.Bits() + size_t(y) * size_t(s.Desc().pitch),
                                     rig.frame->data + size_t(y) * 640, 640));
    }
    {
        SCOPED_TRACE("YUY2 320 x 240 onto 640 x 480: every pixel doubled both ways");
        DrawRig rig(320, 240, 16, kFourCC_YUY2, 153600);
        CDrawSurface s;
        MakeSurface(s, 640, 480, draw::kFourccYuy2);
        ASSERT_TRUE(rig.frame->DrawToSurface(s));
        const uint8_t* src = rig.frame->data;
        for (int y : {0, 1, 200, 479})
            for (int x : {0, 1, 2, 3, 301, 639}) {
                const uint8_t* d = s.Bits() + size_t(y) * size_t(s.Desc().pitch);
                const uint8_t* line = src + size_t(y / 2) * 640;
                EXPECT_EQ(d[2 * x], line[2 * (x / 2)]) << x << "," << y;
                const int chroma = x % 2 ? 3 : 1;  // U with the pair's first pixel
                // For x = 301 the target pair is 150 and the source pair 75, so the V byte at 603
                // must equal source byte 303.
                EXPECT_EQ(d[4 * (x / 2) + chroma], line[4 * ((x / 2) / 2) + chroma]) << x << "," << y;
            }
    }
    {
        SCOPED_TRACE("YVU9, same size: pairs take the quarter-size chroma");
        const size_t Y = 320 * 240;
        DrawRig rig(320, 240, 9, kFourCC_YVU9, Y + 2 * Y / 16);
        CDrawSurface s;
        MakeSurface(s, 320, 240, draw::kFourccYuy2);
        ASSERT_TRUE(rig.frame->DrawToSurface(s));
        const uint8_t* src = rig.frame->data;
        const uint8_t *v = src + Y, *u = v + Y / 16;
        for (int i : {0, 5, 239})
            for (int k : {0, 3, 159}) {
                const uint8_t* d = s.Bits() + size_t(i) * size_t(s.Desc().pitch) + 4 * k;
                const int j = 2 * k;
                EXPECT_EQ(d[0], src[i * 320 + j]);
                EXPECT_EQ(d[1], u[(i / 4) * 80 + j / 4]);
                EXPECT_EQ(d[2], src[i * 320 + j + 1]);
                EXPECT_EQ(d[3], v[(i / 4) * 80 + j / 4]);
            }
    }
    {
        SCOPED_TRACE("RGB24 onto YUY2 draws nothing");
        DrawRig rig(320, 240, 24, 0, 230400);
        CDrawSurface s;
        MakeSurface(s, 320, 240, draw::kFourccYuy2);
        // Snapshot of the whole surface, padding included, to show that the refused draw left no
        // byte changed.
        std::vector<uint8_t> before(s.Bits(), s.Bits() + size_t(s.Desc().pitch) * 240);
        EXPECT_FALSE(rig.frame->DrawToSurface(s));
        EXPECT_EQ(0, std::memcmp(before.data(), s.Bits(), before.size()));
    }
}

TEST(FrameBufferDraw, RgbSurfacesScaledOrStretched) {
    // A white picture (luma 235, neutral chroma) ends up white either way.
    for (QSize size : {QSize(320, 240), QSize(160, 120), QSize(640, 480)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        DrawRig rig(320, 240, 16, kFourCC_YUY2, 153600);
        for (size_t i = 0; i < 153600; i += 2) rig.frame->data[i] = 235, rig.frame->data[i + 1] = 128;
        CDrawSurface s;
        MakeSurface(s, size.width(), size.height(), 0);
        // Starting from black makes any checked pixel the draw misses fail the brightness test;
        // 240 instead of 255 leaves room for rounding in the colour conversion.
        s.Image()->fill(Qt::black);
        ASSERT_TRUE(rig.frame->DrawToSurface(s));
        const QImage& img = *s.Image();
        for (QPoint p :
             {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1), QPoint(size.width() / 2, 3)})
            EXPECT_GE(qGray(img.pixel(p)), 240) << p.x() << "," << p.y();
    }
}
