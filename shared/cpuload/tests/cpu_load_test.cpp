/*
 * Runs the load meter against a counters file the tests write into a temporary folder, so the
 * expected loads can be worked out by hand from known ticks. The fixture points the process-wide
 * meter at that file and resets path, buffer and reporter afterwards, because the meter outlives a
 * single test. The last test reads the machine's real counters instead and can check only ranges
 * and a stable count.
 */
#include "shared/cpuload/cpu_load.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two recorded samples of a 2-processor machine, one second apart
// (100 ticks per second per processor).
const char* kFirst =
    "cpu  2000 0 1000 20000 100 0 0 0 0 0\n"
    "cpu0 1000 0 500 10000 50 0 0 0 0 0\n"
    "cpu1 1000 0 500 10000 50 0 0 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";

class CpuLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        stat_ = (dir_ / "stat").string();
        CpuLoadSetStatPath(stat_);
    }
    void TearDown() override {
        CpuLoadDone();
        CpuLoadSetStatPath("");
        // A test's reporter may capture its local variables, so it must not stay installed once
        // the test has ended.
        CpuLoadSetErrorReporter(nullptr);
    }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next read.
    void write(const std::string& text) { std::ofstream(stat_, std::ios::trunc) << text; }

    // Declared before dir_, which is initialised from it, and therefore also destroyed after it.
    platform::test::TempDir tmp_{"kx-cpuload"};
    fs::path dir_ = tmp_.path();
    std::string stat_;
};

TEST_F(CpuLoadTest, NotInitialisedGivesMinusOne) {
    CpuSample prev[4];
    int loads[4];
    EXPECT_EQ(CpuLoadQuery(prev, loads, 4), -1);
    write("intr 1 2 3\n");  // no processor lines
    EXPECT_EQ(CpuLoadInit(), 0);
    EXPECT_EQ(CpuLoadQuery(prev, loads, 4), -1);
}

// In "backwards", cpu0's total rises by 50 while its idle falls from 10050 to 10000: the idle step
// counts as 0 and the load is 100. cpu1 gains 90 ticks, all idle, so 0.
TEST_F(CpuLoadTest, RecordedPairs) {
    struct Case {
        const char* name;
        const char* second;
        int load0, load1;
    };
    const Case cases[] = {
        // cpu0 idle 80 of 100 ticks, cpu1 idle 25 of 100 (iowait counts as idle)
        {"mixed", "cpu0 1010 0 510 10080 50 0 0 0 0 0\ncpu1 1050 0 520 10015 60 0 0 5 0 0\n", 20, 75},
        {"idle", "cpu0 1000 0 500 10100 50 0 0 0 0 0\ncpu1 1000 0 500 10098 52 0 0 0 0 0\n", 0, 0},
        {"full", "cpu0 1090 0 510 10000 50 0 0 0 0 0\ncpu1 1000 0 500 10000 50 50 50 0 0 0\n", 100, 100},
        // cpu1's counters did not move at all: no time passed, no load
        {"stalled", "cpu0 1100 0 500 10000 50 0 0 0 0 0\ncpu1 1000 0 500 10000 50 0 0 0 0 0\n", 100, 0},
        // a counter that went backwards does not wrap into a huge value
        {"backwards", "cpu0 1100 0 500 9950 50 0 0 0 0 0\ncpu1 1000 0 500 10100 40 0 0 0 0 0\n", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(kFirst);
        ASSERT_EQ(CpuLoadInit(), 1);
        // Fresh samples per case, so no case is compared with the one before.
        CpuSample prev[128];
        int loads[128] = {};
        // The first sample has nothing to compare with.
        ASSERT_EQ(CpuLoadQuery(prev, loads, 128), 2);
        EXPECT_EQ(loads[0], 0);
        EXPECT_EQ(loads[1], 0);
        // The zeroed aggregate line would shift both slots if it were taken for a processor.
        write(std::string("cpu  0 0 0 0 0 0 0 0 0 0\n") + c.second);
        ASSERT_EQ(CpuLoadQuery(prev, loads, 128), 2);
        EXPECT_EQ(loads[0], c.load0);
        EXPECT_EQ(loads[1], c.load1);
    }
}

TEST_F(CpuLoadTest, CapacityLimitsInstances) {
    write(kFirst);
    ASSERT_EQ(CpuLoadInit(), 1);
    CpuSample prev[1];
    // -7 is no possible load, so it shows whether a slot past the capacity was written.
    int loads[2] = {-7, -7};
    EXPECT_EQ(CpuLoadQuery(prev, loads, 1), 1);
    EXPECT_EQ(loads[1], -7);
    EXPECT_EQ(CpuLoadQuery(prev, loads, 0), 0);
}

// Only cpu2 has an index and four numbers; slots fill by file position, so it lands in slot 0.
TEST_F(CpuLoadTest, MalformedLinesAreSkipped) {
    write("cpu0 1 2\ncpuX 1 2 3 4\ncpu1 abc\ncpu2 10 0 10 80\n");
    ASSERT_EQ(CpuLoadInit(), 1);
    CpuSample prev[4];
    int loads[4];
    EXPECT_EQ(CpuLoadQuery(prev, loads, 4), 1);
    EXPECT_EQ(prev[0].total, 100u);
    EXPECT_EQ(prev[0].idle, 80u);
}

TEST_F(CpuLoadTest, ReadFailureReportsOnceAndStops) {
    write(kFirst);
    ASSERT_EQ(CpuLoadInit(), 1);
    std::vector<std::string> reports;
    CpuLoadSetErrorReporter(
        [&](const char* caption, const char* text) { reports.push_back(std::string(caption) + "|" + text); });
    fs::remove(stat_);
    CpuSample prev[2];
    int loads[2];
    EXPECT_EQ(CpuLoadQuery(prev, loads, 2), -1);
    write(kFirst);  // back again, but the meter stays off
    // The meter is off, so this call returns before reading and cannot report a second time.
    EXPECT_EQ(CpuLoadQuery(prev, loads, 2), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::string(kCpuLoadErrorCaption) + "|" + kCpuLoadErrorText);
}

TEST_F(CpuLoadTest, RealCountersWork) {
    CpuLoadSetStatPath("");
    ASSERT_EQ(CpuLoadInit(), 1);
    CpuSample prev[128];
    int loads[128];
    int n = CpuLoadQuery(prev, loads, 128);
    EXPECT_GE(n, 1);
    // Hardly any time passes between the two queries, so no particular load can be expected.
    EXPECT_EQ(CpuLoadQuery(prev, loads, 128), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(loads[i], 0);
        EXPECT_LE(loads[i], 100);
    }
}

}  // namespace
