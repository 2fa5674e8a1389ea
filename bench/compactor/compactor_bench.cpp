// Compacting one hour file of 3,600 320x240 MJPG frames, against decoding
// and encoding the same frames with the codec library alone. The CPU load
// reads 1, so the compactor's throttle sleeps 0 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/compactor.h"
#include "recorder/core/history_log.h"
#include "shared/image/yuv_tables.h"
#include "shared/storage/storage.h"

namespace {

// Builds one hour of MJPG, a frame a second, both as a storage file and as coded frames in memory.
// The compactor works from the file, while the two reference benchmarks feed the same coded bytes
// straight to the codec library, one encoding from YUY2 and one from RGB555. The main function
// builds the hour before any timing and compares the median CPU times.
constexpr int kW = 320, kH = 240, kFrames = 3600;
const uint32_t kMJPG = platform::MakeFourCC("MJPG"), kMP42 = platform::MakeFourCC("MP42");
const uint32_t kYUY2 = platform::MakeFourCC("YUY2");

// Returns a started codec. The caller ends it with the End call of the same mode and then releases
// it. The raw format is what a decoder writes and what an encoder reads.
CodecHandle* Open(uint32_t fourcc, int mode, uint32_t raw) {
    CodecHandle* h = PIQ_AcquireCodec4CC(fourcc, mode);
    CodecParams p{};
    p.size = sizeof p;
    PIQ_GetParam(h, &p);
    p.rawFormat = raw;
    p.width = kW;
    p.height = kH;
    p.quality = 75;
    p.flags |= PIQ_PARAM_QUALITY;
    PIQ_SetParam(h, &p);
    if (mode == PIQ_MODE_ENCODE)
        PIQ_EncodeStart(h);
    else
        PIQ_DecodeStart(h);
    return h;
}

struct Hour {
    // The folder comes first because root is initialised from it, and it is destroyed last.
    platform::test::TempDir dir{"kx-bench-compact"};
    std::string root = dir.path().string();
    std::string path;
    std::vector<std::vector<uint8_t>> frames;

    Hour() {
        PIQ_CodecInit();
        SetHistoryLogPath((dir.path() / "history.log").string());
        CodecHandle* enc = Open(kMJPG, PIQ_MODE_ENCODE, kYUY2);
        std::vector<uint8_t> raw(size_t(kW) * kH * 2), out(1 << 20);
        const std::time_t hour = platform::Clock::fromLocal(2024, 5, 6, 10);
        CStorage w(1, hour, root, true);
        for (int i = 0; i < kFrames; ++i) {
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; x += 2) {
                    uint8_t* q = raw.data() + (size_t(y) * kW + x) * 2;
                    // A 60-pixel block that moves 3 pixels a frame. The remainder by 260 keeps its
                    // left edge at 259 or less, so it never runs off the right side: frame 87
                    // gives 261 % 260 = 1.
                    const bool block = x >= (i * 3) % (kW - 60) && x < (i * 3) % (kW - 60) + 60 && y > 40 && y < 120;
                    // The background runs from 30 to 189, so the block at 230 stands out. Each
                    // step writes two pixels that share one U and one V.
                    q[0] = q[2] = block ? 230 : uint8_t(30 + (x + y) % 160);
                    q[1] = 118;
                    q[3] = 138;
                }
            // Every frame is coded and stored as a key frame, as JPEG pictures do not depend on
            // one another.
            int size = int(out.size()), flags = PIQ_FRAME_KEY;
            PIQ_EncodeFrame(enc, raw.data(), out.data(), &size, &flags);
            // Keeps just the coded length, not the whole 1 MB buffer.
            frames.emplace_back(out.begin(), out.begin() + size);
            // Minute and second within the hour: frame 3599 becomes 59:59, the last second the
            // file can hold.
            const HourStamp st = MakeHourStamp(unsigned(i / 60), unsigned(i % 60), 0);
            w.AppendVideoFrame(out.data(), kW, kH, 16, kMJPG, uint32_t(size), true, hour + i, &st, false);
        }
        // The path is taken while the writer is open; the writer is then closed before anything
        // reads the file.
        path = w.GetFilePath();
        w.Close();
        PIQ_EncodeEnd(enc);
        PIQ_ReleaseCodec(enc);
    }
};

Hour& TheHour() {
    static Hour h;
    return h;
}

void Compact(benchmark::State& state) {
    Hour& h = TheHour();
    CCompactor::Options o;
    o.cpuLoad = [] { return 1; };
    CCompactor c(o);
    const std::string work = h.root + "/Compact";
    for (auto _ : state) {
        // Removes the last repetition's output, so each one writes a new file instead of adding to
        // an old one.
        std::filesystem::remove_all(work);
        CStorage source(h.path);
        // The target takes its hour from the source, so the frames keep their place in time.
        CStorage target(1, source.GetFileHourTime(), work, true);
        // Anything but 0 marks the run as failed, so a broken transcode does not pass for a fast
        // one.
        if (c.TranscodeFile(source, target) != 0) state.SkipWithError("transcode failed");
        target.Close();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void PictranAlone(benchmark::State& state) {
    Hour& h = TheHour();
    std::vector<uint8_t> raw(size_t(kW) * kH * 2), out(size_t(kW) * kH * 2);
    for (auto _ : state) {
        // Opened inside the loop, so each pass starts with fresh codec state, and opening counts
        // towards the time.
        CodecHandle* dec = Open(kMJPG, PIQ_MODE_DECODE, kYUY2);
        CodecHandle* enc = Open(kMP42, PIQ_MODE_ENCODE, kYUY2);
        for (int i = 0; i < kFrames; ++i) {
            int n = int(h.frames[size_t(i)].size()), f = PIQ_FRAME_KEY;
            PIQ_DecodeFrame(dec, raw.data(), h.frames[size_t(i)].data(), &n, &f);
            // A key frame every 15 frames, 240 in the hour; the frames between may build on
            // earlier ones, unlike the MJPG input.
            int size = int(out.size()), flags = i % 15 == 0 ? PIQ_FRAME_KEY : 0;
            PIQ_EncodeFrame(enc, raw.data(), out.data(), &size, &flags);
            benchmark::DoNotOptimize(size);
        }
        PIQ_DecodeEnd(dec);
        PIQ_ReleaseCodec(dec);
        PIQ_EncodeEnd(enc);
        PIQ_ReleaseCodec(enc);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The compactor's own codec settings (MP42 from RGB555, as it must encode),
// fed the same way, without the file reading, writing and throttle.
void PictranRgb555(benchmark::State& state) {
    Hour& h = TheHour();
    std::vector<uint8_t> raw(size_t(kW) * kH * 2), rgb(size_t(kW) * kH * 2), out(size_t(kW) * kH * 2);
    for (auto _ : state) {
        CodecHandle* dec = Open(kMJPG, PIQ_MODE_DECODE, kYUY2);
        CodecHandle* enc = Open(kMP42, PIQ_MODE_ENCODE, platform::MakeFourCC("RGB2"));
        for (int i = 0; i < kFrames; ++i) {
            int n = int(h.frames[size_t(i)].size()), f = PIQ_FRAME_KEY;
            PIQ_DecodeFrame(dec, raw.data(), h.frames[size_t(i)].data(), &n, &f);
            // The extra step against PictranAlone. It is timed as well, since the encoder here
            // takes RGB555, also two bytes a pixel.
            ConvertYuy2ToRgb555(&SharedYuvTables(), raw.data(), reinterpret_cast<uint16_t*>(rgb.data()), kW, kH);
            int size = int(out.size()), flags = i % 15 == 0 ? PIQ_FRAME_KEY : 0;
            PIQ_EncodeFrame(enc, rgb.data(), out.data(), &size, &flags);
            benchmark::DoNotOptimize(size);
        }
        PIQ_DecodeEnd(dec);
        PIQ_ReleaseCodec(dec);
        PIQ_EncodeEnd(enc);
        PIQ_ReleaseCodec(enc);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// One pass handles the whole hour, so it is repeated three times and the reporter keeps the
// median.
BENCHMARK(Compact)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(PictranAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(PictranRgb555)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TheHour();
    // CPU time: the ratio holds on a busy machine too.
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string compact, alone, same;
    // The library adds the iteration and repetition counts to the names, so they are found by how
    // they begin.
    for (const auto& [name, ns] : reporter.Times()) {
        if (name.rfind("Compact", 0) == 0) compact = name;
        if (name.rfind("PictranAlone", 0) == 0) alone = name;
        if (name.rfind("PictranRgb555", 0) == 0) same = name;
    }
    // A benchmark that was filtered out leaves its name empty, which gives a negative ratio and
    // prints nothing.
    const double ratio = reporter.Ratio(compact, alone);
    if (ratio >= 0) std::printf("\ncompacting / codec library alone, YUY2 in (goal: 1.15 or less): %.3f\n", ratio);
    const double own = reporter.Ratio(compact, same);
    if (own >= 0) std::printf("compacting / codec library with the compactor's settings, RGB555 in: %.3f\n", own);
    return 0;
}
