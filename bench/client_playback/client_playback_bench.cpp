// Farlook's playback engine against the libraries it stands on: one engine
// tick over 16 channels (each steps to its next frame, decodes it and
// writes its caption) against CStorage::SeekVideoByTime plus libavcodec
// decoding the same frames (goal: 1.5x or less).
#include "bench/common/av_decoders.h"
#include "bench/common/ratio_reporter.h"
#include "client/core/client_settings.h"
#include "client/core/player.h"
#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "shared/playback/tests/recording_fixture.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using platform::MakeFourCC;

namespace {

// One lazily built fixture holds the recording, the player and a hand-driven clock, and both
// benchmarks draw on it. The first moves the clock one frame interval per iteration and calls the
// player's timer handler directly. The second walks the fixture's list of written frames through
// one reader and one decoder per camera. The main function builds the fixture ahead of the run, so
// recording stays out of the timings, then divides the two real times.
constexpr int kCameras = 16;
constexpr int kFrames = 150;  // 30 s at 5 frames a second
constexpr int kIntervalMs = 200;

// Hands out ids 1, 2, 3 and so on but never fires. The benchmark calls PlayerOnTimer itself, so no
// real timer adds waiting or jitter.
struct Timers : fl::ITimerHost {
    int next = 0;
    int StartTimer(int) override { return ++next; }
    void KillTimer(int) override {}
};

struct Setup {
    // Declared first and so destroyed last, after the members that work with files below it.
    platform::test::TempDir tmp{"fl_play_bench"};
    std::string user;
    std::time_t start = 0;
    pbtest::RecordingWriter rec;
    Timers timers;
    // The player's clock in milliseconds. The tick source captures this object by address, so the
    // fixture has to stay where it was built, which the static in S() ensures.
    uint32_t ticks = 1000;
    Setup() {
        // The environment and the application folder are set before the registry write and the
        // player start further down, which keeps both inside the temporary folder.
        setenv("KX_REGISTRY_FILE", (tmp.path() / "registry.dat").c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);
        PIQ_CodecInit();
        platform::setAppDirForTesting((tmp.path() / "prog").string() + "/");
        const std::string save = (tmp.path() / "save").string();
        fl::WriteRegistryString("Recycle", "SavePath0", save);
        user = save + "/USER/ann/";
        start = pbtest::LocalTime(2004, 1, 5, 10);
        for (int c = 1; c <= kCameras; ++c) rec.Video(user, c, MakeFourCC("MP42"), start, 0, kFrames, kIntervalMs, 12);
        fl::ThePlayer().SetUserName("ann");
        fl::ThePlayer().SetTickSource([this] { return ticks; });
        fl::PlayerInit(&timers, kCameras + 1);
    }
};

Setup& S() {
    static Setup s;
    return s;
}

void Restart() {
    Setup& s = S();
    // Multiplying before dividing keeps the integer length exact: 150 * 200 / 1000 = 30 seconds,
    // where 200 / 1000 first would give 0.
    fl::PlayerOpen(s.start, s.start + kFrames * kIntervalMs / 1000, 0);
    fl::PlayerCommand(0);
}

void BM_EngineTick16(benchmark::State& state) {
    Setup& s = S();
    Restart();
    int shown = 0;
    for (auto _ : state) {
        // 140 ticks of 200 ms cover 28 of the 30 recorded seconds. Should playback stop earlier,
        // it is reopened with the clock paused.
        if (!fl::PlayerIsPlaying()) {
            state.PauseTiming();
            Restart();
            state.ResumeTiming();
        }
        s.ticks += kIntervalMs;
        fl::PlayerOnTimer(fl::ThePlayer().TimerIds()[0]);
        // Shows that the ticks did real work: the counter reads 16 when each channel holds a valid
        // picture after each tick.
        for (int c = 1; c <= kCameras; ++c) shown += fl::ThePlayer().Channel(c).pictureValid;
    }
    state.counters["pictures/tick"] = double(shown) / double(state.iterations());
}
// The fixed count becomes part of the reported name, "/iterations:140", which main looks up
// literally. Change both together.
BENCHMARK(BM_EngineTick16)->Unit(benchmark::kMillisecond)->Iterations(140);

// CStorage's seek with the frame's data, and libavcodec decoding it, for the
// same frames in the same order.
void BM_SeekAndDecode16(benchmark::State& state) {
    Setup& s = S();
    std::vector<std::unique_ptr<CStorage>> readers;
    for (int c = 1; c <= kCameras; ++c) readers.push_back(std::make_unique<CStorage>(c, s.start, s.user, false));
    AvDecoders decoders(AV_CODEC_ID_MSMPEG4V2, kCameras, 320, 240);
    CStorage::Payload data;
    VideoFrameRecord r;
    int i = 0;
    for (auto _ : state) {
        for (int c = 1; c <= kCameras; ++c) {
            const auto& f = s.rec.frames[c][size_t(i)];
            const std::time_t t = std::time_t(f.time.seconds);
            // The whole seconds in t cannot tell apart five frames of one second, so the stamp
            // adds the milliseconds: 1.4 s into the recording gives second 1, ms 400.
            const HourStamp stamp = MakeHourStamp(StampMinute(HourStampFromTime(t)),
                                                  StampSecond(HourStampFromTime(t)), unsigned(f.time.ms));
            readers[size_t(c - 1)]->SeekVideoByTime(r, &data, t, true, &stamp);
            decoders.Decode(size_t(c - 1), data.data(), data.size());
        }
        // Advances after the 16 cameras have read frame i, so every decoder gets its own stream in
        // order.
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_SeekAndDecode16)->Unit(benchmark::kMillisecond)->Iterations(140);

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform the caller has already chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    S();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nengine tick / seek and decode alone (goal 1.5 or less)\n");
    std::printf("  16 channels  %.3f\n",
                reporter.Ratio("BM_EngineTick16/iterations:140", "BM_SeekAndDecode16/iterations:140"));
    return 0;
}
