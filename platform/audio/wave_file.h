#pragma once
// RIFF/WAVE images of uncompressed PCM (8-bit unsigned or 16-bit signed
// samples), as every sound output takes them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct WaveFormat {
    uint16_t channels = 1;
    uint32_t sampleRate = 8000;
    uint16_t bitsPerSample = 16;

    uint16_t blockAlign() const { return uint16_t(channels * (bitsPerSample / 8)); }
    uint32_t bytesPerSecond() const { return sampleRate * blockAlign(); }
    bool operator==(const WaveFormat&) const = default;
};

// A parsed image: the format and where its samples lie inside the image.
struct WaveView {
    WaveFormat format;
    const uint8_t* data = nullptr;
    size_t size = 0;  // whole sample frames only
};

inline constexpr size_t kMaxWaveChannels = 8;
inline constexpr uint32_t kMaxWaveRate = 384000;

// Checks every size against the image: chunks that claim more than is
// there, a missing or short "fmt " or "data" chunk, compressed formats and
// sample sizes other than 8 or 16 bits are refused with a reason. A "data"
// chunk cut short by the end of the image keeps the samples that are there.
bool parseWave(const uint8_t* image, size_t size, WaveView& out, std::string* error = nullptr);

// A canonical 44-byte-header image of the samples; empty when they are
// more than a RIFF file can hold.
std::vector<uint8_t> makeWave(const WaveFormat& format, const uint8_t* pcm, size_t size);

// Playing time of `bytes` of samples in milliseconds.
uint64_t waveDurationMs(const WaveFormat& format, size_t bytes);

}  // namespace platform
