/*
 * Tests the WAVE parser and writer, then the sound outputs built on them. The parser tests take an
 * image from makeWave(), rearrange or spoil its bytes at fixed header offsets and check what
 * parseWave() makes of it. The output tests play generated clips on the null, file and device
 * sinks and watch isPlaying(), waitFinished() and the completion count. Tests that set
 * KX_AUDIO_SINK unset it again, since the environment is shared by the whole process.
 */
#include "platform/audio/audio_output.h"
#include "platform/audio/wave_file.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::WaveFormat;

namespace {

// The values step by 7 modulo 256 and repeat only after 256 bytes, so lost or shifted bytes show
// up in a comparison.
std::vector<uint8_t> samples(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7);
    return v;
}

// A clip of `ms` milliseconds at 8 kHz, 8-bit mono.
platform::AudioClip clipOf(int ms) {
    platform::AudioClip c;
    c.format = {1, 8000, 8};
    // 8 kHz at one byte per sample is 8 bytes per millisecond, so 100 ms gives 800 bytes.
    c.pcm = std::make_shared<const std::vector<uint8_t>>(samples(size_t(8 * ms)));
    return c;
}

// Stores x little-endian as WAVE headers need it: 8000 (0x1F40) becomes 40 1F 00 00. The caller
// keeps at + 4 within the vector.
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
void set16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

TEST(WaveFileTest, WrittenImagesParseBack) {
    for (const WaveFormat f : {WaveFormat{1, 8000, 8}, WaveFormat{2, 44100, 16}, WaveFormat{1, 11025, 8}}) {
        // 101 frames make an odd 101 bytes for the 8-bit mono formats, so the writer's pad byte is
        // exercised and must not be counted as a sample.
        const auto pcm = samples(f.blockAlign() * 101u);
        const auto image = platform::makeWave(f, pcm.data(), pcm.size());
        platform::WaveView v;
        std::string error;
        ASSERT_TRUE(platform::parseWave(image.data(), image.size(), v, &error)) << error;
        EXPECT_EQ(v.format, f);
        ASSERT_EQ(v.size, pcm.size());
        EXPECT_EQ(std::memcmp(v.data, pcm.data(), pcm.size()), 0);
    }
    // 176400 bytes at 44100 frames of 4 bytes per second is exactly one second.
    EXPECT_EQ(platform::waveDurationMs({2, 44100, 16}, 44100 * 4), 1000u);
}

TEST(WaveFileTest, ChunksAreWalkedWithinTheImage) {
    const WaveFormat f{1, 8000, 16};
    const auto pcm = samples(20);
    auto base = platform::makeWave(f, pcm.data(), pcm.size());

    // An odd-sized chunk (padded) before "fmt ", and "data" before "fmt ".
    std::vector<uint8_t> img(base.begin(), base.begin() + 12);
    // Length 3 plus one pad byte: a walk that forgot the padding would look for the next chunk one
    // byte early.
    const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    img.insert(img.end(), std::begin(list), std::end(list));
    // In the 44-byte header, "fmt " fills bytes 12 to 35 and "data" starts at 36. The RIFF size is
    // left as it was and is now too small, which the parser must tolerate.
    img.insert(img.end(), base.begin() + 36, base.end());         // data
    img.insert(img.end(), base.begin() + 12, base.begin() + 36);  // fmt
    platform::WaveView v;
    ASSERT_TRUE(platform::parseWave(img.data(), img.size(), v));
    EXPECT_EQ(v.size, 20u);

    // Data cut short by the end of the image: whole frames that are there.
    auto cut = base;
    // The chunk still claims 20 bytes but 7 remain: three whole 2-byte frames, hence 6.
    cut.resize(44 + 7);
    ASSERT_TRUE(platform::parseWave(cut.data(), cut.size(), v));
    EXPECT_EQ(v.size, 6u);

    // Extensible header with a PCM sub-format.
    std::vector<uint8_t> ext(base.begin(), base.begin() + 12);
    const uint8_t fmtHead[] = {'f', 'm', 't', ' ', 40, 0, 0, 0};
    ext.insert(ext.end(), std::begin(fmtHead), std::end(fmtHead));
    std::vector<uint8_t> body(40, 0);
    // The extensible tag sends the parser to offset 24 of the body for the real one, set to PCM
    // below.
    set16(body, 0, 0xFFFE);
    set16(body, 2, 1);
    set32(body, 4, 8000);
    set32(body, 8, 16000);
    set16(body, 12, 2);
    set16(body, 14, 16);
    set16(body, 24, 1);
    ext.insert(ext.end(), body.begin(), body.end());
    ext.insert(ext.end(), base.begin() + 36, base.end());
    ASSERT_TRUE(platform::parseWave(ext.data(), ext.size(), v));
    EXPECT_EQ(v.format, f);
}

TEST(WaveFileTest, BadImagesAreRefused) {
    const WaveFormat f{1, 8000, 16};
    const auto pcm = samples(20);
    const auto good = platform::makeWave(f, pcm.data(), pcm.size());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Offsets in the good image: 16 is the "fmt " length, 20 the tag, 22 the channels, 24 the
    // rate, 32 the block size, 34 the bits per sample and 36 the "data" name.
    const Case cases[] = {
        {"short", [](auto& v) { v.resize(10); }},
        {"not RIFF", [](auto& v) { v[0] = 'X'; }},
        {"not WAVE", [](auto& v) { v[8] = 'X'; }},
        {"fmt too short", [](auto& v) { set32(v, 16, 12); }},
        {"fmt past the end", [](auto& v) { set32(v, 16, 0x7FFFFFF0); }},
        {"compressed", [](auto& v) { set16(v, 20, 2); }},
        {"no channels", [](auto& v) { set16(v, 22, 0); }},
        {"too many channels",
         [](auto& v) {
             set16(v, 22, 9);
             // Nine channels of 2 bytes make 18, so the block size agrees and only the channel
             // count is wrong.
             set16(v, 32, 18);
         }},
        {"rate 0", [](auto& v) { set32(v, 24, 0); }},
        {"block size", [](auto& v) { set16(v, 32, 4); }},
        {"24-bit",
         [](auto& v) {
             set16(v, 34, 24);
             // Three bytes per 24-bit mono frame, again to leave the sample size as the only
             // fault.
             set16(v, 32, 3);
         }},
        {"no data", [](auto& v) { v[36] = 'x'; }},
        {"no fmt", [](auto& v) { v[12] = 'x'; }},
        {"unknown chunk claims the rest",
         [](auto& v) {
             v[12] = 'x';
             // Only 44 bytes follow this chunk header, so the walk must stop here instead of
             // jumping past the end.
             set32(v, 16, 0xFFFFFFFF);
         }},
    };
    for (const auto& c : cases) {
        // Each case spoils a fresh copy, so no damage carries over to the next.
        auto img = good;
        c.spoil(img);
        platform::WaveView v;
        std::string error;
        EXPECT_FALSE(platform::parseWave(img.data(), img.size(), v, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    platform::WaveView v;
    EXPECT_FALSE(platform::parseWave(nullptr, 0, v));
}

TEST(AudioOutputTest, NullSinkKeepsTheClipsTime) {
    platform::NullAudioOutput out;
    std::atomic<int> done{0};
    out.setCompletion([&] { ++done; });

    // A minute-long clip plays on until it is stopped; no completion then.
    ASSERT_TRUE(out.play(clipOf(60000)));
    EXPECT_TRUE(out.isPlaying());
    EXPECT_FALSE(out.waitFinished(50ms));
    out.stop();
    EXPECT_FALSE(out.isPlaying());

    ASSERT_TRUE(out.play(clipOf(100)));
    EXPECT_TRUE(out.waitFinished(10s));
    EXPECT_FALSE(out.isPlaying());
    // The clip ended by stop() added nothing; only the 100 ms one counts.
    EXPECT_EQ(done.load(), 1);

    // Replaced by a newer clip: only the newer one completes.
    ASSERT_TRUE(out.play(clipOf(60000)));
    ASSERT_TRUE(out.play(clipOf(50)));
    EXPECT_TRUE(out.waitFinished(10s));
    EXPECT_EQ(done.load(), 2);
    // Every accepted play() counts, including the stopped and the replaced clip: two before and
    // two here.
    EXPECT_EQ(out.clipsStarted(), 4u);
}

TEST(AudioOutputTest, LoopPlaysUntilStopped) {
    platform::NullAudioOutput out;
    std::atomic<int> done{0};
    out.setCompletion([&] { ++done; });
    ASSERT_TRUE(out.play(clipOf(20), true));
    EXPECT_FALSE(out.waitFinished(200ms));  // ten rounds later it still plays
    out.stop();
    // After stop() there is nothing to wait for, so this succeeds, yet the completion count stays
    // 0.
    EXPECT_TRUE(out.waitFinished(1s));
    EXPECT_EQ(done.load(), 0);

    platform::NullAudioOutput instant(true);
    ASSERT_TRUE(instant.play(clipOf(20), true));
    // Even a sink that ends clips at once must keep a looping one playing.
    EXPECT_FALSE(instant.waitFinished(50ms));
    instant.stop();
    ASSERT_TRUE(instant.play(clipOf(60000)));
    EXPECT_TRUE(instant.waitFinished(5s));  // instant: ends at once
}

TEST(AudioOutputTest, FileSinkWritesEveryClip) {
    const platform::test::TempDir tmp("kx-audio");
    const fs::path& dir = tmp.path();
    setenv("KX_AUDIO_SINK", ("file:" + (dir / "clip%d.wav").string()).c_str(), 1);
    // The variable overrides the "device" setting passed here.
    auto out = platform::makeAudioOutput("device");
    unsetenv("KX_AUDIO_SINK");
    ASSERT_STREQ(out->name(), "file");

    const auto a = clipOf(10), b = clipOf(30);
    const auto imageB = platform::makeWave(b.format, b.pcm->data(), b.pcm->size());
    ASSERT_TRUE(out->play(a));
    ASSERT_TRUE(out->playWave(imageB.data(), imageB.size()));
    // The %d in the pattern counts clips from 1, in playing order, whether they came through
    // play() or playWave().
    for (auto [name, clip] : {std::pair{"clip1.wav", a}, std::pair{"clip2.wav", b}}) {
        platform::AudioClip back;
        std::string error;
        ASSERT_TRUE(platform::clipFromFile(dir / name, back, &error)) << error;
        EXPECT_EQ(back.format, clip.format);
        EXPECT_EQ(*back.pcm, *clip.pcm);
    }
    EXPECT_TRUE(out->waitFinished(5s));

    // The directory does not exist, so the file cannot be created and play() has to report it.
    platform::FileAudioOutput broken((dir / "missing" / "x.wav").string());
    std::string error;
    EXPECT_FALSE(broken.play(a, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(broken.isPlaying());

    EXPECT_FALSE(out->playFile(dir / "none.wav", false, &error));
    // The RIFF and WAVE marks are right, but the 4 bytes after them are too few for a chunk
    // header.
    std::ofstream(dir / "junk.wav") << "RIFF....WAVEjunk";
    EXPECT_FALSE(out->playFile(dir / "junk.wav", false, &error));
}

TEST(AudioOutputTest, FactoryChoice) {
    unsetenv("KX_AUDIO_SINK");
    EXPECT_STREQ(platform::makeAudioOutput("null")->name(), "null");
    EXPECT_STREQ(platform::makeAudioOutput("null:instant")->name(), "null");
    setenv("KX_AUDIO_SINK", "null", 1);
    EXPECT_STREQ(platform::makeAudioOutput("")->name(), "null");
    unsetenv("KX_AUDIO_SINK");
}

TEST(AudioOutputTest, DevicePlaysOrSaysWhyNot) {
#ifdef __SANITIZE_THREAD__
    // The sound server's client library races inside itself where the
    // checker cannot see its locks; the device path is checked elsewhere.
    GTEST_SKIP() << "sound server library is not instrumented";
#endif
    int argc = 1;
    char name[] = "platform_audio_tests";
    char* argv[] = {name, nullptr};
    // Declared before the output, so it is destroyed after it.
    QCoreApplication app(argc, argv);
    auto out = platform::makeAudioOutput("");
    ASSERT_STREQ(out->name(), "device");
    std::string error;
    if (out->play(clipOf(100), false, &error)) {
        EXPECT_TRUE(out->waitFinished(10s));
    } else {
        EXPECT_FALSE(error.empty());  // no sound card here
        EXPECT_FALSE(out->isPlaying());
    }
    // Must also be harmless when play() failed or the clip has already ended.
    out->stop();
    EXPECT_FALSE(out->isPlaying());
}

}  // namespace
