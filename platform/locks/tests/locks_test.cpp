/*
 * Runs the named mutex, the single-instance lock and the runtime folder they share against a
 * temporary directory, which the fixture passes in through XDG_RUNTIME_DIR. Contention between
 * processes is real: a test forks a child that takes or tries the same name, and its verdict comes
 * back as an exit code or over a pipe, because a failed expectation inside the child would not
 * reach the parent's test result.
 */
#include "platform/locks/named_mutex.h"
#include "platform/locks/runtime_dir.h"
#include "platform/locks/single_instance.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class LocksTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1); }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        // The error_code form keeps a missing folder from throwing, as after a test that never
        // made one.
        std::error_code ec;
        fs::permissions(dir_ / "kestra", fs::perms::owner_all, ec);
    }

    // Runs `body` in a child process; its return value is the exit code.
    static int inChild(const std::function<int()>& body) {
        pid_t pid = fork();
        // _exit skips static destructors and exit handlers, and the parent's objects copied by
        // fork are not destroyed either. Locals of `body` are destroyed on return, so a child
        // meant to die holding a lock must keep it in a static or leaked object.
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }

    platform::test::TempDir tmp_{"kx-locks", platform::test::kSocketFolderMaxLength};
    fs::path dir_ = tmp_.path();
};

TEST_F(LocksTest, RuntimeDirIsPrivate) {
    std::string rt = platform::runtimeDir();
    ASSERT_EQ(rt, (dir_ / "kestra").string());
    struct stat st {};
    ASSERT_EQ(stat(rt.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder of ours that others could list (0755, 0750) is closed to them;
// one of another user is refused.
TEST_F(LocksTest, RuntimeDirOpenToOthersIsClosed) {
    // Each mode lets others read or enter but not write; a group or other write bit would be
    // refused, not repaired.
    for (const auto mode : {0755, 0750, 0701}) {
        SCOPED_TRACE(mode);
        fs::create_directory(dir_ / "kestra");
        ASSERT_EQ(chmod((dir_ / "kestra").c_str(), mode_t(mode)), 0);
        ASSERT_EQ(platform::runtimeDir(), (dir_ / "kestra").string());
        struct stat st {};
        ASSERT_EQ(stat((dir_ / "kestra").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::remove(dir_ / "kestra");
    }
    // Changing the owner needs root, so other users skip this part.
    if (getuid() == 0) {
        fs::create_directory(dir_ / "kestra");
        ASSERT_EQ(chown((dir_ / "kestra").c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::runtimeDir(), "");
        ASSERT_EQ(chown((dir_ / "kestra").c_str(), 0, 0), 0);
    }
}

TEST_F(LocksTest, WritableRuntimeDirIsRefused) {
    fs::create_directory(dir_ / "kestra");
    fs::permissions(dir_ / "kestra", fs::perms::all);
    EXPECT_EQ(platform::runtimeDir(), "");
    platform::NamedMutex m("KX HistoryLog");
    EXPECT_FALSE(m.lock(10ms));
    platform::SingleInstance one("KX_DRV");
    EXPECT_FALSE(one.tryAcquire());
}

TEST_F(LocksTest, FileNamesKeepNamesApart) {
    // The space becomes "_20" and the underscore itself "_5F"; if '_' were kept as it is, escaped
    // and plain names could collide.
    EXPECT_NE(platform::runtimeFileName("KX HistoryLog", ".lock"),
              platform::runtimeFileName("KX_HistoryLog", ".lock"));
    EXPECT_EQ(platform::runtimeFileName("../x", ".lock").find('/'), std::string::npos);
    EXPECT_NE(platform::runtimeFileName("..", ".lock").substr(0, 2), "..");
}

TEST_F(LocksTest, NamedMutexExcludesOtherProcess) {
    platform::NamedMutex m("KX HistoryLog");
    ASSERT_TRUE(m.lock(500ms));
    // The child inherits the parent's table entry and descriptor, but the entry's pid no longer
    // matches, so it opens the lock file anew. With the inherited descriptor, flock() would
    // succeed at once, since both would share one lock.
    EXPECT_EQ(inChild([] {
                  platform::NamedMutex other("KX HistoryLog");
                  auto t0 = std::chrono::steady_clock::now();
                  bool got = other.lock(100ms);
                  auto waited = std::chrono::steady_clock::now() - t0;
                  return (!got && waited >= 100ms) ? 0 : 1;
              }),
              0);
    m.unlock();
    EXPECT_EQ(inChild([] {
                  platform::NamedMutex other("KX HistoryLog");
                  return other.lock(100ms) ? 0 : 1;
              }),
              0);
}

TEST_F(LocksTest, NamedMutexFreedWhenHolderProcessDies) {
    EXPECT_EQ(inChild([] {
                  // Static, so that no destructor unlocks it; the kernel drops the flock when the
                  // process ends.
                  static platform::NamedMutex held("KX HistoryLog");
                  return held.lock(100ms) ? 0 : 1;  // exits still holding it
              }),
              0);
    platform::NamedMutex m("KX HistoryLog");
    EXPECT_TRUE(m.lock(100ms));
    m.unlock();
}

TEST_F(LocksTest, NamedMutexFollowsARecreatedLockFile) {
    platform::NamedMutex m("KX HistoryLog");
    ASSERT_TRUE(m.lock(100ms));
    m.unlock();
    // The mutex keeps its descriptor open after unlock(), so it now refers to a deleted file,
    // while the child below creates and locks a new one at the same path.
    fs::remove_all(dir_ / "kestra");  // a cleaner empties the runtime folder

    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        platform::NamedMutex held("KX HistoryLog");
        char c = held.lock(100ms) ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(m.lock(50ms));  // the old, removed file must not count
    (void)!write(toChild[1], "x", 1);
    // The child's lock ends with its process, so wait for that before trying again.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(m.lock(100ms));
    m.unlock();
}

TEST_F(LocksTest, NamedMutexBetweenThreadsAndForeignUnlock) {
    platform::NamedMutex shared("KX HistoryLog");
    ASSERT_TRUE(shared.lock(100ms));
    EXPECT_TRUE(shared.heldByCurrentThread());

    // Both start as true, so the checks pass only if the thread really stored a failure.
    bool secondGot = true, thirdGot = true;
    std::thread t([&] {
        secondGot = shared.lock(30ms);
        shared.unlock();  // not the holder: must not release
        // A second object with this name uses the same in-process gate, so it is shut out just
        // like the first.
        platform::NamedMutex sameName("KX HistoryLog");
        thirdGot = sameName.lock(30ms);
        sameName.unlock();
    });
    t.join();
    EXPECT_FALSE(secondGot);
    EXPECT_FALSE(thirdGot);
    EXPECT_TRUE(shared.heldByCurrentThread());

    shared.unlock();
    shared.unlock();  // nothing held any more: harmless
    bool gotAfter = false;
    std::thread t2([&] {
        gotAfter = shared.lock(100ms);
        shared.unlock();
    });
    t2.join();
    EXPECT_TRUE(gotAfter);
}

TEST_F(LocksTest, SingleInstanceAcrossProcesses) {
    platform::SingleInstance first("KX_DRV");
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_EQ(inChild([] {
                  platform::SingleInstance second("KX_DRV");
                  return second.tryAcquire() ? 1 : 0;
              }),
              0);
    first.release();
    // A holder that dies without releasing does not block the next start.
    EXPECT_EQ(inChild([] {
                  // Never deleted, so release() does not run and the lock file stays behind,
                  // naming a process that has ended by the time `third` tries.
                  auto* leaked = new platform::SingleInstance("KX_DRV");
                  return leaked->tryAcquire() ? 0 : 1;
              }),
              0);
    platform::SingleInstance third("KX_DRV");
    EXPECT_TRUE(third.tryAcquire());
}

}  // namespace
