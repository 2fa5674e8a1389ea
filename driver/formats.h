#pragma once
// The streams' formats: data ranges and formats of the kernel-streaming
// video, VBI and analog-video types, the format tables of the four streams,
// the format check and the data intersection.

#include <cstdint>
#include <vector>

#include "platform/kernel/stream_class.h"

namespace sentrel {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};
struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0, height = 0;
    uint16_t planes = 1, bitCount = 0;
    uint32_t compression = 0, sizeImage = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t clrUsed = 0, clrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct VideoInfoHeader {
    Rect source, target;
    uint32_t bitRate = 0, bitErrorRate = 0;
    int64_t avgTimePerFrame = 0;
    BitmapInfoHeader bmi;
};
static_assert(sizeof(VideoInfoHeader) == 88);

struct VideoInfoHeader2 {
    Rect source, target;
    uint32_t bitRate = 0, bitErrorRate = 0;
    int64_t avgTimePerFrame = 0;
    uint32_t interlaceFlags = 0, copyProtectFlags = 0, aspectX = 0, aspectY = 0, reserved1 = 0, reserved2 = 0;
    BitmapInfoHeader bmi;
};
static_assert(sizeof(VideoInfoHeader2) == 112);

struct Size32 {
    int32_t cx = 0, cy = 0;
};
struct StreamConfigCaps {
    kernel::Guid guid;
    uint32_t videoStandard = 0;
    Size32 inputSize, minCroppingSize, maxCroppingSize;
    int32_t cropGranularityX = 0, cropGranularityY = 0, cropAlignX = 0, cropAlignY = 0;
    Size32 minOutputSize, maxOutputSize;
    int32_t outputGranularityX = 0, outputGranularityY = 0;
    int32_t stretchTapsX = 0, stretchTapsY = 0, shrinkTapsX = 0, shrinkTapsY = 0;
    int64_t minFrameInterval = 0, maxFrameInterval = 0;
    int32_t minBitsPerSecond = 0, maxBitsPerSecond = 0;
};
static_assert(sizeof(StreamConfigCaps) == 128);

struct DataRangeVideo {
    kernel::DataFormatHeader range;
    uint32_t fixedSizeSamples = 1, temporalCompression = 1, streamDescriptionFlags = 0, memoryAllocationFlags = 0;
    StreamConfigCaps caps;
    VideoInfoHeader vih;
};
static_assert(sizeof(DataRangeVideo) == 296);

struct DataRangeVideo2 {
    kernel::DataFormatHeader range;
    uint32_t fixedSizeSamples = 1, temporalCompression = 1, streamDescriptionFlags = 0, memoryAllocationFlags = 0;
    StreamConfigCaps caps;
    VideoInfoHeader2 vih;
};
static_assert(sizeof(DataRangeVideo2) == 320);

struct VbiInfoHeader {
    uint32_t startLine = 0, endLine = 0, samplingFrequency = 0, minLineStartTime = 0, maxLineStartTime = 0,
             actualLineStartTime = 0, actualLineEndTime = 0, videoStandard = 0, samplesPerLine = 0, strideInBytes = 0,
             bufferSize = 0;
};
static_assert(sizeof(VbiInfoHeader) == 44);

struct VbiStreamCaps {
    kernel::Guid guid;
    uint32_t videoStandard = 0;
    uint32_t pad = 0;
    int64_t minFrameInterval = 0, maxFrameInterval = 0;
    int32_t minBitsPerSecond = 0, maxBitsPerSecond = 0;
    uint8_t reserved[80] = {};
};
static_assert(sizeof(VbiStreamCaps) == 128);

struct DataRangeVbi {
    kernel::DataFormatHeader range;
    uint32_t fixedSizeSamples = 1, temporalCompression = 1, streamDescriptionFlags = 0, memoryAllocationFlags = 0;
    VbiStreamCaps caps;
    VbiInfoHeader vbi;
};
static_assert(sizeof(DataRangeVbi) == 256);

struct DataRangeAnalog {
    kernel::DataFormatHeader range;
    uint32_t mask = 0, width = 720, height = 480;
    uint8_t pad[112 - 64 - 12] = {};
};
static_assert(sizeof(DataRangeAnalog) == 112);

// Formats sent to the driver: the header, then the type's header.
struct DataFormatVideo {
    kernel::DataFormatHeader format;
    VideoInfoHeader vih;
};
struct DataFormatVideo2 {
    kernel::DataFormatHeader format;
    VideoInfoHeader2 vih;
};
struct DataFormatVbi {
    kernel::DataFormatHeader format;
    VbiInfoHeader vbi;
};

namespace guids {
extern const kernel::Guid kMajorVideo, kMajorVbi, kMajorAnalog, kSpecVideoInfo, kSpecVideoInfo2, kSpecVbi,
    kSpecAnalog, kSubRgb555, kSubRgb24, kSubRaw8, kSubAnalogNone, kCategoryCapture, kCategoryPreview, kCategoryVbi,
    kCategoryAnalog, kCategoryTvAudio, kMediumStandard, kPropTvAudio, kPropProcAmp, kPropDecoder, kPropConnection,
    kPropDroppedFrames, kPropAllocatorControl, kPropCardControl;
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
