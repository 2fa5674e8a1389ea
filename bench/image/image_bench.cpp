// The colour converters and the RGB555 scalers against libswscale doing the
// same conversion at the same sizes (nearest-neighbour, BT.601 studio
// range). Prints, after the usual table, the ratio swscale time / our time
// per case: above 1 means we are faster.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/common/ratio_reporter.h"
#include "shared/image/rgb555_scaler.h"
#include "shared/image/yuv_tables.h"

namespace {

// Each case is a pair of closures over buffers that the register functions allocate once and hold
// by shared_ptr, so the data outlives registration and is still there when RunSpecifiedBenchmarks
// calls them. Both closures of a case read the same source and write the same destination. Pair
// names the two halves with the suffixes " ours" and " swscale", and PrintRatios joins them again
// by those suffixes, so the two must change together. The source pictures come from a generator
// with a fixed seed, so the input bytes repeat from run to run.
std::vector<uint8_t> Noise(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;

// SWS_POINT selects nearest-neighbour sampling. A null context ends the whole program with status
// 1, so no closure ever holds an empty Sws.
Sws MakeSws(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df) {
    Sws c(sws_getContext(sw, sh, sf, dw, dh, df, SWS_POINT, nullptr, nullptr, nullptr));
    if (!c) {
        std::fprintf(stderr, "swscale refused %dx%d -> %dx%d\n", sw, sh, dw, dh);
        std::exit(1);
    }
    return c;
}

// Registers a pair of benchmarks under one case name.
void Pair(const std::string& name, std::function<void()> ours, std::function<void()> theirs) {
    // The closure is captured by copy because the benchmark body runs long after Pair has
    // returned.
    benchmark::RegisterBenchmark((name + " ours").c_str(), [ours](benchmark::State& s) {
        for (auto _ : s) ours();
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + " swscale").c_str(), [theirs](benchmark::State& s) {
        for (auto _ : s) theirs();
    })->Unit(benchmark::kMicrosecond);
}

// Converters write bottom-up pictures: swscale gets the last row and a
// negative stride.
void RegisterConverters() {
    // The closures keep this bare pointer, so the tables must stay alive until the benchmarks have
    // run.
    const CYuvTables* t = &SharedYuvTables();
    for (auto [w, h] : {std::pair{320, 240}, {640, 480}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        auto yuy2 = std::make_shared<std::vector<uint8_t>>(Noise(Yuy2FrameBytes(w, h)));
        auto yvu9 = std::make_shared<std::vector<uint8_t>>(Noise(Yvu9FrameBytes(w, h)));
        auto out16 = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
        auto out24 = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3);

        // to24 picks the output buffer and the bytes per pixel while df is what swscale is told,
        // so the two must agree in each entry.
        struct Conv {
            const char* name;
            bool fromYuy2;
            bool to24;
            AVPixelFormat df;
        };
        for (const Conv& c : {Conv{"yuy2->rgb555", true, false, AV_PIX_FMT_RGB555LE},
                              Conv{"yuy2->bgr24", true, true, AV_PIX_FMT_BGR24},
                              Conv{"yvu9->rgb555", false, false, AV_PIX_FMT_RGB555LE},
                              Conv{"yvu9->bgr24", false, true, AV_PIX_FMT_BGR24}}) {
            // The unique_ptr is wrapped in a shared_ptr because std::function needs a copyable
            // closure.
            auto sws = std::make_shared<Sws>(
                MakeSws(w, h, c.fromYuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV410P, w, h, c.df));
            std::function<void()> ours;
            if (c.fromYuy2 && !c.to24)
                ours = [=] { ConvertYuy2ToRgb555(t, yuy2->data(), out16->data(), w, h); };
            else if (c.fromYuy2)
                ours = [=] { Yuy2ToBgr24(t, yuy2->data(), out24->data(), w, h); };
            else if (!c.to24)
                ours = [=] { ConvertYvu9ToRgb555(t, yvu9->data(), out16->data(), w, h); };
            else
                ours = [=] { ConvertYvu9ToRgb24(t, yvu9->data(), out24->data(), w, h); };
            const bool fromYuy2 = c.fromYuy2;
            const int bpp = c.to24 ? 3 : 2;
            auto theirs = [=] {
                const uint8_t* y = fromYuy2 ? yuy2->data() : yvu9->data();
                // At 320x240 the Y plane takes 76800 bytes, so V starts there, and its 80x60 bytes
                // put U at 81600. For YUY2, which is packed, only the first plane pointer matters.
                const uint8_t* v = y + size_t(w) * h;  // YVU9: V plane first
                const uint8_t* u = v + size_t(w / 4) * (h / 4);
                // swscale expects the planes as Y, U, V, so u goes before v although V comes first
                // in memory.
                const uint8_t* src[4] = {y, u, v, nullptr};
                const int srcStride[4] = {fromYuy2 ? 2 * w : w, w / 4, w / 4, 0};
                uint8_t* base = bpp == 3 ? out24->data() : reinterpret_cast<uint8_t*>(out16->data());
                // At 320x240 with 3 bytes per pixel this starts at 239 * 960 = 229440 and steps
                // back 960 bytes a row, so the picture's last line lands at offset 0.
                uint8_t* dst[4] = {base + size_t(h - 1) * w * bpp, nullptr, nullptr, nullptr};
                const int dstStride[4] = {-w * bpp, 0, 0, 0};
                sws_scale(sws->get(), src, srcStride, 0, h, dst, dstStride);
            };
            Pair(std::string(c.name) + " " + size, ours, theirs);
        }
    }
}

// Registers one case for each source and target size that has both a column and a row scaler.
// Other targets are passed over and do not appear in the table.
void RegisterScalers() {
    const int targets[][2] = {{160, 120}, {192, 144}, {240, 180}, {320, 240}, {384, 288},
                              {480, 360}, {560, 420}, {640, 480}, {960, 720}};
    for (auto [sw, sh] : {std::pair{320, 240}, {640, 480}}) {
        auto src = std::make_shared<std::vector<uint16_t>>(size_t(sw) * sh);
        const auto noise = Noise(src->size() * 2);
        // Two noise bytes form one little-endian pixel, and the mask clears the bit RGB555 does
        // not use: 0x34 and 0xF2 give 0xF234, then 0x7234.
        for (size_t i = 0; i < src->size(); ++i)
            (*src)[i] = uint16_t((noise[2 * i] | (noise[2 * i + 1] << 8)) & 0x7FFF);
        for (const auto& d : targets) {
            const int dw = d[0], dh = d[1];
            if (!FindColumnScaler(sw, dw) || !FindRowScaler(sh, dh)) continue;
            auto dst = std::make_shared<std::vector<uint16_t>>(size_t(dw) * dh);
            // The output format here is RGB565, not the source's RGB555, so swscale's time
            // includes a change of pixel format.
            auto sws =
                std::make_shared<Sws>(MakeSws(sw, sh, AV_PIX_FMT_RGB555LE, dw, dh, AV_PIX_FMT_RGB565LE));
            auto ours = [=] { ScaleRgb555Frame(dw, dh, sw, sh, dst->data(), src->data(), dw * 2); };
            auto theirs = [=] {
                // Reading from the last source row with a negative stride turns the picture over:
                // at 640x480 it starts at pixel 479 * 640 and goes back 1280 bytes a row.
                const uint8_t* s[4] = {reinterpret_cast<const uint8_t*>(src->data() + size_t(sh - 1) * sw)};
                const int ss[4] = {-sw * 2};
                uint8_t* o[4] = {reinterpret_cast<uint8_t*>(dst->data())};
                const int os[4] = {dw * 2};
                sws_scale(sws->get(), s, ss, 0, sh, o, os);
            };
            Pair("scale " + std::to_string(sw) + "x" + std::to_string(sh) + "->" + std::to_string(dw) + "x" +
                     std::to_string(dh),
                 ours, theirs);
        }
    }
}

// Each case timed as "<case> ours" and "<case> swscale": both times and
// swscale's over ours.
void PrintRatios(const RatioReporter& reporter) {
    std::printf("\n%-34s %12s %12s %8s\n", "case", "ours us", "swscale us", "ratio");
    int slower = 0;
    const auto& times = reporter.Times();
    for (const auto& [name, ours] : times) {
        const std::string suffix = " ours";
        // Keeps just the " ours" half of each pair. The length test comes first because the
        // subtraction would wrap around for a name shorter than the suffix.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix))
            continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        const double ratio = reporter.Ratio(base + " swscale", name);
        // A negative ratio is taken as no result, and leaving here also keeps times.at below from
        // throwing on a missing swscale entry.
        if (ratio < 0) continue;
        slower += ratio < 1.0;
        std::printf("%-34s %12.1f %12.1f %7.2fx\n", base.c_str(), ours, times.at(base + " swscale"), ratio);
    }
    std::printf("%d case(s) slower than swscale\n", slower);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    // Registration has to come before RunSpecifiedBenchmarks. It also allocates the buffers of
    // each case, even those a command-line filter leaves out.
    RegisterConverters();
    RegisterScalers();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
