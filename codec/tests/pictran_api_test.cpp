/*
 * Exercises the public PIQ_ interface across codecs: enumeration, acquiring and releasing,
 * parameter records, handle checks, pixel formats, threads and painted input. The fixture
 * initialises the library before a test and closes it afterwards, which matters because handles
 * live only as long as the registry they came from. Error tests look at what a refused call leaves
 * behind as well as at its return code. The painting tests run two encoders in step and compare
 * their frames byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codec/pictran.h"
#include "codec/testing/test_encoder.h"
#include "platform/bytes/fourcc.h"

namespace {

const uint32_t kMP42 = platform::MakeFourCC("MP42");
const uint32_t kMJPG = platform::MakeFourCC("MJPG");

class PictranApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PIQ_CodecInit(), PIQ_OK); }
    void TearDown() override { PIQ_CodecClose(); }
};

// Shared by the file because the callback receives only an int; clear it before an enumeration
// that uses collect.
std::vector<std::string> names;
int collect(const char* name, int user) {
    names.push_back(name);
    // Nonzero asks for more names. With user 1 the first name makes the test 1 < 1, which is
    // false, so the enumeration stops there.
    return int(names.size()) < user;
}

// Every export that takes a handle, with harmless arguments.
int callWith(CodecHandle* h, int which) {
    CodecParams p{};
    p.size = sizeof p;
    int size = 0, flags = 0;
    uint32_t list[4];
    switch (which) {
        // This case really releases a live handle, so callWith is meant for handles that are
        // expected to be refused.
        case 0: return PIQ_ReleaseCodec(h);
        case 1: return PIQ_GetParam(h, &p);
        case 2: return PIQ_SetParam(h, &p);
        case 3: return PIQ_EncodeStart(h);
        case 4: return PIQ_EncodeFrame(h, nullptr, nullptr, &size, &flags);
        case 5: return PIQ_EncodeEnd(h);
        case 6: return PIQ_DecodeStart(h);
        case 7: return PIQ_DecodeFrame(h, nullptr, nullptr, &size, &flags);
        case 8: return PIQ_DecodeEnd(h);
        case 9: return PIQ_GetPixelFormats(h, list, 4);
        case 10:
            // The painter does nothing, and the captureless lambda converts to the plain function
            // pointer the call takes.
            return PIQ_EncodePainted(
                h, [](void*, uint8_t* const*, const int*) {}, nullptr, nullptr, &size, &flags);
        // PIQ_GetFourCC has an unsigned result, so the cast lets its error code be compared with
        // those of the other calls.
        default: return int(PIQ_GetFourCC(h));
    }
}

}  // namespace

// Callers put this size in the record and other sizes are refused, so a change of layout breaks
// programs already built against it.
TEST_F(PictranApi, RecordIsItsOwnSize) { EXPECT_EQ(sizeof(CodecParams), 56u); }

TEST_F(PictranApi, EnumerationCountsEveryCodecWhateverTheCallbackSays) {
    // Without a callback the call only counts, which gives the figure the later enumerations must
    // match.
    const int all = PIQ_EnumCodec(nullptr, 0);
    EXPECT_GE(all, 2);
    names.clear();
    EXPECT_EQ(PIQ_EnumCodec(collect, 1), all);  // stops after the first
    EXPECT_EQ(names.size(), 1u);
    names.clear();
    EXPECT_EQ(PIQ_EnumCodec(collect, 1000), all);
    EXPECT_EQ(int(names.size()), all);
    // Every name acquires its own codec.
    for (const std::string& n : names) {
        CodecHandle* h = PIQ_AcquireCodec(n.c_str(), PIQ_MODE_DECODE);
        ASSERT_NE(h, nullptr) << n;
        CodecParams p{};
        p.size = sizeof p;
        EXPECT_EQ(PIQ_GetParam(h, &p), PIQ_OK);
        // Released inside the loop, so one codec's handle is gone before the next is acquired.
        EXPECT_EQ(PIQ_ReleaseCodec(h), PIQ_OK);
    }
}

TEST_F(PictranApi, AcquireRefusesBadModesAndUnknownCodecs) {
    // Neither an empty mode nor the value 3 is accepted; a handle works in one direction.
    EXPECT_EQ(PIQ_AcquireCodec4CC(kMP42, 0), nullptr);
    EXPECT_EQ(PIQ_AcquireCodec4CC(kMP42, 3), nullptr);
    EXPECT_EQ(PIQ_AcquireCodec4CC(platform::MakeFourCC("NONE"), 1), nullptr);
    EXPECT_EQ(PIQ_AcquireCodec4CC(platform::MakeFourCC("mp42"), 1), nullptr);  // exact match
    EXPECT_EQ(PIQ_AcquireCodec("no such codec", 1), nullptr);
    EXPECT_EQ(PIQ_AcquireCodec(nullptr, 1), nullptr);
    CodecHandle* h = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PIQ_GetFourCC(h), kMP42);
    PIQ_ReleaseCodec(h);
}

TEST_F(PictranApi, HandleCreatedWithTheDefaultRecord) {
    // No PIQ_SetParam follows, so the values below are those a new handle starts with.
    CodecHandle* h = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    CodecParams p{};
    p.size = sizeof p;
    ASSERT_EQ(PIQ_GetParam(h, &p), PIQ_OK);
    EXPECT_EQ(p.size, sizeof p);
    EXPECT_EQ(p.rawFormat, platform::MakeFourCC("YUY2"));
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.bitsPerPixel, 16);
    EXPECT_EQ(p.quality, -50);
    EXPECT_EQ(p.rawSize, 320u * 240 * 2);
    ASSERT_NE(p.name, nullptr);
    EXPECT_STRNE(p.name, "");
    PIQ_ReleaseCodec(h);
}

TEST_F(PictranApi, BadRecordsAreRefusedUntouched) {
    CodecHandle* h = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    // The sizes lie on both sides of the accepted 56 bytes, up to 60, so neither a shorter nor a
    // longer record gets through.
    for (uint32_t size : {0u, 44u, 48u, 52u, uint32_t(sizeof(CodecParams)) + 4}) {
        CodecParams p{};
        p.size = size;
        // A marker: if either call wrote to the record before refusing it, the width or the null
        // name would change.
        p.width = 123;
        EXPECT_EQ(PIQ_GetParam(h, &p), PIQ_BAD_PARAMS) << size;
        EXPECT_EQ(PIQ_SetParam(h, &p), PIQ_BAD_PARAMS) << size;
        EXPECT_EQ(p.width, 123);
        EXPECT_EQ(p.name, nullptr);
    }
    EXPECT_EQ(PIQ_GetParam(h, nullptr), PIQ_BAD_PARAMS);
    EXPECT_EQ(PIQ_SetParam(h, nullptr), PIQ_BAD_PARAMS);
    PIQ_ReleaseCodec(h);
}

TEST_F(PictranApi, NullForeignAndReleasedHandlesGiveSixEverywhere) {
    // The pointer is kept after release on purpose. No handle is acquired after that in this test,
    // so the address can't come back as a live one.
    CodecHandle* released = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_DECODE);
    ASSERT_NE(released, nullptr);
    ASSERT_EQ(PIQ_ReleaseCodec(released), PIQ_OK);
    // A block that looks like a handle but was never handed out.
    struct {
        uint32_t magic = 0x20030318, mode = 1;
        void* instance = nullptr;
        void* codec = nullptr;
    } lookalike;
    auto* foreign = reinterpret_cast<CodecHandle*>(&lookalike);
    // 0 to 10 are the numbered cases and 11 reaches the default, PIQ_GetFourCC. Case 0 also shows
    // that a second release is refused.
    for (int which = 0; which <= 11; ++which) {
        EXPECT_EQ(callWith(nullptr, which), PIQ_BAD_HANDLE) << which;
        EXPECT_EQ(callWith(foreign, which), PIQ_BAD_HANDLE) << which;
        EXPECT_EQ(callWith(released, which), PIQ_BAD_HANDLE) << which;
    }
}

TEST_F(PictranApi, PixelFormatsHonourTheCapacity) {
    CodecHandle* jpeg = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_ENCODE);
    CodecHandle* mp42 = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_DECODE);
    ASSERT_TRUE(jpeg && mp42);
    // Zeroed so that untouched entries can be told from written ones: list[0] after capacity 0,
    // and list[2] after two formats.
    uint32_t list[8] = {};
    EXPECT_EQ(PIQ_GetPixelFormats(jpeg, list, 0), 0);
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(PIQ_GetPixelFormats(jpeg, list, 8), 2);
    EXPECT_EQ(list[0], platform::MakeFourCC("RGB3"));
    EXPECT_EQ(list[1], platform::MakeFourCC("YUY2"));
    EXPECT_EQ(list[2], 0u);
    // Only RGB2 and RGB3 are probed at capacity 2; the decoder probes in compress mode.
    const uint16_t two = PIQ_GetPixelFormats(mp42, list, 2);
    EXPECT_LE(two, 2);
    for (int i = 0; i < two; ++i)
        EXPECT_TRUE(list[i] == platform::MakeFourCC("RGB2") || list[i] == platform::MakeFourCC("RGB3"));
    const uint16_t all = PIQ_GetPixelFormats(mp42, list, 8);
    EXPECT_LE(all, 6);
    // The search ends at the returned count because entries past it may be left from the calls
    // before.
    EXPECT_NE(std::find(list, list + all, platform::MakeFourCC("YUY2")), list + all);
    PIQ_ReleaseCodec(jpeg);
    PIQ_ReleaseCodec(mp42);
}

TEST_F(PictranApi, CloseEmptiesTheRegistryAndInitBuildsItAgain) {
    // Left unreleased on purpose, to see what closing the library does to a handle that is still
    // in use.
    CodecHandle* open = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE);
    ASSERT_NE(open, nullptr);
    const int before = PIQ_EnumCodec(nullptr, 0);
    // Inits are not counted: after two of them the single close below still empties the registry.
    EXPECT_EQ(PIQ_CodecInit(), PIQ_OK);  // a second init keeps what is there
    EXPECT_EQ(PIQ_EnumCodec(nullptr, 0), before);
    EXPECT_EQ(PIQ_CodecClose(), PIQ_OK);
    EXPECT_EQ(PIQ_EnumCodec(nullptr, 0), 0);
    EXPECT_EQ(PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE), nullptr);
    EXPECT_EQ(PIQ_GetFourCC(open), uint32_t(PIQ_BAD_HANDLE));  // closed with the registry
    // Brings the library back, and the count must return to its earlier value. The old handle is
    // not used again; a new one is acquired.
    EXPECT_EQ(PIQ_CodecInit(), PIQ_OK);
    EXPECT_EQ(PIQ_EnumCodec(nullptr, 0), before);
    CodecHandle* again = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE);
    EXPECT_NE(again, nullptr);
    PIQ_ReleaseCodec(again);
}

TEST_F(PictranApi, CompressorRefusesAFormatButWritesTheRecordBack) {
    CodecHandle* h = PIQ_AcquireCodec4CC(kMP42, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    CodecParams p{};
    p.size = sizeof p;
    ASSERT_EQ(PIQ_GetParam(h, &p), PIQ_OK);
    p.rawFormat = platform::MakeFourCC("YUY2");
    p.width = 321;  // 4:2:2 needs an even width
    p.flags = PIQ_PARAM_QUALITY;
    p.quality = 60;
    EXPECT_EQ(PIQ_SetParam(h, &p), PIQ_BAD_FORMAT);
    EXPECT_EQ(p.width, 321);
    EXPECT_EQ(p.quality, 60);
    // The flags are cleared even though the format was refused, so a caller that tries again must
    // set PIQ_PARAM_QUALITY again. Width and quality keep the refused values.
    EXPECT_EQ(p.flags, 0u);
    PIQ_ReleaseCodec(h);
}

// Threads acquire, use and release handles of their own at the same time.
TEST_F(PictranApi, HandlesOfSeveralThreadsDoNotMeet) {
    auto work = [] {
        for (int round = 0; round < 5; ++round) {
            CodecHandle* h = PIQ_AcquireCodec4CC(kMJPG, PIQ_MODE_ENCODE);
            // A failed ASSERT returns from this lambda only, so it ends one thread's work while
            // the others carry on.
            ASSERT_NE(h, nullptr);
            CodecParams p{};
            p.size = sizeof p;
            ASSERT_EQ(PIQ_GetParam(h, &p), PIQ_OK);
            // Buffers come from the default record, since this handle is used without a
            // PIQ_SetParam.
            std::vector<uint8_t> raw(p.rawSize, 0x80), out(p.compressedSize);
            int size = int(out.size()), flags = 0;
            EXPECT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), PIQ_OK);
            EXPECT_EQ(PIQ_ReleaseCodec(h), PIQ_OK);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(work);
    // Joining is required: destroying a running thread object ends the program, and TearDown must
    // not close the library while handles are in use.
    for (auto& t : threads) t.join();
}

namespace {

// A moving 4:2:0 picture (Y, U, V) written through the planes and steps given.
struct Painting {
    // Callers set index to choose the picture; calls counts paints made directly as well as
    // through the callback.
    int w, h, index = 0, calls = 0;
    void Paint(uint8_t* const planes[3], const int steps[3]) {
        ++calls;
        for (int i = 0; i < 3; ++i) {
            // Plane 0 has full size and the other two half in both directions, so 176x144 gives
            // 88x72.
            const int pw = i ? w / 2 : w, ph = i ? h / 2 : h;
            // Rows are placed by the step given, so the same picture fits planes with any row
            // spacing. In plane 2 the sum can reach 120 + 149 + 40 = 309 and wraps to 53, which
            // does no harm because equal inputs still give equal bytes.
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    planes[i][size_t(y) * size_t(steps[i]) + size_t(x)] =
                        uint8_t(i * 60 + (x + y + index * 7) % 150 + ((x / 16 + index) % 5 == 0 ? 40 : 0));
        }
    }
    // Turns the plain callback into a method call; user must point to a Painting that lives until
    // the encode returns.
    static void Call(void* user, uint8_t* const planes[3], const int steps[3]) {
        static_cast<Painting*>(user)->Paint(planes, steps);
    }
};

}  // namespace

// A painted 4:2:0 picture gives the frames that the same picture handed
// over in a buffer gives; codecs and formats without a 4:2:0 picture of
// their own refuse it without painting.
TEST_F(PictranApi, PaintedPicturesEncodeAsHandedOverOnes) {
    const uint32_t kI420 = platform::MakeFourCC("I420"), kYV12 = platform::MakeFourCC("YV12");
    for (const uint32_t raw : {kI420, kYV12}) {
        SCOPED_TRACE(raw);
        const int w = 176, h = 144;
        // Two encoders with the same setup, because a frame may depend on earlier ones and both
        // must go through the same history.
        codectest::TestEncoder painted(kMP42, w, h, raw), copied(kMP42, w, h, raw);
        ASSERT_TRUE(painted.Ok() && copied.Ok());
        Painting paint{w, h};
        std::vector<uint8_t> buffer(size_t(w) * h * 3 / 2), frame;
        for (int i = 0; i < 20; ++i) {
            paint.index = i;
            uint8_t* const y = buffer.data();
            uint8_t* const first = y + w * h;
            uint8_t* const second = first + w * h / 4;
            // Painting expects Y, U, V, but YV12 stores V before U, so the pointers swap. At
            // 176x144 the chroma planes start at bytes 25344 and 31680, and for YV12 U is the one
            // at 31680.
            uint8_t* const planes[3] = {y, raw == kYV12 ? second : first, raw == kYV12 ? first : second};
            const int steps[3] = {w, w / 2, w / 2};
            paint.Paint(planes, steps);
            // Frames 0 and 15 are requested as key frames here and in the copied encoder alike; a
            // difference would make the streams diverge.
            ASSERT_EQ(painted.EncodePainted(&Painting::Call, &paint, i % 15 == 0, &frame), PIQ_OK);
            ASSERT_FALSE(frame.empty());
            EXPECT_TRUE(frame == copied.Encode(buffer, i % 15 == 0)) << i;
        }
        // 20 direct paints and 20 through the callback, so one encode paints exactly once.
        EXPECT_EQ(paint.calls, 40);
    }
    const struct {
        uint32_t fourcc, raw;
    } refusing[] = {{kMP42, platform::MakeFourCC("YUY2")},
                    {kMP42, platform::MakeFourCC("RGB2")},
                    {kMJPG, platform::MakeFourCC("YUY2")}};
    for (const auto& r : refusing) {
        codectest::TestEncoder e(r.fourcc, 320, 240, r.raw);
        ASSERT_TRUE(e.Ok());
        Painting paint{320, 240};
        std::vector<uint8_t> frame;
        EXPECT_EQ(e.EncodePainted(&Painting::Call, &paint, true, &frame), PIQ_BAD_FORMAT) << r.raw;
        EXPECT_TRUE(frame.empty());
        // A refusal has to come before the callback runs, not after the work of painting.
        EXPECT_EQ(paint.calls, 0);
    }
}
