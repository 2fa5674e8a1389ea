// A backup copy of 200 hour files of 1 to 8 MB into a folder, against
// `cp -r` of the same day folders followed by `sync` (the backup makes every
// file durable before it counts it), pauses off. Goal: 1.15 or less.
#include "bench/common/ratio_reporter.h"
#include "bench/common/run_tool.h"
#include "platform/bytes/fourcc.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/reg_values.h"
#include "recorder/ui/backup/backup_job.h"
#include "shared/storage/storage.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {
namespace fs = std::filesystem;

constexpr int kCameras = 8;
constexpr int kHours = 25;  // 8 cameras x 25 hours = 200 files

// Hours are local time in March 2026 (tm_mon counts from 0); tm_isdst = -1 lets mktime work out
// daylight saving.
std::time_t LocalHour(int day, int hour) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct Setup {
    platform::test::TempDir dir{"kx-bench-backup"};
    fs::path save = dir.path() / "save";
    fs::path program = dir.path() / "program";
    std::time_t from = LocalHour(10, 0);
    // The end hour counts too: the 25th hour of each camera starts exactly here, and without it
    // the list would hold 192 files.
    std::time_t to = LocalHour(11, 0);
    uint64_t bytes = 0;

    Setup() {
        // Set ahead of the registry writes below, so that they go to a file in the temp folder.
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        fs::create_directories(program);
        RegSetInt("Backup\\Recycle", "SavePathNum", 1);
        RegSetString("Backup\\Recycle", "SavePath0", save.string());
        // Frames of 256 KiB; file sizes step through 1..8 MB.
        std::vector<uint8_t> frame(256 * 1024);
        for (int c = 1; c <= kCameras; ++c)
            for (int h = 0; h < kHours; ++h) {
                // h = 24 gives day 11, hour 0, so each camera's files span two day folders.
                const std::time_t hour = LocalHour(10 + h / 24, h % 24);
                CStorage s(c, hour, save.string(), true);
                // Four frames make 1 MiB. Camera 1 at hour 0 gets 4 * (1 + 1) = 8 frames, 2 MiB;
                // at hour 7 it gets 4 frames, 1 MiB. In each hour the eight cameras cover all
                // eight sizes, 36 MiB of frames, so 25 hours hold 900 MiB.
                const int frames = 4 * (1 + (c + h) % 8);
                for (int i = 0; i < frames; ++i) {
                    std::fill(frame.begin(), frame.end(), uint8_t(i + c + h));
                    const HourStamp st = MakeHourStamp(unsigned(i), 0, 0);
                    s.AppendVideoFrame(frame.data(), 320, 240, 12, platform::MakeFourCC("MP42"), uint32_t(frame.size()),
                                       true, hour, &st, false);
                }
                s.Close();
            }
        // Summed from the disk after every file is closed, so the count includes what the storage
        // format adds to the frames.
        for (const auto& e : fs::recursive_directory_iterator(save))
            if (e.is_regular_file()) bytes += e.file_size();
    }

    // Fixed answers keep the runs alike: no file is reported as in use, and 1 TiB is always
    // reported free.
    backup::BackupEnv Env() const {
        backup::BackupEnv env;
        env.programFolder = program;
        env.sharedClock = [] { return platform::SystemTime{2026, 3, 0, 12, 9, 0, 0, 0}; };
        env.now = [] { return std::time(nullptr); };
        env.cameraCount = [] { return kCameras; };
        env.cameraName = [](int c) { return "Camera " + std::to_string(c); };
        env.languageId = [] { return 9; };
        env.inUse = [](const std::string&, const backup::FileHour&) { return false; };
        env.freeBytes = [](const std::string&, bool* ok) {
            if (ok) *ok = true;
            return uint64_t(1) << 40;
        };
        env.filePause = env.finalPause = std::chrono::milliseconds(0);
        return env;
    }
};

// Built on the first call and shared by both benchmarks, so they copy the same source files.
Setup& S() {
    static Setup s;
    return s;
}

// Removes the last run's output and flushes pending writes, so that neither is charged to the
// timed part. The folder itself is not created.
fs::path Fresh(const char* name) {
    const fs::path out = S().dir.path() / name;
    fs::remove_all(out);
    ::sync();
    return out;
}

void BM_BackupCopy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = Fresh("backup");
        state.ResumeTiming();
        backup::BackupJob job(S().Env());
        // The mask is 0xFF, one bit for each of the 8 cameras. A list shorter than 200 files would
        // make the comparison with cp unequal, so it ends the run.
        if (job.WritePlaybookIni(S().from, S().to, (1u << kCameras) - 1) != 1 || job.FileCount() < 200) {
            state.SkipWithError("list not written");
            break;
        }
        job.SetOperation(backup::kCopy);
        job.SetTarget(out.string());
        if (!job.Start({}, {})) {
            state.SkipWithError("not started");
            break;
        }
        // The report is read only once the job has finished.
        job.Wait();
        if (job.Report().outcome != backup::BackupOutcome::kCompleted) state.SkipWithError("backup failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * S().bytes));
}
// Wall time includes waiting for the disk, which CPU time would miss. The iteration count and real
// time become part of the reported name that main looks up.
BENCHMARK(BM_BackupCopy)->Name("backup copy, 200 hour files")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CpAndSync(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = Fresh("cp");
        // cp needs an existing folder as its target when it is given several sources.
        fs::create_directories(out);
        state.ResumeTiming();
        std::vector<std::string> cp = {"/bin/cp", "-r"};
        for (int c = 1; c <= kCameras; ++c) cp.push_back((S().save / ("Camera" + std::to_string(c))).string());
        cp.push_back(out.string());
        // The sync after this stays inside the timed part, since the backup also pays for making
        // its files durable.
        const bool ok = RunTool(cp);
        ::sync();
        if (!ok) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * S().bytes));
}
BENCHMARK(BM_CpAndSync)->Name("cp -r and sync, same files")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Writes the source files before any benchmark runs, so their cost stays out of the first
    // timing.
    S();
    std::printf("%zu MB in 200 hour files\n", size_t(S().bytes >> 20));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbackup copy / cp -r and sync: %.2fx (goal <= 1.15)\n",
                reporter.Ratio("backup copy, 200 hour files/iterations:3/real_time",
                               "cp -r and sync, same files/iterations:3/real_time"));
    benchmark::Shutdown();
    return 0;
}
