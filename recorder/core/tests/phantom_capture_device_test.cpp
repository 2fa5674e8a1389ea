/*
 * Runs the phantom capture device, which plays a video file as if it came from capture hardware,
 * against small videos written by the tests themselves. The device loads the file on a thread of
 * its own and hands pictures to per-channel handlers once a size is configured and capture is
 * started. Those handlers decode the number drawn in each picture and store it in a collector
 * shared under a mutex, where the test thread waits for it. Other tests call the device or the
 * motion detection directly.
 */
#include "recorder/core/phantom_capture_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "recorder/core/history_log.h"
#include "recorder/core/motion_detector.h"
#include "tools/samplevideo/sample_video.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests declare this before their Rig, so the device is gone before the folder that holds its
// video.
class TempDir {
public:
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

private:
    platform::test::TempDir dir_{"kx_phantom"};
};

// The number a delivered YUY2 picture shows (pixel width `pw` source pixels).
int NumberOf(const uint8_t* yuy2, int width) {
    const int scale = width / 320;
    int n = 0;
    for (int b = 0; b < 8; ++b) {
        const int x = (40 * b + 20) * scale;
        if (yuy2[size_t(120) * width * 2 + size_t(x) * 2] > 128) n |= 1 << b;
    }
    return n;
}

// History lines of these tests go to a folder of their own.
class HistoryInTemp : public testing::Environment {
public:
    // Runs before the first test, and the folder lives as long as this environment, so history
    // lines written by any test have a place to go.
    void SetUp() override { SetHistoryLogPath(dir_.File("history.log")); }

private:
    TempDir dir_;
};
// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object and deletes it.
const auto* const kHistoryEnv = testing::AddGlobalTestEnvironment(new HistoryInTemp);

struct Collector {
    // Guards the numbers, the first frame and its header, which the handlers write while a test
    // waits or reads.
    std::mutex m;
    std::condition_variable cv;
    std::map<int, std::vector<int>> numbers;  // channel -> picture numbers
    std::vector<uint8_t> firstFrame;
    BitmapInfoHeader firstHeader;
    int channel = 0;

    static void Handler(CFrameBuffer* f, void* user) {
        // The user pointer is a pair of collector and channel index, which is how one static
        // function serves all channels.
        auto* self = static_cast<std::pair<Collector*, int>*>(user);
        Collector& c = *self->first;
        {
            std::lock_guard<std::mutex> g(c.m);
            // Keeps the first picture from any channel, so a test that compares its pixels uses a
            // single channel.
            if (c.firstFrame.empty()) {
                c.firstFrame.assign(f->data, f->data + f->header.sizeImage);
                c.firstHeader = f->header;
            }
            c.numbers[self->second].push_back(NumberOf(f->data, f->header.width));
        }
        // The handler has to give the frame back, and does so only after the pixels have been
        // copied and the number read.
        f->Free();
        c.cv.notify_all();
    }
    bool WaitFor(int channels, int each, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(m);
        // The condition is tested before the first wait, so pictures that arrived earlier count.
        // On a timeout the result is whatever the condition gives at that moment.
        return cv.wait_for(g, limit, [&] {
            for (int ch = 0; ch < channels; ++ch)
                if (numbers[ch].size() < size_t(each)) return false;
            return true;
        });
    }
};

// The collector and the user pairs are declared before the device because its handlers point into
// them.
struct Rig {
    Collector got;
    std::vector<std::pair<Collector*, int>> users;
    std::unique_ptr<CPhantomCaptureDevice> dev;

    Rig(const std::string& video, int width, int channels) {
        CPhantomCaptureDevice::Options o;
        o.videoPath = video;
        o.firstDelay = 0ms;
        // Far shorter than real picture timing, so that the tests get their pictures within
        // milliseconds of loading.
        o.period = 200us;
        dev = std::make_unique<CPhantomCaptureDevice>(o);
        // The handlers keep addresses of elements in this vector. Without the reserve, a later
        // emplace_back could move the elements and leave earlier channels with dangling pointers.
        users.reserve(size_t(channels));
        for (int i = 0; i < channels; ++i) {
            users.emplace_back(&got, i);
            CCaptureChannel& ch = *dev->channels[size_t(i)];
            EXPECT_EQ(ch.SetFormat(width, 240, kPixelYUY2), 0);
            ch.state.store(0);
            ch.SetFrameHandler(&Collector::Handler, &users.back());
        }
    }
    ~Rig() {
        // Handlers are detached and the device destroyed while the collector still exists, so a
        // late picture cannot reach freed memory.
        for (auto& ch : dev->channels) ch->SetFrameHandler(nullptr, nullptr);
        dev.reset();
    }
    void Start(int width) {
        CCaptureDecoder d = dev->decoders[0];
        // The flags name the fields to apply. With the size alone set, the rest of the copied
        // configuration is not offered as a change. The size must come before StartCapture for
        // pictures to flow, and the width should equal the one given to the channels.
        d.config.flags = kCaptureSize;
        d.config.width = width;
        d.config.height = 240;
        dev->SetCaptureConfig(d);
        EXPECT_EQ(dev->StartCapture(), 0);
    }
};

}  // namespace

TEST(PhantomCaptureDevice, BuildsItsListsAndSetsTheGlobalDevice) {
    CPhantomCaptureDevice::Options o;
    o.videoPath = "/nonexistent/kxe.avi";
    CPhantomCaptureDevice dev(o);
    EXPECT_EQ(g_captureDevice, &dev);
    ASSERT_EQ(dev.channels.size(), 16u);
    EXPECT_EQ(dev.channels[5]->config.port, 5u);
    EXPECT_EQ(dev.channels[5]->config.hue, 5000);
    ASSERT_EQ(dev.decoders.size(), 1u);
    EXPECT_STREQ(dev.decoders[0].config.name, "Phantom");
    EXPECT_EQ(dev.decoders[0].config.bitCount, 15);
    ASSERT_EQ(dev.cards.size(), 1u);
    EXPECT_EQ(dev.cards[0].info.inputs, 16);
    EXPECT_EQ(dev.inputs.size(), 16u);
    EXPECT_EQ(dev.outputs.size(), 16u);
    // This and the EEPROM calls return 3, unlike the 0 that GetInput and StartCapture return when
    // they work.
    EXPECT_EQ(dev.SetOutput(dev.outputs[0], 1), 3);
    uint8_t b = 0;
    EXPECT_EQ(dev.ReadEeprom(dev.cards[0], 0, b), 3);
    EXPECT_EQ(dev.WriteEeprom(dev.cards[0], 0, 1), 3);

    CCaptureDecoder d = dev.decoders[0];
    // On reading, the flags select which fields GetCaptureConfig fills in.
    d.config.flags = kCaptureSize | kCapturePixelFormat | kCaptureFrameRate | kCaptureStandard;
    dev.GetCaptureConfig(d);
    EXPECT_EQ(d.config.width, 0) << "no size configured yet";
    EXPECT_EQ(d.config.pixelFormat, 3u);
    EXPECT_EQ(d.config.frameRate, 30);
    // Waits up to 200 x 5 ms = 1 s for loading to end. LoadedFrames is negative until then, so the
    // 0 checked below means loading finished with nothing, not that it is still going on.
    for (int i = 0; i < 200 && dev.ThreadResult() < 0 && dev.LoadedFrames() < 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dev.LoadedFrames(), 0) << "a missing file gives no frames";
}

TEST(PhantomCaptureDevice, StartPositionsStepBy16AndWrap) {
    // Channels start 16 pictures apart and go back to 0, not to the remainder, when the count is
    // reached. With 100 pictures channel 6 starts at 96; channel 7 would need 112 and gets 0
    // rather than 12, and channel 8 gets 16.
    const int expect100[] = {0, 16, 32, 48, 64, 80, 96, 0, 16, 32};
    for (int ch = 0; ch < 10; ++ch)
        EXPECT_EQ(CPhantomCaptureDevice::StartPosition(ch, 100), expect100[ch]) << ch;
    EXPECT_EQ(CPhantomCaptureDevice::StartPosition(15, 240), 0) << "16 x 15 reaches 240";
    EXPECT_EQ(CPhantomCaptureDevice::StartPosition(14, 240), 224);

    TempDir dir;
    const std::string video = dir.File("numbered.avi");
    ASSERT_EQ(samplevideo::WriteNumberedAvi(video, 100), "");
    // Nine channels reach past the wrap at channel 7 to the first step after it.
    Rig rig(video, 320, 9);
    rig.Start(320);
    ASSERT_TRUE(rig.got.WaitFor(9, 3, 10s));
    // Pictures keep arriving, so the lock is needed for reading. It is declared after the rig and
    // thus released first, which lets a handler waiting for the mutex finish while the device is
    // torn down.
    std::lock_guard<std::mutex> g(rig.got.m);
    for (int ch = 0; ch < 9; ++ch) {
        const auto& n = rig.got.numbers[ch];
        EXPECT_EQ(n[0], expect100[ch]) << "channel " << ch;
        EXPECT_EQ(n[1], (expect100[ch] + 1) % 100) << "channel " << ch;
    }
}

TEST(PhantomCaptureDevice, StaysPausedUntilASizeIsConfigured) {
    TempDir dir;
    const std::string video = dir.File("numbered.avi");
    ASSERT_EQ(samplevideo::WriteNumberedAvi(video, 20), "");
    Rig rig(video, 320, 1);
    // Starting without a size reports success but leaves the device paused.
    EXPECT_EQ(rig.dev->StartCapture(), 0);
    EXPECT_TRUE(rig.dev->Paused());
    for (int i = 0; i < 400 && rig.dev->LoadedFrames() < 0; ++i) std::this_thread::sleep_for(5ms);
    // Loading must be complete before the silent 150 ms below, or a slow load could pass for a
    // pause.
    ASSERT_EQ(rig.dev->LoadedFrames(), 20);
    EXPECT_FALSE(rig.got.WaitFor(1, 1, 150ms)) << "no frame while paused";
    rig.Start(320);
    EXPECT_FALSE(rig.dev->Paused());
    EXPECT_TRUE(rig.got.WaitFor(1, 1, 5s));
    rig.dev->StopCapture();
    EXPECT_TRUE(rig.dev->Paused());
}

TEST(PhantomCaptureDevice, Width640DoublesEveryPixel) {
    TempDir dir;
    const std::string video = dir.File("numbered.avi");
    ASSERT_EQ(samplevideo::WriteNumberedAvi(video, 40), "");
    // Decoded with the loader directly, so losses from video compression are in the reference as
    // well and the comparison can be exact.
    const PhantomFrames source = platform::LoadVideoFrames(video, 240);
    ASSERT_EQ(source.count, 40);
    Rig rig(video, 640, 1);
    rig.Start(640);
    ASSERT_TRUE(rig.got.WaitFor(1, 1, 10s));
    std::lock_guard<std::mutex> g(rig.got.m);
    const BitmapInfoHeader& h = rig.got.firstHeader;
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 240);
    EXPECT_EQ(h.compression, kFourCC_YUY2);
    EXPECT_EQ(h.sizeImage, 307200u);
    // Confirms that the kept frame is picture 0, the one it is compared with below.
    EXPECT_EQ(rig.got.numbers[0][0], 0);
    const uint8_t* s = source.Frame(0);
    const std::vector<uint8_t>& d = rig.got.firstFrame;
    ASSERT_EQ(d.size(), 307200u);
    for (size_t i = 0; i < PhantomFrames::kFrameBytes; i += 4) {
        // Four source bytes Y0 U Y1 V become Y0 U Y0 V Y1 U Y1 V: each luma is doubled and both
        // new pairs share the old chroma. The pair at source byte 4 lands at byte 8.
        const uint8_t want[8] = {s[i], s[i + 1], s[i], s[i + 3], s[i + 2], s[i + 1], s[i + 2], s[i + 3]};
        ASSERT_EQ(0, std::memcmp(d.data() + 2 * i, want, 8)) << "pair at byte " << i;
    }
}

TEST(PhantomCaptureDevice, AboutOneInFiftyFiveInputReadsIsActive) {
    CPhantomCaptureDevice::Options o;
    o.videoPath = "/nonexistent/kxe.avi";
    CPhantomCaptureDevice dev(o);
    int active = 0;
    const int reads = 100000;
    for (int i = 0; i < reads; ++i) {
        // Starts with all bits set, so the range check below also fails if the call leaves part of
        // the word unwritten.
        uint32_t cell = 0xFFFFFFFF;
        ASSERT_EQ(dev.GetInput(dev.inputs[size_t(i % 16)], cell), 0);
        ASSERT_LE(cell, 1u);
        active += int(cell & 0xFF);
    }
    // 600 / 32768 = 1.83 %: 1831 expected, a standard deviation of about 42.
    EXPECT_GT(active, 1600);
    EXPECT_LT(active, 2070);
}

TEST(PhantomCaptureDevice, BundledSceneMovesOnlyInItsMotionStretches) {
    TempDir dir;
    const std::string video = dir.File("kxe.avi");
    samplevideo::Options o;
    ASSERT_EQ(samplevideo::WriteAvi(video, o,
                                    [&](int i, uint8_t* y, int ys, uint8_t* u, uint8_t* v, int cs) {
                                        samplevideo::DrawScene(i, o.width, o.height, y, ys, u, v, cs);
                                    }),
              "");
    const PhantomFrames f = platform::LoadVideoFrames(video, CPhantomCaptureDevice::kMaxFrames);
    ASSERT_EQ(f.count, 240) << "the device takes at most 240 pictures";
    const MotionThresholds t = MotionThresholdsFor(70);
    auto moves = [&](int a, int b) {
        // Compares two stored pictures with the thresholds that belong to the setting 70.
        return DetectCellsYUY2(f.Frame(a), f.Frame(b), nullptr, 320, 240, t.sample, t.cell);
    };
    // Pictures 4 apart are compared, so the loop starts at 4 to keep the earlier index at 0 or
    // above.
    for (int i = 4; i < 240; i += 2) {
        // A pair counts as still when none of the five pictures from i - 4 to i moves, since one
        // step in between could already shift the scene. Motion needs just the two ends to move.
        // Pairs across the edge of a stretch can be neither and are not checked.
        const bool still = !samplevideo::SceneMoves(i) && !samplevideo::SceneMoves(i - 1) &&
                           !samplevideo::SceneMoves(i - 2) && !samplevideo::SceneMoves(i - 3) &&
                           !samplevideo::SceneMoves(i - 4);
        const bool moving = samplevideo::SceneMoves(i) && samplevideo::SceneMoves(i - 4);
        if (still) {
            EXPECT_FALSE(moves(i - 4, i)) << "still stretch, picture " << i;
        }
        if (moving) {
            EXPECT_TRUE(moves(i - 4, i)) << "motion stretch, picture " << i;
        }
    }
}

