// The alert-sound requests: order of service, one sound per kind and tick,
// and a queued alarm sound that outlives the configuration that loaded it.

#include "recorder/ui/alert_sound.h"

#include "platform/audio/audio_output.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Writes each player call as a word into log, so a test can compare the whole sequence at once.
// The built-in beeps are recognised by comparing their bytes. The counter is atomic because the
// thread test polls it while the sound thread plays; log has no such protection and is read only
// where serving runs on the test's own thread.
class RecordingPlayer : public IAlertSoundPlayer {
public:
    std::vector<std::string> log;
    std::vector<uint8_t> lastLooped;
    std::atomic<int> calls{0};

    void StartLoop(const SoundImage& image) override {
        log.push_back("loop");
        lastLooped = *image;
        ++calls;
    }
    void StopAll() override { log.push_back("stop"); }
    void PlaySync(const uint8_t* data, size_t size) override {
        const std::vector<uint8_t> wav(data, data + size);
        log.push_back(wav == BuiltInSound(kMotionBeepId)      ? "motion"
                      : wav == BuiltInSound(kVideoLossBeepId) ? "videoloss"
                                                              : "other");
        ++calls;
    }
};

// The bytes are no valid wave file, which is enough here because the recording player only copies
// them. Different fill values tell two images apart.
SoundImage image(uint8_t fill, size_t n = 64) {
    return std::make_shared<const std::vector<uint8_t>>(n, fill);
}

// Requests are queued through free functions and so outlive a test; clearing them on both sides
// keeps one test's leftovers out of the next.
class AlertSoundTest : public ::testing::Test {
protected:
    void SetUp() override { ClearAlertRequests(); }
    void TearDown() override { ClearAlertRequests(); }
    void serve() {
        // The wait is logged and returns at once, so a test sees the requested duration without
        // spending it.
        ServeAlertRequests(player_, [this](std::chrono::milliseconds d) {
            player_.log.push_back("wait" + std::to_string(d.count()));
            return true;
        });
    }
    RecordingPlayer player_;
};

TEST_F(AlertSoundTest, OneTickPlaysAlarmThenVideoLossThenMotion) {
    QueueAlertSound(kAlertMotionBeep);
    QueueAlertSound(kAlertVideoLossBeep);
    QueueAlertSound(kAlertMotionBeep);  // twice between ticks: one beep
    QueueAlertSound(kAlertPlayImage, image(7));
    serve();
    // The service order is fixed and differs from the queueing order above. The alarm image loops
    // for 2000 ms and is stopped before the beeps start.
    EXPECT_EQ(player_.log, (std::vector<std::string>{"loop", "wait2000", "stop", "videoloss", "motion"}));
    EXPECT_EQ(PendingAlertBits(), 0u);
    player_.log.clear();
    serve();
    EXPECT_TRUE(player_.log.empty());
}

TEST_F(AlertSoundTest, SecondRuleOfTheSameSecondIsDroppedAndTheFirstPlays) {
    const SoundImage first = image(1), second = image(2);
    EXPECT_EQ(QueueAlertSound(kAlertPlayImage, first), first);
    // The call hands back the image it was given even though this one is dropped, so the return
    // value does not tell whether it will play.
    EXPECT_EQ(QueueAlertSound(kAlertPlayImage, second), second);
    serve();
    EXPECT_EQ(player_.lastLooped, *first);
    player_.log.clear();
    serve();
    EXPECT_TRUE(player_.log.empty());
}

// The play bit without an image must not reach the player, and it must not stay pending for later
// ticks either.
TEST_F(AlertSoundTest, PlayRequestWithoutImagePlaysNothingAndIsCleared) {
    QueueAlertSound(kAlertPlayImage);
    serve();
    EXPECT_TRUE(player_.log.empty());
    EXPECT_EQ(PendingAlertBits(), 0u);
}

TEST_F(AlertSoundTest, QueuedSoundSurvivesAReloadOfTheAlarmConfiguration) {
    // The configuration owns the rule's sound; a reload drops its copy
    // before the thread's next tick.
    auto config = std::make_unique<SoundImage>(image(0x5A, 4096));
    // A weak pointer observes the image without keeping it alive, so the checks below see only the
    // owners that matter.
    std::weak_ptr<const std::vector<uint8_t>> watch = *config;
    QueueAlertSound(kAlertPlayImage, *config);
    config.reset();
    // The configuration's copy is gone here, so the queue's own reference is what keeps the bytes
    // alive.
    EXPECT_FALSE(watch.expired());
    serve();
    EXPECT_EQ(player_.lastLooped, std::vector<uint8_t>(4096, 0x5A));
    EXPECT_TRUE(watch.expired());  // released once played
}

TEST_F(AlertSoundTest, BuiltInBeepsAreCompleteWaveFiles) {
    for (int id : {kMotionBeepId, kVideoLossBeepId}) {
        const auto& w = BuiltInSound(id);
        // An assertion that ends the test, since the reads below go up to byte 43 of the 44-byte
        // header.
        ASSERT_GT(w.size(), 44u);
        EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
        // Wave sizes are little-endian. The top byte is widened to unsigned before the shift, so a
        // value of 128 or more does not run into the sign bit of int.
        const uint32_t riff = w[4] | w[5] << 8 | w[6] << 16 | uint32_t(w[7]) << 24;
        const uint32_t data = w[40] | w[41] << 8 | w[42] << 16 | uint32_t(w[43]) << 24;
        // The RIFF size leaves out its own first 8 bytes and the data size leaves out the 44
        // header bytes; a 1044-byte file would carry 1036 and 1000.
        EXPECT_EQ(riff, w.size() - 8);
        EXPECT_EQ(data, w.size() - 44);
    }
    EXPECT_TRUE(BuiltInSound(1).empty());
}

TEST_F(AlertSoundTest, ThreadServesRequestsAndStopsWithItsExitCode) {
    RecordingPlayer player;
    AlertSoundThread thread;
    thread.Start(&player, 0ms, 5ms);
    QueueAlertSound(kAlertMotionBeep);
    // Polls for at most 400 times 5 ms, about two seconds, and goes on as soon as the beep was
    // played.
    for (int i = 0; i < 400 && player.calls.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(thread.Stop(2000ms));
    // Read after the thread has stopped, so the count is final: one request gives one beep however
    // many ticks passed.
    EXPECT_EQ(player.calls.load(), 1);
    EXPECT_EQ(thread.exitCode(), 47);
}

TEST_F(AlertSoundTest, SoundOutputPlaysTheAlarmAndBothBeepsInOrder) {
    const platform::test::TempDir tmp("kx-alert");
    const std::filesystem::path& dir = tmp.path();
    {
        // The inner scope destroys the sink before the clips are read back, so the files are
        // finished by then. The clip number replaces %d and starts at 1.
        platform::FileAudioOutput sink((dir / "clip%d.wav").string());
        AudioOutputAlertPlayer player(&sink);
        // A real WAV image as the rule's sound: the video-loss beep's bytes.
        const auto& vl = BuiltInSound(kVideoLossBeepId);
        // One call may carry several request bits; the image belongs to the play bit.
        QueueAlertSound(kAlertPlayImage | kAlertMotionBeep | kAlertVideoLossBeep,
                        std::make_shared<const std::vector<uint8_t>>(vl.begin(), vl.end()));
        ServeAlertRequests(player, [](std::chrono::milliseconds) { return true; });
        EXPECT_EQ(sink.clipsStarted(), 3u);
    }
    auto samples = [&](int n) {
        platform::AudioClip clip;
        EXPECT_TRUE(platform::clipFromFile(dir / ("clip" + std::to_string(n) + ".wav"), clip)) << n;
        // An unreadable clip gives an empty vector, so the comparison fails instead of
        // dereferencing a null pointer.
        return clip.pcm ? *clip.pcm : std::vector<uint8_t>();
    };
    auto pcmOf = [](const std::vector<uint8_t>& wav) {
        platform::AudioClip clip;
        EXPECT_TRUE(platform::clipFromWave(wav.data(), wav.size(), clip));
        return *clip.pcm;
    };
    // The alarm borrows the video-loss bytes, so clips 1 and 2 are equal; the order is proved by
    // the motion beep coming last.
    EXPECT_EQ(samples(1), pcmOf(BuiltInSound(kVideoLossBeepId)));  // the alarm sound
    EXPECT_EQ(samples(2), pcmOf(BuiltInSound(kVideoLossBeepId)));  // video-loss beep
    EXPECT_EQ(samples(3), pcmOf(BuiltInSound(kMotionBeepId)));     // motion beep
}

}  // namespace
