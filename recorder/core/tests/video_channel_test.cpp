/*
 * Drives a VideoChannel by hand, without its worker threads. Frames are drawn into buffers from
 * the capture channel's pool and enter through OnFrame or AddFrame; the tests then call Recorder,
 * EncodeFrame or the pump's Display themselves and look at the frame list, the encoded ring, the
 * files and the views. Time comes from the stamp in a frame, from ticks passed to Display or from
 * a fake clock, so no test has to wait. Several tests also switch global flags such as g_running
 * and g_monitoring, which the channel code reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "channel_test_env.h"
#include "platform/clock/clock.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/video_channel.h"
#include "test_time.h"

namespace fs = std::filesystem;

namespace {

// The recording encoder gets MP42 and the network encoder MJPG, so the compression of an encoded
// frame tells which of the two made it.
constexpr uint32_t kMP42 = platform::MakeFourCC("MP42");
constexpr uint32_t kMJPG = platform::MakeFourCC("MJPG");

platform::SystemTime At(int hour, int minute, int second, int ms) {
    return TestTime(hour, minute, second, ms);
}

// A time_t holds whole seconds only, so the milliseconds are added separately.
std::chrono::system_clock::time_point Wall(const platform::SystemTime& t) {
    return std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(t)) +
           std::chrono::milliseconds(t.milliseconds);
}

// A pool frame of the channel, 320 x 240 YUY2 with a moving bar.
CFrameBuffer* MakeFrame(CCaptureChannel& cap, const platform::SystemTime& time, int phase) {
    CFrameBuffer* f = nullptr;
    // Null when the pool gives no frame; nothing is held then.
    if (cap.pool.AllocFrame(&f) != CFramePool::kOk) return nullptr;
    // The header carries the size and pixel format of the channel; a frame whose size differs from
    // the shield's would be dropped.
    f->header = cap.format;
    f->time = time;
    uint8_t* d = f->data;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // YUY2 takes two bytes for each pixel: brightness first, then one colour byte.
            uint8_t* p = d + (size_t(y) * 320 + size_t(x)) * 2;
            // Stripes 16 pixels wide that move 8 pixels with each phase. Pixel 0 is 60 at phase 0
            // and, as (0 + 16) / 16 is odd, 200 at phase 2. Brightness is never 0, so a 0 found
            // later was put there by the shield.
            p[0] = ((x + phase * 8) / 16) % 2 ? 200 : 60;
            p[1] = 0x80;
        }
    return f;
}

// Records what a channel sends to its view. The lock guards the counters against calls from other
// threads, so tests hold it too while they read them.
class CountingView : public IVideoView {
public:
    void PostViewMessage(uint32_t message, uintptr_t wParam, intptr_t) override {
        std::lock_guard<std::mutex> g(lock);
        posts.emplace_back(message, wParam);
    }
    void Redraw() override {
        std::lock_guard<std::mutex> g(lock);
        ++redraws;
    }
    void Invalidate() override {}
    std::mutex lock;
    std::vector<std::pair<uint32_t, uintptr_t>> posts;
    int redraws = 0;
};

// Puts a fake clock in place for one scope. The destructor body runs before the member is
// destroyed, so the global pointer never refers to a dead clock.
class ScopedClock {
public:
    explicit ScopedClock(const platform::SystemTime& t) : clock(Wall(t)) { platform::setClock(&clock); }
    ~ScopedClock() { platform::setClock(nullptr); }
    platform::FakeClock clock;
};

}  // namespace

// Gives each test a channel attached to a 320 x 240 YUY2 capture channel, the same picture that
// MakeFrame draws. The capture index 3 counts from zero, so its files lie below Camera4.
class ChannelTest : public ChannelTestBase {
protected:
    void SetUp() override {
        ChannelTestBase::SetUp();
        cap_ = std::make_unique<CCaptureChannel>(3);
        ASSERT_EQ(cap_->SetFormat(320, 240, kPixelYUY2), 0);
        ch_ = std::make_unique<VideoChannel>();
        ch_->AttachCapture(cap_.get());
    }
    void TearDown() override {
        // The channel goes first because it was attached to cap_ by a plain pointer.
        ch_.reset();
        cap_.reset();
        ChannelTestBase::TearDown();
    }
    void AcquireEncoders() {
        // A failed ASSERT in a helper leaves only the helper: the test is marked as failed but
        // goes on.
        ASSERT_TRUE(ch_->Recording().RecordingEncoder().Acquire(kMP42, 320, 240, kFourCC_YUY2, 70));
        ASSERT_TRUE(ch_->Recording().NetworkEncoder().Acquire(kMJPG, 320, 240, kFourCC_YUY2, 70));
    }
    std::unique_ptr<CCaptureChannel> cap_;
    std::unique_ptr<VideoChannel> ch_;
};

// Which encoded frames come out as key frames: the first of an hour and the
// one after it, then every interval; after a failed encode the next frame;
// the interval drops to 5 at the next wrap once a network service runs.
TEST_F(ChannelTest, KeyFrameSequence) {
    struct Case {
        const char* name;
        int frames;
        int failAt;      // -1: none
        int hourChange;  // first frame of the next hour, -1: none
        bool network;
        bool recordingEncoder;
        // Indexes of the frames that must be key frames. With a failure at 5, frame 6 is the next
        // key and 6 + 10 = 16 the one after. With the network service the interval of 10 already
        // running ends at 11, and from there it is 5: 16, 21, 26.
        std::vector<int> keys;
    } cases[] = {
        {"interval 10", 32, -1, -1, false, true, {0, 1, 11, 21, 31}},
        {"after a failure", 17, 5, -1, false, true, {0, 1, 6, 16}},
        {"network service", 27, -1, -1, true, true, {0, 1, 11, 16, 21, 26}},
        {"hour change", 17, -1, 5, false, true, {0, 1, 5, 6, 16}},
        {"network encoder only", 4, -1, -1, false, false, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel for each case, so that the key frame count and the ring start afresh.
        ch_.reset();
        ch_ = std::make_unique<VideoChannel>();
        ch_->AttachCapture(cap_.get());
        AcquireEncoders();
        // Set in each case, also to false, so that the value of one case does not reach the next.
        g_networkServing.store(c.network);
        ch_->SetRecordingAllowed(true);
        if (c.recordingEncoder) ch_->SetRecording(true);
        ch_->Recording().StartEncoders();
        std::vector<int> keys;
        for (int i = 0; i < c.frames; ++i) {
            const int hour = c.hourChange >= 0 && i >= c.hourChange ? 13 : 12;
            // The second of the capture time is the frame's index, which lets the ring entry be
            // matched to its frame below.
            CFrameBuffer* f = MakeFrame(*cap_, At(hour, 0, i, 0), i);
            ASSERT_NE(f, nullptr);
            // The test keeps its own hold on the frame during the call and gives it back right
            // after, so a long case does not pile up pool frames.
            f->AddRef();
            if (i == c.failAt) ch_->Recording().FailNextEncodesForTesting(1);
            const bool written = ch_->Recording().EncodeFrame(f);
            f->Free();
            EXPECT_EQ(written, i != c.failAt) << i;
            // A frame that was not written has no ring entry of its own to check.
            if (!written) continue;
            // WriteIndex is the slot for the next frame, so the newest entry is the one before it.
            const EncodedFrameEntry e =
                ch_->Recording().Ring().Entry(ch_->Recording().Ring().WriteIndex() - 1);
            ASSERT_EQ(e.time.second, i);
            // In the ring a set bit 0 marks a key frame; the file uses the opposite sense, where 0
            // is the key.
            if (e.flags & 1u) keys.push_back(i);
            EXPECT_EQ(e.header.compression, c.recordingEncoder ? kMP42 : kMJPG);
        }
        EXPECT_EQ(keys, c.keys);
        ch_->Recording().EndEncoders();
    }
}

// A frame taken at hh:00:00.000 is a real frame: the recording run that
// ends on it is finished, flushed and cleared like any other.
TEST_F(ChannelTest, RunEndingOnAFrameAtTheTopOfTheHourIsCompleted) {
    ScopedClock clock(At(12, 0, 0, 0));
    AcquireEncoders();
    ch_->SetRecordingAllowed(true);
    ch_->SetRecording(true);
    ASSERT_TRUE(ch_->AddFrame(MakeFrame(*cap_, At(12, 0, 0, 0), 0)));
    ch_->Recorder();
    // The frame's own stamp is 0 at the top of the hour, and StopStamp is also 0 when no run is
    // open. The two must stay apart, or this run would look as if it had never begun.
    ASSERT_NE(ch_->Recording().StopStamp(), 0u);
    EXPECT_EQ(ch_->Total(VideoChannel::kRecord), 1);
    // The run is closed by the Recorder step that follows: it stops the encoder and empties the
    // ring.
    ch_->SetRecording(false);
    ASSERT_TRUE(ch_->AddFrame(MakeFrame(*cap_, At(12, 0, 0, 40), 1)));
    ch_->Recorder();
    EXPECT_EQ(ch_->Recording().StopStamp(), 0u);
    EXPECT_FALSE(ch_->Recording().RecordingEncoder().Started());
    EXPECT_EQ(ch_->Recording().Ring().WriteIndex(), 0);
    const std::string path = ch_->Recording().Storage().GetFilePath();
    ASSERT_FALSE(path.empty());
    // The file lies two levels below the camera's folder.
    EXPECT_EQ(fs::path(path).parent_path().parent_path().filename(), "Camera4");
    EXPECT_TRUE(fs::exists(fs::path(path).replace_extension(".log")));
    // A second CStorage opened by path sees only what reached the disk, so it also proves the
    // flush.
    CStorage reader(path);
    VideoFrameRecord v;
    ASSERT_TRUE(reader.ReadFirstVideo(v, nullptr));
    EXPECT_EQ(v.stamp, 0u);
    EXPECT_EQ(v.keyFrame, 0u);  // 0 marks a key frame in the file
    EXPECT_EQ(v.fourcc, kMP42);
}

TEST_F(ChannelTest, RecordingStateFollowsModeMotionAndDeadlines) {
    ScopedClock clock(At(12, 0, 0, 0));
    const int64_t t0 = clock.clock.nowTimeT();
    ch_->SetRunningForTesting(true);
    // Mode 2 records at once with no deadline, also long after any date.
    ch_->SetRecordMode(2);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording);
    EXPECT_EQ(ch_->GetRecordUntil(), VideoChannel::kNoDeadline);
    constexpr uint64_t kLate = uint64_t(1) << 50;  // pump ticks past every due time
    // This time lies in the year 2255 and does not fit in 32 bits, so a deadline that was merely a
    // distant date in that range would have passed.
    clock.clock.setWall(std::chrono::system_clock::from_time_t(std::time_t(9000000000)));
    ch_->Pump().Display(kLate);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording);
    // Back to 12:00:00, since the deadlines below are worked out from t0.
    clock.clock.setWall(Wall(At(12, 0, 0, 0)));

    // Mode 1: motion while monitoring records until the last report + 3 s.
    ch_->SetRecordMode(1);
    g_monitoring.store(true);
    ch_->SetMotion(true);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording);
    EXPECT_EQ(ch_->GetRecordUntil(), t0 + 3);
    clock.clock.advance(std::chrono::seconds(1));
    ch_->SetMotion(true);
    EXPECT_EQ(ch_->GetRecordUntil(), t0 + 4);
    ch_->SetRecordUntil(t0 + 2);  // earlier: kept
    EXPECT_EQ(ch_->GetRecordUntil(), t0 + 4);
    // The tick only makes the pump's periodic work due; whether the deadline has passed is decided
    // by the fake wall clock, now at t0 + 1.
    ch_->Pump().Display(kLate + 1000);  // before the deadline
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording);
    clock.clock.advance(std::chrono::seconds(3));
    // The clock stands at t0 + 4, exactly the deadline, and reaching it is enough to stop. The
    // deadline is cleared along with the state.
    ch_->Pump().Display(kLate + 2000);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kIdle);
    EXPECT_EQ(ch_->GetRecordUntil(), VideoChannel::kNoDeadline);
    ch_->SetRecordUntil(t0 - 100);  // with no deadline, any time is taken
    EXPECT_EQ(ch_->GetRecordUntil(), t0 - 100);
    ch_->SetRecordUntil(VideoChannel::kNoDeadline);

    // Not monitoring, or mode 0: motion is only shown.
    g_monitoring.store(false);
    ch_->SetMotion(true);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kIdle);
    ch_->SetRecordMode(0);
    g_monitoring.store(true);
    ch_->SetMotion(true);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kDisabled);

    // A network viewer keeps a disabled camera encoding for 3 s.
    CRingReader reader;
    const int64_t now = clock.clock.nowTimeT();
    // The call both asks for encoding and reads the ring; nothing has been encoded yet, so there
    // is nothing new to return. The clock is still at t0 + 4, which makes the new deadline t0 + 7.
    EXPECT_EQ(ch_->KeepNetworkEncoding(reader), CEncodedFrameRing::kNothingNew);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kNetworkOnly);
    EXPECT_EQ(ch_->GetRecordUntil(), now + 3);
    // While recording, the viewer leaves the deadline alone.
    ch_->SetRecordMode(2);
    ch_->SetRecordUntil(VideoChannel::kNoDeadline);
    ch_->KeepNetworkEncoding(reader);
    EXPECT_EQ(ch_->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording);
    EXPECT_EQ(ch_->GetRecordUntil(), VideoChannel::kNoDeadline);
}

TEST_F(ChannelTest, MotionReportsReachTheViews) {
    auto view = std::make_unique<CountingView>();
    CountingView* v = view.get();
    // Ownership moves to the channel; v stays usable only while the channel keeps the view.
    ch_->AttachView(std::move(view));
    ch_->SetMotion(true);
    ch_->SetMotion(false);
    std::lock_guard<std::mutex> g(v->lock);
    ASSERT_EQ(v->posts.size(), 2u);
    EXPECT_EQ(v->posts[0], (std::pair<uint32_t, uintptr_t>(WM_VIEW_MOTION, 1)));
    EXPECT_EQ(v->posts[1], (std::pair<uint32_t, uintptr_t>(WM_VIEW_MOTION, 0)));
}

// Redraws per display period: every period with video, once every rate + 2
// periods for a hidden or disabled camera, once every rate periods without a signal.
TEST_F(ChannelTest, PumpRedrawsByCameraState) {
    struct Case {
        int state;
        bool noSignal;
        // The counts fit a rate of 4: a camera without a signal is redrawn in four of the 15
        // periods, such as 0, 4, 8 and 12, and a hidden or disabled one at every sixth, such as 0,
        // 6 and 12.
        int redraws;  // in 15 idle periods of 333 ms
    } cases[] = {{0, false, 15}, {1, false, 3}, {-1, false, 3}, {0, true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.noSignal);
        ch_.reset();
        ch_ = std::make_unique<VideoChannel>();
        ch_->AttachCapture(cap_.get());
        ch_->SetRunningForTesting(true);
        auto view = std::make_unique<CountingView>();
        CountingView* v = view.get();
        ch_->AttachView(std::move(view));
        cap_->state.store(c.state);
        cap_->noSignal.store(c.noSignal ? 1 : 0);
        // Ticks are passed in, not waited for. Starting 10 s ahead puts the first call past the
        // due time of a channel that was only just made.
        const uint64_t start = platform::clock().tickMs() + 10000;
        for (int i = 0; i < 15; ++i) ch_->Pump().Display(start + uint64_t(i) * 333);
        std::lock_guard<std::mutex> g(v->lock);
        EXPECT_EQ(v->redraws, c.redraws);
    }
    cap_->noSignal.store(0);
}

// Shielded pixels never go further: a frame the shield cannot be applied
// to is dropped before anyone sees it.
TEST_F(ChannelTest, FramesTheShieldCannotCoverAreDropped) {
    ch_->EnableShield(true);
    // Covers the left half of the picture, x from 0 to 159.
    ch_->FillShieldRect(1, 0, 0, 160, 240);
    CFrameBuffer* f = MakeFrame(*cap_, At(12, 0, 0, 0), 0);
    VideoChannel::OnFrame(f, ch_.get());
    CFrameBuffer* got = ch_->GetLatestFrame();
    // The same buffer comes back: the shield is painted into the frame itself, not into a copy.
    // GetLatestFrame adds a hold, which Release must give back.
    ASSERT_EQ(got, f);
    // Shielded pixels are black, brightness 0 with neutral colour 0x80. Pixel 159 is the last one
    // covered, and 200 below lies outside.
    for (int x : {0, 100, 159}) {
        EXPECT_EQ(got->data[size_t(x) * 2], 0) << x;
        EXPECT_EQ(got->data[size_t(x) * 2 + 1], 0x80) << x;
    }
    EXPECT_NE(got->data[size_t(200) * 2], 0);
    got->Release();

    {
        // Being edited: the frame is dropped rather than shown unshielded.
        CBitmapLock::Hold hold(ch_->Shield().Lock());
        VideoChannel::OnFrame(MakeFrame(*cap_, At(12, 0, 0, 40), 1), ch_.get());
    }
    EXPECT_EQ(ch_->ShieldDrops(), 1u);
    // Another size than the shield's: dropped as well.
    CFrameBuffer* wide = MakeFrame(*cap_, At(12, 0, 0, 80), 2);
    // Only the header changes; the buffer still has room for 320 x 240.
    wide->header.width = 160;
    VideoChannel::OnFrame(wide, ch_.get());
    EXPECT_EQ(ch_->ShieldDrops(), 2u);
    // Neither dropped frame took the place of the first one, and neither is counted as captured.
    got = ch_->GetLatestFrame();
    EXPECT_EQ(got, f);
    got->Release();
    EXPECT_EQ(ch_->Total(VideoChannel::kCapture), 1);
    // The count of frames being handled must come back to zero on the paths that drop a frame too.
    EXPECT_EQ(g_framesInFlight.load(), 0);
}

TEST_F(ChannelTest, FrameListKeepsTheNewestAndWhatReadersHold) {
    std::vector<CFrameBuffer*> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(MakeFrame(*cap_, At(12, 0, 0, i * 40), i));
        VideoChannel::OnFrame(frames.back(), ch_.get());
    }
    EXPECT_EQ(ch_->FrameCount(), 1);  // older frames nobody holds are pruned
    CFrameBuffer* held = ch_->GetLatestFrame();
    EXPECT_EQ(held, frames[2]);
    VideoChannel::OnFrame(MakeFrame(*cap_, At(12, 0, 0, 200), 4), ch_.get());
    EXPECT_EQ(ch_->FrameCount(), 2);  // the held frame stays
    // Release alone does not shorten the list; the frame is pruned when the next one arrives.
    held->Release();
    VideoChannel::OnFrame(MakeFrame(*cap_, At(12, 0, 0, 240), 5), ch_.get());
    EXPECT_EQ(ch_->FrameCount(), 1);
    g_running.store(false);  // frames arriving while stopped are freed at once
    VideoChannel::OnFrame(MakeFrame(*cap_, At(12, 0, 0, 280), 6), ch_.get());
    EXPECT_EQ(ch_->FrameCount(), 1);
    ch_->ReleaseFrames();
    EXPECT_EQ(ch_->GetLatestFrame(), nullptr);
    // A count of -1, not 0, marks a frame that is back in the pool, so this finds any frame that
    // leaked on the way.
    for (int i = 0; i < cap_->pool.FrameCount(); ++i) EXPECT_EQ(cap_->pool.Frame(i)->RefCount(), -1);
}

TEST_F(ChannelTest, LogoPicturesAreSharedAndFreedWithTheLastChannel) {
    auto other = std::make_unique<VideoChannel>();
    ASSERT_TRUE(ch_->Logos());
    EXPECT_EQ(ch_->Logos(), other->Logos());
    EXPECT_FALSE(ch_->Logos()->pictures[0].isNull());
    // A weak pointer only watches; a shared one here would keep the pictures alive after the last
    // channel.
    std::weak_ptr<const ChannelLogos> weak = ch_->Logos();
    ch_.reset();
    EXPECT_FALSE(weak.expired());
    other.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ChannelTest, RecorderThreadExitCode) {
    // With g_running off the thread function returns at once, so it can be called directly on the
    // test's own thread.
    g_running.store(false);
    EXPECT_EQ(RecorderThread(ch_.get()), 0x103);
    EXPECT_EQ(g_recorderThreads.load(), 0);
}

TEST_F(ChannelTest, DisabledCameraStepDoesNothingAndStateMinusOneClosesTheFile) {
    AcquireEncoders();
    ch_->SetRecordMode(2);
    ASSERT_TRUE(ch_->AddFrame(MakeFrame(*cap_, At(12, 0, 0, 0), 0)));
    cap_->state.store(CCaptureChannel::kDisabled);
    ch_->Recorder();
    EXPECT_EQ(ch_->Total(VideoChannel::kEncode), 0);
    cap_->state.store(CCaptureChannel::kShown);
    // The frame added before the camera was disabled is still waiting, so this step encodes it
    // without a new one.
    ch_->Recorder();
    EXPECT_EQ(ch_->Total(VideoChannel::kEncode), 1);
    EXPECT_TRUE(ch_->Recording().Storage().IsOpen());
    ch_->SetRecordMode(0);
    // Mode 0 closes the file only when the next Recorder step runs.
    ch_->Recorder();
    EXPECT_FALSE(ch_->Recording().Storage().IsOpen());
    EXPECT_EQ(ch_->Recording().Ring().WriteIndex(), 0);
}

// A device with several capture decoders, as a multi-card system has.
class DecoderDevice : public CCaptureDevice {
public:
    explicit DecoderDevice(int decoderCount) {
        for (int i = 0; i < decoderCount; ++i) decoders.emplace_back(uint32_t(i));
        channels.push_back(std::make_unique<CCaptureChannel>(0));
        // A VideoChannel is never handed a device, so the newest DecoderDevice makes itself the
        // global one.
        g_captureDevice = this;
    }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    // Gives back the size last set, so a size that was written and then read again agrees.
    int GetCaptureConfig(CCaptureDecoder& d) override {
        d.config.width = configured.width;
        d.config.height = configured.height;
        return 0;
    }
    int GetChannelConfig(CCaptureChannel&) override { return 0; }
    int SetCaptureConfig(CCaptureDecoder& d) override {
        configured = d.config;
        return 0;
    }
    int SetChannelConfig(CCaptureChannel&) override { return 0; }
    int GetInput(const CCaptureInput&, uint32_t&) override { return 0; }
    int SetOutput(const CCaptureOutput&, uint8_t) override { return 0; }
    int WriteEeprom(const CCaptureCard&, uint8_t, int) override { return 0; }
    int ReadEeprom(const CCaptureCard&, uint8_t, uint8_t&) override { return 0; }
    // One configuration for all decoders: the last one set, whichever decoder it was meant for.
    CaptureConfig configured;
};

TEST_F(ChannelTest, LoadSettingsAppliesTheCameraSettings) {
    // VideoSize 1 means 640 x 480 and 0 means 320 x 240. Only the large picture on six decoders
    // switches to YVU9, which needs 9 bits a pixel where YUY2 needs 16: 345600 bytes a frame
    // instead of 614400. Four decoders, or the small picture, stay with YUY2.
    struct Case {
        int videoSize;
        int decoders;
        uint32_t pixelFormat;
        int width;
    } cases[] = {{1, 6, kPixelYVU9, 640}, {1, 4, kPixelYUY2, 640}, {0, 6, kPixelYUY2, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.videoSize << " " << c.decoders);
        DecoderDevice dev(c.decoders);
        VideoChannel ch;
        ch.AttachCapture(dev.Channel(0));
        // The setting has to be stored before LoadSettings, which reads it from there.
        SetCamInt(0, "VideoSize", uint32_t(c.videoSize));
        ASSERT_TRUE(ch.LoadSettings());
        EXPECT_EQ(dev.Channel(0)->format.width, c.width);
        EXPECT_EQ(dev.Channel(0)->format.compression, LookupPixelFormat(c.pixelFormat)->compression);
        EXPECT_EQ(dev.configured.width, c.width);
        int w = 0, h = 0;
        ch.GetCaptureSize(w, h, true);
        EXPECT_EQ(h, c.width == 640 ? 480 : 240);
        EXPECT_EQ(ch.CameraName(), "Camera1");
        EXPECT_EQ(ch.GetSetting(VideoChannel::kDisplayRate), 25);
        EXPECT_EQ(ch.GetSetting(VideoChannel::kConfiguredRecordRate), 10);
        EXPECT_EQ(ch.GetSetting(VideoChannel::kEncodeState), VideoChannel::kIdle);
        EXPECT_TRUE(ch.Recording().RecordingEncoder().HasCodec());
        EXPECT_EQ(ch.Recording().RecordingEncoder().Params().width, c.width);
        EXPECT_EQ(dev.Channel(0)->state.load(), 0);
    }
    // status 0 disables the camera in the library; an unknown codec fails.
    DecoderDevice dev(1);
    VideoChannel ch;
    ch.AttachCapture(dev.Channel(0));
    SetCamInt(0, "status", 0);
    ASSERT_TRUE(ch.LoadSettings());
    // A disabled camera is not an error: LoadSettings still succeeds, and only the state of the
    // capture channel shows it.
    EXPECT_EQ(dev.Channel(0)->state.load(), -1);
    const uint32_t bogus = platform::MakeFourCC("QQQQ");
    RegSetSetting("system", "HighCompression", &bogus, REG_DWORD, 4);
    EXPECT_FALSE(ch.LoadSettings());
    // The store lives as long as the test process: leave it as found.
    const uint32_t mp42 = kMP42;
    RegSetSetting("system", "HighCompression", &mp42, REG_DWORD, 4);
    SetCamInt(0, "status", 1);
    SetCamInt(0, "VideoSize", 0);
    // The message boxes are collected in a list shared under this lock.
    std::lock_guard<std::mutex> g(boxLock_);
    ASSERT_FALSE(boxes_.empty());
    // The letter Q is 0x51, so the unknown code prints as 51515151 in either byte order.
    EXPECT_EQ(boxes_.back(), "Failed to acquire CODEC\nFourCC : 51515151");
}

TEST_F(ChannelTest, StatisticsPassGivesRatesAndCaptionLines) {
    ScopedClock clock(At(12, 0, 0, 0));
    // The fixture's channel was made before the fake clock was in place, so its rates would start
    // from the wrong tick.
    ch_.reset();
    ch_ = std::make_unique<VideoChannel>();  // start tick on the test clock
    ch_->AttachCapture(cap_.get());
    for (int i = 0; i < 25; ++i) ch_->CountFrame(VideoChannel::kCapture);
    for (int i = 0; i < 5; ++i) ch_->CountFrame(VideoChannel::kRecord);
    clock.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(ch_->UpdateStatistics(false), "");
    // The whole part is in the low 16 bits and the hundredths are in the high ones: 25 frames in 2
    // s give 12 and 50.
    EXPECT_EQ(ch_->PackedRate(VideoChannel::kCapture), (50 << 16) | 12);  // 12.50 a second
    EXPECT_EQ(ch_->PackedRate(VideoChannel::kRecord), (50 << 16) | 2);
    // The pass above returned no text but still closed its interval, so these ten frames are
    // counted over the next second alone.
    for (int i = 0; i < 10; ++i) ch_->CountFrame(VideoChannel::kCapture);
    clock.clock.advance(std::chrono::seconds(1));
    // Each pair is the rate since the last pass and the mean since the start. Capture has 10 / 1 s
    // and 35 / 3 s = 11.666, cut to 11.66 and not rounded; recording has no new frames and 5 / 3 s
    // = 1.66.
    EXPECT_EQ(ch_->UpdateStatistics(true),
              "Cap: 10.00 / 11.66, Dsp:  0.00 /  0.00, Pck:  0.00 /  0.00, Rec:  0.00 /  1.66");
    EXPECT_EQ(ch_->CaptionLines().size(), 4u);
    EXPECT_EQ(ch_->Total(VideoChannel::kCapture), 35);
    EXPECT_TRUE(ch_->TakeCaptionChanged());
}
