/*
 * Tests the text logs by writing through the logging calls and comparing the file that results
 * byte for byte. The fixture points the log at a temporary directory and pins the shared time, so
 * expected lines can be spelled out in full. Most tests write, read the file back and compare; the
 * two that fork check that several processes can share one log and that a lock held elsewhere
 * delays a line without losing it.
 */
#include "recorder/core/history_log.h"

#include "platform/clock/clock.h"
#include "platform/locks/named_mutex.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/tests/test_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads in binary so that the \r\n line ends stay visible to the comparisons. A file that cannot
// be opened gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HistoryLogTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        log_ = dir_ / "history.log";
        SetHistoryLogPath(log_.string());
        // Produces the stamp <26/03/07 09:05:04>: year, month, day 7, then the time. The third
        // value, 2, does not appear in it.
        g_sharedClock.set(platform::SystemTime{2026, 3, 2, 7, 9, 5, 4, 0});
    }
    void TearDown() override {
        g_sharedClock.reset();
        // Some tests register a FakeClock living on their own stack. It is gone by the time
        // TearDown runs, so the pointer must be dropped here.
        platform::setClock(nullptr);
        SetHistoryLogPath("");
        TempDirTest::TearDown();
    }
    fs::path log_;
};

TEST_F(HistoryLogTest, LineFormat) {
    LogHistory("Started. User [%s].", "admin");
    LogDebug("Enable Network Server: %d", 1);
    EXPECT_EQ(readAll(log_),
              "<26/03/07 09:05:04> Started. User [admin].\r\n"
              "<26/03/07 09:05:04> [debug] Enable Network Server: 1\r\n");
}

TEST_F(HistoryLogTest, StampFollowsClockUntilSharedClockIsSet) {
    // SetUp has pinned the shared time; without clearing it the first line would carry the 2026
    // stamp and not the fake clock's.
    g_sharedClock.reset();
    platform::FakeClock fake(std::chrono::system_clock::from_time_t(1'700'000'000));
    platform::setClock(&fake);
    // Expected stamps go through the same local-time conversion, which keeps the test independent
    // of the machine's time zone.
    const std::string expected = FormatLogStamp(platform::Clock::toLocal(fake.now()));
    LogHistory("x");
    fake.advance(3600s);
    g_sharedClock.refresh();  // what the clock thread does each tick
    const std::string later = FormatLogStamp(platform::Clock::toLocal(fake.now()));
    LogHistory("y");
    EXPECT_EQ(readAll(log_), expected + "x\r\n" + later + "y\r\n");
    // The expected stamp comes from the function under test, so its shape is checked separately;
    // otherwise an empty stamp would match itself.
    EXPECT_TRUE(std::regex_match(expected, std::regex(R"(<\d\d/\d\d/\d\d \d\d:\d\d:\d\d> )")));
}

TEST_F(HistoryLogTest, LongTextIsCut) {
    const std::string big(2000, 'x');
    LogHistory("%s", big.c_str());
    LogDebug("%s", big.c_str());
    const std::string stamp = "<26/03/07 09:05:04> ";
    // The limits, 511 characters for history and 255 for debug, count the message text alone; the
    // stamp and the [debug] mark come on top.
    EXPECT_EQ(readAll(log_),
              stamp + std::string(511, 'x') + "\r\n" + stamp + "[debug] " + std::string(255, 'x') + "\r\n");
}

TEST_F(HistoryLogTest, RotatesPastTheLimit) {
    const fs::path old = dir_ / "history.old";
    {
        std::ofstream(old) << "older generation";
        // The stream closes at the end of this block, so the full size is on disk before the
        // logger looks at it.
        std::ofstream f(log_, std::ios::binary);
        f << std::string(kHistoryLogLimit, '.');  // at the limit: kept
    }
    LogHistory("first");
    // 27 bytes are the 20 of the stamp with its trailing space, 5 for the word and 2 for the line
    // end.
    EXPECT_EQ(fs::file_size(log_), kHistoryLogLimit + 27);
    EXPECT_EQ(readAll(old), "older generation");

    // The size is judged before writing, so a log may pass the limit by one line. The move
    // replaces the older generation, whose text is gone afterwards.
    LogHistory("second");  // now past it: moved aside
    EXPECT_EQ(fs::file_size(old), kHistoryLogLimit + 27);
    EXPECT_EQ(readAll(log_), "<26/03/07 09:05:04> second\r\n");
}

TEST_F(HistoryLogTest, UnwritableLogIsDroppedQuietly) {
    SetHistoryLogPath((dir_ / "missing" / "history.log").string());
    LogHistory("lost");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(HistoryLogTest, ProcessesAndThreadsWriteWholeLines) {
    constexpr int kProcs = 2, kThreads = 2, kLines = 300;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::thread> ts;
            for (int t = 0; t < kThreads; ++t)
                ts.emplace_back([p, t] {
                    // The letter marks the process and the length the thread: 100 or 140
                    // characters. A line mixed from two writers therefore fails the check below.
                    const std::string pad(100 + 40 * t, 'a' + p);
                    for (int i = 0; i < kLines; ++i) LogHistory("p%d t%d n%d %s", p, t, i, pad.c_str());
                });
            for (auto& t : ts) t.join();
            // Leaves without running the parent's test teardown in the child, which would remove
            // the shared temporary directory.
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(readAll(log_));
    std::map<std::pair<int, int>, int> next;
    // getline strips only the \n, so the pattern has to end with the \r.
    const std::regex line(R"(<26/03/07 09:05:04> p(\d) t(\d) n(\d+) ([a-z]+)\r)");
    std::string s;
    int count = 0;
    while (std::getline(in, s)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, line)) << s;
        int p = std::stoi(m[1]), t = std::stoi(m[2]), n = std::stoi(m[3]);
        EXPECT_EQ(m[4].str(), std::string(100 + 40 * t, 'a' + p));
        // A missing map entry starts at 0, the first number each writer sends; a lost, doubled or
        // swapped line breaks the sequence.
        EXPECT_EQ(n, next[std::make_pair(p, t)]++);  // each writer's lines in order
        ++count;
    }
    EXPECT_EQ(count, kProcs * kThreads * kLines);
}

TEST_F(HistoryLogTest, GoesOnAfterWaitAndLeavesForeignLockAlone) {
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        platform::NamedMutex m("KX HistoryLog");
        char c = m.lock(1000ms) ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold until told
        // _exit skips the destructor of m, so the process ends while still holding the lock.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child reports, so the lock is known to be taken before the timed write
    // begins.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    auto t0 = std::chrono::steady_clock::now();
    LogHistory("written anyway");
    // Shows that the writer did wait for the lock before going ahead without it; 450 ms is a lower
    // bound only.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
    EXPECT_EQ(readAll(log_), "<26/03/07 09:05:04> written anyway\r\n");

    // If the logger had released a lock it did not own, this probe would get it straight away.
    platform::NamedMutex probe("KX HistoryLog");
    EXPECT_FALSE(probe.lock(50ms));  // the other process still holds it

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // Once the holder has been reaped, the name must be obtainable again although nobody unlocked
    // it.
    EXPECT_TRUE(probe.lock(500ms));
    probe.unlock();
}

TEST_F(HistoryLogTest, ExceptionLine) {
    LogExceptionAtLine("OpView", 1234, "Error checking schedule");
    // A path is reduced to its file name without directory or extension, and the percent sign
    // shows that the message is not used as a format.
    LogExceptionAtLine("/src/recorder/core/op_view.cpp", 7, "100% done");
    LogException(catch_site::kViewPaint, "bad frame");
    EXPECT_EQ(readAll(log_), std::string("<26/03/07 09:05:04> Exception Caught @OpView#1234 (") + __DATE__ +
                                 "), msg=Error checking schedule\r\n" +
                                 "<26/03/07 09:05:04> Exception Caught @op_view#7 (" + __DATE__ +
                                 "), msg=100% done\r\n" +
                                 "<26/03/07 09:05:04> Exception Caught @VideoView#122 (" + __DATE__ +
                                 "), msg=bad frame\r\n");
    // __DATE__ pads a day below 10 with a space, as in "Mar  7 2026", hence the space or digit in
    // the pattern.
    EXPECT_TRUE(std::regex_match(std::string(__DATE__), std::regex(R"([A-Z][a-z]{2} [ \d]\d \d{4})")));
}

TEST_F(HistoryLogTest, GeneralErrorLine) {
    platform::FakeClock fake(std::chrono::system_clock::from_time_t(1'700'000'000));
    platform::setClock(&fake);
    // The shared time from SetUp is still pinned to 2026, so the match below shows that this log
    // takes its time from the platform clock.
    const platform::SystemTime t = platform::Clock::toLocal(fake.now());
    const fs::path f = dir_ / "web.log";
    std::ofstream(f) << "kept\r\n";
    LogGeneralError(f.string(), -9009);
    LogGeneralError(f.string(), 5);
    char expected[200];
    // Plain %d is intended: unlike the history stamp, this one does not pad with zeros. The
    // existing first line must survive, since entries are appended.
    std::snprintf(expected, sizeof expected,
                  "kept\r\nGeneral error [-9009] at [%d.%d.%d %d:%d:%d]\r\nGeneral error [5] at [%d.%d.%d "
                  "%d:%d:%d]\r\n",
                  t.year, t.month, t.day, t.hour, t.minute, t.second, t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    EXPECT_EQ(readAll(f), expected);
    LogGeneralError((dir_ / "no" / "such.log").string(), 1);  // ignored
}

}  // namespace
