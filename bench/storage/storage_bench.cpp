// Recording-file speed: appending frames against plain write(2) of the same
// record and payload bytes, and finding a frame by time in a full hour.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fcntl.h>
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

// The same road with the recorder's per-frame save-path check in the settings store.
void BM_AppendVideoFrameWithSavePathCheck(benchmark::State& state) {
    platform::test::TempDir dir{"kx_bench_storage"};
    platform::Registry reg(dir.path() / "registry.dat");
    const std::string key = RecorderKeyPath("Backup\\Recycle");
    reg.setString(key, "SavePath0", (dir.path() / "rec").string());
    reg.setDword(key, "CurrentSaveNum", 0);
    CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>(&reg));
    appendLoop(state, dir.path() / "rec", 1, "", true);
    CStorage::SetSaveRootSource(nullptr);
}
BENCHMARK(BM_AppendVideoFrameWithSavePathCheck)->Arg(16384)->UseRealTime();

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
