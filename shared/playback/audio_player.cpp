/*
 * Holds one decoded WAVE clip and plays it from a position in milliseconds. Load must succeed
 * before PlayFrom does anything; it sets the byte rate that turns times into byte offsets.
 */
#include "shared/playback/audio_player.h"

#include "platform/audio/wave_file.h"

CAudioPlayer::~CAudioPlayer() { Close(); }

bool CAudioPlayer::Load(const uint8_t* image, size_t size) {
    if (output_) output_->stop();
    // Cleared before the checks, so after a refused image PlayFrom returns false even though the
    // earlier clip is still held.
    loaded_ = false;
    if (!image || size > kMaxBlockBytes + 1024) return false;
    if (!output_) output_ = platform::makeAudioOutput();
    if (!output_) return false;
    platform::AudioClip clip;
    if (!platform::clipFromWave(image, size, clip) || clip.pcm->empty()) return false;
    const uint32_t bps = clip.format.bytesPerSecond();
    if (bps == 0) return false;
    // The product needs 64 bits, since a clip of several megabytes times 1000 overflows 32. For
    // example, 16000 bytes at 8000 per second give 2000 ms.
    const uint32_t length = uint32_t(uint64_t(clip.pcm->size()) * 1000 / bps);
    if (length != lengthMs_) playing_ = false;
    clip_ = std::move(clip);
    bytesPerSecond_ = bps;
    lengthMs_ = length;
    loaded_ = true;
    return true;
}

bool CAudioPlayer::PlayFrom(uint32_t positionMs) {
    if (!loaded_ || !output_) return false;
    if (positionMs > lengthMs_) {
        Stop();
        return false;
    }
    // At 8000 bytes per second, 1500 ms becomes byte 12000.
    clip_.startAt(size_t(uint64_t(positionMs) * bytesPerSecond_ / 1000));
    lastStart_ = clip_.offset;
    playing_ = output_->play(clip_, false);
    return playing_;
}

void CAudioPlayer::Stop() {
    if (output_) output_->stop();
    clip_.offset = 0;
    playing_ = false;
}

void CAudioPlayer::Pause() {
    if (output_) output_->stop();
    playing_ = false;
}

void CAudioPlayer::Close() {
    Stop();
    lengthMs_ = 0;
    loaded_ = false;
    clip_ = platform::AudioClip{};
}
