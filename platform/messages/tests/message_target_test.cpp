/*
 * Checks a message target on the main thread, whose event loop turns only while a test spins it,
 * and on a second thread with a loop of its own. A recording subclass logs messages and timer
 * ticks under a lock, with the thread that ran them, and the tests compare copies of those logs
 * with what they posted, sent or timed. Where the target lives on the second thread, the test
 * sleeps or sends to it instead of spinning. main creates the application object before any test
 * runs, since event processing depends on it.
 */
#include "platform/messages/message_target.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::MessageTarget;
using platform::SendStatus;

namespace {

constexpr uint32_t kBlock = 1, kEcho = 2, kNested = 3;

// Records what arrives and on which thread.
class Probe : public MessageTarget {
public:
    struct Got {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
        QThread* thread;
    };

    // Returns a copy, so a test can walk the records while the target's thread goes on appending.
    std::vector<Got> got() const {
        std::lock_guard l(mu_);
        return got_;
    }
    size_t count() const {
        std::lock_guard l(mu_);
        return got_.size();
    }
    std::map<uintptr_t, int> ticks() const {
        std::lock_guard l(mu_);
        return ticks_;
    }
    std::vector<QThread*> tickThreads() const {
        std::lock_guard l(mu_);
        return tickThreads_;
    }

    std::promise<void> release;  // kBlock waits on it
    // Built from release, which must therefore stay declared above it. Once release is set, any
    // later kBlock passes straight through.
    std::shared_future<void> released = release.get_future().share();

protected:
    long onMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
        {
            // The lock ends with this block: kBlock would otherwise keep got() waiting, and
            // kNested re-enters onMessage on the same thread, where locking this non-recursive
            // mutex again is not allowed.
            std::lock_guard lock(mu_);
            got_.push_back({msg, w, l, QThread::currentThread()});
        }
        if (msg == kBlock) released.wait();
        if (msg == kNested) return send(kEcho, w + 1, l) * 2;  // re-entrant on its own thread
        return static_cast<long>(w) + l;
    }
    void onTimer(uintptr_t id) override {
        std::lock_guard lock(mu_);
        ++ticks_[id];
        tickThreads_.push_back(QThread::currentThread());
    }

private:
    mutable std::mutex mu_;
    std::vector<Got> got_;
    std::map<uintptr_t, int> ticks_;
    std::vector<QThread*> tickThreads_;
};

// Runs the main thread's event loop until pred holds (or a generous cap).
template <typename Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds cap = 10s) {
    const auto end = std::chrono::steady_clock::now() + cap;
    // pred is tested before the clock and before any event, so a condition that already holds
    // returns true without running the loop.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void spinFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    // The predicate is the deadline itself. spinUntil's default cap still applies, so a wait
    // beyond 10 s would be cut short.
    spinUntil([&] { return std::chrono::steady_clock::now() > end; });
}

// A target living on its own thread with its own event loop. A plain
// std::thread keeps start and end visible to the race checker.
struct OnThread {
    // These three point at objects owned by the other thread, two of them locals of its function;
    // they are valid only until the destructor makes the loop quit.
    Probe* probe = nullptr;
    QThread* qthread = nullptr;
    QEventLoop* loop = nullptr;
    std::thread thread;

    OnThread() {
        std::promise<void> ready;
        thread = std::thread([&] {
            QEventLoop l;
            Probe p;
            probe = &p;
            loop = &l;
            qthread = QThread::currentThread();
            // The pointers are filled in before this, so the constructor's wait guarantees that
            // the creating thread sees them.
            ready.set_value();
            l.exec();
        });
        ready.get_future().wait();
    }
    ~OnThread() {
        // Queued, so quit runs on the loop's own thread, and a request made before exec() has
        // started is kept until it does.
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
        thread.join();
    }
    // Returns once the target's thread has handled everything queued before.
    void drain() { probe->send(kEcho, 0, 0, 10s); }
};

}  // namespace

TEST(MessageTarget, PostsFromWorkersArriveInOrderOnTargetThread) {
    Probe target;
    constexpr int kEach = 200;
    std::vector<std::thread> workers;
    for (intptr_t w = 0; w < 3; ++w)
        workers.emplace_back([&, w] {
            // wParam carries the running number and lParam the sender, so the order can be checked
            // per sender.
            for (int i = 0; i < kEach; ++i) target.post(kEcho, static_cast<uintptr_t>(i), w);
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(target.count(), 0u);  // queued, not called on the posting thread
    ASSERT_TRUE(spinUntil([&] { return target.count() == 3 * kEach; }));
    // next[s] is the number expected from sender s: 0, then 1, up to 199. Senders may interleave
    // freely.
    std::vector<uintptr_t> next(3, 0);
    for (const auto& g : target.got()) {
        EXPECT_EQ(g.thread, QThread::currentThread());
        EXPECT_EQ(g.w, next[static_cast<size_t>(g.l)]++);  // each sender's order kept
    }
}

TEST(MessageTarget, SendOnOwnThreadIsDirect) {
    Probe target;
    // Starts as a value the test does not expect, so the check proves that send() wrote it.
    SendStatus st = SendStatus::Gone;
    // No event loop runs: a queued send would never come back.
    EXPECT_EQ(target.send(kEcho, 40, 2, 10s, &st), 42);
    EXPECT_EQ(st, SendStatus::Done);
    EXPECT_EQ(target.send(kNested, 1, 1), 6);  // (1 + 1 + 1) * 2
    // Two direct sends plus the kEcho that kNested sent to itself.
    EXPECT_EQ(target.count(), 3u);
}

TEST(MessageTarget, SendFromOtherThreadRunsOnTargetThread) {
    Probe target;
    std::atomic<bool> done{false};
    long result = 0;
    SendStatus st = SendStatus::Gone;
    std::thread caller([&] {
        result = target.send(kNested, 10, 5, 10s, &st);
        done = true;
    });
    // The caller is blocked in send() until this thread's loop runs the message, so the main
    // thread has to spin before it can join.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(st, SendStatus::Done);
    EXPECT_EQ(result, 32);  // (10 + 1 + 5) * 2
    for (const auto& g : target.got()) EXPECT_EQ(g.thread, QThread::currentThread());
}

TEST(MessageTarget, TimedOutSendNeverRunsLate) {
    OnThread t;
    t.probe->post(kBlock);  // holds the target's thread
    SendStatus st = SendStatus::Done;
    // The target's thread is parked in kBlock, so the 50 ms must run out.
    EXPECT_EQ(t.probe->send(kEcho, 1, 1, 50ms, &st), 0);
    EXPECT_EQ(st, SendStatus::TimedOut);
    t.probe->release.set_value();
    t.drain();
    const auto got = t.probe->got();
    ASSERT_EQ(got.size(), 2u);  // the block and the drain, not the late send
    // The drain sends w = 0 and the timed-out message had w = 1, so this tells which one ran.
    EXPECT_EQ(got[1].w, 0u);
}

TEST(MessageTarget, DestroyedTargetReleasesWaitingSender) {
    auto* target = new Probe;  // on this thread, whose loop does not run now
    auto result = std::async(std::launch::async, [&] {
        SendStatus st = SendStatus::Done;
        // The 60 s time-out is far longer than the 10 s wait below, so an answer in time can only
        // come from the destruction.
        target->send(kEcho, 1, 1, 60s, &st);
        return st;
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (target->pending() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    // Deleting is right only once the sender is queued; before that, send() could be entered on a
    // destroyed object.
    ASSERT_EQ(target->pending(), 1u);
    delete target;
    // Answered at once, not after the sender's time-out.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Gone);
}

TEST(MessageTarget, TimersByCallerId) {
    Probe target;
    target.setTimer(7, 10);
    // Longer than spinUntil's 10 s cap, so timer 8 cannot tick while the test waits for timer 7.
    target.setTimer(8, 60000);
    EXPECT_TRUE(target.hasTimer(7));
    // ticks() returns a copy, so [] on an id that has not ticked gives 0 without adding it to the
    // probe's own map.
    ASSERT_TRUE(spinUntil([&] { return target.ticks()[7] >= 3; }));
    EXPECT_EQ(target.ticks().count(8), 0u);

    EXPECT_TRUE(target.killTimer(7));
    EXPECT_FALSE(target.killTimer(7));
    EXPECT_FALSE(target.hasTimer(7));
    const int after = target.ticks()[7];
    // Ten periods of the stopped timer, time enough for a stray tick to show.
    spinFor(100ms);
    EXPECT_EQ(target.ticks()[7], after);

    // Setting an id again restarts it with the new period.
    target.setTimer(8, 10);
    ASSERT_TRUE(spinUntil([&] { return target.ticks()[8] >= 2; }));
    for (QThread* th : target.tickThreads()) EXPECT_EQ(th, QThread::currentThread());
    EXPECT_TRUE(target.killTimer(8));
}

TEST(MessageTarget, TimersControlledFromAnotherThread) {
    OnThread t;
    t.probe->setTimer(1, 10);  // from the main thread, for a target elsewhere
    EXPECT_TRUE(t.probe->hasTimer(1));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (t.probe->ticks()[1] < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(t.probe->ticks()[1], 3);
    EXPECT_TRUE(t.probe->killTimer(1));
    // killTimer stops new ticks from starting, but one may already be running; the drain waits it
    // out before the count is taken.
    t.drain();
    const int after = t.probe->ticks()[1];
    std::this_thread::sleep_for(100ms);
    t.drain();
    EXPECT_EQ(t.probe->ticks()[1], after);
    for (QThread* th : t.probe->tickThreads()) EXPECT_EQ(th, t.qthread);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
