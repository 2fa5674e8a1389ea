// Warden3 with the recorder, both as their own processes, on small file
// systems of their own (size-limited tmpfs mounts; the test runs as root):
// the switch to the second save path, recycling of the oldest hours, the
// disk-full notice, the restart after a kill, and the watchdog's start and
// end. Everything happens in other processes, so every check waits for what
// it needs, up to kPatience, and never sleeps a fixed time before it looks.
#include "platform/bytes/fourcc.h"
#include "platform/files/disk_space.h"
#include "platform/ipc/remote_window.h"
#include "platform/process/process_id.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/watchdog_link.h"
#include "recorder/restart/restart_request.h"
#include "shared/storage/storage.h"
#include "shared/watchdog/hour_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::test::ReadText;

// Recording is slow on a loaded machine (16 cameras encoding on two cores).
constexpr auto kPatience = 600s;
constexpr uint64_t kMB = 1 << 20;

template <class F>
bool WaitFor(F f, std::chrono::milliseconds bound = kPatience) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// A file system of its own: a tmpfs of `mb` megabytes mounted on `dir`.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, int mb) : dir_(dir) {
        fs::create_directories(dir);
        const std::string options = "size=" + std::to_string(mb) + "m,mode=0700";
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    uint64_t FreeBytes() const { return platform::FreeBytesAt(dir_.string()); }

private:
    fs::path dir_;
    bool mounted_ = false;
    std::string error_;
};

// A file that is no hour file, filling the disk to `leave` bytes free.
void Ballast(const fs::path& disk, const SmallDisk& d, uint64_t leave) {
    const uint64_t free = d.FreeBytes();
    ASSERT_GT(free, leave);
    std::ofstream out(disk / "ballast.bin", std::ios::binary);
    const std::string block(kMB, 'b');
    for (uint64_t left = free - leave; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
}

// An hour file of yesterday, written by the project's own writer.
fs::path OldHour(const fs::path& root, int camera, int hour, uint64_t bytes) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 1;
    t.tm_hour = hour;
    t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    CStorage s(camera, when, root.string(), true);
    const std::vector<uint8_t> frame(30000, uint8_t(camera));
    for (uint64_t i = 0; i * frame.size() < bytes; ++i) {
        const HourStamp st = MakeHourStamp(unsigned(i / 60 % 60), unsigned(i % 60), 0);
        s.AppendVideoFrame(frame.data(), 320, 240, 16, platform::MakeFourCC("MJPG"), uint32_t(frame.size()), true, when, &st,
                           false);
    }
    const fs::path path = s.GetFilePath();
    s.Close();
    return path;
}

struct HourFileInfo {
    fs::path path;
    int camera = 0;
    int64_t hourKey = 0;
};

std::vector<HourFileInfo> HourFiles(const fs::path& root) {
    std::vector<HourFileInfo> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        HourFileInfo f;
        if (!watchdog_core::ParseHourFileName(e.path().filename().string(), &f.camera, &f.hourKey)) continue;
        f.path = e.path();
        out.push_back(f);
    }
    return out;
}

uintmax_t HourBytes(const fs::path& root, int64_t hourKey) {
    uintmax_t n = 0;
    std::error_code ec;
    for (const HourFileInfo& f : HourFiles(root))
        if (f.hourKey == hourKey) n += fs::file_size(f.path, ec);
    return n;
}

int64_t HourKeyNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return int64_t(t.tm_year + 1900) * 1000000 + (t.tm_mon + 1) * 10000 + t.tm_mday * 100 + t.tm_hour;
}

// Seconds into the day of a frame of an hour file.
int64_t FrameSecond(int64_t hourKey, HourStamp st) {
    return (hourKey % 100) * 3600 + StampMinute(st) * 60 + StampSecond(st);
}

// The format's crash check on every hour file: it opens, and its video
// stream reads from the first frame to the last.
void ExpectWholeHourFiles(const fs::path& root) {
    for (const HourFileInfo& f : HourFiles(root)) {
        CStorage s(f.path.string());
        ASSERT_TRUE(s.IsOpen()) << f.path;
        VideoFrameRecord first{}, last{};
        EXPECT_TRUE(s.ReadFirstVideo(first, nullptr)) << f.path;
        EXPECT_TRUE(s.ReadLastVideo(last, nullptr)) << f.path;
        EXPECT_FALSE(s.IsRecovered()) << f.path << " was left broken";
    }
}

// This test process's settings store and runtime folder (sockets, locks),
// set before anything reads them, and handed down to the programs it starts.
const fs::path& ProcessDir() {
    static platform::test::TempDir dir("kx-warden", platform::test::kSocketFolderMaxLength);
    static const bool set = [] {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);
        return true;
    }();
    (void)set;
    return dir.path();
}

class WardenRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ProcessDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        install_ = dir_ / "install";
        fs::create_directories(install_);
        for (const auto& e : fs::directory_iterator(KX_TEST_STAGE_KESTRA)) {
            const std::string name = e.path().filename().string();
            if (name == "Kestra" || name == "history.log" || name == "history.old") continue;
            fs::create_symlink(e.path(), install_ / name);
        }
        RegSetInt("system", "hwType", 1);
        RegSetInt("system", "AskLoginPwd", 3000);
        RegSetInt("system", "debug", 1);  // the disk-full text goes to the history log too
        RegSetString("LastGood", "name", "admin");
        RegSetInt("LastGood", "monitor", 1);
        for (int c = 0; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", 2);
        RegSetInt("Backup\\Recycle", "Enable", 1);
        // A small disk's thresholds: recording crosses them in a few hundred KB.
        RegSetInt("Backup\\Recycle", "MinDiskSpace", 2);
        RegSetInt("Backup\\Recycle", "MinSafeSpace", 3);
        RegSetInt("Backup\\Recycle", "PathList", 0);
        RegSetInt("Backup\\Recycle", "CurrentSaveNum", 0);
    }
    void TearDown() override {
        StopAll();
        disks_.clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A small disk at dir_/name, or the test is skipped where mounts are not allowed.
    fs::path Disk(const std::string& name, int mb) {
        disks_.push_back(std::make_unique<SmallDisk>(dir_ / name, mb));
        if (!disks_.back()->mounted()) return {};
        return dir_ / name;
    }
    SmallDisk& DiskOf(size_t i) { return *disks_[i]; }
    void SavePaths(const std::vector<fs::path>& paths) {
        RegSetInt("Backup\\Recycle", "SavePathNum", int(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i)
            RegSetString("Backup\\Recycle", ("SavePath" + std::to_string(i)).c_str(), paths[i].string());
    }
    pid_t StartRecorder() {
        RestartRequest r;
        r.program = (fs::path(KX_TEST_STAGE_KESTRA) / "Kestra").string();
        r.environment.emplace();
        for (char** e = environ; *e; ++e) r.environment->push_back(*e);
        for (const char* extra : {"QT_QPA_PLATFORM=offscreen", "KX_SCREEN_SIZE=1024x768", "KX_EXIT_REQUESTER=fake"})
            r.environment->push_back(extra);
        r.environment->push_back("KX_APPDIR=" + install_.string());
        pid_t pid = 0;
        std::string error;
        EXPECT_TRUE(StartProgram(r, &pid, &error)) << error;
        return pid;
    }
    std::string History() { return ReadText(install_ / "history.log"); }
    bool Logged(const std::string& line, int times = 1) {
        return WaitFor([&] { return Count(History(), line) >= times; });
    }
    static pid_t WindowPid(const char* cls) {
        auto w = platform::RemoteWindow::find(cls);
        return w ? w->peer().pid : 0;
    }
    static void Reap() {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    static bool Gone(pid_t pid, unsigned long long start) {
        Reap();
        return platform::ProcessStartTime(pid) != start;
    }
    // Ends what still runs: first the watchdog (so it restarts nothing),
    // then the recorder, each the way the programs ask, else killed.
    void StopAll() {
        for (int round = 0; round < 3; ++round) {
            if (const pid_t w = WindowPid(watchdog::kClassName); w > 0) {
                const auto start = platform::ProcessStartTime(w);
                platform::IpcPostMessage(watchdog::kClassName, watchdog::kMessage, 1260);
                if (!WaitFor([&] { return Gone(w, start); }, 30s)) ::kill(w, SIGKILL);
            }
            if (const pid_t k = WindowPid(watchdog::kMainFrameClass); k > 0) {
                const auto start = platform::ProcessStartTime(k);
                platform::IpcPostMessage(watchdog::kMainFrameClass, watchdog::kMessage, watchdog::kExit, 4);
                if (!WaitFor([&] { return Gone(k, start); }, 60s)) ::kill(k, SIGKILL);
            }
        }
        WaitFor([] { return WindowPid(watchdog::kClassName) == 0; }, 30s);
        Reap();
    }
    void EndRecorderNormally() {
        const pid_t k = WindowPid(watchdog::kMainFrameClass);
        ASSERT_GT(k, 0);
        const auto start = platform::ProcessStartTime(k);
        platform::IpcPostMessage(watchdog::kMainFrameClass, watchdog::kMessage, watchdog::kExit, 4);
        ASSERT_TRUE(WaitFor([&] { return Gone(k, start); }));
    }

    fs::path dir_, install_;
    std::vector<std::unique_ptr<SmallDisk>> disks_;
};

#define NEED_DISK(p)                                                                              \
    if ((p).empty()) GTEST_SKIP() << "no tmpfs mount here (" << disks_.back()->error() \
                                  << "); the free-space unit tests cover the disk watch"

TEST_F(WardenRun, FillsTheFirstSavePathAndRecordsOnInTheSecond) {
    const fs::path a = Disk("a", 16), b = Disk("b", 16);
    NEED_DISK(a);
    NEED_DISK(b);
    SavePaths({a, b});
    Ballast(a, DiskOf(0), 2 * kMB + 300 * 1024);
    const pid_t recorder = StartRecorder();
    ASSERT_GT(recorder, 0);
    ASSERT_TRUE(Logged("Watchdog: started for the recorder (pid " + std::to_string(recorder) + ")")) << History();
    ASSERT_TRUE(Logged("recording moves to save path 1 (" + b.string() + ")")) << History();
    // Recording goes on in the second path, every camera.
    ASSERT_TRUE(WaitFor([&] {
        std::set<int> cams;
        for (const HourFileInfo& f : HourFiles(b)) cams.insert(f.camera);
        return cams.size() == 16;
    })) << History();
    EXPECT_EQ(platform::Registry::instance().getDword(RecorderKeyPath("Backup\\Recycle"), "CurrentSaveNum"), 1u);
    const uintmax_t bytes = HourBytes(b, HourKeyNow());
    ASSERT_TRUE(WaitFor([&] { return HourBytes(b, HourKeyNow()) > bytes + kMB; }));
    EndRecorderNormally();
    ASSERT_TRUE(Logged("Watchdog: ended.")) << History();

    // The gap: for every camera, from its last frame on the first path to
    // its first frame on the second.
    std::map<int, int64_t> lastA, firstB;
    for (const HourFileInfo& f : HourFiles(a)) {
        CStorage s(f.path.string());
        VideoFrameRecord r{};
        if (s.ReadLastVideo(r, nullptr))
            lastA[f.camera] = std::max(lastA[f.camera], FrameSecond(f.hourKey, r.stamp));
    }
    for (const HourFileInfo& f : HourFiles(b)) {
        CStorage s(f.path.string());
        VideoFrameRecord r{};
        if (!s.ReadFirstVideo(r, nullptr)) continue;
        const int64_t sec = FrameSecond(f.hourKey, r.stamp);
        if (!firstB.count(f.camera) || sec < firstB[f.camera]) firstB[f.camera] = sec;
    }
    int64_t widest = 0;
    for (const auto& [camera, last] : lastA) {
        ASSERT_TRUE(firstB.count(camera)) << "camera " << camera;
        widest = std::max(widest, (firstB[camera] - last + 86400) % 86400);
    }
    std::cout << "widest gap between the save paths: " << widest << " s\n";
    EXPECT_LE(widest, 10) << "a gap of a few seconds at most";
    EXPECT_TRUE(fs::exists(a / "ballast.bin"));
    ExpectWholeHourFiles(a);
    ExpectWholeHourFiles(b);
    EXPECT_EQ(Count(History(), "recording moves to"), 1) << History();
}

TEST_F(WardenRun, OneSavePathRecyclesTheOldestHoursThenSaysTheDiskIsFull) {
    const fs::path a = Disk("a", 16);
    NEED_DISK(a);
    SavePaths({a});
    // Three old hours of two cameras, 256 KB each.
    std::vector<fs::path> old;
    for (int hour : {10, 11, 12})
        for (int camera : {1, 2}) old.push_back(OldHour(a, camera, hour, 256 * 1024));
    Ballast(a, DiskOf(0), 2 * kMB + 200 * 1024);
    const auto sideIndexes = [&] {
        int n = 0;
        for (const fs::path& p : old) n += fs::exists(watchdog_core::SideIndexPath(p.string()));
        return n;
    };
    ASSERT_EQ(sideIndexes(), int(old.size()));

    const pid_t recorder = StartRecorder();
    ASSERT_GT(recorder, 0);
    ASSERT_TRUE(Logged("Watchdog: recycling save path 0 (" + a.string() + ")")) << History();
    ASSERT_TRUE(Logged("Watchdog: recycled ")) << History();
    // Oldest first: what is gone is always a front part of the old files.
    auto goneIsOldestFirst = [&] {
        bool seenKept = false;
        for (const fs::path& p : old) {
            if (fs::exists(p)) seenKept = true;
            else if (seenKept) return false;
        }
        return true;
    };
    EXPECT_TRUE(goneIsOldestFirst());
    const uintmax_t bytes = HourBytes(a, HourKeyNow());
    // Recording never stops while old hours are left: it goes on until every
    // old hour is gone, and only then is the disk full.
    ASSERT_TRUE(Logged("Watchdog: disk full: save path 0 (" + a.string() + ")")) << History();
    EXPECT_TRUE(std::none_of(old.begin(), old.end(), [](const fs::path& p) { return fs::exists(p); }));
    EXPECT_EQ(sideIndexes(), 0) << "side indexes go with their hour files";
    EXPECT_GT(HourBytes(a, HourKeyNow()), bytes);
    const std::string history = History();
    EXPECT_LT(history.rfind("Watchdog: recycled "), history.find("Watchdog: disk full")) << history;
    EXPECT_GE(Count(history, "Watchdog: recycled "), 2) << "recycled in steps while recording went on";
    EXPECT_EQ(Count(history, "Watchdog: recycling "), Count(history, "Watchdog: recycled "));
    // The operator's message, with the path.
    ASSERT_TRUE(Logged("The recording is about to use up the disk space of the specified path " + a.string() +
                       ". Recording is stopped."))
        << History();
    EXPECT_TRUE(fs::exists(a / "ballast.bin")) << "never a file that is no hour file";
    EndRecorderNormally();
    ASSERT_TRUE(Logged("Watchdog: ended.")) << History();
    EXPECT_EQ(Count(History(), "Watchdog: disk full"), 1) << "one line per step, none repeated";
    ExpectWholeHourFiles(a);
}

// Without a watchdog nothing frees the disk: the recorder's writes fail and
// each camera says so once (a frame it gets in now and then, when another
// camera gave back the room of a refused one, does not start the story
// again); when space returns every camera records again into files that
// are whole. Counting once a minute and the line when writing has worked
// for a minute are the log's own test.
TEST_F(WardenRun, WithoutAWatchdogAFullDiskLeavesWholeFilesAndAQuietLog) {
    const fs::path a = Disk("a", 16);
    NEED_DISK(a);
    SavePaths({a});
    fs::remove(install_ / "Warden3");
    constexpr int kCameras = 2;
    for (int c = kCameras; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", 0);
    Ballast(a, DiskOf(0), 128 * 1024);
    const pid_t recorder = StartRecorder();
    ASSERT_GT(recorder, 0);
    auto camera = [](int c) { return "Camera " + std::to_string(c) + ": "; };
    ASSERT_TRUE(Logged(": recording cannot write (")) << History();
    // The disk stays full for a while.
    std::this_thread::sleep_for(20s);
    const std::string full = History();
    for (int c = 1; c <= kCameras; ++c) {
        EXPECT_LE(Count(full, camera(c) + "recording cannot write ("), 1) << full;
        EXPECT_EQ(Count(full, camera(c) + "recording writes again ("), 0) << full;
    }

    // Space comes back: the cameras record again (within the longest pause
    // between tries) without starting the story again.
    const uintmax_t bytes = HourBytes(a, HourKeyNow());
    fs::remove(a / "ballast.bin");
    ASSERT_TRUE(WaitFor([&] { return HourBytes(a, HourKeyNow()) > bytes + 32 * 1024; })) << History();
    EndRecorderNormally();
    const std::string end = History();
    for (int c = 1; c <= kCameras; ++c) {
        EXPECT_LE(Count(end, camera(c) + "recording cannot write ("), 1) << end;
        EXPECT_LE(Count(end, camera(c) + "recording writes again ("), 1) << end;
    }
    ExpectWholeHourFiles(a);
}

TEST_F(WardenRun, AKilledRecorderComesBackAndANormalExitEndsTheWatchdog) {
    const fs::path save = dir_ / "save";
    fs::create_directories(save);
    SavePaths({save});
    for (int c = 2; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", 0);
    const pid_t first = StartRecorder();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(Logged("Watchdog: started for the recorder (pid " + std::to_string(first) + ")")) << History();
    const pid_t watchdogPid = WindowPid(watchdog::kClassName);
    ASSERT_GT(watchdogPid, 0);

    // A second start ends at once and hands its recorder over.
    {
        RestartRequest again;
        again.program = (install_ / "Warden3").string();
        again.args = {"/h" + std::to_string(first)};
        pid_t second = 0;
        std::string error;
        ASSERT_TRUE(StartProgram(again, &second, &error)) << error;
        int status = -1;
        ASSERT_EQ(waitpid(second, &status, 0), second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(WindowPid(watchdog::kClassName), watchdogPid);
        EXPECT_TRUE(Logged("Watchdog: watching the recorder (pid " + std::to_string(first) + ")"));
    }
    EXPECT_EQ(platform::IpcSendMessage(watchdog::kClassName, watchdog::kMessage, 1000), 0x04000000);

    ASSERT_TRUE(WaitFor([&] { return HourBytes(save, HourKeyNow()) > 0; }));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(Logged("Watchdog: the recorder (pid " + std::to_string(first) + ") ended without a word; started again"))
        << History();
    ASSERT_TRUE(WaitFor([&] {
        const pid_t p = WindowPid(watchdog::kMainFrameClass);
        return p != 0 && p != first;
    })) << History();
    const pid_t second = WindowPid(watchdog::kMainFrameClass);
    // The restarted recorder hands itself to the running watchdog and records.
    EXPECT_TRUE(Logged("Watchdog: watching the recorder (pid " + std::to_string(second) + ")")) << History();
    EXPECT_EQ(WindowPid(watchdog::kClassName), watchdogPid);
    const uintmax_t bytes = HourBytes(save, HourKeyNow());
    EXPECT_TRUE(WaitFor([&] { return HourBytes(save, HourKeyNow()) > bytes; })) << History();

    // A normal exit ("/x") ends the watchdog too, and nothing is restarted.
    const auto start = platform::ProcessStartTime(watchdogPid);
    EndRecorderNormally();
    ASSERT_TRUE(WaitFor([&] { return platform::ProcessStartTime(watchdogPid) != start; })) << History();
    EXPECT_EQ(Count(History(), "Watchdog: ended."), 1);
    EXPECT_EQ(Count(History(), "started again as pid"), 1) << History();
    EXPECT_EQ(WindowPid(watchdog::kMainFrameClass), 0);
}

}  // namespace
