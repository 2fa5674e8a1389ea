/*
 * Checks the MJPG codec through the public PIQ_ calls. The fixture starts the library, then takes
 * one encoder and one decoder; closing the library afterwards is what ends both handles. Tests
 * pass a setup through set(), which hands back the record as PIQ_SetParam left it, and size their
 * encoding buffers from its compressedSize. Marker bytes placed past a limit reveal a write that
 * goes too far.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "test_picture.h"

namespace {

const uint32_t kMJPG = platform::MakeFourCC("MJPG");
const uint32_t kYUY2 = platform::MakeFourCC("YUY2");
const uint32_t kYVU9 = platform::MakeFourCC("YVU9");
const uint32_t kRGB3 = platform::MakeFourCC("RGB3");

class JpegCodec : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PIQ_CodecInit(), PIQ_OK);
        enc = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_ENCODE);
        dec = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_DECODE);
        ASSERT_TRUE(enc && dec);
    }
    void TearDown() override { PIQ_CodecClose(); }

    // Reads the current record first so that fields not named here keep the codec's values, then
    // overwrites the rest. The returned copy carries what PIQ_SetParam filled in, such as rawSize
    // and compressedSize.
    CodecParams set(CodecHandle* h, uint32_t raw, int w, int ht, int quality) {
        CodecParams p{};
        p.size = sizeof p;
        PIQ_GetParam(h, &p);
        p.rawFormat = raw;
        p.width = w;
        p.height = ht;
        p.quality = quality;
        p.flags = PIQ_PARAM_QUALITY;
        EXPECT_EQ(PIQ_SetParam(h, &p), PIQ_OK);
        return p;
    }

    CodecHandle* enc = nullptr;
    CodecHandle* dec = nullptr;
};

}  // namespace

TEST_F(JpegCodec, QualityMapsThroughTheLibraryScale) {
    set(enc, kYUY2, 320, 240, 75);
    CodecParams p{};
    p.size = sizeof p;
    // Preset to something else, so the flags check below proves that PIQ_GetParam overwrites the
    // field.
    p.flags = 0x1E;
    ASSERT_EQ(PIQ_GetParam(enc, &p), PIQ_OK);
    EXPECT_EQ(p.quality, 74);  // 75 / 2 + 30 = 67, read back as 67 * 2 - 60
    EXPECT_EQ(p.flags, PIQ_PARAM_QUALITY);
    EXPECT_EQ(p.rawFormat, kYUY2);
    EXPECT_EQ(p.compressedSize, 320u * 240 * 2);
}

// A height without a negation is refused, not stored.
TEST_F(JpegCodec, HeightWithoutNegationIsRefused) {
    set(enc, kYUY2, 320, 240, 75);
    CodecParams p{};
    p.size = sizeof p;
    ASSERT_EQ(PIQ_GetParam(enc, &p), PIQ_OK);
    p.height = INT_MIN;
    EXPECT_NE(PIQ_SetParam(enc, &p), PIQ_OK);
    CodecParams back{};
    back.size = sizeof back;
    ASSERT_EQ(PIQ_GetParam(enc, &back), PIQ_OK);
    EXPECT_EQ(back.height, 240);
}

TEST_F(JpegCodec, Yvu9ReadsBackAsYuy2WithItsSize) {
    const CodecParams set9 = set(enc, kYVU9, 352, 240, 50);
    EXPECT_EQ(set9.bitsPerPixel, 9);
    // That is 168960 bytes, where 9 bits per pixel would give 95040.
    EXPECT_EQ(set9.rawSize, 352u * 240 * 2);  // sized as 16 bits per pixel
    CodecParams p{};
    p.size = sizeof p;
    ASSERT_EQ(PIQ_GetParam(enc, &p), PIQ_OK);
    EXPECT_EQ(p.rawFormat, kYUY2);
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 240);
}

TEST_F(JpegCodec, NameIsBuiltOnceAndStays) {
    CodecParams a{}, b{};
    a.size = b.size = sizeof a;
    PIQ_GetParam(enc, &a);
    PIQ_GetParam(dec, &b);
    ASSERT_NE(a.name, nullptr);
    // Compares addresses, not text: both handles must point to the same stored name.
    EXPECT_EQ(a.name, b.name);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(std::string(a.name).rfind("TurboJPEG ", 0), 0u);
    EXPECT_LT(std::strlen(a.name), 68u);
    EXPECT_NE(PIQ_AcquireCodec(a.name, PIQ_MODE_ENCODE), nullptr);
}

// The output never passes the capacity the caller gives, whatever it is.
TEST_F(JpegCodec, OutputStaysWithinItsCapacity) {
    for (uint32_t raw : {kYUY2, kRGB3}) {
        const CodecParams p = set(enc, raw, 320, 240, 90);
        std::vector<uint8_t> picture(p.rawSize);
        if (raw == kYUY2)
            picture = MakePicture(kYUY2, 320, 240);
        else
            for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 960);
        // Full room first, to learn the frame's size.
        std::vector<uint8_t> out(p.compressedSize);
        // The size argument carries the capacity in and the frame length out, so it has to be set
        // again before another call.
        int size = int(out.size()), flags = 0;
        ASSERT_EQ(PIQ_EncodeFrame(enc, picture.data(), out.data(), &size, &flags), PIQ_OK);
        EXPECT_EQ(flags, 1);
        const int need = size;
        // The sizes straddle the exact fit: one byte short must fail, while one spare byte must
        // not change the reported length.
        for (int capacity : {1, need / 2, need - 1, need, need + 1}) {
            // The 256 marker bytes lie inside the allocation but past the stated capacity, so an
            // overrun is caught by the loop below instead of corrupting memory.
            std::vector<uint8_t> guarded(size_t(capacity) + 256, 0xC3);
            size = capacity;
            flags = 0;
            const int r = PIQ_EncodeFrame(enc, picture.data(), guarded.data(), &size, &flags);
            if (capacity >= need) {
                EXPECT_EQ(r, PIQ_OK) << capacity;
                EXPECT_EQ(size, need);
                EXPECT_EQ(flags, 1);
            } else {
                EXPECT_EQ(r, PIQ_FAILED) << capacity;
                // A failed call clears the size, so the capacity passed in can't be mistaken for a
                // frame length.
                EXPECT_EQ(size, 0);
                EXPECT_EQ(flags, 0);
            }
            for (size_t i = size_t(capacity); i < guarded.size(); ++i)
                ASSERT_EQ(guarded[i], 0xC3) << "capacity " << capacity << " byte " << i;
        }
    }
}

TEST_F(JpegCodec, DecoderTakesOnlyPicturesOfTheSetSize) {
    // The frame is encoded at 640 wide and first offered to a decoder set to 320, whose output
    // buffer is only half as large.
    const CodecParams ep = set(enc, kYUY2, 640, 240, 75);
    const auto picture = MakePicture(kYUY2, 640, 240);
    std::vector<uint8_t> jpeg(ep.compressedSize);
    int size = int(jpeg.size()), flags = 0;
    ASSERT_EQ(PIQ_EncodeFrame(enc, picture.data(), jpeg.data(), &size, &flags), PIQ_OK);
    const int jpegSize = size;

    const CodecParams small = set(dec, kYUY2, 320, 240, 75);
    std::vector<uint8_t> out(small.rawSize + 64, 0x11);
    // Restored from the saved length because encode and decode calls both overwrite size.
    size = jpegSize;
    EXPECT_EQ(PIQ_DecodeFrame(dec, out.data(), jpeg.data(), &size, &flags), PIQ_FAILED);
    EXPECT_EQ(size, 0);
    // The marker is still there, so the refusal came before the first output byte was written.
    EXPECT_EQ(out[0], 0x11);
    // Truncated and empty input fail too.
    set(dec, kYUY2, 640, 240, 75);
    out.assign(640 * 240 * 2, 0);
    size = 0;
    EXPECT_EQ(PIQ_DecodeFrame(dec, out.data(), jpeg.data(), &size, &flags), PIQ_FAILED);
    size = jpegSize;
    EXPECT_EQ(PIQ_DecodeFrame(dec, out.data(), jpeg.data(), &size, &flags), PIQ_OK);
    EXPECT_EQ(size, 640 * 240 * 2);
}

TEST_F(JpegCodec, Yvu9PicturesKeepTheirOwnLayout) {
    const int w = 320, h = 240;
    // One full plane and two planes reduced by 4 both ways: 76800 + 2 * 80 * 60 = 86400 bytes.
    const size_t yvu9 = size_t(w) * h + 2 * size_t(w / 4) * (h / 4);
    std::vector<uint8_t> picture(yvu9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture[size_t(y) * w + x] = uint8_t(y < h / 2 ? 200 : 50);
    std::fill(picture.begin() + w * h, picture.end(), 128);
    const CodecParams ep = set(enc, kYVU9, w, h, 90);
    std::vector<uint8_t> jpeg(ep.compressedSize);
    int size = int(jpeg.size()), flags = 0;
    ASSERT_EQ(PIQ_EncodeFrame(enc, picture.data(), jpeg.data(), &size, &flags), PIQ_OK);
    set(dec, kYVU9, w, h, 90);
    // Sized from the real layout and not from rawSize, which counts 16 bits per pixel (153600
    // bytes). The 64 marker bytes show whether the decoder writes past the planes.
    std::vector<uint8_t> out(yvu9 + 64, 0x77);
    ASSERT_EQ(PIQ_DecodeFrame(dec, out.data(), jpeg.data(), &size, &flags), PIQ_OK);
    // Samples sit 10 rows from the edges, far from the brightness step at row 120, and the
    // tolerance of 4 allows for lossy coding.
    EXPECT_NEAR(out[size_t(10) * w + 10], 200, 4);     // top half bright
    EXPECT_NEAR(out[size_t(h - 10) * w + 10], 50, 4);  // bottom half dark
    EXPECT_NEAR(out[size_t(w) * h + 5], 128, 4);       // chroma neutral
    for (size_t i = yvu9; i < out.size(); ++i) ASSERT_EQ(out[i], 0x77);
}
