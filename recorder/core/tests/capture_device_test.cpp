/*
 * Checks capture channels and the path of a frame from the device callback to the channel's
 * handler, without hardware. FakeDevice stands in for the card and records the settings it is
 * given, while Received collects the delivered frames. Numbered supplies picture bytes whose
 * position can be recognised after a copy. The tests go from a channel's defaults and formats
 * through its setting accessors to frame delivery, pool exhaustion and the shifting of a picture
 * with a black top line.
 */
#include "recorder/core/capture_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// A device whose slots record what reached them.
class FakeDevice : public CCaptureDevice {
public:
    explicit FakeDevice(int channelCount) {
        for (int i = 0; i < channelCount; ++i)
            channels.push_back(std::make_unique<CCaptureChannel>(uint32_t(i)));
    }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    int GetCaptureConfig(CCaptureDecoder&) override { return 0; }
    // Four different values, so an accessor that picks the wrong field shows up. They are filled
    // in even when getResult reports a failure.
    int GetChannelConfig(CCaptureChannel& ch) override {
        ch.config.brightness = 1111;
        ch.config.contrast = 2222;
        ch.config.saturation = 3333;
        ch.config.hue = 4444;
        return getResult;
    }
    int SetCaptureConfig(CCaptureDecoder&) override { return 0; }
    // Keeps a copy of the whole configuration, flags included, as it stood at the call. The fixed
    // result 1 lets tests see that it is passed through.
    int SetChannelConfig(CCaptureChannel& ch) override {
        sets.push_back(ch.config);
        return 1;
    }
    int GetInput(const CCaptureInput&, uint32_t& cell) override { return cell = 0; }
    int SetOutput(const CCaptureOutput&, uint8_t) override { return 0; }
    int WriteEeprom(const CCaptureCard&, uint8_t, int) override { return 0; }
    int ReadEeprom(const CCaptureCard&, uint8_t, uint8_t&) override { return 0; }

    int getResult = 0;
    std::vector<ChannelConfig> sets;
};

struct Received {
    std::vector<CFrameBuffer*> frames;
    // Keeps the frame without freeing it, so each delivered frame stays taken from the pool until
    // a test calls Free.
    static void Handler(CFrameBuffer* f, void* user) { static_cast<Received*>(user)->frames.push_back(f); }
};

std::vector<uint8_t> Numbered(size_t n) {
    std::vector<uint8_t> v(n);
    // i * 7 alone repeats every 256 bytes, which would make 640-byte lines two apart identical.
    // The slow term i / 251 separates them: byte 0 is 0, byte 1280 is 5.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

}  // namespace

TEST(CaptureChannel, StartsAsYvu9At320x240WithFiveFlagBits) {
    CCaptureChannel ch(3);
    EXPECT_EQ(ch.GetKind(), CCaptureObject::kChannel);
    EXPECT_EQ(ch.state.load(), -100);
    EXPECT_EQ(ch.config.size, 48);
    EXPECT_EQ(ch.config.flags, 0x1Fu);
    EXPECT_EQ(ch.format.width, 320);
    EXPECT_EQ(ch.format.bitCount, 9);
    EXPECT_EQ(ch.format.compression, kFourCC_YVU9);
    // 320 x 240 pixels at 9 bits each: 76800 * 9 / 8 = 86400.
    EXPECT_EQ(ch.format.sizeImage, 86400u);
    EXPECT_EQ(ch.format.xPelsPerMeter, 10000);
}

TEST(CaptureChannel, SetFormatFollowsThePixelFormatTable) {
    struct Case {
        int w, h;
        uint32_t pf;
        uint16_t bits;
        uint32_t fourcc;
        uint32_t size;
        int result;
    } cases[] = {
        {320, 240, kPixelYUY2, 16, kFourCC_YUY2, 153600, 0},
        {640, 240, kPixelYVU9, 9, kFourCC_YVU9, 172800, 0},
        {320, 240, kPixelRGB555, 16, 0, 153600, 0},
        {640, 480, kPixelRGB24, 24, 0, 921600, 0},
        {320, 240, kPixelI420, 12, kFourCC_I420, 115200, 0},
        {704, 480, kPixelRGB24, 24, 0, 1013760, 2},  // more than a frame holds
    };
    for (const Case& c : cases) {
        CCaptureChannel ch(0);
        // The format fields are checked for the refused size too: 704 x 480 x 3 = 1013760 is still
        // written to the format although the result is 2. Frame memory is compared only after
        // success.
        EXPECT_EQ(ch.SetFormat(c.w, c.h, c.pf), c.result) << c.w << "x" << c.h << " " << c.pf;
        EXPECT_EQ(ch.format.bitCount, c.bits);
        EXPECT_EQ(ch.format.compression, c.fourcc);
        EXPECT_EQ(ch.format.sizeImage, c.size);
        if (c.result == 0) {
            EXPECT_EQ(ch.pool.Frame(0)->size, c.size);
        }
    }
    CCaptureChannel ch(0);
    EXPECT_EQ(ch.SetFormat(320, 240, 6), 2) << "index outside the table";
}

// Settings are re-applied while capture runs: the same format must not pull
// frame memory from under the capture thread or a reader.
TEST(CaptureChannel, SettingTheSameFormatAgainKeepsTheFrames) {
    CCaptureChannel ch(0);
    ASSERT_EQ(ch.SetFormat(320, 240, kPixelYUY2), 0);
    CFrameBuffer* held = nullptr;
    // Holding a frame across the second SetFormat plays the part of a reader still using its
    // memory.
    ASSERT_EQ(ch.pool.AllocFrame(&held), CFramePool::kOk);
    uint8_t* data = held->data;
    data[0] = 0x5A;
    EXPECT_EQ(ch.SetFormat(320, 240, kPixelYUY2), 0);
    EXPECT_EQ(held->data, data);
    EXPECT_EQ(held->size, 153600u);
    EXPECT_EQ(data[0], 0x5A);
    held->Free();
    // A new format still commits afresh.
    EXPECT_EQ(ch.SetFormat(640, 240, kPixelYUY2), 0);
    EXPECT_EQ(ch.pool.Frame(0)->size, 307200u);
    // Exactly one 640 x 240 frame at 2 bytes a pixel is committed, so nothing of the earlier
    // 153600-byte format is still counted.
    EXPECT_EQ(ch.pool.CommittedBytes(), 307200u);
}

TEST(CaptureChannel, AccessorsAccumulateFlagsAndReturnTheDeviceResult) {
    FakeDevice dev(1);
    CCaptureChannel& ch = *dev.channels[0];
    // Clears the five starting bits, otherwise the flags added by each accessor could not be told
    // apart.
    ch.config.flags = 0;
    int32_t v = 0;
    EXPECT_EQ(ch.GetContrast(dev, v), 0);
    EXPECT_EQ(v, 2222);
    EXPECT_EQ(ch.config.flags, kChannelContrast);
    dev.getResult = 1;
    EXPECT_EQ(ch.GetHue(dev, v), 1);
    // The value arrives even though the device answered 1, so callers must look at the result and
    // not at the value.
    EXPECT_EQ(v, 4444);
    EXPECT_EQ(ch.SetBrightness(dev, 6500), 1);
    ASSERT_EQ(dev.sets.size(), 1u);
    EXPECT_EQ(dev.sets[0].brightness, 6500);
    // The bits of the two earlier reads go out with the brightness write, because accessors add to
    // the flags and do not reset them.
    EXPECT_EQ(dev.sets[0].flags, kChannelContrast | kChannelHue | kChannelBrightness);
    EXPECT_EQ(ch.SetEnabled(dev, 1), 1);
    EXPECT_EQ(dev.sets[1].enabled, 1);
    EXPECT_EQ(dev.sets[1].flags & kChannelEnabled, kChannelEnabled);
}

TEST(CaptureDevice, FrameArrivalSignalLengthAndPool) {
    FakeDevice dev(2);
    CCaptureChannel& ch = *dev.channels[1];
    ASSERT_EQ(ch.SetFormat(320, 240, kPixelYUY2), 0);
    Received got;
    ch.SetFrameHandler(&Received::Handler, &got);
    const std::vector<uint8_t> src = Numbered(153600);

    dev.OnCaptureFrame(1, src.data(), int(src.size()), 0);  // no signal
    EXPECT_EQ(ch.NoSignal(), 1);
    EXPECT_TRUE(got.frames.empty());
    dev.OnCaptureFrame(1, nullptr, int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(ch.NoSignal(), 1);
    // 86400 bytes would be a YVU9 picture; the channel is set to YUY2 and expects 153600.
    dev.OnCaptureFrame(1, src.data(), 86400, kFrameSignalPresent);  // wrong length
    EXPECT_EQ(ch.NoSignal(), 1) << "a dropped frame keeps the flag";
    dev.OnCaptureFrame(7, src.data(), int(src.size()), kFrameSignalPresent);  // no such channel
    dev.OnCaptureFrame(-1, src.data(), int(src.size()), kFrameSignalPresent);
    EXPECT_TRUE(got.frames.empty());

    dev.OnCaptureFrame(1, src.data(), int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(ch.NoSignal(), 0);
    ASSERT_EQ(got.frames.size(), 1u);
    CFrameBuffer* f = got.frames[0];
    // A count of 0 marks a frame that is handed out; a free one has -1, as the end of this test
    // shows.
    EXPECT_EQ(f->RefCount(), 0);
    EXPECT_EQ(f->header.compression, kFourCC_YUY2);
    EXPECT_EQ(0, std::memcmp(f->data, src.data(), src.size()));
    EXPECT_NE(f->time.year, 0);

    // Fill the pool: the 9th frame is dropped and the flag becomes 0.
    for (int i = 0; i < 7; ++i) dev.OnCaptureFrame(1, src.data(), int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(got.frames.size(), 8u);
    // Set by hand because the earlier good frames already cleared it. The arriving signal must
    // clear it again even though no frame is left to deliver.
    ch.noSignal.store(1);
    dev.OnCaptureFrame(1, src.data(), int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(got.frames.size(), 8u);
    EXPECT_EQ(ch.NoSignal(), 0);

    // The library's callback reaches the device through the global.
    got.frames[1]->Free();
    g_captureDevice = &dev;
    const size_t before = got.frames.size();
    OnCaptureFrame(1, const_cast<uint8_t*>(src.data()), int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(got.frames.size(), before + 1);
    // The device is local to this test, so the global must not keep pointing to it.
    g_captureDevice = nullptr;

    // Without a handler the frame goes straight back to the pool.
    ch.SetFrameHandler(nullptr, nullptr);
    // This is the one free frame when the next picture arrives, so its count tells whether the
    // picture's frame came back.
    got.frames[0]->Free();
    dev.OnCaptureFrame(1, src.data(), int(src.size()), kFrameSignalPresent);
    EXPECT_EQ(got.frames[0]->RefCount(), -1);
}

TEST(CaptureDevice, BlackTopLineMovesThePictureUpPerFormat) {
    struct Case {
        const char* name;
        int w, h;
        uint32_t pf;
    } cases[] = {{"YUY2", 320, 240, kPixelYUY2},
                 {"YVU9", 320, 240, kPixelYVU9},
                 {"RGB555", 320, 240, kPixelRGB555},
                 {"I420", 320, 240, kPixelI420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev(1);
        CCaptureChannel& ch = *dev.channels[0];
        ASSERT_EQ(ch.SetFormat(c.w, c.h, c.pf), 0);
        Received got;
        ch.SetFrameHandler(&Received::Handler, &got);
        const size_t size = ch.format.sizeImage;
        const std::vector<uint8_t> src = Numbered(size);
        // Both flags are needed: the signal bit gets the frame delivered, the black line bit asks
        // for the shift.
        dev.OnCaptureFrame(0, src.data(), int(size), kFrameSignalPresent | kFrameTopLineBlack);
        ASSERT_EQ(got.frames.size(), 1u);
        const uint8_t* d = got.frames[0]->data;
        auto lineEq = [&](size_t dOff, size_t sOff, size_t len) {
            return std::memcmp(d + dOff, src.data() + sOff, len) == 0;
        };
        if (c.pf == kPixelYUY2) {
            const size_t L = 640;
            EXPECT_TRUE(lineEq(0, L, L)) << "line 0 = source line 1";
            EXPECT_TRUE(lineEq(100 * L, 101 * L, L));
            EXPECT_TRUE(lineEq(239 * L, 239 * L, L)) << "last line repeats the source's last";
        } else if (c.pf == kPixelYVU9) {
            // Y fills 76800 bytes, followed by two colour planes of 4800 bytes, each 60 lines of
            // 80. All three planes move up by one of their own lines.
            const size_t Y = 320 * 240, C = Y / 16, cw = 80;
            EXPECT_TRUE(lineEq(0, 320, 320));
            EXPECT_TRUE(lineEq(239 * 320, 238 * 320, 320)) << "Y: last = source's second-to-last";
            for (size_t plane : {Y, Y + C}) {
                EXPECT_TRUE(lineEq(plane, plane + cw, cw));
                EXPECT_TRUE(lineEq(plane + 59 * cw, plane + 58 * cw, cw));
            }
        } else if (c.pf == kPixelRGB555) {
            const size_t L = 640;  // bottom line first: the black line is last in memory
            EXPECT_TRUE(lineEq(0, 0, L)) << "bottom line doubled";
            // Everything moves one line later in memory, which is up on the screen, and the black
            // line at the end drops out.
            EXPECT_TRUE(lineEq(L, 0, size - L));
        } else {
            EXPECT_TRUE(lineEq(0, 0, size)) << "other formats copied unchanged";
        }
    }
}
