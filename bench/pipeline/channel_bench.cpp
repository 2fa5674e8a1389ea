// The recorder pipeline of 16 cameras at 320 x 240 against the encodes it
// contains done alone. One pass delivers a picture to every channel (pool
// copy, frame list), runs its motion check and one recorder step (encode into
// the ring, store into the hour file). Goal: the pipeline costs at most 1.2
// times its encodes, and drops no frame. The goal's ratio comes from Paired:
// this machine's speed drifts by a third over seconds, so pipeline and encode
// blocks are timed in turn and the median of the pair ratios is reported.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <ctime>

#include "codec/pictran.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/save_root.h"
#include "recorder/core/video_channel.h"
#include "shared/storage/storage.h"
#include "tools/samplevideo/sample_video.h"
#include "tools/avref/reference_mp42.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 16;
constexpr int kWidth = 320, kHeight = 240;
constexpr int kPictures = 120;
constexpr uint32_t kMP42 = platform::MakeFourCC("MP42");
constexpr uint32_t kMJPG = platform::MakeFourCC("MJPG");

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
    platform::test::TempDir dir{"kx-channel-bench"};
    fs::path path = dir.path();
    TempFolder() { setenv("KX_REGISTRY_FILE", (path / "registry.dat").c_str(), 1); }
};

const TempFolder& Folder() {
    static const TempFolder folder;
    return folder;
}

uint64_t g_dropped = 0;
double g_pairedRatio = -1;
double g_ownCostRatio = -1;

// The 16 channels with their capture pools, encoders and hour files.
class PipelineRig {
public:
    PipelineRig() : clock_(std::chrono::system_clock::from_time_t(1766000000)) {
        CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>());
        const uint32_t zero = 0;
        RegSetSetting("Backup\\Recycle", "CurrentSaveNum", &zero, REG_DWORD, 4);
        RegSetSetting("Backup\\Recycle", "SavePath0", root_.c_str(), REG_SZ, unsigned(root_.string().size()));
        platform::setClock(&clock_);
        for (int c = 0; c < kChannels; ++c) {
            captures_.push_back(std::make_unique<CCaptureChannel>(uint32_t(c)));
            captures_.back()->SetFormat(kWidth, kHeight, kPixelYUY2);
            captures_.back()->state.store(0);
            auto ch = std::make_unique<VideoChannel>();
            ch->AttachCapture(captures_.back().get());
            ch->Recording().RecordingEncoder().Acquire(kMP42, kWidth, kHeight, kFourCC_YUY2, 70);
            ch->Recording().NetworkEncoder().Acquire(kMJPG, kWidth, kHeight, kFourCC_YUY2, 70);
            ch->SetRunningForTesting(true);
            ch->SetRecordingAllowed(true);
            ch->SetRecording(true);
            channels_.push_back(std::move(ch));
        }
        g_running.store(true);
    }
    ~PipelineRig() {
        g_running.store(false);
        for (auto& ch : channels_) {
            g_dropped += ch->DroppedFrames() + ch->ShieldDrops();
            // Every encoded frame reached the file, but for the one a step behind.
            const int64_t behind = ch->Total(VideoChannel::kEncode) - ch->Total(VideoChannel::kRecord);
            g_dropped += uint64_t(behind > 1 ? behind - 1 : 0);
            ch->Recording().CloseRecording();
            ch->ReleaseFrames();
            ch->ReleaseEncoders();
        }
        channels_.clear();
        captures_.clear();
        platform::setClock(nullptr);
        CStorage::SetSaveRootSource(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // One picture to every channel; a second later each time, so that every
    // recorder step encodes.
    void Pass() {
        clock_.advance(std::chrono::seconds(1));
        const platform::SystemTime now = clock_.localNow();
        const uint64_t tick = clock_.tickMs();
        const auto& pictures = Pictures();
        for (int c = 0; c < kChannels; ++c) {
            CCaptureChannel& cap = *captures_[size_t(c)];
            CFrameBuffer* f = nullptr;
            if (cap.pool.AllocFrame(&f) != CFramePool::kOk) {
                ++g_dropped;
                continue;
            }
            f->header = cap.format;
            f->time = now;
            std::memcpy(f->data, pictures[size_t((n_ + c * 8) % kPictures)].data(), f->header.sizeImage);
            VideoChannel::OnFrame(f, channels_[size_t(c)].get());
            channels_[size_t(c)]->Pump().Pass(tick);
            channels_[size_t(c)]->Recorder();
        }
        ++n_;
    }

private:
    const fs::path root_ = Folder().path / "rec";
    platform::FakeClock clock_;
    std::vector<std::unique_ptr<CCaptureChannel>> captures_;
    std::vector<std::unique_ptr<VideoChannel>> channels_;
    int n_ = 0;
};

// The same encodes, same pictures and key frames, without anything around them.
class EncoderRig {
public:
    EncoderRig() {
        for (int c = 0; c < kChannels; ++c) {
            encoders_.push_back(std::make_unique<CFrameEncoder>());
            encoders_.back()->Acquire(kMP42, kWidth, kHeight, kFourCC_YUY2, 70);
            encoders_.back()->Start();
        }
    }
    void Pass() {
        const auto& pictures = Pictures();
        for (int c = 0; c < kChannels; ++c) {
            const int r = encoders_[size_t(c)]->Encode(pictures[size_t((n_ + c * 8) % kPictures)].data(),
                                                       header_, n_ < 2 || (n_ - 1) % 10 == 0);
            benchmark::DoNotOptimize(r);
        }
        ++n_;
    }

private:
    const BitmapInfoHeader header_ = PictureHeader();
    std::vector<std::unique_ptr<CFrameEncoder>> encoders_;
    int n_ = 0;
};

// The encoder's own cost: libavcodec's MP42 encoder, at the codec library's
// settings, on the same pictures already in 4:2:0 (converted before timing).
class OwnCostRig {
public:
    OwnCostRig() {
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        for (const auto& p : Pictures()) {
            AVFrame* f = av_frame_alloc();
            f->format = AV_PIX_FMT_YUV420P;
            f->width = kWidth;
            f->height = kHeight;
            av_frame_get_buffer(f, 0);
            const uint8_t* src[1] = {p.data()};
            const int stride[1] = {kWidth * 2};
            sws_scale(sws, src, stride, 0, kHeight, f->data, f->linesize);
            pictures_.push_back(f);
        }
        sws_freeContext(sws);
        for (int c = 0; c < kChannels; ++c)
            contexts_.push_back(avref::OpenReferenceMp42(kWidth, kHeight, 9));  // the codec library's quality 7500
        packet_ = av_packet_alloc();
    }
    ~OwnCostRig() {
        for (AVCodecContext*& c : contexts_) avcodec_free_context(&c);
        for (AVFrame*& f : pictures_) av_frame_free(&f);
        av_packet_free(&packet_);
    }
    void Pass() {
        for (int c = 0; c < kChannels; ++c) {
            AVFrame* f = pictures_[size_t((n_ + c * 8) % kPictures)];
            f->pict_type = n_ < 2 || (n_ - 1) % 10 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            f->quality = contexts_[size_t(c)]->global_quality;
            f->pts = n_;
            avcodec_send_frame(contexts_[size_t(c)], f);
            if (avcodec_receive_packet(contexts_[size_t(c)], packet_) == 0) {
                std::memcpy(out_.data(), packet_->data, std::min(out_.size(), size_t(packet_->size)));
                av_packet_unref(packet_);
            }
        }
        ++n_;
    }

private:
    std::vector<AVFrame*> pictures_;
    std::vector<AVCodecContext*> contexts_;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> out_ = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    int n_ = 0;
};

void Pipeline(benchmark::State& state) {
    PipelineRig rig;
    for (auto _ : state) rig.Pass();
    state.counters["dropped"] = double(g_dropped);
    state.SetItemsProcessed(int64_t(state.iterations()) * kChannels);
}

void EncodesAlone(benchmark::State& state) {
    EncoderRig rig;
    for (auto _ : state) rig.Pass();
    state.SetItemsProcessed(int64_t(state.iterations()) * kChannels);
}

// The goal's measure: blocks of pipeline passes and of encode passes taken in
// turn, each pair compared on its own, and the median of those ratios. The
// machine's speed drifts over seconds; a pair shares its spell.
void Paired(benchmark::State& state) {
    constexpr int kBlockPasses = 24;
    using clock = std::chrono::steady_clock;
    PipelineRig pipeline;
    EncoderRig alone;
    std::vector<double> ratios;
    auto timed = [](auto& rig) {
        const auto t0 = clock::now();
        for (int i = 0; i < kBlockPasses; ++i) rig.Pass();
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    bool pipelineFirst = true;
    for (auto _ : state) {
        // Taken in turn which goes first, so that neither side always starts
        // with the caches the other left.
        double p, a;
        if (pipelineFirst) {
            p = timed(pipeline);
            a = timed(alone);
        } else {
            a = timed(alone);
            p = timed(pipeline);
        }
        pipelineFirst = !pipelineFirst;
        ratios.push_back(p / a);
    }
    std::sort(ratios.begin(), ratios.end());
    g_pairedRatio = ratios.empty() ? -1 : ratios[ratios.size() / 2];
    state.counters["ratio"] = g_pairedRatio;
    state.counters["pairs"] = double(ratios.size());
}

// The same pairing against the encoder's own cost, on the process's CPU
// clock (every thread's work per recorded frame).
void PairedOwnCost(benchmark::State& state) {
    constexpr int kBlockPasses = 24;
    PipelineRig pipeline;
    OwnCostRig alone;
    std::vector<double> ratios;
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    auto timed = [&](auto& rig) {
        const double t0 = cpu();
        for (int i = 0; i < kBlockPasses; ++i) rig.Pass();
        return cpu() - t0;
    };
    bool pipelineFirst = true;
    for (auto _ : state) {
        double p, a;
        if (pipelineFirst) {
            p = timed(pipeline);
            a = timed(alone);
        } else {
            a = timed(alone);
            p = timed(pipeline);
        }
        pipelineFirst = !pipelineFirst;
        if (a > 0) ratios.push_back(p / a);
    }
    std::sort(ratios.begin(), ratios.end());
    g_ownCostRatio = ratios.empty() ? -1 : ratios[ratios.size() / 2];
    state.counters["ratio"] = g_ownCostRatio;
    state.counters["pairs"] = double(ratios.size());
}

BENCHMARK(Pipeline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EncodesAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Paired)->Unit(benchmark::kMillisecond)->MinTime(8.0);
BENCHMARK(PairedOwnCost)->Unit(benchmark::kMillisecond)->MinTime(8.0);

}  // namespace

int main(int argc, char** argv) {
    Folder();  // the settings store's file before its first use
    benchmark::Initialize(&argc, argv);
    PIQ_CodecInit();
    benchmark::RunSpecifiedBenchmarks();
    PIQ_CodecClose();
    if (g_pairedRatio >= 0)
        std::printf(
            "16-channel pipeline / its encodes alone (median of paired blocks): %.2f (goal <= 1.2); "
            "dropped frames: %llu (goal 0)\n",
            g_pairedRatio, static_cast<unsigned long long>(g_dropped));
    if (g_ownCostRatio >= 0)
        std::printf("16-channel pipeline CPU / the encoder's own cost on the same frames in 4:2:0 (median of "
                    "paired blocks): %.2f (goal <= 1.25)\n",
                    g_ownCostRatio);
    benchmark::Shutdown();
    return 0;
}
