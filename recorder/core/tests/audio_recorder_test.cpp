#include "recorder/core/audio_recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/audio/wave_file.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/tests/test_env.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t U32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

class AudioRecorderTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        static int argc = 1;
        static char name[] = "t";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        SetHistoryLogPath((dir_ / "history.log").string());
        unsetenv("KX_AUDIO_SOURCE");
    }
    std::unique_ptr<CAudioRecorder> Make(const char* source) {
        CAudioRecorder::Routes r;
        r.startClipTimer = [this](uint32_t ms) { timers.push_back(ms); };
        r.eventLog = [this](uint32_t v) { events.push_back(v); };
        r.updateVoiceButton = [this] { ++voiceUpdates; };
        return std::make_unique<CAudioRecorder>(dir_.string() + "/", std::move(r), platform::makeAudioInput(source));
    }
    std::vector<uint32_t> timers, events;
    int voiceUpdates = 0;
};

}  // namespace

// Result codes with no input device and with the fixture.
TEST_F(AudioRecorderTest, OpenAndStartCodes) {
    RegSetInt("Audio", "enable", 1);
    auto none = Make("none");
    EXPECT_FALSE(none->IsWaveInFormatSupported());
    EXPECT_FALSE(none->IsAudioRecordingEnabled());  // enabled, but no device
    EXPECT_EQ(none->Open(), -1);
    EXPECT_EQ(none->Start(1), 1);

    auto tone = Make("silence");
    EXPECT_TRUE(tone->IsAudioRecordingEnabled());
    EXPECT_EQ(tone->Start(1), 1);  // not open
    EXPECT_EQ(tone->Open(), 0);
    EXPECT_EQ(tone->Open(), 0);  // already open
    EXPECT_EQ(tone->Start(1), 0);
    EXPECT_EQ(tone->QueueBuffer(0), 1);
    tone->Close();
    EXPECT_EQ(tone->QueueBuffer(0), 0);
    RegSetInt("Audio", "enable", 0);
    EXPECT_FALSE(tone->IsAudioRecordingEnabled());
    EXPECT_EQ(tone->FormatText(), "PCM 8.000 kHz, 8 Bit, Mono");
}

// A 10 s clip at 8000 bytes a second: 80,000 data bytes, fact 80,000, the
// 18-byte PCM block; events 1 then 0, the clip timer with the clip length.
TEST_F(AudioRecorderTest, ClipBecomesAWave) {
    auto a = Make("silence");
    a->SetClipLength(10000);
    ASSERT_EQ(a->OpenFile(), 0);
    EXPECT_TRUE(a->IsRecording());
    EXPECT_EQ(a->OpenFile(), 0);  // one clip at a time
    std::vector<uint8_t> buf(1100);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 3);
    uint32_t total = 0;
    while (total < 80000) {
        const size_t n = std::min<size_t>(buf.size(), 80000 - total);
        a->AppendClip(buf.data(), n);
        total += uint32_t(n);
    }
    a->FinishFile();
    EXPECT_FALSE(a->IsRecording());
    EXPECT_EQ(timers, std::vector<uint32_t>{10000});
    EXPECT_EQ(events, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(voiceUpdates, 2);
    EXPECT_FALSE(fs::exists(a->RawPath()));
    const auto w = ReadBytes(a->WavePath());
    ASSERT_EQ(w.size(), kWaveHeaderBytes + 80000);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(U32(w, 16), 18u);                    // "fmt " size
    EXPECT_EQ(std::string(w.begin() + 38, w.begin() + 42), "fact");
    EXPECT_EQ(U32(w, 46), 80000u);                 // sample count
    EXPECT_EQ(U32(w, 54), 80000u);                 // data size
    EXPECT_EQ(w[kWaveHeaderBytes + 1101], uint8_t(3));
    platform::WaveView view;
    ASSERT_TRUE(platform::parseWave(w.data(), w.size(), view));
    EXPECT_EQ(view.size, 80000u);
    EXPECT_EQ(view.format, (platform::WaveFormat{1, 8000, 8}));
}

// Clips enabled 0: no voice activation, but StartRecording starts a clip.
// Stopping during a clip writes it at once.
TEST_F(AudioRecorderTest, StartRecordingAndStopDuringAClip) {
    auto a = Make("silence");
    ASSERT_EQ(a->Open(), 0);
    ASSERT_EQ(a->Start(0), 0);
    EXPECT_FALSE(a->VoiceActivation());
    a->StartRecording();
    EXPECT_TRUE(a->IsRecording());
    EXPECT_TRUE(fs::is_directory(dir_ / "Audio") || fs::is_directory(RegString("Audio", "path")));
    a->AppendClip(std::vector<uint8_t>(2200, 140).data(), 2200);
    a->Stop();
    EXPECT_FALSE(a->IsRecording());
    const auto w = ReadBytes(a->WavePath());
    EXPECT_EQ(w.size(), kWaveHeaderBytes + 2200);
    EXPECT_EQ(events, (std::vector<uint32_t>{1, 0}));
}

// Damage: samples missing from the raw file give a WAVE that says exactly
// what it holds; when even that cannot be written the clip is dropped with
// a line and no temporary file stays. A raw file that cannot be made closes
// the WAVE file at once, so the next clip can start.
TEST_F(AudioRecorderTest, ShortClipsAreRebuiltOrDropped) {
    auto a = Make("silence");
    ASSERT_EQ(a->OpenFile(), 0);
    a->AppendClip(std::vector<uint8_t>(3300, 150).data(), 3300);
    // Flushed on close; cut the file below what was counted.
    a->FinishFile();
    EXPECT_EQ(ReadBytes(a->WavePath()).size(), kWaveHeaderBytes + 3300);

    ASSERT_EQ(a->OpenFile(), 0);
    a->AppendClip(std::vector<uint8_t>(3300, 150).data(), 3300);
    fs::remove(a->RawPath());  // the raw samples are gone
    std::ofstream(a->RawPath(), std::ios::binary) << std::string(1000, char(150));
    a->FinishFile();
    auto w = ReadBytes(a->WavePath());
    platform::WaveView view;
    ASSERT_TRUE(platform::parseWave(w.data(), w.size(), view));
    EXPECT_EQ(U32(w, 54), view.size);
    EXPECT_EQ(U32(w, 46), view.size);
    EXPECT_LE(view.size, 1000u);

    ASSERT_EQ(a->OpenFile(), 0);
    a->AppendClip(std::vector<uint8_t>(1100, 150).data(), 1100);
    fs::remove(a->RawPath());
    fs::remove(a->WavePath());
    fs::create_directory(a->WavePath());  // the rebuild cannot write it
    a->FinishFile();
    EXPECT_FALSE(fs::exists(a->WavePath()));
    EXPECT_FALSE(fs::exists(a->RawPath()));
    std::ifstream log(dir_ / "history.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Voice clip lost"), std::string::npos);

    fs::create_directory(a->RawPath());
    EXPECT_EQ(a->OpenFile(), -1);
    EXPECT_FALSE(a->IsRecording());
    EXPECT_FALSE(fs::exists(a->WavePath()));
    fs::remove(a->RawPath());
    EXPECT_EQ(a->OpenFile(), 0);  // not blocked by a file left open
    a->FinishFile();
}
