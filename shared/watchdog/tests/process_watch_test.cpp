// The watch over the watched program, on made-up processes and time: a
// program gone without "/x" is started again after the grace, at most a few
// times an hour; a hand-over watches the new process.
#include "shared/watchdog/process_watch.h"

#include <gtest/gtest.h>

#include <map>

using namespace watchdog_core;
using namespace std::chrono_literals;

namespace {

// A started process also gets an entry in the fixture's process table, so the watch finds it
// running at its next poll. The table pointer is null until Make sets it, so StartAgain needs a
// fixture that has gone through Make.
struct FakeStarter : IProgramStarter {
    std::map<pid_t, unsigned long long>* procs = nullptr;
    pid_t next = 500;
    bool fail = false;
    std::vector<pid_t> remembered;
    bool Remember(pid_t pid, std::string*) override {
        remembered.push_back(pid);
        return true;
    }
    std::optional<pid_t> StartAgain(std::string* error) override {
        if (fail) {
            *error = "no such file";
            return std::nullopt;
        }
        // The start time is derived from the number, 1500 for pid 500, so it is never 0, which the
        // fixture uses for "not running".
        const pid_t p = next++;
        (*procs)[p] = 1000 + p;
        return p;
    }
};

class ProcessWatchTest : public ::testing::Test {
protected:
    ProcessWatch Make(bool withStarter = true) {
        starter_.procs = &procs_;
        ProcessWatch::Hooks h;
        // A pid missing from the table gives start time 0, which is how a test says that the
        // process has ended.
        h.startTime = [this](pid_t p) {
            auto it = procs_.find(p);
            return it == procs_.end() ? 0ull : it->second;
        };
        h.starter = withStarter ? &starter_ : nullptr;
        h.log = [this](const std::string& l) { log_.push_back(l); };
        // Time stands still until a test moves now_, so the edge of the grace can be hit to the
        // millisecond. The hooks hold the fixture's address, so the watch must not outlive it.
        h.now = [this] { return now_; };
        return ProcessWatch(h);
    }
    std::map<pid_t, unsigned long long> procs_{{100, 7}};
    FakeStarter starter_;
    ProcessWatch::Clock::time_point now_{};
    std::vector<std::string> log_;
};

TEST_F(ProcessWatchTest, ACrashIsRestartedAfterTheGrace) {
    ProcessWatch w = Make();
    ASSERT_TRUE(w.Watch(100));
    EXPECT_EQ(starter_.remembered, (std::vector<pid_t>{100}));
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    procs_.erase(100);
    // This poll is the one that notices the end, and the grace counts from it: 1 ms short of the
    // grace the old pid is still kept, and at the full grace pid 500 replaces it.
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    now_ += ProcessWatch::kEndGrace - 1ms;
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    EXPECT_EQ(w.Pid(), 100) << "waits for a \"/x\" that may be on its way";
    now_ += 1ms;
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    EXPECT_EQ(w.Pid(), 500);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("started again as pid 500"), std::string::npos);
}

TEST_F(ProcessWatchTest, ANewProcessWithTheSameNumberIsNotTheWatchedOne) {
    ProcessWatch w = Make();
    ASSERT_TRUE(w.Watch(100));
    // The start time changes from 7 to 8 under the same pid. The watch has to compare both, or it
    // would go on watching a stranger.
    procs_[100] = 8;  // ended, and the number was given to another process
    w.Poll();
    now_ += ProcessWatch::kEndGrace;
    w.Poll();
    EXPECT_EQ(w.Pid(), 500);
}

TEST_F(ProcessWatchTest, AtMostAFewRestartsAnHour) {
    ProcessWatch w = Make();
    ASSERT_TRUE(w.Watch(100));
    // Each round ends the current process, lets one poll notice it and a second one, a full grace
    // later, restart it. The extra minute spaces the restarts but keeps them all within one hour.
    for (int i = 0; i < ProcessWatch::kMaxRestartsPerHour; ++i) {
        procs_.erase(w.Pid());
        w.Poll();
        now_ += ProcessWatch::kEndGrace;
        w.Poll();
        now_ += 1min;
    }
    EXPECT_EQ(w.RestartsInLastHour(), ProcessWatch::kMaxRestartsPerHour);
    const pid_t last = w.Pid();
    procs_.erase(last);
    // The limit is used up, so the watch stays at the dead pid and still reports Watching instead
    // of giving up. Three polls past the grace must add only one log line.
    for (int i = 0; i < 3; ++i) {
        now_ += ProcessWatch::kEndGrace;
        EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    }
    EXPECT_EQ(w.Pid(), last) << "no sixth restart within the hour";
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.find("not started again") != std::string::npos; }),
              1)
        << "said once";
    // An hour after the first restart the next one may come.
    now_ += 1h;
    // One poll is enough here, since the end was noticed long ago and only the hourly limit held
    // the restart back.
    w.Poll();
    EXPECT_NE(w.Pid(), last);
}

TEST_F(ProcessWatchTest, AFailedStartIsTriedAgainWithinTheLimit) {
    ProcessWatch w = Make();
    ASSERT_TRUE(w.Watch(100));
    starter_.fail = true;
    procs_.erase(100);
    w.Poll();
    now_ += ProcessWatch::kEndGrace;
    w.Poll();
    EXPECT_NE(log_.back().find("cannot be started again: no such file"), std::string::npos);
    starter_.fail = false;
    // A failed start begins a new wait of a full grace, so 1 ms before its end nothing has been
    // tried again.
    now_ += ProcessWatch::kEndGrace - 1ms;
    w.Poll();
    EXPECT_EQ(w.Pid(), 100);
    now_ += 1ms;
    w.Poll();
    EXPECT_EQ(w.Pid(), 500);
    // The failed attempt counts as well: one failure and one success make 2. A program that cannot
    // start therefore uses up the limit too.
    EXPECT_EQ(w.RestartsInLastHour(), 2);
}

TEST_F(ProcessWatchTest, HandOverWatchesTheNewProcess) {
    ProcessWatch w = Make();
    ASSERT_TRUE(w.Watch(100));
    procs_[200] = 9;
    ASSERT_TRUE(w.Watch(200));
    // The old process ends after the hand-over. Neither a restart nor a log line may follow, as
    // its end no longer matters.
    procs_.erase(100);
    now_ += ProcessWatch::kEndGrace;
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    EXPECT_EQ(w.Pid(), 200);
    EXPECT_TRUE(log_.empty());
    EXPECT_FALSE(w.Watch(300)) << "no such process";
    // The refused hand-over to 300 must leave the earlier watch as it was.
    EXPECT_EQ(w.Pid(), 200);
}

TEST_F(ProcessWatchTest, WithoutAStarterTheWatchEndsWithTheProgram) {
    ProcessWatch w = Make(false);
    ASSERT_TRUE(w.Watch(100));
    procs_.erase(100);
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Watching);
    now_ += ProcessWatch::kEndGrace;
    // With no starter the same grace runs out, but the result is Done, which tells the caller that
    // nothing is left to watch.
    EXPECT_EQ(w.Poll(), ProcessWatch::Result::Done);
}

}  // namespace
