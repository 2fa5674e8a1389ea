// Linkview's picture path: 16 cameras' 320 x 240 frames decoded through the
// codec library (MJPG to YUY2 and the shared colour tables; MP42 to RGB555,
// consecutive frames of a group without replay, into the picture's own
// rows), turned into pictures and painted with their captions into the
// tiles of layout 16 by the control's own tile painting, against TurboJPEG
// (MJPG) and libavcodec (MP42) decoding the same frames alone.
// Goal: the control's throughput at least 0.6 of the decoding alone.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>

#include "bench/common/av_decoders.h"
#include "bench/common/ratio_reporter.h"
#include "codec/pictran.h"
#include "codec/testing/test_encoder.h"
#include "platform/testing/temp_dir.h"
#include "webview/camera_decoder.h"
#include "webview/tile_paint.h"
#include "webview/tiles.h"
#include "webview/wire.h"

namespace {

using namespace linkview;

constexpr int kCameras = 16, kFrames = 30, kGroup = 10;
constexpr uint32_t kYuy2 = 0x32595559, kRgb2 = 0x32424752;

platform::test::TempDir& Dir() {
    static platform::test::TempDir dir{"lv-bench"};
    return dir;
}

using Frames = std::vector<std::vector<std::vector<uint8_t>>>;  // [camera][frame]

const Frames& TheFrames(uint32_t fourcc) {
    static std::map<uint32_t, Frames> all;
    auto it = all.find(fourcc);
    if (it != all.end()) return it->second;
    Frames f(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        codectest::TestEncoder enc(fourcc, 320, 240);
        for (int i = 0; i < kFrames; ++i)
            f[size_t(c)].push_back(enc.Encode(codectest::MovingPicture(c, i, 320, 240), i % kGroup == 0));
    }
    return all.emplace(fourcc, std::move(f)).first->second;
}

void ControlPath(benchmark::State& state, uint32_t fourcc) {
    const Frames& f = TheFrames(fourcc);
    const bool mp42 = fourcc == kFourCcMp42;
    std::vector<CCameraDecoder> decoders(kCameras);
    for (auto& d : decoders) d.Open(fourcc, mp42 ? kRgb2 : kYuy2, 320, 240);
    std::vector<uint8_t> raw(decoders[0].RawSize());  // MJPG's YUY2
    QImage surface(800, 630, QImage::Format_RGB32);
    const std::vector<QRect> tiles = LayoutTiles(16);
    std::vector<CTilePainter> painters = TilePainters(kCameras);  // as the control makes them
    QFont font("Arial");
    font.setPointSize(8);
    // Names end with the reply's CR LF; the times come with each picture.
    std::vector<std::string> names, times;
    for (int c = 0; c < kCameras; ++c) names.push_back("Cam" + std::to_string(c + 1) + "\r\n");
    for (int i = 0; i < kFrames; ++i) times.push_back("<10:00:00:" + std::to_string(i) + ">");
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < kCameras; ++c) {
                const auto& data = f[size_t(c)][size_t(i)];
                // As the control does: MP42 decoded straight into the picture's bottom-up rows.
                QImage pic;
                if (mp42) {
                    QImage& rows = Rgb555RowsToFill(320, 240);
                    if (decoders[size_t(c)].Decode(data.data(), data.size(), i % kGroup, rows.bits()) != 0)
                        state.SkipWithError("decode failed");
                    pic = rows;
                } else {
                    if (decoders[size_t(c)].Decode(data.data(), data.size(), 0, raw.data()) != 0)
                        state.SkipWithError("decode failed");
                    pic = PictureFromYuy2(raw.data(), 320, 240);
                }
                painters[size_t(c)].Paint(surface, tiles[size_t(c)], pic, mp42, false, c + 1,
                                          names[size_t(c)], times[size_t(i)], &font);
            }
    }
    // Consecutive MP42 frames are fed once each: no group replay.
    int fed = 0;
    for (auto& d : decoders) fed += d.FramesFed();
    state.counters["fed_per_frame"] = double(fed) / double(state.iterations() * kCameras * kFrames);
    state.SetItemsProcessed(state.iterations() * kCameras * kFrames);
}

void BM_ControlMjpg16Tiles(benchmark::State& state) { ControlPath(state, kFourCcMjpg); }
void BM_ControlMp4216Tiles(benchmark::State& state) { ControlPath(state, kFourCcMp42); }
BENCHMARK(BM_ControlMjpg16Tiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ControlMp4216Tiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TurboJpegDecodeAlone(benchmark::State& state) {
    const Frames& f = TheFrames(kFourCcMjpg);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(320 * 240 * 3);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < kCameras; ++c) {
                const auto& data = f[size_t(c)][size_t(i)];
                tjDecompress2(tj, data.data(), static_cast<unsigned long>(data.size()), out.data(), 320, 0, 240,
                              TJPF_BGR, 0);
            }
    }
    tjDestroy(tj);
    state.SetItemsProcessed(state.iterations() * kCameras * kFrames);
}
BENCHMARK(BM_TurboJpegDecodeAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibavcodecMp42Alone(benchmark::State& state) {
    const Frames& f = TheFrames(kFourCcMp42);
    AvDecoders decoders(AV_CODEC_ID_MSMPEG4V2, kCameras, 320, 240);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < kCameras; ++c) {
                const auto& data = f[size_t(c)][size_t(i)];
                decoders.Decode(size_t(c), data.data(), data.size());
            }
    }
    state.SetItemsProcessed(state.iterations() * kCameras * kFrames);
}
BENCHMARK(BM_LibavcodecMp42Alone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("KX_REGISTRY_FILE", (Dir().path() / "registry.dat").c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (CodecLibraryStart() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mjpg = reporter.Ratio("BM_TurboJpegDecodeAlone/min_time:2.000", "BM_ControlMjpg16Tiles/min_time:2.000");
    const double mp42 = reporter.Ratio("BM_LibavcodecMp42Alone/min_time:2.000", "BM_ControlMp4216Tiles/min_time:2.000");
    std::printf("MJPG: control tiles per second / TurboJPEG decode alone: %.2f (goal 0.6 or more)\n", mjpg);
    std::printf("MP42: control tiles per second / libavcodec decode alone: %.2f (goal 0.6 or more)\n", mp42);
    CodecLibraryStop();
    return 0;
}
