// FLWarden3: the client's per-user recording folders, a disk step over them
// (removing and moving keep the user folder), and the program itself
// against a stand-in for Farlook's main frame: recycling then "disk full"
// (105) with one save path, the switch to a second save path (106), the
// hand-over of a second start and the end on "/x".
#include "client/core/client_settings.h"
#include "client/core/watchdog_messages.h"
#include "client/warden/recording_folders.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/message_target.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "shared/watchdog/disk_watch.h"
#include "shared/watchdog/watchdog_window.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::test::ReadText;

constexpr auto kPatience = 120s;

// This process's settings store and runtime folder, handed down to FLWarden3.
const fs::path& ProcessDir() {
    static platform::test::TempDir dir("fl-warden", platform::test::kSocketFolderMaxLength);
    static const bool set = [] {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        return true;
    }();
    (void)set;
    return dir.path();
}

QCoreApplication& App() {
    ProcessDir();
    static int argc = 1;
    static char name[] = "fl_warden_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

template <class F>
bool PumpUntil(F f, std::chrono::milliseconds bound = kPatience) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// "YYYYMMDDHH" of yesterday's `hour`, or of now.
std::string HourName(bool yesterday, int hour) {
    std::time_t t = std::time(nullptr) - (yesterday ? 86400 : 0);
    std::tm tm{};
    localtime_r(&t, &tm);
    if (yesterday) tm.tm_hour = hour;
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d%H", &tm);
    return buf;
}

// An hour file (its bytes do not matter to the watchdog) and its side index.
fs::path HourFile(const fs::path& folder, int camera, const std::string& hour) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%02d.qmr", hour.c_str(), camera);
    const fs::path dir = folder / ("Camera" + std::to_string(camera)) / hour.substr(0, 8);
    fs::create_directories(dir);
    std::ofstream(dir / name) << std::string(4096, 'v');
    std::ofstream(dir / (std::string(name, 13) + ".log")) << "index";
    return dir / name;
}

TEST(ClientRecordingFolders, OneFolderPerSafeUserNoLinks) {
    platform::test::TempDir d("fl-folders");
    const fs::path root = d.path();
    EXPECT_TRUE(fl::ClientRecordingFolders(root.string()).empty()) << "no USER folder";
    fs::create_directories(root / "user" / "alice");
    fs::create_directories(root / "user" / "bob");
    fs::create_directories(root / "user" / "a\\b");       // not a user name
    std::ofstream(root / "user" / "carol") << "a file";    // not a folder
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "user" / "dave");  // never followed
    EXPECT_EQ(fl::ClientRecordingFolders(root.string()), (std::vector<std::string>{"user/alice", "user/bob"}));
    EXPECT_TRUE(fl::ClientRecordingFolders("").empty());

    // The USER folder itself as a link is not followed either.
    platform::test::TempDir d2("fl-folders2");
    fs::create_directory_symlink(root / "user", d2.path() / "USER");
    EXPECT_TRUE(fl::ClientRecordingFolders(d2.path().string()).empty());
}

// A disk step over the client's folders: old hours of every user go, the
// hour being recorded, downloads and other files stay; moves keep the
// user's folder below the move-to folder.
TEST(ClientDiskStep, RecyclesEveryUsersOldHoursOnly) {
    platform::test::TempDir d("fl-step");
    const fs::path save = d.path() / "save", away = d.path() / "away";
    const fs::path alice = save / "USER" / "alice", bob = save / "USER" / "bob";
    const fs::path oldA = HourFile(alice, 1, HourName(true, 3));
    const fs::path oldB = HourFile(bob, 2, HourName(true, 4));
    const fs::path current = HourFile(alice, 1, HourName(false, 0));
    const fs::path download = HourFile(alice / fl::kDownloadFolderName, 1, HourName(true, 1));
    const fs::path stranger = HourFile(save, 3, HourName(true, 1));  // not below a user
    fs::create_directories(away);

    struct Space : watchdog_core::IFreeSpace {
        fs::path away;
        std::optional<uint64_t> FreeBytes(const std::string& p) override {
            return p == away.string() ? 1ull << 30 : 1ull << 20;  // the save path stays full
        }
        dev_t Device(const std::string& p) override { return p == away.string() ? 2 : 1; }
    };
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "remove");
        if (move) {
            HourFile(alice, 1, HourName(true, 3));
            HourFile(bob, 2, HourName(true, 4));
        }
        Space space;
        space.away = away;
        std::vector<watchdog_core::DiskEvent> events;
        watchdog_core::DiskWatchHooks h;
        h.readSettings = [&] {
            watchdog_core::WatchdogSettings s;
            s.minDiskMb = 2;
            s.minSafeMb = 3;
            s.savePaths = {{0, save.string()}};
            s.currentPath = save.string();
            s.moveMode = move;
            if (move) s.moveTo = {away.string()};
            return s;
        };
        h.post = [&](watchdog_core::DiskEvent e, const std::string&) { events.push_back(e); };
        h.log = [](const std::string&) {};
        h.space = &space;
        h.openForWriting = [] { return std::set<watchdog_core::FileId>{}; };
        h.recordingFolders = fl::ClientRecordingFolders;
        watchdog_core::DiskWatch watch(h);
        EXPECT_EQ(watch.Step(), watchdog_core::DiskWatch::Outcome::Full);
        EXPECT_FALSE(fs::exists(oldA));
        EXPECT_FALSE(fs::exists(oldB));
        EXPECT_FALSE(fs::exists(watchdog_core::SideIndexPath(oldA.string())));
        EXPECT_TRUE(fs::exists(current));
        EXPECT_TRUE(fs::exists(download));
        EXPECT_TRUE(fs::exists(stranger));
        if (move) {
            EXPECT_TRUE(fs::exists(away / fs::relative(oldA, save)));
            EXPECT_TRUE(fs::exists(away / fs::relative(oldB, save)));
        }
        EXPECT_EQ(events.back(), watchdog_core::DiskEvent::DiskFull);
    }
}

// Farlook's main frame as FLWarden3 sees it: notes what it is told.
class Frame : public platform::MessageTarget {
public:
    std::vector<uintptr_t> got;

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t) override {
        if (msg == fl::watchdog::kMessage) got.push_back(wParam);
        return 1;
    }
};

class FlWardenRun : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        dir_ = ProcessDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_ / "install");
        // The program writes its history log beside itself.
        program_ = dir_ / "install" / "FLWarden3";
        fs::copy_file(FL_TEST_FLWARDEN, program_, fs::copy_options::overwrite_existing);
        listener_ = std::make_unique<platform::WindowListener>(&frame_);
        ASSERT_TRUE(listener_->listen(fl::watchdog::kFrameClass));
        Set("Enable", 1);
        Set("PathList", 0);
        Set("CurrentSaveNum", 0);
    }
    void TearDown() override {
        for (pid_t p : started_) {
            if (::kill(p, 0) == 0 && !PumpUntil([&] { return Ended(p); }, 100ms)) {
                Start("/x");
                if (!PumpUntil([&] { return Ended(p); }, 30s)) ::kill(p, SIGKILL);
            }
            Ended(p);
        }
        listener_.reset();
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    }
    static void Set(const char* name, uint32_t v) {
        platform::Registry::instance().setDword(fl::ClientKeyPath("Recycle"), name, v);
    }
    static void SavePaths(const std::vector<fs::path>& paths) {
        Set("SavePathNum", uint32_t(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i)
            platform::Registry::instance().setString(fl::ClientKeyPath("Recycle"), "SavePath" + std::to_string(i),
                                                     paths[i].string());
    }
    pid_t Start(const std::string& arg) {
        const std::string path = program_.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        if (arg != "/x") started_.push_back(pid);
        return pid;
    }
    // Reaps `pid` when it has ended.
    bool Ended(pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exits_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        return exits_.count(pid) > 0;
    }
    std::string History() { return ReadText(dir_ / "install" / "FLhistory.log"); }
    bool Logged(const std::string& text) {
        return PumpUntil([&] { return History().find(text) != std::string::npos; });
    }
    // A file system of its own, or empty where mounts are not allowed.
    fs::path SmallDisk(int mb) {
        disk_ = dir_ / "small";
        fs::create_directories(disk_);
        const std::string options = "size=" + std::to_string(mb) + "m,mode=0700";
        mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        return mounted_ ? disk_ : fs::path();
    }

    fs::path dir_, program_, disk_;
    bool mounted_ = false;
    Frame frame_;
    std::unique_ptr<platform::WindowListener> listener_;
    std::vector<pid_t> started_;
    std::map<pid_t, int> exits_;
};

TEST_F(FlWardenRun, RecyclesTheUsersOldHoursThenSaysTheDiskIsFullAndEndsOnX) {
    const fs::path save = dir_ / "save";
    const fs::path old = HourFile(save / "USER" / "alice", 5, HourName(true, 2));
    const fs::path current = HourFile(save / "USER" / "alice", 5, HourName(false, 0));
    SavePaths({save});
    // No disk has this much free: everything old goes and the disk stays full.
    Set("MinDiskSpace", (1u << 24) - 1);
    Set("MinSafeSpace", 1u << 24);

    const pid_t watchdog = Start("/h" + std::to_string(getpid()));
    ASSERT_TRUE(Logged("Watchdog: started for the remote client (pid " + std::to_string(getpid()) + ")"))
        << History();
    ASSERT_TRUE(PumpUntil([&] { return !frame_.got.empty(); })) << History();
    EXPECT_EQ(frame_.got, std::vector<uintptr_t>{105}) << "the client hears of nothing but 105 and 106";
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(Logged("Watchdog: disk full")) << History();
    // The recorder's watchdog class is not the client's.
    EXPECT_FALSE(platform::RemoteWindow::find(watchdog_window::kClassName));
    EXPECT_TRUE(platform::RemoteWindow::find(fl::watchdog::kWatchdogClass));

    // A second start hands this program over and ends at once.
    const pid_t second = Start("/h" + std::to_string(getpid()));
    ASSERT_TRUE(PumpUntil([&] { return Ended(second); }));
    EXPECT_EQ(exits_[second], 0);
    EXPECT_FALSE(Ended(watchdog));

    Start("/x");
    ASSERT_TRUE(PumpUntil([&] { return Ended(watchdog); })) << History();
    EXPECT_EQ(exits_[watchdog], 0);
    EXPECT_TRUE(Logged("Watchdog: ended.")) << History();
}

TEST_F(FlWardenRun, MovesToTheNextSavePathWhenTheCurrentIsLow) {
    const fs::path small = SmallDisk(2);
    if (small.empty()) GTEST_SKIP() << "no tmpfs mount here; the disk step test covers the rules";
    const fs::path roomy = dir_ / "roomy";
    fs::create_directories(roomy);
    SavePaths({small, roomy});
    Set("MinDiskSpace", 3);  // the 2 MB disk is below it, the other has room
    Set("MinSafeSpace", 4);

    Start("/h" + std::to_string(getpid()));
    ASSERT_TRUE(PumpUntil([&] { return !frame_.got.empty(); })) << History();
    EXPECT_EQ(frame_.got, std::vector<uintptr_t>{106});
    EXPECT_EQ(platform::Registry::instance().getDword(fl::ClientKeyPath("Recycle"), "CurrentSaveNum"), 1u);
    EXPECT_TRUE(Logged("recording moves to save path 1 (" + roomy.string() + ")")) << History();
}

}  // namespace
