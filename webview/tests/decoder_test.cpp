// The camera decoder over the codec library: MJPG through the shared colour
// tables, MP42 with its group replay, frames made by the library's encoder.

#include <gtest/gtest.h>

#include <cstring>

#include "codec/testing/test_encoder.h"
#include "webview/camera_decoder.h"
#include "webview/tests/test_support.h"
#include "webview/wire.h"

namespace linkview {
namespace {

constexpr uint32_t kRgb2 = 0x32424752, kYuy2 = 0x32595559;

class LinkviewDecoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CodecLibraryStart(), 0); }
    void TearDown() override { CodecLibraryStop(); }

    // n MP42 frames of one group (frame 0 the key frame).
    std::vector<std::vector<uint8_t>> Mp42Group(int n, int w = 320, int h = 240) {
        codectest::TestEncoder enc(kFourCcMp42, w, h);
        EXPECT_TRUE(enc.Ok());
        std::vector<std::vector<uint8_t>> frames;
        for (int k = 0; k < n; ++k) frames.push_back(enc.Encode(codectest::MovingPicture(1, k, w, h), k == 0));
        return frames;
    }
};

TEST_F(LinkviewDecoder, MjpgToPictureAtTheRepliedSize) {
    for (QSize size : {QSize(320, 240), QSize(352, 288), QSize(640, 480)}) {
        codectest::TestEncoder enc(kFourCcMjpg, size.width(), size.height());
        ASSERT_TRUE(enc.Ok());
        const auto frame = enc.Encode(codectest::MovingPicture(2, 0, size.width(), size.height()), true);
        CCameraDecoder d;
        ASSERT_TRUE(d.Open(kFourCcMjpg, kYuy2, size.width(), size.height()));
        EXPECT_TRUE(d.IsOpenFor(kFourCcMjpg, size.width(), size.height()));
        std::vector<uint8_t> out(d.RawSize());
        ASSERT_EQ(d.Decode(frame.data(), frame.size(), 0, out.data()), 0);
        const QImage img = PictureFromYuy2(out.data(), size.width(), size.height());
        ASSERT_EQ(img.size(), size);
        // The bright block sits near the top: the picture is the right way up.
        EXPECT_GT(qGray(img.pixel(26 + 20, 50)), 200);
        EXPECT_LT(qGray(img.pixel(26 + 20, size.height() - 20)), 230);
    }
    CCameraDecoder d;
    EXPECT_FALSE(d.Open(0x31313131, kYuy2, 320, 240));  // no such codec
    std::vector<uint8_t> out(16);
    EXPECT_EQ(d.Decode(out.data(), 4, 0, out.data()), kDecodeNotOpen);
}

TEST_F(LinkviewDecoder, Mp42GroupReplay) {
    const auto g = Mp42Group(4);
    // Frames 0, 2, 3 decoded as they come: no replay for consecutive frames.
    CCameraDecoder a;
    ASSERT_TRUE(a.Open(kFourCcMp42, kRgb2, 320, 240));
    std::vector<uint8_t> outA(a.RawSize()), outB(a.RawSize());
    ASSERT_EQ(a.Decode(g[0].data(), g[0].size(), 0, outA.data()), 0);
    EXPECT_EQ(a.FramesFed(), 1);
    ASSERT_EQ(a.Decode(g[2].data(), g[2].size(), 2, outA.data()), 0);
    EXPECT_EQ(a.FramesFed(), 2);  // frame 1 was never held: nothing to replay
    ASSERT_EQ(a.Decode(g[3].data(), g[3].size(), 3, outA.data()), 0);
    EXPECT_EQ(a.FramesFed(), 3);
    EXPECT_EQ(a.ChunkSizes()[1], 0);

    // Frame 3 after 0 and 2 were only held: 0 and 2 replayed, 1 skipped, then 3.
    CCameraDecoder b;
    ASSERT_TRUE(b.Open(kFourCcMp42, kRgb2, 320, 240));
    ASSERT_TRUE(b.AppendChunk(g[0].data(), g[0].size(), 0));
    ASSERT_TRUE(b.AppendChunk(g[2].data(), g[2].size(), 2));
    ASSERT_EQ(b.Decode(g[3].data(), g[3].size(), 3, outB.data()), 0);
    EXPECT_EQ(b.FramesFed(), 3);
    EXPECT_EQ(outA, outB);  // the same picture either way

    // A new key frame forgets the held group.
    ASSERT_EQ(b.Decode(g[0].data(), g[0].size(), 0, outB.data()), 0);
    EXPECT_EQ(b.ChunkSizes()[2], 0);
    EXPECT_EQ(b.ChunkSizes()[0], int(g[0].size()));
    // Decoded straight into a picture: the same words, rows bottom-up.
    CCameraDecoder c;
    ASSERT_TRUE(c.Open(kFourCcMp42, kRgb2, 320, 240));
    QImage& rows = Rgb555RowsToFill(320, 240);
    ASSERT_EQ(size_t(rows.sizeInBytes()), c.RawSize());
    ASSERT_EQ(c.Decode(g[0].data(), g[0].size(), 0, rows.bits()), 0);
    EXPECT_EQ(std::vector<uint8_t>(rows.constBits(), rows.constBits() + rows.sizeInBytes()), outB);
    EXPECT_GT(qGray(rows.pixel(30, 239 - 50)), 180);
}

TEST_F(LinkviewDecoder, Mp42RefusedFrames) {
    const auto g = Mp42Group(2);
    CCameraDecoder d;
    ASSERT_TRUE(d.Open(kFourCcMp42, kRgb2, 320, 240));
    std::vector<uint8_t> out(d.RawSize());
    // No key frame held: not decoded.
    EXPECT_EQ(d.Decode(g[1].data(), g[1].size(), 1, out.data()), kDecodeNoKeyFrame);
    EXPECT_EQ(d.FramesFed(), 0);
    // A frame that does not fit behind the held ones: 13.
    ASSERT_EQ(d.Decode(g[0].data(), g[0].size(), 0, out.data()), 0);
    std::vector<uint8_t> huge(kChunkBufferBytes - g[0].size(), 0);
    EXPECT_EQ(d.Decode(huge.data(), huge.size(), 1, out.data()), kDecodeNoRoom);
    // A group index above 15: not decoded and the held group dropped.
    EXPECT_EQ(d.Decode(g[1].data(), g[1].size(), 16, out.data()), kDecodeBadGroup);
    EXPECT_EQ(d.ChunkSizes()[0], 0);
    EXPECT_EQ(d.Decode(g[1].data(), g[1].size(), 1, out.data()), kDecodeNoKeyFrame);
    EXPECT_EQ(d.Decode(g[1].data(), g[1].size(), -1, out.data()), kDecodeBadGroup);
}

TEST_F(LinkviewDecoder, CodecLibraryStartsAreCounted) {
    // One more start and stop leave the library running for the fixture's own.
    EXPECT_EQ(CodecLibraryStart(), 0);
    CodecLibraryStop();
    CCameraDecoder d;
    EXPECT_TRUE(d.Open(kFourCcMjpg, kYuy2, 320, 240));
}

TEST(LinkviewPicture, OddWidthAndBadSizes) {
    std::vector<uint8_t> yuy2(size_t(17) * 16 * 2, 128);
    for (size_t i = 0; i < yuy2.size(); i += 2) yuy2[i] = 200;
    const QImage img = PictureFromYuy2(yuy2.data(), 17, 16);
    ASSERT_EQ(img.size(), QSize(17, 16));
    EXPECT_GT(qGray(img.pixel(0, 0)), 150);
    EXPECT_EQ(img.pixel(16, 0) & 0xFFFFFF, 0u);  // the unpaired column stays black
    EXPECT_TRUE(PictureFromYuy2(yuy2.data(), 0, 16).isNull());
    // 5-5-5 words painted as 8-8-8 over the full range: one row of five
    // pixels, as many bytes a row as the codec's (rows padded to 4 bytes).
    const uint16_t words[6] = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x4210, 0};
    QImage& rgb = Rgb555RowsToFill(5, 1);
    ASSERT_EQ(rgb.sizeInBytes(), qsizetype(sizeof words));
    std::memcpy(rgb.bits(), words, sizeof words);
    const QRgb expected[5] = {0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF848484};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(rgb.pixel(x, 0), expected[x]) << x;
    EXPECT_TRUE(Rgb555RowsToFill(16, -1).isNull());
    EXPECT_FALSE(Rgb555RowsToFill(16, 1).isNull());
}

// A picture of 5-5-5 words filled as the control decodes into one.
QImage Rgb555Picture(const uint8_t* words, int width, int height) {
    QImage& img = Rgb555RowsToFill(width, height);
    std::memcpy(img.bits(), words, size_t(img.sizeInBytes()));
    return img;
}

TEST(LinkviewPicture, HeldPictureKeepsItsPixels) {
    // A picture still held (queued for painting) when the next is made keeps
    // its pixels; one let go may be filled again. Sizes change between calls.
    const uint16_t white[4] = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, blue[4] = {0x001F, 0x001F, 0x001F, 0x001F};
    const auto* w = reinterpret_cast<const uint8_t*>(white);
    const auto* b = reinterpret_cast<const uint8_t*>(blue);
    struct Step {
        const uint8_t* rgb;
        int width, height;
        QRgb pixel;
    };
    const Step steps[] = {{w, 2, 2, 0xFFFFFFFF}, {b, 2, 2, 0xFF0000FF}, {w, 4, 1, 0xFFFFFFFF}, {b, 2, 2, 0xFF0000FF}};
    std::vector<QImage> held;
    for (const Step& s : steps) {
        held.push_back(Rgb555Picture(s.rgb, s.width, s.height));
        for (size_t i = 0; i < held.size(); ++i) {
            ASSERT_EQ(held[i].size(), QSize(steps[i].width, steps[i].height)) << i;
            EXPECT_EQ(held[i].pixel(held[i].width() - 1, 0), steps[i].pixel) << i;
        }
    }
    held.clear();
    const qint64 before = Rgb555Picture(w, 2, 2).cacheKey();
    const QImage again = Rgb555Picture(b, 2, 2);
    EXPECT_NE(again.cacheKey(), before);  // filled again: painted as a new picture
    EXPECT_EQ(again.pixel(0, 0), 0xFF0000FFu);
    std::vector<uint8_t> yuy2(size_t(4) * 2 * 2, 128);
    const QImage grey = PictureFromYuy2(yuy2.data(), 4, 2);
    EXPECT_EQ(again.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(grey.size(), QSize(4, 2));
}

}  // namespace
}  // namespace linkview
