// Motion search over an hour of one camera (5 frames a second, a key frame
// every 12, one sample a second) against libavcodec alone decoding the
// frames that search needs: for each sample, its frame's group from the key
// frame up to that frame (goal: 1.5x or less).
#include "bench/common/ratio_reporter.h"
#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "playback/core/motion_search.h"
#include "playback/core/player.h"
#include "shared/playback/tests/recording_fixture.h"
#include "playback/core/viewer_settings.h"

#include <QGuiApplication>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

using platform::MakeFourCC;

namespace {

// Records an hour of video into a temporary folder once, then times two ways through it. The
// search works through the player, which Setup opens on that hour and which has to be opened again
// after each run. The libavcodec side decodes the same frames from the copies kept in rec, without
// the player. main builds Setup through S() before the run, so neither benchmark is charged for
// the recording.
constexpr int kSeconds = 3600;
constexpr int kIntervalMs = 200;
// 3600 * 1000 / 200 gives 18000 frames, five for each second.
constexpr int kFrames = kSeconds * 1000 / kIntervalMs;
constexpr int kKeyEvery = 12;

struct Setup {
    platform::test::TempDir tmp{"rw_motion_bench"};
    std::time_t start = 0;
    pbtest::RecordingWriter rec;
    platform::FakeClock clock;
    Setup() {
        setenv("KX_REGISTRY_FILE", (tmp.path() / "registry.dat").c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);
        PIQ_CodecInit();
        const std::string root = (tmp.path() / "save").string() + "/";
        // The same root string goes to the registry and to the writer below, so both name one
        // folder.
        platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", root);
        viewer::InitSettings((tmp.path() / "prog").string());
        start = pbtest::LocalTime(2004, 1, 5, 10);
        // The 1 is also the index under which the libavcodec benchmark finds these frames in
        // rec.frames.
        rec.Video(root, 1, MakeFourCC("MP42"), start, 0, kFrames, kIntervalMs, kKeyEvery);
        clock.setWall(std::chrono::system_clock::from_time_t(start + 86400));
        // The global clock now points into this object, whose time is a day after the recording's
        // start; main takes it out again before statics are destroyed.
        platform::setClock(&clock);
        PlayerInit(17);
        PlayerOpenRange(start, start + kSeconds);
    }
};

Setup& S() {
    static Setup s;
    return s;
}

void BM_MotionSearchHour(benchmark::State& state) {
    Setup& s = S();
    CMotionMask mask;
    mask.SetRect(100, 20, 200, 120, 1);
    int rows = 0;
    for (auto _ : state) {
        // A new estimator and search in each iteration keep results of one run out of the next,
        // and their construction is timed too.
        CMotionEstimator estimator;
        estimator.Init(320, 240, mask.Bytes(), 75);
        CMotionSearch search;
        rows = int(search.Run(0, CTimeRange(PlayTime(s.start, 0), PlayTime(s.start + kSeconds, 0)), 1, estimator, {})
                       .size());
        // The next run starts from a player that has not walked yet.
        state.PauseTiming();
        PlayerOpenRange(s.start, s.start + kSeconds);
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
// The fixed count adds "/iterations:3" to the reported name, which main has to repeat exactly.
BENCHMARK(BM_MotionSearchHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibavcodecSearchFrames(benchmark::State& state) {
    Setup& s = S();
    const auto& frames = s.rec.frames[1];
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The size is set before opening because the frames of this codec do not carry it.
    ctx->width = 320;
    ctx->height = 240;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (auto _ : state) {
        // Sample k's frame is the one at its second; its group starts at the
        // key frame before it.
        for (int k = 0; k < kSeconds; ++k) {
            const int target = k * 1000 / kIntervalMs;
            // Sample 4 has target 20 and decodes frames 12 to 20; sample 5 has target 25 and
            // decodes just 24 and 25. Each sample starts again at its key frame, even when the
            // previous one was in the same group.
            for (int i = target - target % kKeyEvery; i <= target; ++i) {
                const auto& f = frames[size_t(i)];
                // av_new_packet allocates the padding that decoders need after the data, which the
                // stored vector does not promise.
                av_new_packet(pkt, int(f.bytes.size()));
                std::memcpy(pkt->data, f.bytes.data(), f.bytes.size());
                avcodec_send_packet(ctx, pkt);
                avcodec_receive_frame(ctx, frame);
                av_packet_unref(pkt);
            }
        }
    }
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
}
BENCHMARK(BM_LibavcodecSearchFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The last argument of 0 keeps a platform already chosen in the environment. It must be set
    // before QGuiApplication is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    S();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmotion search / libavcodec alone on the frames it needs (goal 1.5 or less)\n");
    std::printf("  one hour, 1 s samples  %.3f\n",
                reporter.Ratio("BM_MotionSearchHour/iterations:3", "BM_LibavcodecSearchFrames/iterations:3"));
    platform::setClock(nullptr);
    return 0;
}
