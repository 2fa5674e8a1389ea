#pragma once
// The sound output of the audio channel: one WAVE image at a time, played
// once from a position, over the platform's sound output (a null or file
// sink in tests, chosen by $KX_AUDIO_SINK).

#include "platform/audio/audio_output.h"

#include <cstdint>
#include <memory>

class CAudioPlayer {
public:
    // The largest block that is loaded.
    static constexpr size_t kMaxBlockBytes = 8u << 20;

    CAudioPlayer() = default;
    explicit CAudioPlayer(std::unique_ptr<platform::IAudioOutput> output) : output_(std::move(output)) {}
    ~CAudioPlayer();

    // Stops what plays and takes a WAVE image ("RIFF", "WAVE", "fmt ",
    // "data"); false for an image that is refused or an empty data chunk.
    bool Load(const uint8_t* image, size_t size);
    // Plays once from the position, rounded down to a whole sample frame;
    // a position beyond the length stops playback.
    bool PlayFrom(uint32_t positionMs);
    void Stop();
    void Pause();
    void Close();
    uint32_t LengthMs() const { return lengthMs_; }
    uint32_t BytesPerSecond() const { return bytesPerSecond_; }
    bool Playing() const { return playing_; }
    // The byte the last play started at.
    size_t LastStartByte() const { return lastStart_; }
    platform::IAudioOutput* Output() const { return output_.get(); }

private:
    std::unique_ptr<platform::IAudioOutput> output_;
    platform::AudioClip clip_;
    bool loaded_ = false;
    uint32_t lengthMs_ = 0;
    uint32_t bytesPerSecond_ = 8000;
    bool playing_ = false;
    size_t lastStart_ = 0;
};
