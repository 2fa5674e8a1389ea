// The watchdog service in this process, with a stand-in for the watched
// program's main window: its window's answers, the recycle request that runs
// a disk step at once, the events it tells only the watched process, and its
// end.
#include "shared/watchdog/watchdog_service.h"
#include "shared/watchdog/watchdog_window.h"

#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/message_target.h"
#include "platform/testing/temp_dir.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace watchdog_core;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "Test : Watched Main Frame";

// The one application object is shared by the tests and never deleted. Its arguments are static
// because Qt keeps references to argc and argv for as long as the object lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "watchdog_service_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs this thread's event loop by hand until the condition holds, so that windows living on this
// thread can answer meanwhile. When the time is up the condition is asked once more, so a result
// that came at the last moment still counts.
template <class F>
bool PumpUntil(F f, std::chrono::milliseconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The watched program's main window: notes what it is told.
class Target : public platform::MessageTarget {
public:
    std::vector<uintptr_t> got;

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t) override {
        if (msg == 1039) got.push_back(wParam);
        return 1;
    }
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // This comes before the listener starts, so that its socket and those of the service go to
        // the test's own folder and not to the user's session.
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        listener_ = std::make_unique<platform::WindowListener>(&target_);
        ASSERT_TRUE(listener_->listen(kTarget));
    }
    WatchdogConfig Config() {
        WatchdogConfig c;
        c.targetClass = kTarget;
        c.targetMessage = 1039;
        // Only a full disk has a number, 105. Other events map to nothing, so 105 is the only
        // value the target can get from disk events.
        c.requestFor = [](DiskEvent e) -> std::optional<uint32_t> {
            return e == DiskEvent::DiskFull ? std::optional<uint32_t>(105) : std::nullopt;
        };
        // Each read counts as one step, which lets a test wait for a step without looking into the
        // service. The path follows full_, so a test fills the disk by setting that flag.
        c.disk.readSettings = [this] {
            WatchdogSettings s;
            s.enable = false;
            s.minDiskMb = 2;
            s.minSafeMb = 3;
            s.currentPath = full_ ? "/full" : "/roomy";
            steps_++;
            return s;
        };
        c.disk.makeCurrent = [](int) { return false; };
        c.disk.space = &space_;
        c.diskInterval = 1h;  // only the first step and requests run one
        c.log = [this](const std::string& l) {
            std::lock_guard g(logLock_);
            log_.push_back(l);
        };
        c.process.programName = "the test";
        return c;
    }
    std::string Log() {
        std::lock_guard g(logLock_);
        std::string all;
        for (const auto& l : log_) all += l + "\n";
        return all;
    }

    struct Space : IFreeSpace {
        std::optional<uint64_t> FreeBytes(const std::string& p) override {
            // The full disk has 1 MiB free, below the minimum of 2 in the settings above; the
            // other has 100 MiB, well over the safe 3.
            return p == "/full" ? 1ull << 20 : 100ull << 20;
        }
        dev_t Device(const std::string&) override { return 1; }
    } space_;
    // Members are destroyed in reverse order, so the listener goes before the target it points to
    // and before the folder.
    platform::test::TempDir runtime_{"kx-wd-svc", platform::test::kSocketFolderMaxLength};
    Target target_;
    std::unique_ptr<platform::WindowListener> listener_;
    std::atomic<bool> full_{false};
    std::atomic<int> steps_{0};
    std::mutex logLock_;
    std::vector<std::string> log_;
};

TEST_F(ServiceTest, AnswersTellsTheWatchedProgramAndEnds) {
    WatchdogService service(Config());
    std::string error;
    ASSERT_TRUE(service.Start(getpid(), &error)) << error;
    ASSERT_TRUE(PumpUntil([&] { return steps_ >= 1; }));

    auto w = platform::RemoteWindow::find(watchdog_window::kClassName);
    ASSERT_TRUE(w);
    std::atomic<platform::IpcStatus> status{platform::IpcStatus::Failed};
    std::atomic<long> r{0};
    auto ask = [&](uintptr_t request, intptr_t arg) {
        // The result is stored before the status, so once the main thread sees Done, r holds the
        // answer to this request.
        platform::IpcStatus st{};
        r = w->send(1039, request, arg, 10s, &st);
        status = st;
    };
    // The send waits for its answer, and the window that answers is served by this thread's event
    // loop. Sent from here, it would block the loop it waits for; so another thread asks while
    // this one pumps.
    std::thread asker([&] { ask(1000, 0); });
    ASSERT_TRUE(PumpUntil([&] { return status == platform::IpcStatus::Done; }));
    asker.join();
    EXPECT_EQ(r, 0x04000000);
    EXPECT_TRUE(w->post(1039, 100, 0));
    std::optional<platform::IpcMessage> answer;
    ASSERT_TRUE(PumpUntil([&] { return (answer = w->receive(0ms)).has_value(); }));
    // A posted status query has no return value. Its answer comes back as a message of its own,
    // with 101 and the watched pid.
    EXPECT_EQ(answer->wParam, 101u);
    EXPECT_EQ(answer->lParam, intptr_t(getpid()));

    // A recycle request runs a step at once: the disk is full now.
    full_ = true;
    // The flag is set before the post, so the requested step sees the full disk. With an interval
    // of an hour, no timed step could bring the 105 in time.
    EXPECT_TRUE(w->post(1039, 1258, 0));
    ASSERT_TRUE(PumpUntil([&] { return !target_.got.empty(); })) << Log();
    EXPECT_EQ(target_.got, (std::vector<uintptr_t>{105}));

    // A hand-over to a process that does not run is refused; a hostile word too.
    status = platform::IpcStatus::Failed;
    // The number is positive and fits a pid, so it decodes well and it is the lookup of the
    // process that fails. The status was reset first, or the wait below would end at once on the
    // Done of the earlier request.
    std::thread asker2([&] { ask(1259, 0x7FFFFFF0); });
    ASSERT_TRUE(PumpUntil([&] { return status == platform::IpcStatus::Done; }));
    asker2.join();
    EXPECT_EQ(r, 0);

    // "/x": the loop ends after the current step.
    QTimer::singleShot(0, [&] { w->post(1039, 1260, 0); });
    // A backstop: if the end request does not stop the loop, it exits with 99 after a minute and
    // the test fails instead of hanging.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << Log();
    EXPECT_NE(Log().find("the test ends; so does the watchdog"), std::string::npos) << Log();
}

TEST_F(ServiceTest, EventsReachOnlyTheWatchedProcessWindow) {
    // The watched program is another process; the window of the class
    // belongs to this one.
    const pid_t other = fork();
    // The child only sleeps. It gives the service a real pid to watch that is not the owner of the
    // target window.
    if (other == 0) {
        pause();
        _exit(0);
    }
    full_ = true;
    WatchdogService service(Config());
    std::string error;
    ASSERT_TRUE(service.Start(other, &error)) << error;
    // The log line shows that the event was due and held back. Without waiting for it, an empty
    // target could just mean that no step had run yet.
    ASSERT_TRUE(PumpUntil([&] { return Log().find("not to the watched pid") != std::string::npos; })) << Log();
    QCoreApplication::processEvents();
    EXPECT_TRUE(target_.got.empty());
    kill(other, SIGKILL);
    // The killed child is collected here, so that it does not stay behind as a zombie.
    waitpid(other, nullptr, 0);
}

TEST_F(ServiceTest, NoProcessToWatchFailsTheStart) {
    WatchdogService service(Config());
    std::string error;
    // 0x7FFFFFF0 is far above the largest pid Linux gives out, so no process can have it.
    EXPECT_FALSE(service.Start(0x7FFFFFF0, &error));
    EXPECT_NE(error.find("no process"), std::string::npos);
}

}  // namespace
