/*
 * Drives the raw layouts and the MP42 compressor and decompressor through their public calls. The
 * layout test checks sizes and refusals by themselves; the others open a Compressor for one mode,
 * agree on formats, begin, and then pass frames through. The last test encodes its own frames and
 * compares a long-running decoder with fresh ones, so it depends on both directions working.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/vfw/compressor.h"

using namespace platform::vfw;
using platform::MakeFourCC;

namespace {

// Sets sizeImage exactly as given, so a test can pass 0 or a value that is deliberately too small
// for the rows.
BitmapHeader header(int w, int h, uint16_t bits, uint32_t compression, uint32_t sizeImage) {
    BitmapHeader b;
    b.size = sizeof b;
    b.width = w;
    b.height = h;
    b.planes = 1;
    b.bitCount = bits;
    b.compression = compression;
    b.sizeImage = sizeImage;
    return b;
}

}  // namespace

TEST(RawFormat, LayoutsAndRefusals) {
    // Expected sizes include row padding: 321 BGR pixels take 963 bytes padded to 964, and 3
    // pixels of 5-5-5 take 6 padded to 8. YVU9 at 320x240 has two chroma planes of 80x60.
    struct Case {
        RawKind kind;
        int w, h;
        bool ok;
        size_t bytes;
        bool bottomUp;
    } cases[] = {
        {RawKind::Yuy2, 320, 240, true, 320 * 240 * 2, false},
        {RawKind::Yuy2, 321, 240, false, 0, false},
        {RawKind::Bgr24, 321, 2, true, 964 * 2, true},
        {RawKind::Rgb555, 3, 2, true, 8 * 2, true},
        {RawKind::I420, 320, 240, true, 320 * 240 * 3 / 2, false},
        {RawKind::Yv12, 319, 240, false, 0, false},
        {RawKind::Yvu9, 320, 240, true, 320 * 240 + 2 * 80 * 60, false},
        {RawKind::Yvu9, 322, 240, false, 0, false},
        {RawKind::Yuy2, 0, 240, false, 0, false},
        {RawKind::Yuy2, 320, -240, false, 0, false},
        {RawKind::Bgr24, 100000, 100000, false, 0, false},
    };
    for (const Case& c : cases) {
        auto l = rawLayout(c.kind, c.w, c.h);
        ASSERT_EQ(l.has_value(), c.ok) << int(c.kind) << " " << c.w << "x" << c.h;
        if (!l) continue;
        EXPECT_EQ(l->bytes, c.bytes);
        EXPECT_EQ(l->bottomUp, c.bottomUp);
    }
    // YV12 keeps V before U.
    auto yv12 = rawLayout(RawKind::Yv12, 4, 4);
    ASSERT_TRUE(yv12);
    EXPECT_GT(yv12->offset[1], yv12->offset[2]);
}

TEST(Compressor, CatalogueHasMp42AndLeavesMjpgOut) {
    bool mp42 = false;
    CompressorInfo info;
    // The catalogue has no count to ask for; the loop ends when an index past the last entry is
    // refused.
    for (uint32_t i = 0; compressorInfo(kTypeVideo, i, info); ++i) {
        EXPECT_NE(info.handler, kFourccMJPG);
        EXPECT_FALSE(info.description.empty());
        mp42 = mp42 || info.handler == MakeFourCC("MP42");
    }
    EXPECT_TRUE(mp42);
    EXPECT_FALSE(compressorInfo(MakeFourCC("vidx"), 0, info));
    EXPECT_EQ(Compressor::open(kTypeVideo, MakeFourCC("NONE"), Mode::Query), nullptr);
    EXPECT_EQ(Compressor::open(kTypeVideo, kFourccMJPG, Mode::Query), nullptr);
}

TEST(Compressor, FormatQueriesRefuseWhatCannotBeCarried) {
    // The handler is given in lower case here, yet the format that comes back must carry the
    // upper-case FourCC.
    auto c = Compressor::open(kTypeVideo, MakeFourCC("mp42"), Mode::Compress);
    ASSERT_TRUE(c);
    BitmapHeader out;
    EXPECT_EQ(c->compressGetFormat(header(320, 240, 16, kFourccYUY2, 320 * 240 * 2), &out), kOk);
    EXPECT_EQ(out.compression, MakeFourCC("MP42"));
    EXPECT_GT(out.sizeImage, 0u);
    // Odd width for 4:2:2, and a header whose size is below what the rows need.
    EXPECT_EQ(c->compressGetFormat(header(321, 240, 16, kFourccYUY2, 0), &out), kBadFormat);
    // Rows of 963 bytes are padded to 964, so the unpadded total is 240 bytes short over 240 rows.
    EXPECT_EQ(c->compressGetFormat(header(321, 240, 24, 0, 321 * 240 * 3), &out), kBadFormat);
    EXPECT_EQ(c->compressGetFormat(header(320, 240, 8, 0, 0), &out), kBadFormat);

    auto d = Compressor::open(kTypeVideo, MakeFourCC("MP42"), Mode::Decompress);
    ASSERT_TRUE(d);
    const BitmapHeader comp = header(320, 240, 16, MakeFourCC("MP42"), 0);
    EXPECT_EQ(d->decompressQuery(comp, nullptr), kOk);
    EXPECT_EQ(d->decompressQuery(header(320, 240, 16, kFourccYUY2, 0), nullptr), kBadFormat);
    BitmapHeader raw = header(320, 240, 16, kFourccYUY2, 320 * 240 * 2);
    EXPECT_EQ(d->decompressQuery(comp, &raw), kOk);
    // Only the width changes, so the raw header now disagrees with the compressed one and its
    // sizeImage is also too small for 640-pixel rows.
    raw.width = 640;
    EXPECT_EQ(d->decompressQuery(comp, &raw), kBadFormat);
}

TEST(Compressor, DecoderRefusesGarbageWithoutWritingPastTheOutput) {
    auto d = Compressor::open(kTypeVideo, MakeFourCC("MP42"), Mode::Decompress);
    ASSERT_TRUE(d);
    BitmapHeader comp = header(320, 240, 16, MakeFourCC("MP42"), 0);
    const BitmapHeader raw = header(320, 240, 16, kFourccYUY2, 320 * 240 * 2);
    ASSERT_EQ(d->decompressBegin(comp, raw), kOk);
    // The 64 bytes after the picture are a guard area; 0xA5 marks bytes nobody has written.
    std::vector<uint8_t> out(320 * 240 * 2 + 64, 0xA5);
    // A null frame before any picture succeeds and writes nothing.
    EXPECT_EQ(d->decompress(kDecompressNullFrame, comp, nullptr, raw, out.data()), kOk);
    EXPECT_EQ(out[0], 0xA5);
    std::vector<uint8_t> junk(500, 0xFF);
    comp.sizeImage = uint32_t(junk.size());
    // The result is left open on purpose of the check below: whatever the decoder makes of 500
    // bytes of 0xFF, the guard area must stay untouched.
    d->decompress(0, comp, junk.data(), raw, out.data());
    for (size_t i = 320 * 240 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
}

namespace {

// MP42 frames of YUY2 pictures: flat or noise (noise at full quality makes
// frames far past the decoder's first input buffer).
std::vector<std::vector<uint8_t>> EncodeMp42(int w, int h, const std::vector<bool>& noise,
                                             const std::vector<bool>& key) {
    auto c = Compressor::open(kTypeVideo, MakeFourCC("MP42"), Mode::Compress);
    EXPECT_TRUE(c);
    const BitmapHeader in = header(w, h, 16, kFourccYUY2, uint32_t(w * h * 2));
    BitmapHeader out{};
    EXPECT_EQ(c->compressGetFormat(in, &out), kOk);
    EXPECT_EQ(c->compressBegin(in, out), kOk);
    std::vector<std::vector<uint8_t>> frames;
    // A fixed seed gives the same noise on each run. It lives outside the frame loop, so
    // successive noise frames differ and prediction cannot shrink them away.
    uint32_t seed = 12345;
    for (size_t f = 0; f < noise.size(); ++f) {
        std::vector<uint8_t> pic(size_t(w) * size_t(h) * 2);
        for (size_t i = 0; i < pic.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Noise takes the top byte of the generator, as its low bits repeat with short
            // periods. The flat pattern fits a byte for the seven frames used: at f = 6 the
            // largest value is 64 + 120 + 63 = 247.
            pic[i] = noise[f] ? uint8_t(seed >> 24) : uint8_t(64 + f * 20 + (i % 64));
        }
        std::vector<uint8_t> buf(out.sizeImage);
        // compress reports the frame's length in the header it is given. Working on a copy keeps
        // out.sizeImage at the full buffer size for the next frame.
        BitmapHeader o = out;
        uint32_t index = 0;
        EXPECT_EQ(c->compress(key[f] ? kCompressKeyFrame : 0, o, buf.data(), in, pic.data(), &index, int32_t(f), 0,
                              10000, nullptr, nullptr),
                  kOk);
        buf.resize(o.sizeImage);
        frames.push_back(std::move(buf));
    }
    return frames;
}

}  // namespace

// A decoder fed small, large (past its first input buffer) and small frames
// again, key frames and frames that build on them, gives each picture a
// fresh decoder gives for the frames from the last key frame on: its input
// buffer, lent to the decoder and written again, never shows through.
TEST(Compressor, DecoderInputBufferReusedAndRegrownGivesFreshDecodersPictures) {
    const int w = 640, h = 480;
    // Read together with key, this gives the groups 0-1, 2, 3-4 and 5-6. Frame 2 is a large key
    // frame, frame 4 a noise frame predicted from a flat one, and small frames follow each of
    // them.
    const std::vector<bool> noise = {false, false, true, false, true, false, false};
    const std::vector<bool> key = {true, false, true, true, false, true, false};
    const auto frames = EncodeMp42(w, h, noise, key);
    ASSERT_EQ(frames.size(), noise.size());
    EXPECT_GT(frames[2].size(), size_t(64 << 10)) << "the noise frame should outgrow the first buffer";
    const BitmapHeader raw = header(w, h, 16, kFourccYUY2, uint32_t(w * h * 2));
    auto decode = [&](Compressor& d, size_t f, std::vector<uint8_t>& out) {
        // The header's sizeImage tells the decoder how many bytes this frame has, so it is rebuilt
        // for each frame.
        BitmapHeader comp = header(w, h, 16, MakeFourCC("MP42"), uint32_t(frames[f].size()));
        return d.decompress(key[f] ? 0 : kDecompressNotKeyFrame, comp, frames[f].data(), raw, out.data());
    };
    auto running = Compressor::open(kTypeVideo, MakeFourCC("MP42"), Mode::Decompress);
    ASSERT_TRUE(running);
    ASSERT_EQ(running->decompressBegin(header(w, h, 16, MakeFourCC("MP42"), 0), raw), kOk);
    // Index of the latest key frame, the earliest point from which a new decoder can rebuild the
    // current picture.
    size_t groupStart = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        if (key[f]) groupStart = f;
        std::vector<uint8_t> got(size_t(w) * size_t(h) * 2), want(got.size());
        ASSERT_EQ(decode(*running, f, got), kOk) << f;
        auto fresh = Compressor::open(kTypeVideo, MakeFourCC("MP42"), Mode::Decompress);
        ASSERT_EQ(fresh->decompressBegin(header(w, h, 16, MakeFourCC("MP42"), 0), raw), kOk);
        // For f = 4 the fresh decoder takes frames 3 and 4, while the running one has already been
        // through 0 to 3. Each decode overwrites want, so the last one is what gets compared.
        for (size_t g = groupStart; g <= f; ++g) ASSERT_EQ(decode(*fresh, g, want), kOk) << f;
        EXPECT_TRUE(got == want) << "frame " << f;
    }
}
