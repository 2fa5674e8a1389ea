// The whole recorder pipeline on the simulated file device and on simulated
// cards: 16 channels capture, detect motion, encode and record for several
// seconds; the hour files are then read back and every frame decoded with
// libavcodec itself.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "capture/tests/sim_cards.h"
#include "channel_test_env.h"
#include "platform/video/video_frames.h"
#include "recorder/core/card_capture_device.h"
#include "recorder/core/channel_set.h"
#include "recorder/core/phantom_capture_device.h"
#include "tools/samplevideo/sample_video.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

namespace {

constexpr int kFrames = 240;
// The square moves in these pictures; everything else stands still.
constexpr int kMoveFirst = 90, kMoveEnd = 120;
constexpr int kShieldChannel = 8;
constexpr int kReaderChannel = 4;  // the square passes early on it
// Shielded: the left quarter of the picture.
constexpr int kShieldRight = 80;

std::string WriteScene(const fs::path& path) {
    samplevideo::Options o;
    o.frames = kFrames;
    return samplevideo::WriteAvi(path.string(), o,
                                 [](int i, uint8_t* y, int ys, uint8_t* u, uint8_t* v, int cs) {
                                     for (int j = 0; j < 240; ++j)
                                         for (int x = 0; x < 320; ++x)
                                             y[j * ys + x] = uint8_t(((x / 20 + j / 20) % 2) ? 150 : 100);
                                     for (int j = 0; j < 120; ++j)
                                         for (int x = 0; x < 160; ++x) u[j * cs + x] = v[j * cs + x] = 128;
                                     if (i >= kMoveFirst && i < kMoveEnd) {
                                         const int left = 40 + (i - kMoveFirst) * 7;
                                         for (int j = 80; j < 160; ++j)
                                             for (int x = left; x < left + 60; ++x) y[j * ys + x] = 235;
                                     }
                                 });
}

// Records what the channel tells its views: when motion was reported.
class MotionLog : public IVideoView {
public:
    void PostViewMessage(uint32_t message, uintptr_t wParam, intptr_t) override {
        if (message == WM_VIEW_MOTION && wParam == 1) {
            std::lock_guard<std::mutex> g(lock);
            reports.push_back(std::chrono::system_clock::now());
        }
    }
    void Redraw() override { redraws.fetch_add(1); }
    void Invalidate() override {}
    std::mutex lock;
    std::vector<WallTime> reports;
    std::atomic<int> redraws{0};
};

struct Decoded {
    WallTime time;
    uint32_t fourcc = 0;
    bool key = false;
    double shieldLuma = 0;  // mean luma inside the shield area
    double openLuma = 0;    // and right of it
};

double MeanLuma(const AVFrame* f, int x0, int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += f->data[0][y * f->linesize[0] + x];
    return sum / double((x1 - x0) * (y1 - y0));
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

CodecContext OpenDecoder(AVCodecID id, int w, int h) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    CodecContext c(avcodec_alloc_context3(codec));
    c->width = w;
    c->height = h;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// Every video frame of one hour file, decoded; false when any does not decode.
bool DecodeHourFile(const fs::path& path, std::vector<Decoded>& out, std::string& error) {
    CStorage file(path.string());
    VideoFrameRecord v;
    CStorage::Payload payload;
    if (!file.ReadFirstVideo(v, &payload)) {
        error = "no video in " + path.string();
        return false;
    }
    const WallTime hour = std::chrono::system_clock::from_time_t(std::time_t(file.FileHeader().hourTime));
    std::map<uint32_t, CodecContext> decoders;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = true;
    for (; v.chunk.sequence != storage::kBadSequence; v = file.StepVideo(&payload, v, 1)) {
        auto& dec = decoders[v.fourcc];
        if (!dec)
            dec = OpenDecoder(
                v.fourcc == platform::MakeFourCC("MJPG") ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MSMPEG4V2, v.width,
                v.height);
        if (!dec || payload.size() != v.frameBytes) {
            error = "frame record";
            ok = false;
            break;
        }
        packet->data = payload.data();
        packet->size = int(payload.size());
        if (avcodec_send_packet(dec.get(), packet) < 0 || avcodec_receive_frame(dec.get(), frame) < 0 ||
            frame->width != v.width || frame->height != v.height) {
            error = "frame does not decode in " + path.string();
            ok = false;
            break;
        }
        Decoded d;
        d.time = hour + std::chrono::minutes(StampMinute(v.stamp)) +
                 std::chrono::seconds(StampSecond(v.stamp)) +
                 std::chrono::milliseconds(StampMillisecond(v.stamp));
        d.fourcc = v.fourcc;
        d.key = v.keyFrame == 0;
        d.shieldLuma = MeanLuma(frame, 8, kShieldRight - 8, 8, 232);
        d.openLuma = MeanLuma(frame, kShieldRight + 8, 312, 8, 232);
        out.push_back(d);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ok;
}

double Seconds(WallTime a, WallTime b) { return std::chrono::duration<double>(a - b).count(); }

}  // namespace

enum class Device { File, Cards };

class PipelineTest : public ChannelTestBase, public ::testing::WithParamInterface<Device> {
protected:
    // The file device plays the scene itself; a card of model 21 variant 16
    // has a camera playing it on each of its 16 ports. Either way every
    // channel starts 16 pictures further into the video.
    std::unique_ptr<CCaptureDevice> MakeDevice(const fs::path& video) {
        if (GetParam() == Device::File) {
            CPhantomCaptureDevice::Options options;
            options.videoPath = video.string();
            options.firstDelay = 100ms;
            options.period = 4000us;  // 16 channels: about 15.6 pictures a second each
            return std::make_unique<CPhantomCaptureDevice>(options);
        }
        auto frames = std::make_shared<platform::VideoFrames>(platform::LoadVideoFrames(video.string(), kFrames));
        sim::CardDesc card = gktest::Card(21, 16);
        card.cameras.assign(4, std::vector<sim::PortCamera>(4));
        for (int c = 0; c < kMaxChannels; ++c) {
            sim::CameraSource& s = card.cameras[size_t(c % 4)][size_t(c / 4)].source;
            s.kind = sim::CameraKind::Video;
            s.frames = frames;
            s.start = CPhantomCaptureDevice::StartPosition(c, kFrames);
        }
        cards_.emplace(std::vector<sim::CardDesc>{card});
        EXPECT_TRUE(cards_->up) << cards_->error;
        return std::make_unique<CCardCaptureDevice>(255);
    }
    void TearDown() override {
        cards_.reset();
        ChannelTestBase::TearDown();
    }
    std::optional<gktest::SimCards> cards_;
};

TEST_P(PipelineTest, SixteenChannelsCaptureDetectEncodeAndRecord) {
    const fs::path video = dir_ / "scene.avi";
    ASSERT_EQ(WriteScene(video), "");
    // Channels 0-3 record on motion (the square passes at different times
    // on each: every channel starts 16 pictures further into the video),
    // the others always.
    const std::set<int> onMotion = {0, 1, 2, 3};
    for (int c = 0; c < kMaxChannels; ++c) {
        SetCamInt(c, "record", onMotion.count(c) ? 1 : 2);
        SetCamInt(c, "PreRecord", 1000);
        SetCamInt(c, "PostRecord", 1000);
        SetCamInt(c, "shield", c == kShieldChannel ? 1 : 0);
    }
    std::mutex queuedLock;
    std::set<std::string> queued;
    SetCompactorQueueHook([&](const std::string& p) {
        std::lock_guard<std::mutex> g(queuedLock);
        queued.insert(p);
    });

    auto device = MakeDevice(video);
    ASSERT_EQ(device->channels.size(), size_t(kMaxChannels));
    auto set = std::make_unique<ChannelSet>();
    std::vector<VideoChannel*> channels;
    std::vector<MotionLog*> logs;
    for (int c = 0; c < kMaxChannels; ++c) {
        VideoChannel* ch = set->Add(device->Channel(c));
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(g_channels[c], ch);
        auto log = std::make_unique<MotionLog>();
        logs.push_back(log.get());
        ch->AttachView(std::move(log));
        ASSERT_TRUE(ch->LoadSettings()) << c;
        channels.push_back(ch);
    }
    g_channelCount.store(kMaxChannels);
    channels[kShieldChannel]->FillShieldRect(1, 0, 0, kShieldRight, 240);

    // What the operator view does when monitoring starts.
    g_running.store(true);
    g_monitoring.store(true);
    for (auto& ch : channels) {
        ch->Start();
        ch->SetRecordingAllowed(true);
        if (ch->GetRecordMode() == 2) {
            ch->SetRecordUntil(VideoChannel::kNoDeadline);
            ch->SetRecording(true);
        }
    }
    ASSERT_EQ(device->StartCapture(), 0);
    const WallTime started = std::chrono::system_clock::now();
    set->StartRecorders(kMaxChannels);

    // Two network readers of one channel, at different paces.
    struct Seen {
        std::vector<WallTime> times;
        std::vector<bool> keys;
    };
    Seen seenA, seenB;
    std::atomic<size_t> seenByB{0};
    std::jthread senders([&](std::stop_token stop) {
        CRingReader a, b;
        for (int tick = 0; !stop.stop_requested(); ++tick) {
            auto note = [&](CRingReader& r, Seen& seen) {
                if (channels[kReaderChannel]->KeepNetworkEncoding(r) == 0 && r.valid) {
                    const auto t =
                        std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(r.frame.time)) +
                        std::chrono::milliseconds(r.frame.time.milliseconds);
                    seen.times.push_back(t);
                    seen.keys.push_back(r.frame.IsKeyFrame());
                }
            };
            note(a, seenA);
            if (tick % 3 == 0) {
                note(b, seenB);
                seenByB.store(seenB.times.size());
            }
            std::this_thread::sleep_for(100ms);
        }
    });

    // Several seconds of recording for the once-a-second counts below.
    std::this_thread::sleep_for(9s);
    // A starved machine (sanitizer builds running side by side) plays the
    // video slower: wait until the last motion camera reached movement (by
    // then the square has passed on every later-starting channel) and the
    // slow reader was served enough frames.
    auto everythingSeen = [&] {
        for (int c = 0; c <= 2; ++c) {
            std::lock_guard<std::mutex> g(logs[size_t(c)]->lock);
            if (logs[size_t(c)]->reports.empty()) return false;
        }
        // The cards deliver fewer pictures a second than the file device.
        for (auto& ch : channels)
            if (ch->Total(VideoChannel::kCapture) <= 50) return false;
        return seenByB.load() >= 5;
    };
    for (int i = 0; i < 240 && !everythingSeen(); ++i) std::this_thread::sleep_for(500ms);
    senders.request_stop();
    senders.join();

    // What the operator view does on the way out.
    for (auto& ch : channels) ch->Stop(true);
    for (int i = 0; i < 500 && g_framesInFlight.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    device->StopCapture();
    g_running.store(false);
    // The recorder threads end on their own once nothing runs.
    for (int i = 0; i < 3000 && g_recorderThreads.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(g_recorderThreads.load(), 0);
    const WallTime stopped = std::chrono::system_clock::now();
    uint64_t dropped = 0, shieldDrops = 0;
    for (auto& ch : channels) {
        dropped += ch->DroppedFrames();
        shieldDrops += ch->ShieldDrops();
        EXPECT_GT(ch->Total(VideoChannel::kCapture), 50);
    }
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(shieldDrops, 0u);
    std::vector<std::vector<WallTime>> motionReports;
    for (MotionLog* log : logs) {
        std::lock_guard<std::mutex> g(log->lock);
        motionReports.push_back(log->reports);
    }
    // Every thread joined, every channel freed, with its views.
    EXPECT_TRUE(set->Stop());
    EXPECT_EQ(std::count(std::begin(g_channels), std::end(g_channels), nullptr), kMaxChannels);
    set.reset();
    channels.clear();
    device.reset();
    SetCompactorQueueHook({});

    // Hour files in the day folders of each camera; every frame decodes.
    const std::regex hourName(R"(\d{10}_\d{2}\.qmr)");
    std::map<int, std::vector<Decoded>> recorded;
    for (int c = 0; c < kMaxChannels; ++c) {
        const fs::path folder = saveRoot_ / ("Camera" + std::to_string(c + 1));
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.path().extension() != ".qmr") continue;
            EXPECT_TRUE(std::regex_match(e.path().filename().string(), hourName)) << e.path();
            std::string error;
            EXPECT_TRUE(DecodeHourFile(e.path(), recorded[c], error)) << error;
            std::lock_guard<std::mutex> g(queuedLock);
            EXPECT_TRUE(queued.count(e.path().string())) << "not handed on: " << e.path();
        }
    }

    for (int c = 0; c < kMaxChannels; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c + 1));
        std::vector<Decoded>& frames = recorded[c];
        std::sort(frames.begin(), frames.end(),
                  [](const Decoded& a, const Decoded& b) { return a.time < b.time; });
        for (const Decoded& d : frames) {
            EXPECT_GE(Seconds(d.time, started), -2.0);
            EXPECT_LE(Seconds(d.time, stopped), 0.5);
        }
        if (!onMotion.count(c)) {
            // Always recording: once a second while all stands still, at the
            // record rate while the square moves (on the reader's camera it
            // passes while the recorder runs).
            EXPECT_GE(frames.size(), c == kReaderChannel ? 12u : 5u);
            if (!frames.empty()) {
                EXPECT_TRUE(frames.front().key);
            }
            continue;
        }
        const std::vector<WallTime>& reports = motionReports[size_t(c)];
        if (c <= 2) {
            EXPECT_FALSE(reports.empty());
            EXPECT_FALSE(frames.empty());
        }
        // Each recorded frame lies within pre-record (1 s, from the key frame
        // before it) before, or post-record (1 s, + 1 s, whole seconds) after,
        // a motion report.
        for (const Decoded& d : frames) {
            const bool near = std::any_of(reports.begin(), reports.end(), [&](WallTime m) {
                const double s = Seconds(d.time, m);
                return s >= -3.0 && s <= 3.5;
            });
            EXPECT_TRUE(near) << Seconds(d.time, started) << " s after the start";
        }
        // The run starts with pre-recorded frames from before the first
        // report (once the ring has held idle frames for a while).
        if (!frames.empty() && !reports.empty() && Seconds(reports.front(), started) > 3.5) {
            EXPECT_LT(frames.front().time, reports.front());
        }
    }

    // The shield area is black in every recorded frame of its camera.
    ASSERT_FALSE(recorded[kShieldChannel].empty());
    for (const Decoded& d : recorded[kShieldChannel]) {
        EXPECT_LT(d.shieldLuma, 24.0);
        EXPECT_GT(d.openLuma, 90.0);
    }
    for (const Decoded& d : recorded[kShieldChannel + 1]) {
        EXPECT_GT(d.shieldLuma, 90.0);
    }

    // Both readers were served, each in order, each from a key frame on.
    for (Seen* s : {&seenA, &seenB}) {
        ASSERT_GE(s->times.size(), 5u);
        EXPECT_TRUE(s->keys.front());
        EXPECT_TRUE(std::is_sorted(s->times.begin(), s->times.end()));
        EXPECT_EQ(std::adjacent_find(s->times.begin(), s->times.end()), s->times.end());
    }
    // The reader that asks three times as often never gets fewer frames (it
    // gets more only while frames come faster than the slow one asks).
    EXPECT_GE(seenA.times.size(), seenB.times.size());
}

INSTANTIATE_TEST_SUITE_P(Devices, PipelineTest, ::testing::Values(Device::File, Device::Cards),
                         [](const ::testing::TestParamInfo<Device>& i) {
                             return i.param == Device::File ? "FileDevice" : "Cards";
                         });
