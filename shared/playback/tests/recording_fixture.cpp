/*
 * Writes test recordings through CStorage and keeps a copy of everything written, with its time,
 * for tests to compare against. Video encodes generated pictures and Audio generates sample
 * blocks; both derive each time from the start and an index, so nothing depends on the wall clock.
 * ReferencePictures decodes the kept frames by a separate route. Failures are reported with
 * EXPECT, so writing goes on after one.
 */
#include "shared/playback/tests/recording_fixture.h"

#include "codec/testing/test_encoder.h"

#include <gtest/gtest.h>

#include "tools/avref/reference_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::MakeFourCC;

namespace pbtest {

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

void RecordingWriter::Video(const std::string& root, int camera, uint32_t fourcc, std::time_t start, int startMs,
                            int count, int intervalMs, int keyEvery, int width, const std::string& names) {
    // Every kind but MP42 is encoded as MJPG, yet stored and remembered under the fourcc the
    // caller gave.
    const bool jpeg = fourcc != MakeFourCC("MP42");
    codectest::TestEncoder enc(jpeg ? MakeFourCC("MJPG") : fourcc, width);
    EXPECT_TRUE(enc.Ok());
    CStorage s(camera, start, root, true);
    std::time_t lastHour = 0;
    auto& list = frames[camera];
    // Picture numbers continue from earlier calls for the same camera, so a second stretch doesn't
    // repeat the first one's pictures.
    const int firstIndex = int(list.size());
    for (int i = 0; i < count; ++i) {
        const int64_t ms = int64_t(startMs) + int64_t(i) * intervalMs;
        const FixtureTime t = FixtureTime::At(start, ms);
        const std::time_t hour = LocalHourStart(std::time_t(t.seconds));
        // Every hour file starts with a key frame, as the recorder's do.
        const bool newHour = hour != lastHour;
        // The names text is added again at the start of each hour, ahead of that hour's first
        // frame.
        if (newHour && !names.empty()) {
            LogFont font{};
            font.height = 14;
            font.weight = 400;
            std::strcpy(font.faceName, "DejaVu Sans");
            EXPECT_TRUE(s.AppendText(names, font, 0x00FFFF, 1, 200, std::time_t(t.seconds),
                                     nullptr, true));
        }
        lastHour = hour;
        // An hour change adds a key frame without shifting the cycle: with keyEvery 8 and a new
        // hour at frame 10, the key frames are 0, 8, 10 and 16.
        const bool key = jpeg || i % keyEvery == 0 || newHour;
        WrittenFrame f;
        f.time = t;
        f.key = key;
        f.fourcc = fourcc;
        f.width = width;
        f.bytes = enc.Encode(codectest::MovingPicture(camera, firstIndex + i, width, 240), key);
        EXPECT_FALSE(f.bytes.empty());
        std::tm tm{};
        const std::time_t secs = std::time_t(t.seconds);
        localtime_r(&secs, &tm);
        // The stamp holds only the local position within the hour; the full time goes to the
        // writer separately as secs.
        const HourStamp stamp = MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(t.ms));
        EXPECT_TRUE(s.AppendVideoFrame(f.bytes.data(), uint16_t(width), 240, 16, fourcc, uint32_t(f.bytes.size()),
                                       key, secs, &stamp, true));
        list.push_back(std::move(f));
    }
    s.Close();
    // A later call may write an earlier stretch, so the list is sorted again to stay in time
    // order.
    std::sort(list.begin(), list.end(),
              [](const WrittenFrame& a, const WrittenFrame& b) { return a.time.TotalMs() < b.time.TotalMs(); });
}

void RecordingWriter::Audio(const std::string& root, std::time_t start, int count, int blockMs) {
    CStorage s(0, start, root, true);
    platform::WaveFormat fmt;
    fmt.channels = 1;
    fmt.sampleRate = 22050;
    fmt.bitsPerSample = 16;
    for (int i = 0; i < count; ++i) {
        const FixtureTime t = FixtureTime::At(start, int64_t(i) * blockMs);
        // A block ends exactly where the next begins, since both times come from the same formula.
        const FixtureTime e = FixtureTime::At(start, int64_t(i + 1) * blockMs);
        std::vector<uint8_t> pcm(size_t(fmt.bytesPerSecond()) * size_t(blockMs) / 1000);
        // The bytes wrap at 256 and the start value moves by 31 per block, so neighbouring blocks
        // differ.
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(k * 7 + size_t(i) * 31);
        WrittenBlock b;
        b.time = t;
        b.wave = platform::makeWave(fmt, pcm.data(), pcm.size());
        auto stampOf = [](const FixtureTime& x) {
            std::tm tm{};
            const std::time_t secs = std::time_t(x.seconds);
            localtime_r(&secs, &tm);
            return MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(x.ms));
        };
        const HourStamp a = stampOf(t), z = stampOf(e);
        EXPECT_TRUE(s.AppendAudioBlock(b.wave.data(), 0x10001, uint32_t(b.wave.size()), std::time_t(t.seconds),
                                       &a, &z, true));
        blocks.push_back(std::move(b));
    }
    s.Close();
}

std::vector<std::vector<uint8_t>> ReferencePictures(const std::vector<WrittenFrame>& frames) {
    std::vector<avref::CodedFrame> coded;
    // 240 is the height Video gives every picture. Frames go in as listed, and delta frames build
    // on earlier ones, so pass one camera's list in time order.
    for (const WrittenFrame& f : frames) coded.push_back({f.fourcc, f.key, f.width, 240, f.bytes});
    return avref::DecodeReference(coded);
}

}  // namespace pbtest
