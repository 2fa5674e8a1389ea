// The frame decoder over real recordings: which frames decode directly,
// which through the key-frame cache, when a handle is reopened, and what a
// damaged or oversized record gives.

#include "shared/playback/tests/recording_fixture.h"
#include "shared/playback/frame_decoder.h"

#include "codec/pictran.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

using platform::MakeFourCC;
using pbtest::LocalTime;

namespace {

// Writes recordings with RecordingWriter, reads them back through CStorage and compares the
// decoded bytes with reference pictures made from the same frames. The codec is opened once for
// the whole suite and closed after its last test.
class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(PIQ_CodecInit(), 0); }
    static void TearDownTestSuite() { PIQ_CodecClose(); }

    // The records of the camera's hour, in stream order.
    std::vector<VideoFrameRecord> records(CStorage& s, std::time_t hour) {
        // Follows the chain from the first video record until a chunk is no longer a valid "VIDO"
        // one. An hour without video gives an empty list, so tests check the size before they
        // index into it.
        std::vector<VideoFrameRecord> out;
        EXPECT_TRUE(s.SwitchToHour(hour));
        EXPECT_TRUE(s.LoadSideIndex(hour));
        VideoFrameRecord r;
        if (!s.ReadFirstVideo(r, nullptr)) return out;
        while (ChunkValid(r.chunk, MakeFourCC("VIDO"))) {
            out.push_back(r);
            r = s.ReadNextVideoInChain(r);
        }
        return out;
    }
    // Reads the record's payload and decodes it into the shared picture_, so compare the picture
    // before the next call. The payload is gone on return, so a picture held by the decoder must
    // not depend on it.
    int decode(CFrameDecoder& d, CStorage& s, const VideoFrameRecord& r, BitmapInfoHeader& h, bool held = false) {
        CStorage::Payload bytes;
        EXPECT_TRUE(s.ReadVideoData(r, bytes));
        return held ? d.DecodeHeld(bytes.data(), picture_.data(), picture_.size(), r, s, h)
                    : d.Decode(bytes.data(), picture_.data(), picture_.size(), r, s, h);
    }

    // Must stay above root_, which is built from its path; members are initialised in the order
    // they are declared.
    platform::test::TempDir tmp_{"rw_decoder"};
    std::string root_ = tmp_.path().string() + "/";
    std::time_t hour_ = LocalTime(2004, 1, 5, 10);
    // Large enough for the biggest picture decoded here, 640 x 240 at 2 bytes per pixel, which is
    // 307200 bytes.
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(460800);
    pbtest::RecordingWriter w_;
};

// One group of 20 frames, so record 0 is the sole key frame. It decodes without the cache; record
// 3 causes the one fill, and record 4 is then served from it without another.
TEST_F(DecoderTest, KeyFramesDecodeDirectlyAndDeltasThroughOneCacheFill) {
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 20, 200, 20);
    const auto refs = pbtest::ReferencePictures(w_.frames[1]);
    CStorage s(1, hour_, root_, false);
    const auto recs = records(s, hour_);
    ASSERT_EQ(recs.size(), 20u);
    CFrameDecoder d;
    BitmapInfoHeader h;
    ASSERT_EQ(decode(d, s, recs[0], h), 0);
    EXPECT_EQ(d.CacheFills(), 0);
    // MP42 pictures come out as uncompressed 16-bit pixels, 2 bytes each.
    EXPECT_EQ(h.bitCount, 16);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(0, std::memcmp(picture_.data(), refs[0].data(), refs[0].size()));
    ASSERT_EQ(decode(d, s, recs[3], h), 0);
    EXPECT_EQ(0, std::memcmp(picture_.data(), refs[3].data(), refs[3].size()));
    ASSERT_EQ(decode(d, s, recs[4], h), 0);
    EXPECT_EQ(0, std::memcmp(picture_.data(), refs[4].data(), refs[4].size()));
    EXPECT_EQ(d.CacheFills(), 1);
    EXPECT_EQ(d.Opens(), 1);
    // The cache holds the key frame and the 15 after it: the 16th is not in it.
    EXPECT_EQ(decode(d, s, recs[15], h), 0);
    EXPECT_EQ(decode(d, s, recs[16], h), CFrameDecoder::kNotCached);
}

// Playing forward over several groups: every frame is decoded once, the
// key frame of a group too (its cache is filled after it was shown).
TEST_F(DecoderTest, PlayingForwardDecodesEachFrameOnce) {
    // Ten frames in groups of 4 put the key frames at 0, 4 and 8.
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 10, 200, 4);
    const auto refs = pbtest::ReferencePictures(w_.frames[1]);
    CStorage s(1, hour_, root_, false);
    const auto recs = records(s, hour_);
    ASSERT_EQ(recs.size(), 10u);
    CFrameDecoder d;
    BitmapInfoHeader h;
    for (size_t i = 0; i < recs.size(); ++i) {
        ASSERT_EQ(decode(d, s, recs[i], h), 0) << i;
        EXPECT_EQ(0, std::memcmp(picture_.data(), refs[i].data(), refs[i].size())) << i;
    }
    // Ten decodes for ten frames means that filling the cache does not decode the group's key
    // frame a second time. Each of the three groups contains a delta frame, hence three fills.
    EXPECT_EQ(d.Decodes(), 10);
    EXPECT_EQ(d.CacheFills(), 3);
}

// A picture left in the decoder is the picture Decode writes, given as
// often as asked until the next frame; the JPEG kinds are written at once.
TEST_F(DecoderTest, HeldPicturesAreThePicturesDecodeWrites) {
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 10, 200, 4);
    w_.Video(root_, 2, MakeFourCC("MJPG"), hour_, 0, 2, 200);
    const auto refs = pbtest::ReferencePictures(w_.frames[1]);
    CStorage mpeg(1, hour_, root_, false), jpeg(2, hour_, root_, false);
    const auto recs = records(mpeg, hour_);
    ASSERT_EQ(recs.size(), 10u);
    CFrameDecoder d;
    BitmapInfoHeader h;
    std::vector<uint8_t> shown(picture_.size());
    // Forward, then back into an earlier group, then a frame of the group again.
    for (const size_t i : {0, 1, 2, 5, 6, 9, 3, 2, 2}) {
        // A known pattern shows whether DecodeHeld wrote to the buffer: every byte must still be
        // 0x55 afterwards.
        std::fill(picture_.begin(), picture_.end(), uint8_t(0x55));
        ASSERT_EQ(decode(d, mpeg, recs[i], h, true), 0) << i;
        EXPECT_TRUE(d.Held());
        EXPECT_EQ(picture_, std::vector<uint8_t>(picture_.size(), 0x55)) << "written at once: " << i;
        // Asking twice shows that handing out the held picture does not use it up.
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(d.Repeat(shown.data(), shown.size()), 0) << i;
            EXPECT_EQ(0, std::memcmp(shown.data(), refs[i].data(), refs[i].size())) << i;
        }
    }
    // One byte less than the picture needs is already refused.
    EXPECT_NE(d.Repeat(shown.data(), refs[0].size() - 1), 0) << "a buffer too small";
    // A JPEG frame goes straight to the buffer and also ends the hold on the earlier MPEG picture,
    // so Repeat has nothing left to give.
    ASSERT_EQ(decode(d, jpeg, records(jpeg, hour_)[1], h, true), 0);
    EXPECT_FALSE(d.Held());
    EXPECT_NE(d.Repeat(shown.data(), shown.size()), 0);
    ASSERT_EQ(decode(d, mpeg, recs[4], h, true), 0);
    // Release drops a picture that was held a moment ago; Repeat must fail afterwards instead of
    // giving the old one.
    d.Release();
    EXPECT_NE(d.Repeat(shown.data(), shown.size()), 0);
}

// Six frames in groups of 4 leave a last group of two, records 4 and 5. Filling the cache for
// record 5 runs into the end of the file and must still succeed with the frames it has.
TEST_F(DecoderTest, TheLastGroupOfAFileDecodesToItsEnd) {
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 6, 200, 4);
    const auto refs = pbtest::ReferencePictures(w_.frames[1]);
    CStorage s(1, hour_, root_, false);
    const auto recs = records(s, hour_);
    CFrameDecoder d;
    BitmapInfoHeader h;
    ASSERT_EQ(decode(d, s, recs[5], h), 0);
    EXPECT_EQ(0, std::memcmp(picture_.data(), refs[5].data(), refs[5].size()));
}

TEST_F(DecoderTest, JpegKindsChooseTheirPictureFormats) {
    struct Case { uint32_t fourcc; int bits; uint32_t compression; size_t bytes; };
    // The first kind is the plain number 201, not a four-letter code. It gives 24-bit pixels,
    // 230400 bytes; MJPG gives YUY2 at 16 bits, 153600 bytes.
    const Case cases[] = {{201, 24, 0, 320 * 240 * 3}, {MakeFourCC("MJPG"), 16, MakeFourCC("YUY2"), 320 * 240 * 2}};
    int camera = 1;
    for (const Case& c : cases) {
        // Each kind is recorded under a camera number of its own, so the two never share a file.
        w_.Video(root_, camera, c.fourcc, hour_, 0, 2, 200);
        CStorage s(camera, hour_, root_, false);
        const auto recs = records(s, hour_);
        CFrameDecoder d;
        BitmapInfoHeader h;
        ASSERT_EQ(decode(d, s, recs[1], h), 0) << c.fourcc;
        EXPECT_EQ(h.bitCount, c.bits);
        EXPECT_EQ(h.compression, c.compression);
        EXPECT_EQ(d.OutputBytes(), c.bytes);
        ++camera;
    }
}

// The wider frames go into the next hour, 3600 seconds on, and so into another file. The same
// decoder reads both.
TEST_F(DecoderTest, AWiderFileReopensTheHandleOnce) {
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 2, 200, 1, 320);
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_ + 3600, 0, 3, 200, 1, 640);
    CStorage s(1, hour_, root_, false);
    const auto narrow = records(s, hour_);
    CFrameDecoder d;
    BitmapInfoHeader h;
    for (const auto& r : narrow) ASSERT_EQ(decode(d, s, r, h), 0);
    EXPECT_EQ(d.Opens(), 1);
    const auto wide = records(s, hour_ + 3600);
    for (const auto& r : wide) ASSERT_EQ(decode(d, s, r, h), 0);
    // The first 640-wide frame causes the second open; the two after it reuse that handle.
    EXPECT_EQ(d.Opens(), 2);
    EXPECT_EQ(d.OutputBytes(), 640u * 240 * 2);
}

// All 8 frames form one group, so record 4 can be reached only through the records before it.
TEST_F(DecoderTest, DamagedRecordsAndMisfitsAreRefused) {
    w_.Video(root_, 1, MakeFourCC("MP42"), hour_, 0, 8, 200, 8);
    std::string path;
    uint32_t third = 0;
    {
        CStorage s(1, hour_, root_, false);
        const auto recs = records(s, hour_);
        third = recs[2].chunk.ownOffset;
        path = s.GetFilePath();
    }
    // The third record's length field no longer says 68.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The length field is 2 bytes wide and starts 28 bytes into the record.
        f.seekp(std::streamoff(third) + 28);
        const uint16_t bad = 70;
        f.write(reinterpret_cast<const char*>(&bad), 2);
    }
    CStorage s(1, hour_, root_, false);
    const auto recs = records(s, hour_);
    // The walk still gets past the damaged record, so the refusal below comes from decoding and
    // not from a shortened list.
    ASSERT_GE(recs.size(), 5u);
    CFrameDecoder d;
    BitmapInfoHeader h;
    // Record 4 itself is intact. It is refused because filling the cache from the key frame has to
    // pass the damaged record 2.
    EXPECT_EQ(decode(d, s, recs[4], h), CFrameDecoder::kBadRecord);
    // An unknown compression.
    VideoFrameRecord odd = recs[0];
    // Changes the copy in memory; the record in the file stays as it was.
    odd.fourcc = MakeFourCC("XVID");
    EXPECT_EQ(decode(d, s, odd, h), CFrameDecoder::kBadRecord);
    // A buffer too small for the picture the codec makes: nothing written.
    std::vector<uint8_t> small(1000, 0xAB);
    CStorage::Payload bytes;
    ASSERT_TRUE(s.ReadVideoData(recs[0], bytes));
    // A new decoder, so no handle or cached picture from the calls above can affect the result.
    CFrameDecoder fresh;
    // The picture needs 320 x 240 x 2 = 153600 bytes and the buffer has 1000.
    EXPECT_NE(fresh.Decode(bytes.data(), small.data(), small.size(), recs[0], s, h), 0);
    EXPECT_EQ(small[0], 0xAB);
    // A width no decoder is opened for.
    VideoFrameRecord wide = recs[0];
    // The payload is still the good 320-wide frame, so it is the width in the record that is
    // refused.
    wide.width = 4000;
    EXPECT_EQ(fresh.Decode(bytes.data(), picture_.data(), picture_.size(), wide, s, h), 1);
}

}  // namespace
