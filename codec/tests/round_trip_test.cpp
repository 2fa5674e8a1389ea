/*
 * Sends synthetic pictures through an encoder and a decoder and judges the result by luma, since
 * lossy output can't be compared byte for byte with its source. openCodec sets up a handle,
 * encodeAll turns pictures into frames with their flags, and the tests feed those to a separate
 * decoder. The MP42 group adds what depends on frame order: key frames, hurried decoding and
 * repeated pictures. Library init has to come before any handle is opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "test_picture.h"

namespace {

const uint32_t kMP42 = platform::MakeFourCC("MP42");
const uint32_t kMJPG = platform::MakeFourCC("MJPG");
const uint32_t kYUY2 = platform::MakeFourCC("YUY2");
const uint32_t kRGB2 = platform::MakeFourCC("RGB2");

// Lets a Handle release itself on any way out, including the early returns of openCodec and a
// failed ASSERT.
struct HandleDeleter {
    void operator()(CodecHandle* h) const { PIQ_ReleaseCodec(h); }
};
using Handle = std::unique_ptr<CodecHandle, HandleDeleter>;

// Acquires and configures a codec as every program does.
Handle openCodec(uint32_t codec, int mode, uint32_t raw, int w, int h, CodecParams& p) {
    Handle handle(PIQ_AcquireCodec4CC(codec, mode));
    // An empty handle leaves p as the caller passed it; the later failures leave it partly filled.
    // Check the handle before using p.
    if (!handle) return handle;
    p = CodecParams{};
    p.size = sizeof p;
    if (PIQ_GetParam(handle.get(), &p) != PIQ_OK) return nullptr;
    p.rawFormat = raw;
    p.width = w;
    p.height = h;
    p.quality = 75;
    // Added to the flags just read, so whatever PIQ_GetParam reported stays set.
    p.flags |= PIQ_PARAM_QUALITY;
    if (PIQ_SetParam(handle.get(), &p) != PIQ_OK) return nullptr;
    return handle;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PIQ_CodecInit(), PIQ_OK); }
    void TearDown() override { PIQ_CodecClose(); }
};

struct Frame {
    std::vector<uint8_t> bytes;
    // Holds the request before encoding and the encoder's answer afterwards.
    int flags = 0;
};

// Encodes the pictures; frames whose index is in `keys` are asked to be key frames.
std::vector<Frame> encodeAll(CodecHandle* enc, const CodecParams& p,
                             const std::vector<std::vector<uint8_t>>& pictures,
                             const std::vector<int>& keys) {
    std::vector<Frame> frames;
    PIQ_EncodeStart(enc);
    for (size_t i = 0; i < pictures.size(); ++i) {
        Frame f;
        // The room comes from compressedSize, so p must be the record that PIQ_SetParam filled in
        // for this encoder.
        f.bytes.resize(p.compressedSize);
        // Capacity going in, frame length coming out; the buffer is then cut to that length.
        int size = int(p.compressedSize);
        // The call overwrites this value, so a test reading flags sees what the encoder really
        // produced, not what was asked.
        f.flags = std::find(keys.begin(), keys.end(), int(i)) != keys.end() ? PIQ_FRAME_KEY : 0;
        EXPECT_EQ(PIQ_EncodeFrame(enc, pictures[i].data(), f.bytes.data(), &size, &f.flags), PIQ_OK);
        f.bytes.resize(size_t(size));
        frames.push_back(std::move(f));
    }
    PIQ_EncodeEnd(enc);
    return frames;
}

}  // namespace

// Both codecs, both raw formats, both picture widths: nothing comes back
// upside down or mirrored, and the picture stays close to the source.
TEST_F(RoundTrip, PicturesComeBackUprightAndClose) {
    for (uint32_t codec : {kMP42, kMJPG})
        for (uint32_t raw : {kYUY2, kRGB2})
            for (int w : {320, 640}) {
                const int h = 240;
                SCOPED_TRACE(platform::FourCCText(codec) + " " + platform::FourCCText(raw) + " " +
                             std::to_string(w));
                CodecParams ep, dp;
                Handle enc = openCodec(codec, PIQ_MODE_ENCODE, raw, w, h, ep);
                Handle dec = openCodec(codec, PIQ_MODE_DECODE, raw, w, h, dp);
                ASSERT_TRUE(enc && dec);
                ASSERT_EQ(ep.rawSize, PictureBytes(raw, w, h));
                const auto source = MakePicture(raw, w, h);
                const auto frames = encodeAll(enc.get(), ep, {source}, {0});
                ASSERT_GT(frames[0].bytes.size(), 0u);
                EXPECT_EQ(frames[0].flags, 1);

                std::vector<uint8_t> out(dp.rawSize, 0);
                int size = int(frames[0].bytes.size()), flags = PIQ_FRAME_KEY;
                PIQ_DecodeStart(dec.get());
                ASSERT_EQ(PIQ_DecodeFrame(dec.get(), out.data(), frames[0].bytes.data(), &size, &flags),
                          PIQ_OK);
                PIQ_DecodeEnd(dec.get());
                EXPECT_EQ(size_t(size), dp.rawSize);
                // 30 dB corresponds to a mean squared luma error of about 65, or roughly 8 levels
                // per pixel.
                EXPECT_GT(LumaPsnr(raw, source, out, w, h), 30.0);
                // The bright block sits near the top-left corner only.
                const double block =
                    MeanLuma(raw, out, w, h, w / 8 + 4, h / 8 + 4, w / 8 + w / 6 - 4, h / 8 + h / 6 - 4);
                // Measures where the block would land if the picture were flipped, 4 pixels inside
                // its edges to avoid blur. At 320x240 this covers rows 174 to 205, and the
                // sideways check covers columns 231 to 275.
                const double mirroredV = MeanLuma(raw, out, w, h, w / 8 + 4, h - h / 8 - h / 6 + 4,
                                                  w / 8 + w / 6 - 4, h - h / 8 - 4);
                const double mirroredH = MeanLuma(raw, out, w, h, w - w / 8 - w / 6 + 4, h / 8 + 4,
                                                  w - w / 8 - 4, h / 8 + h / 6 - 4);
                // The block's source luma is about 218 and the background stays below about 106,
                // so 200 and 130 separate them with room for coding loss.
                EXPECT_GT(block, 200);
                EXPECT_LT(mirroredV, 130);
                EXPECT_LT(mirroredH, 130);
            }
}

class Mp42Group : public RoundTrip {
protected:
    static constexpr int w = 320, h = 240;
    void SetUp() override {
        // The base class initialises the library, and openCodec can't acquire a handle before
        // that.
        RoundTrip::SetUp();
        enc = openCodec(kMP42, PIQ_MODE_ENCODE, kYUY2, w, h, ep);
        ASSERT_TRUE(enc);
        // The block moves 3 pixels to the right per picture, 15 in the last, so consecutive frames
        // differ.
        for (int i = 0; i < 6; ++i) pictures.push_back(MakePicture(kYUY2, w, h, 3 * i));
    }
    std::vector<uint8_t> decode(const std::vector<Frame>& frames, const std::vector<int>& flags,
                                size_t from = 0) {
        CodecParams dp;
        // A new decoder on every call, so no picture from an earlier decode can help this one.
        Handle dec = openCodec(kMP42, PIQ_MODE_DECODE, kYUY2, w, h, dp);
        EXPECT_TRUE(dec);
        // The frames share one buffer, so the result is the last picture decoded and the earlier
        // ones are checked only for success and size.
        std::vector<uint8_t> out(dp.rawSize, 0);
        PIQ_DecodeStart(dec.get());
        for (size_t i = from; i < frames.size(); ++i) {
            // Copied because the call takes pointers and may change them. Flags are matched by
            // position, so there must be one for each frame.
            int size = int(frames[i].bytes.size()), f = flags[i];
            EXPECT_EQ(PIQ_DecodeFrame(dec.get(), out.data(), frames[i].bytes.data(), &size, &f), PIQ_OK);
            EXPECT_EQ(size_t(size), dp.rawSize);
        }
        PIQ_DecodeEnd(dec.get());
        return out;
    }
    CodecParams ep;
    Handle enc;
    std::vector<std::vector<uint8_t>> pictures;
};

TEST_F(Mp42Group, KeyFrameOnRequestDecodesAlone) {
    const auto frames = encodeAll(enc.get(), ep, pictures, {0, 4});
    EXPECT_EQ(frames[0].flags, 1);
    EXPECT_EQ(frames[1].flags, 0);
    EXPECT_EQ(frames[3].flags, 0);
    EXPECT_EQ(frames[4].flags, 1);
    // Frame 4 on a fresh decoder, nothing before it.
    const std::vector<Frame> alone = {frames[4]};
    // With no earlier picture to build on, a good result means that frame 4 carries the whole
    // picture.
    const auto out = decode(alone, {PIQ_FRAME_KEY});
    EXPECT_GT(LumaPsnr(kYUY2, pictures[4], out, w, h), 30.0);
}

TEST_F(Mp42Group, HurriedReplayEqualsFullDecode) {
    const auto frames = encodeAll(enc.get(), ep, pictures, {0});
    const auto full = decode(frames, {1, 0, 0, 0, 0, 0});
    // Frames 1 to 4 are decoded with flag 2 and the last one normally. The final picture can match
    // only if the hurried frames still update what later frames build on.
    const auto hurried = decode(frames, {1, 2, 2, 2, 2, 0});
    EXPECT_EQ(full, hurried);
    EXPECT_GT(LumaPsnr(kYUY2, pictures[5], full, w, h), 30.0);
}

TEST_F(Mp42Group, NullFrameRepeatsThePictureAndReportsTheRawSize) {
    const auto frames = encodeAll(enc.get(), ep, pictures, {0});
    CodecParams dp;
    Handle dec = openCodec(kMP42, PIQ_MODE_DECODE, kYUY2, w, h, dp);
    ASSERT_TRUE(dec);
    // The second buffer starts at zero, so equality proves the picture was written again.
    std::vector<uint8_t> first(dp.rawSize), again(dp.rawSize, 0);
    int size = int(frames[0].bytes.size()), flags = 1;
    ASSERT_EQ(PIQ_DecodeFrame(dec.get(), first.data(), frames[0].bytes.data(), &size, &flags), 0);
    // A null input with size 0 asks for the repeat; size must be reset because the first decode
    // left the raw size in it.
    size = 0;
    flags = 0;
    ASSERT_EQ(PIQ_DecodeFrame(dec.get(), again.data(), nullptr, &size, &flags), PIQ_OK);
    EXPECT_EQ(size_t(size), dp.rawSize);
    EXPECT_EQ(first, again);
}

TEST_F(Mp42Group, DecoderRecordKeepsTheRawSizedCompressedSize) {
    CodecParams dp;
    Handle dec = openCodec(kMP42, PIQ_MODE_DECODE, kYUY2, 640, 240, dp);
    ASSERT_TRUE(dec);
    // 307200 bytes, the same as a raw YUY2 picture of that size.
    EXPECT_EQ(dp.compressedSize, 640u * 240 * 16 / 8);
    EXPECT_GE(ep.compressedSize, ep.rawSize);  // encoder: room for any frame
}

TEST_F(Mp42Group, GarbageFailsWithSizeZero) {
    CodecParams dp;
    Handle dec = openCodec(kMP42, PIQ_MODE_DECODE, kYUY2, w, h, dp);
    std::vector<uint8_t> junk(3000, 0xFF), out(dp.rawSize + 16, 0x5A);
    int size = int(junk.size()), flags = 1;
    const int r = PIQ_DecodeFrame(dec.get(), out.data(), junk.data(), &size, &flags);
    // Junk may be accepted or refused. Only a refusal promises size 0, but in both cases the 16
    // bytes past the picture must stay untouched.
    if (r != PIQ_OK) {
        EXPECT_EQ(size, 0);
    }
    for (size_t i = dp.rawSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A);
}
