// Motion detection of one frame against one copy of the same frame. The
// detector must cost no more than two copies (goal: ratio <= 2); the worst
// case is a still picture, where every cell is scanned.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recorder/core/motion_detector.h"
#include "ratio_reporter.h"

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

void Detect(benchmark::State& state, int width, bool yuy2) {
    const int height = 240;
    const size_t bytes = yuy2 ? size_t(width) * height * 2 : size_t(width) * height * 9 / 8;
    Pictures p(bytes);
    const MotionThresholds t = MotionThresholdsFor(70);
    for (auto _ : state) {
        bool m = yuy2 ? DetectCellsYUY2(p.a.data(), p.b.data(), nullptr, width, height, t.sample, t.cell)
                      : DetectCellsYVU9(p.a.data(), p.b.data(), nullptr, width, height, t.sample, t.cell);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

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

BENCHMARK_CAPTURE(Detect, yuy2_320, 320, true);
BENCHMARK_CAPTURE(Copy, yuy2_320, 320, true);
BENCHMARK_CAPTURE(Detect, yuy2_640, 640, true);
BENCHMARK_CAPTURE(Copy, yuy2_640, 640, true);
BENCHMARK_CAPTURE(Detect, yvu9_320, 320, false);
BENCHMARK_CAPTURE(Copy, yvu9_320, 320, false);

void PrintRatios(const RatioReporter& reporter) {
    for (const char* size : {"yuy2_320", "yuy2_640", "yvu9_320"}) {
        const double r = reporter.Ratio(std::string("Detect/") + size, std::string("Copy/") + size);
        if (r >= 0)
            std::printf("motion detection / frame copy, %s: %.2f (goal <= 2)\n", size, r);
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
