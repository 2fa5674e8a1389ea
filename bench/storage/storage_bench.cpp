// Recording-file speed: appending frames against plain write(2) of the same
// record and payload bytes, and finding a frame by time in a full hour.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/save_root.h"
#include "shared/storage/storage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFramesPerHour = 36000;  // 10 frames a second

std::time_t benchHour() {
    platform::SystemTime st;
    st.year = 2024;
    st.month = 5;
    st.day = 6;
    st.hour = 10;
    return platform::Clock::fromLocal(st);
}

HourStamp stampOf(int i) {
    const int ms = (i % kFramesPerHour) * 100;
    return MakeHourStamp(unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
}

// Appends a frame per iteration; a new hour file every kFramesPerHour frames.
void appendLoop(benchmark::State& state, const fs::path& rec, int channel, const std::string& root,
                bool switchHour) {
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> frame(size, 0x5A);
    const std::time_t hour = benchHour();
    auto make = [&] { return std::make_unique<CStorage>(channel, switchHour ? 0 : hour, root, true); };
    auto storage = make();
    int i = 0;
    for (auto _ : state) {
        if (i == kFramesPerHour) {
            state.PauseTiming();
            storage.reset();
            fs::remove_all(rec);
            storage = make();
            i = 0;
            state.ResumeTiming();
        }
        const HourStamp st = stampOf(i);
        storage->AppendVideoFrame(frame.data(), 320, 240, 12, platform::MakeFourCC("MP42"), uint32_t(size),
                                  i % 10 == 0, hour, &st, switchHour);
        ++i;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size + sizeof(VideoFrameRecord)));
}

// One recorder road: the frame goes through CStorage into the hour file.
void BM_AppendVideoFrame(benchmark::State& state) {
    platform::test::TempDir dir{"kx_bench_storage"};
    appendLoop(state, dir.path() / "rec", 1, (dir.path() / "rec").string(), false);
}
BENCHMARK(BM_AppendVideoFrame)->Arg(4096)->Arg(16384)->Arg(65536)->UseRealTime();

// The recorder's save root, dir/rec, from a settings store in dir, for the
// writers given no root of their own while it lives.
struct RecorderRoot {
    platform::Registry reg;
    explicit RecorderRoot(const fs::path& dir) : reg(dir / "registry.dat") {
        const std::string key = RecorderKeyPath("Backup\\Recycle");
        reg.setString(key, "SavePath0", (dir / "rec").string());
        reg.setDword(key, "CurrentSaveNum", 0);
        CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>(&reg));
    }
    ~RecorderRoot() { CStorage::SetSaveRootSource(nullptr); }
};

// The same road with the recorder's per-frame save-path check in the settings store.
void BM_AppendVideoFrameWithSavePathCheck(benchmark::State& state) {
    platform::test::TempDir dir{"kx_bench_storage"};
    RecorderRoot root(dir.path());
    appendLoop(state, dir.path() / "rec", 1, "", true);
}
BENCHMARK(BM_AppendVideoFrameWithSavePathCheck)->Arg(16384)->UseRealTime();

// The recorder's frames: 16 cameras appended in turn, one frame a second
// each; a group of ten pictures as MP42 at 320 x 240 (a key frame, then
// deltas down to an unchanged picture's 39 bytes).
constexpr int kCameras = 16;
constexpr uint32_t kGroup[10] = {3600, 39, 39, 79, 494, 39, 79, 180, 400, 39};

// Those frames through CStorage, each camera with its own writer asking the
// save-root source before every frame.
void BM_AppendSixteenCameras(benchmark::State& state) {
    platform::test::TempDir dir{"kx_bench_storage"};
    RecorderRoot root(dir.path());
    std::vector<uint8_t> frame(4096);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 1);
    const std::time_t hour = benchHour();
    std::vector<std::unique_ptr<CStorage>> writers;
    auto open = [&] {
        writers.clear();
        for (int c = 0; c < kCameras; ++c) writers.push_back(std::make_unique<CStorage>(c + 1, 0, "", true));
    };
    open();
    int i = 0;
    for (auto _ : state) {
        if (i == 3600) {
            state.PauseTiming();
            writers.clear();
            fs::remove_all(dir.path() / "rec");
            open();
            i = 0;
            state.ResumeTiming();
        }
        const HourStamp st = stampOf(i * 10);  // a second apart
        const uint32_t size = kGroup[i % 10];
        for (auto& w : writers)
            w->AppendVideoFrame(frame.data(), 320, 240, 12, platform::MakeFourCC("MP42"), size, i % 10 == 0,
                                hour + i, &st, true);
        ++i;
    }
    writers.clear();
    state.SetItemsProcessed(int64_t(state.iterations()) * kCameras);
}
BENCHMARK(BM_AppendSixteenCameras)->UseRealTime();

// Its floor: record and payload of the same frames with one pwritev(2)
// each at the end of 16 files.
void BM_PlainWriteSixteenCameras(benchmark::State& state) {
    platform::test::TempDir dir{"kx_bench_storage"};
    std::vector<uint8_t> frame(4096, 0x5A);
    VideoFrameRecord record{};
    std::vector<int> fds;
    std::vector<off_t> ends;
    auto open = [&] {
        for (int fd : fds) ::close(fd);
        fds.clear();
        ends.assign(kCameras, off_t(240));
        for (int c = 0; c < kCameras; ++c) {
            const std::string path = (dir.path() / ("plain" + std::to_string(c) + ".bin")).string();
            fds.push_back(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
            if (::pwrite(fds.back(), frame.data(), 240, 0) != 240) state.SkipWithError("write failed");
        }
    };
    open();
    int i = 0;
    for (auto _ : state) {
        if (i == 3600) {
            state.PauseTiming();
            open();
            i = 0;
            state.ResumeTiming();
        }
        const uint32_t size = kGroup[i % 10];
        for (int c = 0; c < kCameras; ++c) {
            iovec iov[2] = {{&record, sizeof record}, {frame.data(), size}};
            if (::pwritev(fds[size_t(c)], iov, 2, ends[size_t(c)]) != ssize_t(sizeof record + size))
                state.SkipWithError("write failed");
            ends[size_t(c)] += off_t(sizeof record + size);
        }
        ++i;
    }
    for (int fd : fds) ::close(fd);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCameras);
}
BENCHMARK(BM_PlainWriteSixteenCameras)->UseRealTime();

// The floor: record and payload bytes with one write(2) each frame; with
// flushEvery > 0 also fdatasync(2) as often as the recording file flushes.
void plainWriteLoop(benchmark::State& state, int flushEvery) {
    platform::test::TempDir dir{"kx_bench_storage"};
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> chunk(size + sizeof(VideoFrameRecord), 0x5A);
    const std::string path = (dir.path() / "plain.bin").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int i = 0;
    for (auto _ : state) {
        if (i == kFramesPerHour) {
            state.PauseTiming();
            ::close(fd);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            i = 0;
            state.ResumeTiming();
        }
        if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size()))
            state.SkipWithError("write failed");
        if (flushEvery && i % flushEvery == 250) ::fdatasync(fd);
        ++i;
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}

void BM_PlainWrite(benchmark::State& state) { plainWriteLoop(state, 0); }
BENCHMARK(BM_PlainWrite)->Arg(4096)->Arg(16384)->Arg(65536)->UseRealTime();

void BM_PlainWriteFlushedLikeRecording(benchmark::State& state) { plainWriteLoop(state, 1001); }
BENCHMARK(BM_PlainWriteFlushedLikeRecording)->Arg(4096)->Arg(16384)->Arg(65536)->UseRealTime();

// A full hour of frames; closed (with side index) or still being written.
struct FullHour {
    platform::test::TempDir dir{"kx_bench_storage"};
    std::time_t hour = benchHour();
    std::unique_ptr<CStorage> writer;
    explicit FullHour(bool closed) {
        writer = std::make_unique<CStorage>(1, hour, (dir.path() / "rec").string(), true);
        std::vector<uint8_t> frame(2048, 0x33);
        for (int i = 0; i < kFramesPerHour; ++i) {
            const HourStamp st = stampOf(i);
            writer->AppendVideoFrame(frame.data(), 320, 240, 12, platform::MakeFourCC("MP42"),
                                     uint32_t(frame.size()), i % 10 == 0, hour, &st, false);
        }
        if (closed) writer.reset();
    }
};

void seekLoop(benchmark::State& state, FullHour& h) {
    CStorage reader(1, 0, (h.dir.path() / "rec").string(), false);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> second(0, 3599);
    CStorage::Payload payload;
    for (auto _ : state) {
        VideoFrameRecord v;
        if (!reader.SeekVideoByTime(v, &payload, h.hour + second(rng), true, nullptr))
            state.SkipWithError("seek failed");
        benchmark::DoNotOptimize(payload.data());
    }
}

void BM_SeekByTimeClosedHour(benchmark::State& state) {
    FullHour h(true);
    seekLoop(state, h);
}
BENCHMARK(BM_SeekByTimeClosedHour)->Unit(benchmark::kMicrosecond);

// While the hour is recorded there is no side index yet: it is built from the chains.
void BM_SeekByTimeLiveHour(benchmark::State& state) {
    FullHour h(false);
    seekLoop(state, h);
}
BENCHMARK(BM_SeekByTimeLiveHour)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
