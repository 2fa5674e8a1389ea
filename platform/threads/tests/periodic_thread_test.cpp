#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/periodic_thread.h"

using namespace std::chrono_literals;

// A failed step goes to the owner's log and the thread goes on; a stop ends
// a step that is waiting at once.
TEST(PeriodicThread, FailedStepsAreReportedAndTheThreadGoesOn) {
    std::mutex m;
    std::vector<std::string> failures;
    platform::PeriodicThread::Log log;
    log.stepFailed = [&](const std::string& name, int, const char* what) {
        std::lock_guard g(m);
        failures.push_back(name + ": " + what);
    };
    platform::PeriodicThread t(log);
    std::atomic<int> steps{0};
    std::promise<void> third;
    t.Start("Tick", "fl-test-tick", 0ms, 1ms, 7, [&](const platform::PeriodicThread::Wait& wait) {
        const int n = ++steps;
        if (n == 1) throw std::runtime_error("first");
        if (n == 2) throw 42;
        if (n == 3) third.set_value();
        wait(std::chrono::hours(1));  // returns early on the stop
    });
    third.get_future().wait();
    EXPECT_TRUE(t.Stop(60s));
    EXPECT_EQ(t.exitCode(), 7);
    std::lock_guard g(m);
    EXPECT_EQ(failures, (std::vector<std::string>{"Tick: first", "Tick: unknown"}));
}
