/*
 * Gives each test its own temporary tree with a program folder, two save paths and a target, and
 * fills the save paths with hour files written through the real storage class. SetUp points the
 * settings at that tree, Record adds footage, Env supplies the job's surroundings, and Run starts
 * a job, waits for it and returns its report. The callbacks made by Env read the fixture's members
 * at the time of the call, so a test may change the clock, camera count or free space after
 * building its job. They hold a pointer to the fixture, so a job must not outlive it.
 */
#pragma once
// A recorder's save paths with real hour files, a private settings store
// and program folder, and a job environment with an injected clock and no
// pauses.

#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/reg_values.h"
#include "recorder/ui/backup/backup_job.h"
#include "shared/storage/storage.h"
#include "platform/bytes/fourcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace backuptest {
namespace fs = std::filesystem;

inline std::time_t Local(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies, so the hour asked for
    // is the local hour in summer and winter alike.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A file that cannot be opened reads as an empty string, so comparing two missing files would
// succeed.
inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk when the
    // function returns. Existing content is replaced.
    std::ofstream(p, std::ios::binary) << text;
}

// Files below a folder, as relative paths.
inline std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    // The error code overloads end the walk instead of throwing, so a missing root gives an empty
    // set.
    for (fs::recursive_directory_iterator it(root, ec), e; !ec && it != e; it.increment(ec))
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

class BackupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is moved into the temporary folder before the registry is touched, and the key
        // is then deleted so that no save path of an earlier test remains.
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        platform::Registry::instance().deleteKey("SOFTWARE\\Quillon Systems");
        fs::create_directories(program);
        SetSavePaths({pathA.string(), pathB.string()});
    }

    void SetSavePaths(const std::vector<std::string>& paths) {
        // The count is written apart from the entries: a shorter list lowers it but leaves higher
        // numbered entries in place, and an empty list writes just a count of 0.
        RegSetInt("Backup\\Recycle", "SavePathNum", int(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i)
            RegSetString("Backup\\Recycle", ("SavePath" + std::to_string(i)).c_str(), paths[i]);
    }

    // `frames` frames of `bytes` bytes each, 100 ms apart from minute
    // `minute` of the hour; camera 0 is the audio folder. The writer closes
    // the file, which writes its side index.
    std::string Record(const fs::path& root, int camera, std::time_t hour, int frames, size_t bytes = 64,
                       int minute = 0) {
        CStorage s(camera, hour, root.string(), true);
        std::vector<uint8_t> data(bytes);
        for (int i = 0; i < frames; ++i) {
            // The fill depends on frame and camera, so a mixed-up copy shows when bytes are
            // compared. Values wrap at 256.
            std::fill(data.begin(), data.end(), uint8_t(i * 7 + camera));
            const int ms = minute * 60000 + i * 100;
            // Frame 15 with minute 30 is at 1,801,500 ms, which splits into minute 30, second 1
            // and 500 ms.
            const HourStamp stamp = MakeHourStamp(unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
            EXPECT_TRUE(s.AppendVideoFrame(data.data(), 320, 240, 12, platform::MakeFourCC("MP42"),
                                           uint32_t(data.size()), i % 10 == 0, hour, &stamp, false));
        }
        s.Close();
        return HourPath(root, camera, hour);
    }

    // Camera 2 at 10:00 on 17 March 2026 gives Camera2/20260317/2026031710_02.qmr below the root;
    // camera 0 gives the Audio folder and the suffix _00. The time is split as local time, the
    // counterpart of Local.
    static std::string HourPath(const fs::path& root, int camera, std::time_t hour, const char* ext = "qmr") {
        const std::string folder = camera ? "Camera" + std::to_string(camera) : "Audio";
        std::tm tm{};
        localtime_r(&hour, &tm);
        char day[48], name[96];
        std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        std::snprintf(name, sizeof name, "%s%02d_%02d.%s", day, tm.tm_hour, camera, ext);
        return (root / folder / day / name).string();
    }

    backup::BackupEnv Env() {
        backup::BackupEnv env;
        env.programFolder = program;
        env.sharedClock = [this] { return stamp; };
        env.now = [this] { return now; };
        env.cameraCount = [this] { return cameras; };
        env.cameraName = [](int c) { return "Gate " + std::to_string(c); };
        env.languageId = [] { return 9; };
        env.branding = false;
        // The hour that contains the fixture's clock counts as still being recorded, both its
        // first and last second included.
        env.inUse = [this](const std::string&, const backup::FileHour& h) { return now >= h.first && now <= h.last; };
        env.freeBytes = [this](const std::string&, bool* ok) {
            if (ok) *ok = true;
            return freeBytes;
        };
        env.filePause = std::chrono::milliseconds(0);
        env.finalPause = std::chrono::milliseconds(0);
        env.askPoll = std::chrono::milliseconds(20);
        return env;
    }

    // Runs a job to its end.
    backup::BackupReport Run(backup::BackupJob& job) {
        // Start must succeed here, so a test that expects a refused start calls it directly. Wait
        // comes before Report so that the figures are final.
        EXPECT_TRUE(job.Start({}, {}));
        job.Wait();
        return job.Report();
    }

    // Declared first because the paths below are initialised from it, and members are built in
    // order of declaration.
    platform::test::TempDir dir{"kx-backup"};
    fs::path program = dir.path() / "Kestra";
    fs::path pathA = dir.path() / "saveA";
    fs::path pathB = dir.path() / "saveB";
    fs::path target = dir.path() / "target";
    // The fields run year, month, weekday, day, then the time. The list file takes its name from
    // the time, here ~140509.tmp.
    platform::SystemTime stamp{2026, 3, 2, 17, 14, 5, 9, 0};
    // The morning after the recorded day, so no hour is in use unless a test moves the clock back.
    std::time_t now = Local(2026, 3, 18, 9, 0);
    int cameras = 16;
    uint64_t freeBytes = uint64_t(1) << 40;
};

}  // namespace backuptest
