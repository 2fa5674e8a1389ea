// The panels' shared helpers: size texts, layout rectangles, and the
// periodic worker's events in the program's history log.
#include "shared/ui/periodic_thread.h"
#include "shared/ui/rect_ltrb.h"
#include "shared/ui/size_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The thousandths truncate: 1536 leaves 512, which gives 500, and 2047 leaves 1023, which gives
// 999, so they never reach 1000. The last case, 5 << 22 MB, is 20480 GB.
TEST(SizeText, MegabytesAndGigabytesWithThousandths) {
    struct Case {
        uint64_t mb;
        const char* text;
    } cases[] = {{0, "0. 0 MB"},    {500, "500. 0 MB"}, {1023, "1023. 0 MB"}, {1024, "1. 0 GB"},
                 {1034, "1. 9 GB"}, {1536, "1.500 GB"}, {2047, "1.999 GB"},   {2048, "2. 0 GB"},
                 {8192, "8. 0 GB"}, {10240, "10. 0 GB"}, {uint64_t(5) << 22, "20480. 0 GB"}};
    for (const Case& c : cases) EXPECT_EQ(FormatSizeText(c.mb), c.text) << c.mb;
}

TEST(RectFromLtrb, RightAndBottomExclusive) {
    const int r[4] = {10, 20, 30, 25};
    EXPECT_EQ(RectFromLtrb(r), QRect(10, 20, 20, 5));
    const int empty[4] = {5, 5, 5, 5};
    EXPECT_TRUE(RectFromLtrb(empty).isEmpty());
}

// A HistoryWriter is a plain function pointer and cannot capture, so the collected lines are
// global; the lock is there because the worker's events and the test's reads may come from
// different threads.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
void collect(const char* text) {
    std::lock_guard g(g_linesLock);
    g_lines.emplace_back(text);
}

TEST(PeriodicThreadHistory, FailedStepIsOneEventAndTheThreadGoesOn) {
    {
        std::lock_guard g(g_linesLock);
        g_lines.clear();
    }
    PeriodicThread t(&collect);
    std::atomic<int> steps{0};
    t.Start("Status", "kx-test-steps", std::chrono::milliseconds(0), std::chrono::milliseconds(10), 47,
            [&](const platform::PeriodicThread::Wait&) {
                // Only the first step throws; reaching a count of three shows that the thread went
                // on after the exception.
                if (steps.fetch_add(1) == 0) throw std::runtime_error("boom");
            });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline bounds the wait, so a worker that died fails the test and does not hang it.
    while (steps.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The worker must end before steps, which its lambda refers to, leaves scope.
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.exitCode(), 47);
    std::lock_guard g(g_linesLock);
    ASSERT_EQ(g_lines.size(), 1u);
    // rfind from position 0 matches only a prefix; the line number after it is left open.
    EXPECT_EQ(g_lines[0].rfind("Exception Caught @Status#", 0), 0u) << g_lines[0];
    EXPECT_NE(g_lines[0].find("), msg=boom"), std::string::npos) << g_lines[0];
}

TEST(PeriodicThreadHistory, LateStopText) {
    EXPECT_EQ(PeriodicThread::LateStopText("Clock", std::chrono::milliseconds(2000)),
              "Clock thread did not end within 2000 ms");
    EXPECT_NE(PeriodicThread::StepFailedText("Clock", 7, nullptr).find("msg=unknown"), std::string::npos);
}

}  // namespace
