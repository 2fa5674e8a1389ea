/*
 * Reads and writes PCM WAVE images in memory. parseWave() walks the chunks from byte 12, checks
 * "fmt " as it meets it, remembers where "data" lies and fills the view only once both are found.
 * The view points into the caller's image, so that image must outlive it. makeWave() builds the
 * reverse: a fixed 44-byte header, a copy of the samples and a pad byte if needed.
 */
#include "platform/audio/wave_file.h"

#include "platform/bytes/little_endian.h"

#include <cstring>

namespace platform {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool parseWave(const uint8_t* image, size_t size, WaveView& out, std::string* error) {
    if (!image || size < 12) return fail(error, "too short for a RIFF header");
    if (std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) {
        return fail(error, "not a RIFF/WAVE image");
    }
    // Writers often get the RIFF size wrong; the image's own end is the limit.
    const size_t end = size;
    size_t pos = 12;
    bool haveFmt = false;
    WaveFormat fmt;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    // A whole 8-byte chunk header must fit, which also keeps avail from wrapping below zero; fewer
    // trailing bytes are ignored.
    while (pos + 8 <= end) {
        const uint8_t* chunk = image + pos;
        const uint32_t len = get32(chunk + 4);
        const size_t body = pos + 8;
        const size_t avail = end - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (len < 16 || len > avail) return fail(error, "short or cut \"fmt \" chunk");
            const uint8_t* f = image + body;
            uint16_t tag = get16(f);
            if (tag == kTagExtensible) {
                if (len < 40) return fail(error, "short extensible format");
                tag = get16(f + 24);  // the sub-format's first two bytes
            }
            if (tag != kTagPcm) return fail(error, "not PCM");
            fmt.channels = get16(f + 2);
            fmt.sampleRate = get32(f + 4);
            fmt.bitsPerSample = get16(f + 14);
            const uint16_t align = get16(f + 12);
            if (fmt.channels == 0 || fmt.channels > kMaxWaveChannels) {
                return fail(error, "unsupported channel count");
            }
            if (fmt.bitsPerSample != 8 && fmt.bitsPerSample != 16) {
                return fail(error, "only 8- and 16-bit samples are supported");
            }
            if (fmt.sampleRate == 0 || fmt.sampleRate > kMaxWaveRate) {
                return fail(error, "unsupported sample rate");
            }
            // 16-bit stereo must say 4. The earlier checks make blockAlign() nonzero, which the
            // remainder at the end relies on.
            if (align != fmt.blockAlign()) return fail(error, "block size does not fit the format");
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = image + body;
            dataSize = len <= avail ? len : avail;  // cut short: keep what is there
            // With the format known the walk is done; otherwise it goes on, as "fmt " may follow
            // "data".
            if (haveFmt) break;
        }
        if (len > avail) break;  // a cut chunk ends the walk
        // The length field leaves out the pad byte: length 3 at position 12 has its body at 20 and
        // the next chunk at 24.
        const size_t next = body + size_t(len) + (len & 1);
        // Guards against wrap-around where size_t has 32 bits; without progress the loop would
        // never end.
        if (next <= pos) break;
        pos = next;
    }
    if (!haveFmt) return fail(error, "no \"fmt \" chunk");
    if (!data) return fail(error, "no \"data\" chunk");
    out.format = fmt;
    out.data = data;
    // Drops a partial last frame: 10 bytes of 16-bit stereo give 8.
    out.size = dataSize - dataSize % fmt.blockAlign();
    return true;
}

std::vector<uint8_t> makeWave(const WaveFormat& format, const uint8_t* pcm, size_t size) {
    // A RIFF size field cannot describe more.
    if (size > 0xFFFFFFFFull - 44 - 1) return {};
    const size_t pad = size & 1;  // chunks are padded to even sizes
    std::vector<uint8_t> v(44 + size + pad, 0);
    uint8_t* p = v.data();
    std::memcpy(p, "RIFF", 4);
    // Counts everything after these first 8 bytes, padding included: 101 sample bytes give 138,
    // while the "data" length below stays 101.
    put32(p + 4, uint32_t(36 + size + pad));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);
    put16(p + 20, kTagPcm);
    put16(p + 22, format.channels);
    put32(p + 24, format.sampleRate);
    put32(p + 28, format.bytesPerSecond());
    put16(p + 32, format.blockAlign());
    put16(p + 34, format.bitsPerSample);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, uint32_t(size));
    // With no samples pcm may be null, which memcpy must not be given.
    if (size > 0) std::memcpy(p + 44, pcm, size);
    return v;
}

uint64_t waveDurationMs(const WaveFormat& format, size_t bytes) {
    const uint32_t bps = format.bytesPerSecond();
    // Widened to 64 bits before multiplying; the result rounds down, and a format with no byte
    // rate gives 0.
    return bps ? uint64_t(bytes) * 1000 / bps : 0;
}

}  // namespace platform
