#include <gtest/gtest.h>

#include <mutex>

#include "recorder/core/lock_rank.h"

TEST(LockRank, LocksInRankOrderAndScopedReleasesInAnyOrder) {
    RankedMutex recorder(LockRank::kRecorder), state(LockRank::kState), frames(LockRank::kFrames);
    {
        std::unique_lock r(recorder);
        std::unique_lock s(state);
        std::unique_lock f(frames);
        r.unlock();  // out of order is fine for releases
    }
    // Afterwards the same thread starts again from any rank.
    std::lock_guard f(frames);
    EXPECT_TRUE(recorder.try_lock());  // a try never waits: no order needed
    recorder.unlock();
}

#ifndef NDEBUG
TEST(LockRankDeathTest, DebugBuildsStopAtALockTakenOutOfOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        LockRank held, taken;
    } cases[] = {{LockRank::kState, LockRank::kRecorder},
                 {LockRank::kFrames, LockRank::kFrames},
                 {LockRank::kViews, LockRank::kDetector}};
    for (const Case& c : cases) {
        auto lockBoth = [&c] {
            RankedMutex held(c.held);
            RankedMutex taken(c.taken);
            std::lock_guard a(held);
            std::lock_guard b(taken);
        };
        EXPECT_DEATH(lockBoth(), "lock taken out of order");
    }
}
#endif
