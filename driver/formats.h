#pragma once
// The streams' formats: data ranges and formats of the kernel-streaming
// video, VBI and analog-video types, the format tables of the four streams,
// the format check and the data intersection.

#include <cstdint>
#include <vector>

#include "platform/kernel/ks_media.h"
#include "platform/kernel/stream_class.h"

namespace sentrel {

using kernel::Rect;
using kernel::BitmapInfoHeader;
using kernel::VideoInfoHeader;
using kernel::VideoInfoHeader2;
using kernel::Size32;
using kernel::StreamConfigCaps;
using kernel::DataRangeVideo;
using kernel::DataRangeVideo2;
using kernel::VbiInfoHeader;
using kernel::VbiStreamCaps;
using kernel::DataRangeVbi;
using kernel::DataRangeAnalog;
using kernel::DataFormatVideo;
using kernel::DataFormatVideo2;
using kernel::DataFormatVbi;

namespace guids {
using namespace kernel::ks;
kernel::Guid SubtypeFromFourCC(uint32_t fcc);
}  // namespace guids

// What the capture path needs of a format.
struct FormatRecord {
    int width = 0, height = 0;  // height signed (positive RGB is bottom-up)
    int bits = 0;
    uint32_t compression = 0;
    uint32_t frameSize = 0;
    int colorCode = 0;
    bool byteSwap = false;
    bool vih2 = false;
    uint32_t interlaceFlags = 0;
    int64_t interval = 0;
};

// The tables of the four streams for this BobMode and standard.
struct StreamFormats {
    std::vector<const kernel::DataFormatHeader*> capture, preview, vbi, analog;
};
const StreamFormats& FormatTables(bool bobMode, uint32_t videoStandard);

// The range of `ranges` the format matches (major, sub, specifier), or null.
const kernel::DataFormatHeader* MatchRange(const std::vector<const kernel::DataFormatHeader*>& ranges,
                                           const kernel::DataFormatHeader* format);
// The format check of open, propose and set format.
bool CheckFormat(const std::vector<const kernel::DataFormatHeader*>& ranges, const kernel::DataFormatHeader* format,
                 uint32_t decoderStandard);
// Reads a video format into a record; false when its fields are out of range.
bool ReadVideoFormat(const kernel::DataFormatHeader* format, const kernel::DataFormatHeader* range, FormatRecord& out);
// Colour code and byte swap of a compression and bit count.
int ColorCodeOf(uint32_t compression, int bits, bool* byteSwap);

kernel::NTSTATUS DataIntersection(const std::vector<const kernel::DataFormatHeader*>& ranges,
                                  const kernel::DataIntersection& q, uint32_t decoderStandard, uint32_t* returned);

}  // namespace sentrel
