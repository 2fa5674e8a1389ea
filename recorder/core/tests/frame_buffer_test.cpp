#include "recorder/core/frame_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int IndexOf(CFramePool& pool, CFrameBuffer* f) {
    for (int i = 0; i < pool.FrameCount(); ++i)
        if (pool.Frame(i) == f)
            return i;
    return -1;
}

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
        if (calls_++ == failAt_)
            return false;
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
        EXPECT_EQ(Take(pool), i);
        EXPECT_EQ(pool.Frame(i)->RefCount(), 0);
        EXPECT_EQ(pool.Frame(i)->size, 153600u);
    }
    EXPECT_EQ(Take(pool), -1) << "all held";

    // After frame k the search starts at k + 1.
    pool.Frame(2)->Free();
    pool.Frame(5)->Free();
    EXPECT_EQ(Take(pool), 2);
    EXPECT_EQ(Take(pool), 5);
    // Only the frame handed out last is free: refused.
    pool.Frame(5)->Free();
    EXPECT_EQ(Take(pool), -1);
    pool.Frame(0)->Free();
    EXPECT_EQ(Take(pool), 0);

    // Memory is usable end to end.
    CFrameBuffer* f = pool.Frame(3);
    f->Lock()[0] = 1;
    f->Lock()[f->size - 1] = 2;
    EXPECT_TRUE(f->Unlock());

    pool.Decommit();
    for (int i = 0; i < 8; ++i)
        pool.Frame(i)->Free();
    EXPECT_EQ(Take(pool), -1) << "decommitted pool reports 12";
    EXPECT_EQ(pool.Frame(0)->data, nullptr);
    ASSERT_EQ(pool.Commit(1000), 0);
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
    EXPECT_EQ(failing.Commit(86400), 2);
    std::vector<int> got;
    for (int i = 0; i < 8; ++i) got.push_back(Take(failing));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, -1, -1, -1, -1, -1}));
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
                        f->AddRef();
                    }
                }
                if (!f)
                    continue;
                if (f->RefCount() < 1)
                    ++badCounts;
                ++reads;
                f->Release();
            }
        });
    std::thread capture([&] {
        for (int i = 0; i < 20000; ++i) {
            CFrameBuffer* f = nullptr;
            if (pool.AllocFrame(&f) == CFramePool::kOk) {
                if (f->RefCount() != 0)
                    ++badCounts;
                std::lock_guard<std::mutex> g(channelLock);
                owned.insert(owned.begin(), f);
                ++delivered;
            }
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
    capture.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(badCounts.load(), 0);
    EXPECT_GT(delivered.load(), 1000);
    EXPECT_GT(reads.load(), 0);
    for (CFrameBuffer* f : owned) EXPECT_EQ(f->RefCount(), 0) << "a reader's reference leaked";
    int free = 0;
    for (int i = 0; i < pool.FrameCount(); ++i) free += pool.Frame(i)->RefCount() == -1;
    EXPECT_EQ(free + int(owned.size()), pool.FrameCount());
}
