// The live view's edge: datagrams of both forms cut at every byte and
// damaged at every field's boundary; the decode history's ten-frame rule.

#include "client/core/live_decoder.h"
#include "platform/bytes/fourcc.h"
#include "shared/protocol/remote_records.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

using platform::MakeFourCC;

const platform::SystemTime kTime{2024, 5, 3, 1, 14, 7, 2, 0};

std::vector<uint8_t> Full(uint16_t w, uint16_t h, uint32_t fourcc, size_t length, size_t actual) {
    std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
    rproto::EncodeVideoHeader(d.data(), {4, w, h, uint16_t(length), fourcc, 1, kTime});
    d.resize(d.size() + actual, 0x33);
    return d;
}

std::vector<uint8_t> Short(uint16_t w, uint16_t h, size_t length, size_t actual) {
    std::vector<uint8_t> d(rproto::kShortVideoHeaderBytes);
    rproto::EncodeShortVideoHeader(d.data(), {4, w, h, kTime, uint16_t(length)});
    d.resize(d.size() + actual, 0x33);
    return d;
}

TEST(LiveDecoderTest, FieldsAtTheirBoundaries) {
    const uint32_t mp42 = MakeFourCC("MP42"), mjpg = MakeFourCC("MJPG");
    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        bool full;
        LiveRefusal want;
    } cases[] = {
        {"full 320", Full(320, 240, mp42, 100, 100), true, LiveRefusal::None},
        {"full 640", Full(640, 240, mjpg, 100, 100), true, LiveRefusal::None},
        {"short 320", Short(320, 240, 100, 100), false, LiveRefusal::None},
        {"short 640", Short(640, 240, 100, 100), false, LiveRefusal::None},
        {"more bytes than the length", Full(320, 240, mp42, 100, 140), true, LiveRefusal::None},
        {"length one past the bytes", Full(320, 240, mp42, 101, 100), true, LiveRefusal::Cut},
        {"short length one past", Short(320, 240, 101, 100), false, LiveRefusal::Cut},
        {"no data", Full(320, 240, mp42, 0, 0), true, LiveRefusal::Empty},
        {"width 319", Full(319, 240, mp42, 10, 10), true, LiveRefusal::Size},
        {"width 321", Full(321, 240, mp42, 10, 10), true, LiveRefusal::Size},
        {"width 0", Full(0, 240, mp42, 10, 10), true, LiveRefusal::Size},
        {"width 65535", Full(65535, 240, mp42, 10, 10), true, LiveRefusal::Size},
        {"height 239", Full(320, 239, mp42, 10, 10), true, LiveRefusal::Size},
        {"height 480", Full(640, 480, mjpg, 10, 10), true, LiveRefusal::Size},
        {"short 352", Short(352, 240, 10, 10), false, LiveRefusal::Size},
        {"MP42 60,000", Full(320, 240, mp42, 60000, 60000), true, LiveRefusal::None},
        {"MP42 60,001", Full(320, 240, mp42, 60001, 60001), true, LiveRefusal::TooLong},
        {"MJPG 60,001", Full(320, 240, mjpg, 60001, 60001), true, LiveRefusal::None},
    };
    for (const Case& c : cases) {
        LiveFrame f;
        EXPECT_EQ(ParseLiveFrame(c.d, c.full, &f), c.want) << c.name;
        if (c.want == LiveRefusal::None) {
            EXPECT_EQ(f.time, kTime) << c.name;
            const uint32_t sent = uint32_t(c.d[16]) | uint32_t(c.d[17]) << 8 | uint32_t(c.d[18]) << 16 |
                                  uint32_t(c.d[19]) << 24;
            EXPECT_EQ(f.fourcc, c.full ? sent : kLiveJpegRgbFourCC) << c.name;
        }
    }
    // A wrong marker in the full form.
    auto bad = Full(320, 240, mp42, 10, 10);
    bad[1] ^= 0xFF;
    LiveFrame f;
    EXPECT_EQ(ParseLiveFrame(bad, true, &f), LiveRefusal::Cut);
}

TEST(LiveDecoderTest, EveryCutOfAGoodDatagramIsRefusedWhole) {
    for (bool full : {true, false}) {
        const auto d = full ? Full(320, 240, MakeFourCC("MP42"), 64, 64) : Short(320, 240, 64, 64);
        for (size_t n = 0; n < d.size(); ++n) {
            LiveFrame f;
            const std::span<const uint8_t> cut(d.data(), n);
            EXPECT_EQ(ParseLiveFrame(cut, full, &f), LiveRefusal::Cut) << (full ? "full " : "short ") << n;
        }
        LiveFrame f;
        EXPECT_EQ(ParseLiveFrame(d, full, &f), LiveRefusal::None);
        EXPECT_EQ(f.data.size(), 64u);
    }
}

TEST(LiveDecoderTest, HistoryKeepsTenFramesAndNothingLonger) {
    LiveDecodeHistory h;
    std::vector<uint8_t> frame(100, 1), long_(60001, 2), max(60000, 3);
    EXPECT_FALSE(h.Append(long_));
    EXPECT_TRUE(h.Append(max));
    for (int i = 1; i < 10; ++i) EXPECT_TRUE(h.Append(frame));
    EXPECT_FALSE(h.Append(frame));
    EXPECT_EQ(h.Count(), 10u);
    EXPECT_EQ(h.Frame(0).size(), 60000u);
    EXPECT_EQ(h.Frame(9).size(), 100u);
    // A copied camera setup does not take the history along.
    LiveDecodeHistory copy = h;
    EXPECT_EQ(copy.Count(), 0u);
    h.Clear();
    EXPECT_EQ(h.Count(), 0u);
}

TEST(LiveDecoderTest, CaptionsAndPixelConversions) {
    EXPECT_EQ(LiveCaption(0, kTime), " 01   5/ 1/2024 14:07:02");
    EXPECT_EQ(LiveCaption(8, kTime), " 09   5/ 1/2024 14:07:02");
    EXPECT_EQ(LiveCaption(9, kTime), " 10   5/ 1/2024 14:07:02");
    EXPECT_EQ(LiveCaption(15, kTime), " 16   5/ 1/2024 14:07:02");
    // A 2 x 2 bottom-up BGR24 picture (rows padded to 8 bytes): the top row
    // of the image is the last row of the buffer.
    const uint8_t bgr[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const QImage img = Rgb24PictureToRgb565(bgr, 2, 2);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(1, 1), qRgb(0, 255, 0));
}

}  // namespace
}  // namespace fl
