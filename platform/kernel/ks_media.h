/*
 * Lays out the records that a capture driver and its proxy read directly out of each other's
 * memory. A range describes what a stream can deliver and a format states one choice; both begin
 * with a DataFormatHeader. In the video and VBI ranges, four flag words and a 128-byte caps record
 * follow, which puts the type's own header at offset 208 in each of them. Fields cannot be added,
 * resized or reordered on one side alone, and the asserts catch a change of size but not a swap of
 * two equal fields.
 */
#pragma once
// Kernel-streaming data ranges and formats as they travel between a capture
// driver and the proxy that presents it as a filter: a 64-byte header, then
// the type's own records. Both sides are built by one compiler; the sizes
// are fixed by static_assert. Identifiers of the types, categories and
// property sets are in `ks`.

#include <cstdint>

#include "platform/kernel/stream_class.h"

namespace kernel {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // Right and bottom are exclusive: left 10 with right 11 is one column wide, left 10 with right
    // 10 is empty. A default Rect is empty, and so is one with its edges reversed.
    bool Empty() const { return right <= left || bottom <= top; }
};
struct BitmapInfoHeader {
    // The record's own length, by which readers of the Windows bitmap header tell its variants
    // apart; it has to stay equal to the sizeof asserted below.
    uint32_t size = 40;
    // Signed because a negative height marks a top-down image in this Windows layout; take the
    // magnitude before computing a buffer size.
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
    // A duration in units of 100 ns, not a rate: 25 frames per second is 400000.
    int64_t avgTimePerFrame = 0;
    BitmapInfoHeader bmi;
};
// Two 16-byte rectangles, two 4-byte rates, the 8-byte duration and the 40-byte bitmap header add
// up to 88 with no padding.
static_assert(sizeof(VideoInfoHeader) == 88);

struct VideoInfoHeader2 {
    Rect source, target;
    uint32_t bitRate = 0, bitErrorRate = 0;
    int64_t avgTimePerFrame = 0;
    uint32_t interlaceFlags = 0, copyProtectFlags = 0, aspectX = 0, aspectY = 0, reserved1 = 0, reserved2 = 0;
    BitmapInfoHeader bmi;
};
// The six extra words add 24 bytes to the 88 of VideoInfoHeader and move bmi from offset 48 to 72,
// so the two headers agree only up to avgTimePerFrame.
static_assert(sizeof(VideoInfoHeader2) == 112);

struct Size32 {
    int32_t cx = 0, cy = 0;
};
struct StreamConfigCaps {
    Guid guid;
    uint32_t videoStandard = 0;
    Size32 inputSize, minCroppingSize, maxCroppingSize;
    int32_t cropGranularityX = 0, cropGranularityY = 0, cropAlignX = 0, cropAlignY = 0;
    Size32 minOutputSize, maxOutputSize;
    int32_t outputGranularityX = 0, outputGranularityY = 0;
    int32_t stretchTapsX = 0, stretchTapsY = 0, shrinkTapsX = 0, shrinkTapsY = 0;
    int64_t minFrameInterval = 0, maxFrameInterval = 0;
    int32_t minBitsPerSecond = 0, maxBitsPerSecond = 0;
};
// The fields take 124 bytes; the other 4 are padding that moves minFrameInterval from offset 100
// to 104 for its 8-byte alignment.
static_assert(sizeof(StreamConfigCaps) == 128);

struct DataRangeVideo {
    DataFormatHeader range;
    uint32_t fixedSizeSamples = 1, temporalCompression = 1, streamDescriptionFlags = 0, memoryAllocationFlags = 0;
    StreamConfigCaps caps;
    VideoInfoHeader vih;
};
// 64 for the header, 16 for the flag words, 128 for the caps and 88 for the video header.
static_assert(sizeof(DataRangeVideo) == 296);

struct DataRangeVideo2 {
    DataFormatHeader range;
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
    Guid guid;
    uint32_t videoStandard = 0;
    // Names the gap before the 8-byte intervals, so that it is zeroed with the other fields
    // instead of being left as unnamed padding.
    uint32_t pad = 0;
    int64_t minFrameInterval = 0, maxFrameInterval = 0;
    int32_t minBitsPerSecond = 0, maxBitsPerSecond = 0;
    // Fills the record from offset 48 up to 128, the size of StreamConfigCaps, so that vbi starts
    // at the same offset as vih does in the video ranges.
    uint8_t reserved[80] = {};
};
static_assert(sizeof(VbiStreamCaps) == 128);

struct DataRangeVbi {
    DataFormatHeader range;
    uint32_t fixedSizeSamples = 1, temporalCompression = 1, streamDescriptionFlags = 0, memoryAllocationFlags = 0;
    VbiStreamCaps caps;
    VbiInfoHeader vbi;
};
// The fields end at 252 and the 8-byte alignment of the caps rounds the size up to 256, so a
// length taken with sizeof includes 4 trailing bytes.
static_assert(sizeof(DataRangeVbi) == 256);

struct DataRangeAnalog {
    DataFormatHeader range;
    uint32_t mask = 0, width = 720, height = 480;
    // The three words end at offset 76, so 36 bytes are needed to reach 112.
    uint8_t pad[112 - 64 - 12] = {};
};
static_assert(sizeof(DataRangeAnalog) == 112);

// Formats sent to the driver: the header, then the type's header.
struct DataFormatVideo {
    // A format has no flag words or caps: vih starts at offset 64 here but at 208 in
    // DataRangeVideo, so a range cannot be reinterpreted as a format.
    DataFormatHeader format;
    VideoInfoHeader vih;
};
struct DataFormatVideo2 {
    DataFormatHeader format;
    VideoInfoHeader2 vih;
};
struct DataFormatVbi {
    DataFormatHeader format;
    VbiInfoHeader vbi;
};

namespace ks {
inline constexpr Guid kMajorVideo = com::MakeGuid(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
inline constexpr Guid kMajorVbi = com::MakeGuid(0xF72A76E1, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kMajorAnalog = com::MakeGuid(0x0482DDE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
inline constexpr Guid kSpecVideoInfo = com::MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
inline constexpr Guid kSpecVideoInfo2 = com::MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// Differs from kMajorVbi only in the last digit of the first field, as kSpecAnalog does from
// kMajorAnalog. Both have type Guid, so the compiler does not notice a mix-up.
inline constexpr Guid kSpecVbi = com::MakeGuid(0xF72A76E0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kSpecAnalog = com::MakeGuid(0x0482DDE0, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
inline constexpr Guid kSubRgb555 = com::MakeGuid(0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr Guid kSubRgb24 = com::MakeGuid(0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr Guid kSubRaw8 = com::MakeGuid(0xCA20D9A0, 0x3E3E, 0x11D1, 0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF);
inline constexpr Guid kSubAnalogNone = com::MakeGuid(0xE436EB8E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr Guid kCategoryCapture = com::MakeGuid(0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kCategoryPreview = com::MakeGuid(0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// The VBI and analog values are not in numeric order: this one ends in 4284 and kCategoryAnalog in
// 4283.
inline constexpr Guid kCategoryVbi = com::MakeGuid(0xFB6C4284, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kCategoryAnalog = com::MakeGuid(0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kCategoryTvAudio = com::MakeGuid(0xA799A802, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr Guid kMediumStandard = com::MakeGuid(0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
inline constexpr Guid kPropTvAudio = com::MakeGuid(0x6A2E0650, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr Guid kPropProcAmp = com::MakeGuid(0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr Guid kPropDecoder = com::MakeGuid(0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr Guid kPropConnection = com::MakeGuid(0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
inline constexpr Guid kPropDroppedFrames = com::MakeGuid(0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr Guid kPropAllocatorControl = com::MakeGuid(0x53171960, 0x148E, 0x11D2, 0x99, 0x79, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
inline constexpr Guid kPropCardControl = com::MakeGuid(0xC44A1A10, 0x0A37, 0x11D2, 0x83, 0x28, 0x00, 0x60, 0x97, 0xBA, 0x83, 0xAB);
}  // namespace ks

}  // namespace kernel
