/*
 * Checks how OwnedThread names, stops and joins its one thread, with real threads and promises in
 * place of guessed sleeps. The bodies signal through promises or block on something the test
 * controls, so each check runs at a known point of the thread's life. Objects a body captures are
 * declared so that they outlive the thread or its join.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/threads/owned_thread.h"

using namespace std::chrono_literals;

TEST(OwnedThread, NamesItsThreadCutToTheKernelLimit) {
    // The second name has 28 characters; the kernel keeps 15 and a closing zero, which leaves
    // "kx-a-name-longe".
    struct Case {
        std::string given, seen;
    } cases[] = {{"kx-rec-03", "kx-rec-03"}, {"kx-a-name-longer-than-fifteen", "kx-a-name-longe"}};
    for (const Case& c : cases) {
        std::promise<std::string> seen;
        platform::OwnedThread t;
        ASSERT_TRUE(t.Start(c.given, [&](std::stop_token) { seen.set_value(platform::thisThreadName()); }));
        EXPECT_EQ(seen.get_future().get(), c.seen);
        t.Join();
        EXPECT_TRUE(t.Ended());
        EXPECT_FALSE(t.Running());
    }
}

// A thread that does not return leaves the stop unjoined but still owned;
// once it returns, the owner joins it.
TEST(OwnedThread, StopPastItsBoundKeepsTheThreadUntilItEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    platform::OwnedThread t;
    ASSERT_TRUE(t.Start("kx-test", [&](std::stop_token) {
        entered.set_value();
        released.wait();  // stands for a call that ignores the stop request
    }));
    // Without this the stop could be asked before the body reaches its blocking wait.
    entered.get_future().wait();
    EXPECT_FALSE(t.StopFor(20ms));
    EXPECT_TRUE(t.Running());
    EXPECT_FALSE(t.Ended());
    EXPECT_FALSE(t.Start("kx-test", [](std::stop_token) {}));  // one thread per owner
    release.set_value();
    EXPECT_TRUE(t.JoinUntil(std::chrono::steady_clock::now() + 60s));
    EXPECT_FALSE(t.Running());
}

TEST(OwnedThread, StopWakesAWaitingBody) {
    platform::OwnedThread t;
    std::mutex m;
    std::condition_variable_any cv;
    ASSERT_TRUE(t.Start("kx-test", [&](std::stop_token stop) {
        std::unique_lock<std::mutex> g(m);
        // Nobody notifies cv and the predicate stays false, so only the stop token can end this
        // wait.
        cv.wait(g, stop, [] { return false; });
    }));
    EXPECT_TRUE(t.StopFor(60s));
    EXPECT_FALSE(t.Running());
}
