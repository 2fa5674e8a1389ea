// Motion detection of one frame, as the channel's pump makes it, against one
// copy of the same frame. The detector must cost no more than two copies
// (goal: ratio <= 2); the worst case is a still picture, where every cell is
// scanned. MotionCheck: that check against the scan of the two frames
// themselves, with the reference out of cache as it is in a running channel.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/motion_detector.h"

namespace {

struct Pictures {
    std::vector<uint8_t> a, b;
    Pictures(size_t bytes) : a(bytes), b(bytes) {
        std::mt19937 rng(1);
        for (auto& x : a) x = uint8_t(rng());
        b = a;
        // Camera noise well below the change threshold.
        for (size_t i = 0; i < b.size(); i += 7) b[i] = uint8_t(b[i] ^ 3);
    }
};

void Copy(benchmark::State& state, int width, bool yuy2) {
    const size_t bytes = yuy2 ? size_t(width) * 240 * 2 : size_t(width) * 240 * 9 / 8;
    Pictures p(bytes);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), p.a.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// A picture outside any pool.
struct LooseFrame {
    std::vector<uint8_t> bytes;
    CFrameBuffer f;
    LooseFrame(const std::vector<uint8_t>& picture, int width, bool yuy2) : bytes(picture) {
        f.header.width = width;
        f.header.height = 240;
        f.header.compression = yuy2 ? kFourCC_YUY2 : kFourCC_YVU9;
        f.data = bytes.data();
        f.size = uint32_t(bytes.size());
    }
};

// The check as the channel's pump makes it: the new frame's samples taken,
// then compared with the reference's (taken when it became the reference).
void Detect(benchmark::State& state, int width, bool yuy2) {
    const size_t bytes = yuy2 ? size_t(width) * 240 * 2 : size_t(width) * 240 * 9 / 8;
    Pictures p(bytes);
    LooseFrame ref(p.a, width, yuy2), cur(p.b, width, yuy2);
    CMotionSamples refSamples, curSamples;
    refSamples.Extract(ref.f);
    for (auto _ : state) {
        curSamples.Extract(cur.f, &refSamples);
        bool m = CompareSamples(refSamples, curSamples, nullptr, 70);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The current frame hot from the capture; the reference one of many frames
// last touched long ago (rotating over about 48 MB of frames keeps each out
// of cache when its turn comes). Old: CompareFrames on the two frames. New:
// the current frame's samples taken, then compared with the samples the
// detector took of the reference when it became the reference.
void MotionCheck(benchmark::State& state, int width, bool yuy2, bool samples) {
    const size_t bytes = yuy2 ? size_t(width) * 240 * 2 : size_t(width) * 240 * 9 / 8;
    const int count = int(std::max<size_t>(16, (size_t(48) << 20) / bytes));
    Pictures p(bytes);
    std::vector<std::unique_ptr<LooseFrame>> refs;
    std::vector<CMotionSamples> refSamples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        refs.push_back(std::make_unique<LooseFrame>(p.a, width, yuy2));
        for (size_t k = size_t(i) % 11; k < bytes; k += 11)  // each its own noise
            refs.back()->bytes[k] = uint8_t(refs.back()->bytes[k] ^ (i & 7));
        refSamples[size_t(i)].Extract(refs.back()->f);
    }
    LooseFrame cur(p.b, width, yuy2);
    CMotionSamples curSamples;
    int i = 0;
    for (auto _ : state) {
        bool m;
        if (samples) {
            curSamples.Extract(cur.f, &refSamples[size_t(i)]);
            m = CompareSamples(refSamples[size_t(i)], curSamples, nullptr, 70);
        } else {
            m = CompareFrames(refs[size_t(i)]->f, cur.f, nullptr, 70);
        }
        benchmark::DoNotOptimize(m);
        i = i + 1 == count ? 0 : i + 1;
    }
}

BENCHMARK_CAPTURE(Detect, yuy2_320, 320, true);
BENCHMARK_CAPTURE(Copy, yuy2_320, 320, true);
BENCHMARK_CAPTURE(Detect, yuy2_640, 640, true);
BENCHMARK_CAPTURE(Copy, yuy2_640, 640, true);
BENCHMARK_CAPTURE(Detect, yvu9_320, 320, false);
BENCHMARK_CAPTURE(Copy, yvu9_320, 320, false);
BENCHMARK_CAPTURE(MotionCheck, old_yuy2_320, 320, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionCheck, new_yuy2_320, 320, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionCheck, old_yuy2_640, 640, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionCheck, new_yuy2_640, 640, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionCheck, old_yvu9_320, 320, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionCheck, new_yvu9_320, 320, false, true)->Unit(benchmark::kMicrosecond);

void PrintRatios(const RatioReporter& reporter) {
    for (const char* size : {"yuy2_320", "yuy2_640", "yvu9_320"}) {
        const double r = reporter.Ratio(std::string("Detect/") + size, std::string("Copy/") + size);
        if (r >= 0) std::printf("motion detection / frame copy, %s: %.2f (goal <= 2)\n", size, r);
        const double c =
            reporter.Ratio(std::string("MotionCheck/new_") + size, std::string("MotionCheck/old_") + size);
        if (c >= 0) std::printf("motion check on samples / on frames, cold reference, %s: %.2f\n", size, c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
