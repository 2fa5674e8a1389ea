// The viewer's player against the libraries it stands on:
//   - decoding and drawing 16 channels, one new frame each per tick, against
//     libavcodec decoding the same frames alone (goal: 2x or less);
//   - seeking 16 slots by time against CStorage::SeekVideoByTime alone on
//     the same files and times (goal: 1.2x or less).
#include "bench/common/av_decoders.h"
#include "bench/common/ratio_reporter.h"
#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "playback/core/player.h"
#include "shared/playback/tests/recording_fixture.h"
#include "playback/core/viewer_settings.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using platform::MakeFourCC;

namespace {

constexpr int kCameras = 16;
constexpr int kFrames = 150;   // 30 s at 5 frames a second
constexpr int kIntervalMs = 200;

// Holds the recording, the settings and the fake clock that the benchmarks share. The platform
// gets the clock by address, so main must take it out before this object is destroyed.
struct Setup {
    platform::test::TempDir tmp{"rw_bench"};
    std::string root;
    std::time_t start = 0;
    pbtest::RecordingWriter rec;
    platform::FakeClock clock;
    Setup() {
        // Set ahead of the first registry call below, so that the settings land in the temporary
        // folder.
        setenv("KX_REGISTRY_FILE", (tmp.path() / "registry.dat").c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);
        PIQ_CodecInit();
        root = (tmp.path() / "save").string() + "/";
        platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", root);
        viewer::InitSettings((tmp.path() / "prog").string());
        start = pbtest::LocalTime(2004, 1, 5, 10);
        // Cameras count from 1 here and in rec.frames, where the encoded frames stay for the
        // libavcodec benchmark to decode.
        for (int c = 1; c <= kCameras; ++c) rec.Video(root, c, MakeFourCC("MP42"), start, 0, kFrames, kIntervalMs, 12);
        // A day after the start, so that the whole 30 s recording lies in the past.
        clock.setWall(std::chrono::system_clock::from_time_t(start + 86400));
        platform::setClock(&clock);
    }
};

// Built on the first call and kept until exit. The first call must not fall inside a timed loop,
// since it writes all 16 recordings.
Setup& S() {
    static Setup s;
    return s;
}

// A player over the recording, playing forward, its tiles 256 x 150.
std::unique_ptr<CPlayer> PlayingPlayer() {
    Setup& s = S();
    auto player = std::make_unique<CPlayer>();
    player->Create(17);
    player->SetAudioEnabled(false);
    player->SetTileSize(256, 150);
    // The range ends with the recording: 150 * 200 / 1000 = 30 s after its start.
    player->SetRange(PlayTime(s.start, 0), PlayTime(s.start + kFrames * kIntervalMs / 1000, 0));
    player->PlayForward();
    return player;
}

// One tick a frame interval on; from the start again (untimed) at the end.
void NextTick(CPlayer& player, benchmark::State& state) {
    // The state is tested before the clock moves, so a player that stopped at the end of its range
    // is restarted first and the timed tick still has a frame to play.
    if (player.State() != kPlaying) {
        state.PauseTiming();
        player.Command(kCmdPlayFromStart);
        state.ResumeTiming();
    }
    // Moving the fake clock makes the next frame due without any real waiting, so the time
    // measured is work alone.
    S().clock.advance(std::chrono::milliseconds(kIntervalMs));
    player.Tick();
}

void BM_PlayerDecodeAndDraw16(benchmark::State& state) {
    auto player = PlayingPlayer();
    QImage screen(1024, 768, QImage::Format_RGB16);
    QPainter painter(&screen);
    // Held for the whole loop; as the mutex is recursive, calls made on this thread may take it
    // again.
    std::lock_guard<std::recursive_mutex> lock(PlayerLock());
    for (auto _ : state) {
        NextTick(*player, state);
        for (int c = 1; c <= kCameras; ++c) {
            SChannel& ch = player->Slot(c);
            ch.Present();
            // Four tiles to a row, each 256 x 150: camera 6 goes to x = (5 % 4) * 256 = 256, y =
            // (5 / 4) * 150 = 150. A slot with no surface yet is passed over.
            if (ch.backSurface) painter.drawImage(((c - 1) % 4) * 256, ((c - 1) / 4) * 150, *ch.backSurface->Image());
        }
    }
}
// 140 ticks of 200 ms cover 28 s of the 30 s recorded, which leaves the restart out of a normal
// run. The fixed count also becomes part of the benchmark's name, as "/iterations:140".
BENCHMARK(BM_PlayerDecodeAndDraw16)->Unit(benchmark::kMillisecond)->Iterations(140);

// The same without presenting and drawing: reading and decoding alone.
void BM_PlayerDecode16(benchmark::State& state) {
    auto player = PlayingPlayer();
    std::lock_guard<std::recursive_mutex> lock(PlayerLock());
    for (auto _ : state) NextTick(*player, state);
}
BENCHMARK(BM_PlayerDecode16)->Unit(benchmark::kMillisecond)->Iterations(140);

// libavcodec alone: every camera's frames in order, one per camera per step.
void BM_LibavcodecDecode16(benchmark::State& state) {
    Setup& s = S();
    AvDecoders decoders(AV_CODEC_ID_MSMPEG4V2, kCameras, 320, 240);
    int i = 0;
    for (auto _ : state) {
        for (int c = 1; c <= kCameras; ++c) {
            const auto& f = s.rec.frames[c][size_t(i)];
            decoders.Decode(size_t(c - 1), f.bytes.data(), f.bytes.size());
        }
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_LibavcodecDecode16)->Unit(benchmark::kMillisecond)->Iterations(140);

// Steps of 7 s, wrapped at 30 s: 0, 7, 14, 21, 28, 5, 12 and so on. As 7 and 30 share no factor,
// every second comes up once before one repeats. Both seek benchmarks count i from 0 and so ask
// for the same times.
std::time_t seekTime(int i) { return S().start + (i * 7) % (kFrames * kIntervalMs / 1000); }

void BM_PlayerSeek16(benchmark::State& state) {
    Setup& s = S();
    CPlayer player;
    player.Create(17);
    player.SetAudioEnabled(false);
    player.SetRange(PlayTime(s.start, 0), PlayTime(s.start + kFrames * kIntervalMs / 1000, 0));
    int i = 0;
    for (auto _ : state) {
        const PlayTime t(seekTime(i++), 0);
        for (int c = 1; c <= kCameras; ++c) player.Slot(c).SeekTo(t);
    }
}
BENCHMARK(BM_PlayerSeek16)->Unit(benchmark::kMicrosecond);

void BM_StorageSeek16(benchmark::State& state) {
    Setup& s = S();
    std::vector<std::unique_ptr<CStorage>> readers;
    // Made once, outside the loop, so that only the seeks are timed.
    for (int c = 1; c <= kCameras; ++c) readers.push_back(std::make_unique<CStorage>(c, s.start, s.root, false));
    int i = 0;
    VideoFrameRecord r;
    for (auto _ : state) {
        const std::time_t t = seekTime(i++);
        for (auto& rd : readers) benchmark::DoNotOptimize(rd->SeekVideoByTime(r, nullptr, t, true, nullptr));
    }
}
BENCHMARK(BM_StorageSeek16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Writes the recordings now, so that the first benchmark does not pay for them.
    S();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nplayer time / library alone (goals: decode and draw 2.0 or less, seek 1.2 or less)\n");
    // The lookup is by full name, so a changed iteration count has to be changed here too. If
    // either benchmark was filtered out, the ratio prints as -1.
    std::printf("  decode and draw 16  %.3f\n", reporter.Ratio("BM_PlayerDecodeAndDraw16/iterations:140",
                                                            "BM_LibavcodecDecode16/iterations:140"));
    std::printf("  seek 16             %.3f\n", reporter.Ratio("BM_PlayerSeek16", "BM_StorageSeek16"));
    // The clock lives in a static that is destroyed after main returns, so the platform must let
    // go of it first.
    platform::setClock(nullptr);
    return 0;
}
