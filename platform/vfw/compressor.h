#pragma once
// The installable compression manager: a catalogue of video compressors, each
// opened by its handler FourCC to query formats, compress or decompress.
//
// The compressors are libavcodec encoder/decoder pairs that have a FourCC.
// MJPG is left to the codec library's own JPEG codec. A compressor produces
// one output per input frame, so codecs that hold frames back are not listed.
// Formats whose decoder would need side data that a plain bitmap header
// cannot carry are refused when queried.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap/bitmap_header.h"
#include "platform/vfw/raw_format.h"

namespace platform::vfw {

// Bitmap header as the compression calls exchange it (40 bytes).
using BitmapHeader = ::BitmapInfoHeader;

inline constexpr uint32_t kTypeVideo = MakeFourCC("vidc");

enum class Mode { Query, Compress, Decompress };

// Results of the compressor calls; 0 is success.
enum Status : int32_t {
    kOk = 0,
    kUnsupported = -1,
    kBadFormat = -2,
    kNoMemory = -3,
    kInternal = -4,
    kBadFlags = -5,
    kBadParam = -6,
    kBadSize = -7,
    kError = -100,
};

// compress() flags in and out.
inline constexpr uint32_t kCompressKeyFrame = 0x1;
inline constexpr uint32_t kIndexKeyFrame = 0x10;
// decompress() flags.
inline constexpr uint32_t kDecompressHurryUp = 0x80000000u;
inline constexpr uint32_t kDecompressNullFrame = 0x10000000u;
inline constexpr uint32_t kDecompressNotKeyFrame = 0x08000000u;

struct CompressorInfo {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint32_t version = 0;
    uint32_t versionIcm = 0;
    std::string name;         // short name
    std::string description;  // long name
    std::string driver;
};

// Fills the record of the compressor at index (0, 1, ...) of the given type;
// false past the last one.
bool compressorInfo(uint32_t type, uint32_t index, CompressorInfo& out);

class Compressor {
public:
    // Empty when no compressor of the type has this handler.
    static std::unique_ptr<Compressor> open(uint32_t type, uint32_t handler, Mode mode);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    const CompressorInfo& info() const;
    Mode mode() const;

    // Checks that `in` can be compressed and writes the compressed format to
    // `out`; its sizeImage is the most bytes one compressed frame can take.
    Status compressGetFormat(const BitmapHeader& in, BitmapHeader* out);
    Status compressBegin(const BitmapHeader& in, const BitmapHeader& out);
    Status compressEnd();
    // Compresses one frame into `out` (room: the sizeImage the format query
    // gave). outHeader.sizeImage becomes the byte count; *indexFlags gets
    // kIndexKeyFrame for a key frame. Quality is 0..10000.
    Status compress(uint32_t flags, BitmapHeader& outHeader, void* out, const BitmapHeader& inHeader,
                    const void* in, uint32_t* indexFlags, int32_t frameNumber, uint32_t frameSize,
                    uint32_t quality, const BitmapHeader* prevHeader, const void* prev);
    // The same for 4:2:0 input ("I420" or "YV12" in inHeader) that `paint`
    // writes straight into the encoder's own input picture (planes Y, U, V
    // and their row steps) instead of a buffer that is then copied.
    // kUnsupported where the encoder has no 4:2:0 picture of its own.
    using Painter = void (*)(void* user, uint8_t* const planes[3], const int steps[3]);
    Status compressPainted(uint32_t flags, BitmapHeader& outHeader, void* out, const BitmapHeader& inHeader,
                           Painter paint, void* user, uint32_t* indexFlags, uint32_t quality);

    Status decompressQuery(const BitmapHeader& in, const BitmapHeader* out);
    Status decompressBegin(const BitmapHeader& in, const BitmapHeader& out);
    Status decompressEnd();
    // A null frame repeats the last picture; hurry-up decodes without output.
    Status decompress(uint32_t flags, const BitmapHeader& inHeader, const void* in,
                      const BitmapHeader& outHeader, void* out);

    struct Impl;

private:
    explicit Compressor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace platform::vfw
