// The recorder pipeline of 16 cameras at 320 x 240 against the encodes it
// contains done alone. One pass delivers a picture to every channel (pool
// copy, frame list), runs its motion check and one recorder step (encode into
// the ring, store into the hour file). Goal: the pipeline costs at most 1.2
// times its encodes, and drops no frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/video_channel.h"
#include "shared/storage/storage.h"
#include "tools/samplevideo/sample_video.h"
#include "ratio_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 16;
constexpr int kWidth = 320, kHeight = 240;
constexpr int kPictures = 120;
constexpr uint32_t kMP42 = MakeFourCC('M', 'P', '4', '2');
constexpr uint32_t kMJPG = MakeFourCC('M', 'J', 'P', 'G');

// The sample scene (moving objects and still stretches) as YUY2 pictures.
std::vector<std::vector<uint8_t>> ScenePictures() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
    for (int i = 0; i < kPictures; ++i) {
        samplevideo::DrawScene(i + 40, kWidth, kHeight, y.data(), kWidth, u.data(), v.data(), kWidth / 2);
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 2);
        for (int r = 0; r < kHeight; ++r)
            for (int x = 0; x < kWidth; x += 2) {
                uint8_t* d = p.data() + (size_t(r) * kWidth + size_t(x)) * 2;
                const size_t c = size_t(r / 2) * (kWidth / 2) + size_t(x / 2);
                d[0] = y[size_t(r) * kWidth + size_t(x)];
                d[1] = u[c];
                d[2] = y[size_t(r) * kWidth + size_t(x) + 1];
                d[3] = v[c];
            }
        out.push_back(std::move(p));
    }
    return out;
}

const std::vector<std::vector<uint8_t>>& Pictures() {
    static const auto pictures = ScenePictures();
    return pictures;
}

BitmapInfoHeader PictureHeader() {
    BitmapInfoHeader h;
    h.width = kWidth;
    h.height = kHeight;
    h.bitCount = 16;
    h.compression = kFourCC_YUY2;
    h.sizeImage = uint32_t(kWidth * kHeight * 2);
    return h;
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        char tmpl[] = "/tmp/kx-channel-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        path = tmpl;
        setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const TempFolder& Folder() {
    static const TempFolder folder;
    return folder;
}

uint64_t g_dropped = 0;

void Pipeline(benchmark::State& state) {
    g_dropped = 0;
    const fs::path root = Folder().path / "rec";
    CStorage::SetSettingsBranch("SOFTWARE\\Quillon Systems\\QMR\\%s");
    const uint32_t zero = 0;
    RegSetSetting("Backup\\Recycle", "CurrentSaveNum", &zero, REG_DWORD, 4);
    RegSetSetting("Backup\\Recycle", "SavePath0", root.c_str(), REG_SZ, unsigned(root.string().size()));
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(1766000000));
    platform::setClock(&clock);
    PIQ_CodecInit();

    std::vector<std::unique_ptr<CCaptureChannel>> captures;
    std::vector<std::unique_ptr<VideoChannel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        captures.push_back(std::make_unique<CCaptureChannel>(uint32_t(c)));
        captures.back()->SetFormat(kWidth, kHeight, kPixelYUY2);
        captures.back()->state.store(0);
        auto ch = std::make_unique<VideoChannel>();
        ch->AttachCapture(captures.back().get());
        ch->RecordingEncoder().Acquire(kMP42, kWidth, kHeight, kFourCC_YUY2, 70);
        ch->NetworkEncoder().Acquire(kMJPG, kWidth, kHeight, kFourCC_YUY2, 70);
        ch->SetRunningForTesting(true);
        ch->SetRecordingAllowed(true);
        ch->SetRecording(true);
        channels.push_back(std::move(ch));
    }
    g_running.store(true);
    const auto& pictures = Pictures();
    int n = 0;
    for (auto _ : state) {
        // Every pass is a second later, so every recorder step encodes.
        clock.advance(std::chrono::seconds(1));
        const platform::SystemTime now = clock.localNow();
        const uint64_t tick = clock.tickMs();
        for (int c = 0; c < kChannels; ++c) {
            CCaptureChannel& cap = *captures[size_t(c)];
            CFrameBuffer* f = nullptr;
            if (cap.pool.AllocFrame(&f) != CFramePool::kOk) {
                ++g_dropped;
                continue;
            }
            f->header = cap.format;
            f->time = now;
            std::memcpy(f->Lock(), pictures[size_t((n + c * 8) % kPictures)].data(), f->header.sizeImage);
            VideoChannel::OnFrame(f, channels[size_t(c)].get());
            channels[size_t(c)]->ChannelPumper(tick);
            channels[size_t(c)]->Recorder();
        }
        ++n;
    }
    g_running.store(false);
    for (auto& ch : channels) {
        g_dropped += ch->DroppedFrames() + ch->ShieldDrops();
        // Every encoded frame reached the file, but for the one a step behind.
        const int64_t behind = ch->Total(VideoChannel::kEncode) - ch->Total(VideoChannel::kRecord);
        g_dropped += uint64_t(behind > 1 ? behind - 1 : 0);
        ch->CloseRecording();
        ch->ReleaseFrames();
        ch->ReleaseEncoders();
    }
    channels.clear();
    captures.clear();
    PIQ_CodecClose();
    platform::setClock(nullptr);
    CStorage::SetSettingsBranch("");
    std::error_code ec;
    fs::remove_all(root, ec);
    state.counters["dropped"] = double(g_dropped);
    state.SetItemsProcessed(int64_t(state.iterations()) * kChannels);
}

// The same encodes, same pictures and key frames, without anything around them.
void EncodesAlone(benchmark::State& state) {
    PIQ_CodecInit();
    std::vector<std::unique_ptr<CFrameEncoder>> encoders;
    for (int c = 0; c < kChannels; ++c) {
        encoders.push_back(std::make_unique<CFrameEncoder>());
        encoders.back()->Acquire(kMP42, kWidth, kHeight, kFourCC_YUY2, 70);
        encoders.back()->Start();
    }
    const auto& pictures = Pictures();
    const BitmapInfoHeader header = PictureHeader();
    int n = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            const int r = encoders[size_t(c)]->Encode(pictures[size_t((n + c * 8) % kPictures)].data(), header,
                                                      n < 2 || (n - 1) % 10 == 0);
            benchmark::DoNotOptimize(r);
        }
        ++n;
    }
    encoders.clear();
    PIQ_CodecClose();
    state.SetItemsProcessed(int64_t(state.iterations()) * kChannels);
}

BENCHMARK(Pipeline)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(EncodesAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    Folder();  // the settings store's file before its first use
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double r = reporter.Ratio("Pipeline/min_time:3.000", "EncodesAlone/min_time:3.000");
    if (r >= 0)
        std::printf("16-channel pipeline / its encodes alone: %.2f (goal <= 1.2); dropped frames: %llu (goal 0)\n",
                    r, static_cast<unsigned long long>(g_dropped));
    benchmark::Shutdown();
    return 0;
}
