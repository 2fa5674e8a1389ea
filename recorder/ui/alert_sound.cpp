/*
 * Keeps sound requests as bits plus one pending image, and turns them into calls on a player.
 * QueueAlertSound fills this shared state from other threads; ServeAlertRequests, run at each wake
 * of AlertSoundThread, takes requests out one kind at a time and plays them. The beeps are
 * synthesized as WAV images in memory, so the player gets the same kind of data for a beep as for
 * an alarm sound. AudioOutputAlertPlayer passes both on to the sound output and logs what it
 * cannot play.
 */
#include "recorder/ui/alert_sound.h"

#include "platform/audio/audio_output.h"
#include "recorder/core/history_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Guards the bits and the pending image together. It is held just for the update and never while a
// sound plays, so a thread that queues a request does not wait for the device.
std::mutex g_requestLock;
unsigned g_requestBits = 0;
SoundImage g_pendingImage;

// Clears the bit and returns whether it was set, in one step.
bool takeBit(unsigned bit) {
    std::lock_guard g(g_requestLock);
    const bool set = (g_requestBits & bit) != 0;
    g_requestBits &= ~bit;
    return set;
}

// Bit 0 and the pending image are taken together: an image queued while
// this one plays becomes the next pending one and plays on the next tick.
bool takeImageRequest(SoundImage* image) {
    std::lock_guard g(g_requestLock);
    const bool set = (g_requestBits & kAlertPlayImage) != 0;
    g_requestBits &= ~kAlertPlayImage;
    // The move leaves the pending image null, which lets QueueAlertSound store the next one. The
    // result can be null when the bit was set without an image.
    if (set) *image = std::move(g_pendingImage);
    return set;
}

void put16(uint8_t* p, uint16_t x) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(x >> 8);
}
void put32(uint8_t* p, uint32_t x) {
    put16(p, static_cast<uint16_t>(x));
    put16(p + 2, static_cast<uint16_t>(x >> 16));
}

// A short 8-bit mono 11025 Hz beep: tone bursts with soft edges.
std::vector<uint8_t> makeBeep(double hz, int bursts, int burstMs, int gapMs) {
    constexpr int kRate = 11025;
    std::vector<uint8_t> pcm;
    for (int b = 0; b < bursts; ++b) {
        const int n = kRate * burstMs / 1000;
        for (int i = 0; i < n; ++i) {
            // The level rises over the first 80 samples (about 7 ms) and falls the same way at the
            // end, which avoids clicks: sample 0 gives 0, sample 40 gives 0.5.
            const double edge = std::min(1.0, std::min(i, n - 1 - i) / 80.0);
            // An amplitude of 90 around the midpoint 128 stays within 38 to 218, so the cast to a
            // byte cannot wrap.
            const double s = std::sin(2.0 * M_PI * hz * i / kRate) * 90.0 * edge;
            pcm.push_back(static_cast<uint8_t>(128 + std::lround(s)));
        }
        // 128 is silence in unsigned 8-bit PCM. The last burst gets a gap too: the motion beep has
        // 2 * (992 + 661) = 3306 samples.
        pcm.insert(pcm.end(), static_cast<size_t>(kRate * gapMs / 1000), 128);
    }
    // RIFF/WAVE with one PCM fmt chunk and the data chunk, little-endian.
    std::vector<uint8_t> wav(44 + pcm.size());
    uint8_t* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the samples, so 3342 for
    // 3306 samples.
    put32(h + 4, static_cast<uint32_t>(36 + pcm.size()));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, kRate);
    put32(h + 28, kRate);  // bytes per second
    put16(h + 32, 1);      // block align
    put16(h + 34, 8);      // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(pcm.size()));
    std::copy(pcm.begin(), pcm.end(), wav.begin() + 44);
    return wav;
}

}  // namespace

SoundImage QueueAlertSound(unsigned bits, SoundImage image) {
    std::lock_guard g(g_requestLock);
    g_requestBits = (g_requestBits | bits) & 0xFFFFu;
    if (image && !g_pendingImage) g_pendingImage = image;
    return image;
}

unsigned PendingAlertBits() {
    std::lock_guard g(g_requestLock);
    return g_requestBits;
}

void ClearAlertRequests() {
    std::lock_guard g(g_requestLock);
    // Both go under one lock, so a tick cannot see the bit without its image or the reverse.
    g_requestBits = 0;
    g_pendingImage.reset();
}

const std::vector<uint8_t>& BuiltInSound(int id) {
    static const std::vector<uint8_t> motion = makeBeep(1320.0, 2, 90, 60);
    static const std::vector<uint8_t> videoLoss = makeBeep(660.0, 3, 110, 70);
    static const std::vector<uint8_t> none;
    if (id == kMotionBeepId) return motion;
    if (id == kVideoLossBeepId) return videoLoss;
    return none;
}

int PlayResourceSound(IAlertSoundPlayer& player, int id) {
    const auto& wav = BuiltInSound(id);
    if (!wav.empty()) player.PlaySync(wav.data(), wav.size());
    return 0;
}

void ServeAlertRequests(IAlertSoundPlayer& player,
                        const std::function<bool(std::chrono::milliseconds)>& wait) {
    // This local reference keeps the samples alive for as long as the loop plays them.
    SoundImage image;
    if (takeImageRequest(&image)) {
        if (image && !image->empty()) {
            player.StartLoop(image);
            // The result is not looked at: StopAll has to end the loop whether the time ran out or
            // the thread was asked to stop.
            wait(AlertSoundThread::kAlarmSoundTime);
            player.StopAll();
        }
    }
    // Each bit is taken just before its own sound, so a beep requested during the alarm sound
    // still plays in this tick.
    if (takeBit(kAlertVideoLossBeep)) PlayResourceSound(player, kVideoLossBeepId);
    if (takeBit(kAlertMotionBeep)) PlayResourceSound(player, kMotionBeepId);
}

void AudioOutputAlertPlayer::StartLoop(const SoundImage& image) {
    std::string error;
    if (output_ && image && !output_->playWave(image->data(), image->size(), true, &error))
        LogHistory("Alarm sound cannot be played: %s", error.c_str());
}

void AudioOutputAlertPlayer::StopAll() {
    if (output_) output_->stop();
}

void AudioOutputAlertPlayer::PlaySync(const uint8_t* data, size_t size) {
    std::string error;
    if (!output_) return;
    if (!output_->playWave(data, size, false, &error)) {
        LogHistory("Alert sound cannot be played: %s", error.c_str());
        return;
    }
    // waitFinished is false when the beep has not ended in time; it is then cut off so that the
    // thread can go on.
    if (!output_->waitFinished(kBeepTimeout)) output_->stop();
}

AlertSoundThread::AlertSoundThread() : PeriodicThread(&LogHistoryText) {}

void AlertSoundThread::Start(IAlertSoundPlayer* player, std::chrono::milliseconds firstWake,
                             std::chrono::milliseconds period) {
    if (!player) return;
    PeriodicThread::Start("Alert sound", "kx-alert", firstWake, period, kExitCode,
                          [player](const PeriodicThread::Wait& wait) { ServeAlertRequests(*player, wait); });
}
