/*
 * Runs the codec library's C interface against a fake wavelet library and compares the fake's call
 * log with the exact calls expected. The fixture first stores the fake's path in the settings,
 * then starts the codec library, then attaches to the fake to read its log and make chosen calls
 * fail. Each expected log covers just the calls since the last takeLog or reset. The last test
 * uses no fake and names a library that can't be loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "platform/registry/registry.h"

namespace {

const uint32_t kMW30 = platform::MakeFourCC("MW30");
const uint32_t kYUY2 = platform::MakeFourCC("YUY2");
const char* kKey = "SOFTWARE\\Quillon Systems\\Pictran";

platform::Registry& store() {
    static platform::Registry reg(std::getenv("KX_REGISTRY_FILE"));
    return reg;
}

// The fake library, as the codec library loaded it.
struct Fake {
    void* module = nullptr;
    const char* (*log)() = nullptr;
    void (*reset)(int, const char*) = nullptr;
    Fake() {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so a Fake has
        // to be built after PIQ_CodecInit. It then shares the codec's copy, log included, and the
        // extra reference is dropped in the destructor.
        module = dlopen(FAKE_WAVELET_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!module) return;
        log = reinterpret_cast<const char* (*)()>(dlsym(module, "FakeWavelet_Log"));
        reset = reinterpret_cast<void (*)(int, const char*)>(dlsym(module, "FakeWavelet_Reset"));
    }
    ~Fake() {
        if (module) dlclose(module);
    }
};

class WaveletCodec : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store().setString(kKey, "WaveletLibrary", FAKE_WAVELET_PATH));
        ASSERT_EQ(PIQ_CodecInit(), PIQ_OK);
        fake = std::make_unique<Fake>();
        ASSERT_TRUE(fake->log && fake->reset);
    }
    void TearDown() override {
        fake.reset();
        PIQ_CodecClose();
    }
    std::string takeLog() {
        // The text is copied before the reset, because log() hands out a pointer into the fake.
        std::string s = fake->log();
        fake->reset(0, nullptr);
        return s;
    }
    CodecParams params(uint32_t raw, int w, int h, int quality) {
        CodecParams p{};
        p.size = sizeof p;
        p.rawFormat = raw;
        p.width = w;
        p.height = h;
        p.quality = quality;
        // SetParam takes over the quality only when this flag is set.
        p.flags = PIQ_PARAM_QUALITY;
        return p;
    }
    std::unique_ptr<Fake> fake;
};

}  // namespace

TEST_F(WaveletCodec, CallsComeInTheOrderTheCodecPromises) {
    CodecHandle* h = PIQ_AcquireCodec4CC(kMW30, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    // Acquisition applies the default record (quality -50 held at 0).
    EXPECT_EQ(takeLog(), "InitC 240 320 0 5 0.00\nInitD 0 5 0xa5\nMinBuf\n");

    CodecParams p = params(kYUY2, 320, 240, 75);
    ASSERT_EQ(PIQ_SetParam(h, &p), PIQ_OK);
    // The old handles go first. The target is 16 bits * 75 * 0.001 = 1.20, height comes before
    // width, and the 0xa5 given out by InitC is passed on to InitD.
    EXPECT_EQ(takeLog(), "RelC\nRelD\nInitC 240 320 0 5 1.20\nInitD 0 5 0xa5\nMinBuf\n");
    EXPECT_EQ(p.flags, 0x1Eu);
    EXPECT_EQ(p.rawSize, 320u * 240 * 2);
    EXPECT_EQ(p.compressedSize, 320u * 240 * 2 + 4);  // the library's minimum
    EXPECT_STREQ(p.name, "MotionWavelets v3.0.5");

    std::vector<uint8_t> raw(p.rawSize, 0x42), out(p.compressedSize), back(p.rawSize);
    int size = int(out.size()), flags = 0;
    ASSERT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), PIQ_OK);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(size, int(p.rawSize) + 4);
    flags = 0;
    ASSERT_EQ(PIQ_DecodeFrame(h, back.data(), out.data(), &size, &flags), PIQ_OK);
    EXPECT_EQ(size, int(p.rawSize));
    EXPECT_EQ(back, raw);
    EXPECT_EQ(takeLog(), "Compress 0 0 153604\nDecompress 0 0 0\n");

    EXPECT_EQ(PIQ_ReleaseCodec(h), PIQ_OK);
    EXPECT_EQ(takeLog(), "RelC\nRelD\n");
}

TEST_F(WaveletCodec, FailuresLeaveNothingBehind) {
    CodecHandle* h = PIQ_AcquireCodec4CC(kMW30, PIQ_MODE_ENCODE);
    ASSERT_NE(h, nullptr);
    // No minimum from the library: four times the raw size.
    fake->reset(1, nullptr);
    CodecParams p = params(kYUY2, 320, 240, 50);
    ASSERT_EQ(PIQ_SetParam(h, &p), PIQ_OK);
    EXPECT_EQ(p.compressedSize, 4u * 320 * 240 * 2);

    // A failing encode reports size 0, not what the library left.
    std::vector<uint8_t> raw(p.rawSize), out(p.compressedSize);
    fake->reset(0, "Compress");
    int size = int(out.size()), flags = 1;
    EXPECT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), PIQ_FAILED);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(flags, 0);

    // A refused decompressor: 1, the caller's record untouched, no handles kept.
    fake->reset(0, "InitD");
    CodecParams q = params(kYUY2, 640, 240, 50);
    EXPECT_EQ(PIQ_SetParam(h, &q), PIQ_FAILED);
    EXPECT_EQ(q.rawSize, 0u);
    EXPECT_EQ(q.flags, PIQ_PARAM_QUALITY);
    // The first two releases drop the 320x240 handles; the closing RelC drops the new compressor,
    // whose decompressor was refused. The target is 16 * 50 * 0.001 = 0.80.
    EXPECT_EQ(takeLog(), "RelC\nRelD\nInitC 240 640 0 5 0.80\nInitD 0 5 0xa5\nRelC\n");
    size = int(out.size());
    // With both handles null the codec fails before it reaches the library, which is why the log
    // below stays empty.
    EXPECT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), PIQ_FAILED);
    EXPECT_EQ(PIQ_DecodeFrame(h, raw.data(), out.data(), &size, &flags), PIQ_FAILED);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(takeLog(), "");
    uint32_t list[8];
    EXPECT_EQ(PIQ_GetPixelFormats(h, list, 8), 4);
    PIQ_ReleaseCodec(h);
    EXPECT_EQ(takeLog(), "");
}

// No fixture here, since its SetUp needs the fake to be loaded. Init still succeeds and the other
// codecs can be acquired.
TEST(WaveletLibrary, MissingLibraryDropsOnlyItsCodec) {
    ASSERT_TRUE(store().setString(kKey, "WaveletLibrary", "/nonexistent/libMoWave.so"));
    ASSERT_EQ(PIQ_CodecInit(), PIQ_OK);
    EXPECT_EQ(PIQ_AcquireCodec4CC(kMW30, PIQ_MODE_ENCODE), nullptr);
    EXPECT_NE(PIQ_AcquireCodec4CC(platform::MakeFourCC("MJPG"), PIQ_MODE_ENCODE), nullptr);
    PIQ_CodecClose();
}
