// The live view's edge: datagrams of both forms cut at every byte and
// damaged at every field's boundary; the decode history's ten-frame rule.

#include "client/core/live_decoder.h"
#include "codec/testing/test_encoder.h"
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
    EXPECT_NE(copy.Owner(), h.Owner());
    // Cleared, the kept buffers take the next group from the first place;
    // every change gives a new stamp, the owner stays.
    const uint64_t owner = h.Owner(), full = h.Stamp();
    h.Clear();
    EXPECT_EQ(h.Count(), 0u);
    const uint64_t cleared = h.Stamp();
    EXPECT_NE(cleared, full);
    const std::vector<uint8_t> next(7, 9);
    EXPECT_TRUE(h.Append(next));
    EXPECT_EQ(h.Count(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(h.Frame(0).begin(), h.Frame(0).end()), next);
    EXPECT_NE(h.Stamp(), cleared);
    EXPECT_EQ(h.Owner(), owner);
    // A history that never held a frame clears and counts like any other.
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0u);
}

// Each history keeps a handle of its own, so a frame is decoded once instead
// of after a replay of its group. The pictures and results must stay those of
// the replay on a handle that has decoded nothing else (a new decoder per
// frame here): more histories than handles now and then, key frames at other
// phases, a twelve-frame group, a damaged frame and a width change
// mid-group. (A group's frames before its key frame are not compared: they
// decode over whatever the handle last held.)
TEST(LiveDecoderTest, OwnHandlesGiveTheReplaysPictures) {
    ASSERT_EQ(PIQ_CodecInit(), 0);
    const uint32_t mp42 = MakeFourCC("MP42");
    constexpr int kStreams = int(CLiveDecoder::kSlotHandles) + 4;
    constexpr int kFrames = 26;
    struct Stream {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<bool> keys;
        std::vector<uint16_t> widths;
    };
    std::vector<Stream> streams(kStreams);
    codectest::TestEncoder wide(mp42, kLiveLargeWidth);
    for (int s = 0; s < kStreams; ++s) {
        codectest::TestEncoder enc(mp42, kLiveSmallWidth);
        // Stream 1 has a twelve-frame group; the others start theirs at different frames.
        const int every = s == 1 ? 12 : 10;
        for (int i = 0; i < kFrames; ++i) {
            const bool key = (i + s) % every == 0 || i == 0;
            // Stream 2 goes on at 640 pixels in the middle of a group.
            const bool isWide = s == 2 && i >= 5;
            auto frame = isWide ? wide.Encode(codectest::MovingPicture(s, i, 640, 240), key || i == 5)
                                : enc.Encode(codectest::MovingPicture(s, i, 320, 240), key);
            ASSERT_FALSE(frame.empty());
            // Stream 3 has a damaged frame in the middle of a group.
            if (s == 3 && i == 4) std::fill(frame.begin(), frame.end(), uint8_t(0xFF));
            streams[size_t(s)].frames.push_back(std::move(frame));
            streams[size_t(s)].keys.push_back(key);
            streams[size_t(s)].widths.push_back(isWide ? 640 : 320);
        }
    }
    CLiveDecoder kept;
    ASSERT_TRUE(kept.Open(mp42, MakeFourCC("RGB2")));
    std::vector<LiveDecodeHistory> mine(kStreams), theirs(kStreams);
    std::vector<uint8_t> mineOut(640 * 240 * 3, 0), theirOut(640 * 240 * 3, 0);
    int fastDifferences = 0, results[2] = {};
    for (int i = 0; i < kFrames; ++i)
        for (int s = 0; s < kStreams; ++s) {
            // The histories beyond the handles come for three frames from a
            // key frame on and take the handles used longest ago.
            if (s >= int(CLiveDecoder::kSlotHandles)) {
                int first = 7;
                while ((first + s) % 10 != 0) ++first;
                if (i < first || i >= first + 3) continue;
            }
            const Stream& st = streams[size_t(s)];
            LiveFrame f;
            f.full = true;
            f.width = st.widths[size_t(i)];
            f.height = kLiveHeight;
            f.fourcc = mp42;
            f.key = st.keys[size_t(i)];
            f.data = st.frames[size_t(i)];
            CLiveDecoder fresh;
            ASSERT_TRUE(fresh.Open(mp42, MakeFourCC("RGB2")));
            const int a = kept.DecodeWithHistory(f, mineOut.data(), mine[size_t(s)]);
            const int b = fresh.DecodeWithHistory(f, theirOut.data(), theirs[size_t(s)]);
            ++results[a == 0];
            EXPECT_EQ(a, b) << "stream " << s << " frame " << i;
            EXPECT_EQ(mine[size_t(s)].Count(), theirs[size_t(s)].Count()) << "stream " << s << " frame " << i;
            fastDifferences += mineOut != theirOut;
            EXPECT_TRUE(mineOut == theirOut) << "stream " << s << " frame " << i;
        }
    EXPECT_EQ(fastDifferences, 0);
    // The damaged frame made decodes fail; the rest decoded.
    EXPECT_GT(results[1], int(CLiveDecoder::kSlotHandles) * kFrames / 2);
    EXPECT_GT(results[0], 0);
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
