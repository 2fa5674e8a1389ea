#pragma once
// Uncompressed picture layouts shared by the compressors and the codecs.
//
// Orientation is fixed per format: YUY2, YVU9, I420 and YV12 are stored
// top-down; 24-bit BGR ("RGB3") and 16-bit 5-5-5 RGB ("RGB2") bottom-up, as
// device-independent bitmaps are. RGB rows are padded to 4 bytes; the planar
// and packed YUV formats have no row padding.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/bytes/fourcc.h"

namespace platform::vfw {

inline constexpr uint32_t kFourccYUY2 = MakeFourCC("YUY2");
inline constexpr uint32_t kFourccRGB3 = MakeFourCC("RGB3");
inline constexpr uint32_t kFourccRGB2 = MakeFourCC("RGB2");
inline constexpr uint32_t kFourccYVU9 = MakeFourCC("YVU9");
inline constexpr uint32_t kFourccI420 = MakeFourCC("I420");
inline constexpr uint32_t kFourccYV12 = MakeFourCC("YV12");
inline constexpr uint32_t kFourccMJPG = MakeFourCC("MJPG");
// Compression value of an uncompressed RGB bitmap.
inline constexpr uint32_t kCompressionRgb = 0;

enum class RawKind { None, Yuy2, Bgr24, Rgb555, Yvu9, I420, Yv12 };

// The raw kind a bitmap header describes: a YUV FourCC, or uncompressed RGB
// (compression 0 or the RGB2/RGB3 FourCCs) chosen by the bit count.
RawKind rawKindOf(uint32_t compression, uint16_t bitCount);

// Where the planes of one picture lie in its buffer. Plane order is Y, U, V
// for the planar kinds (YVU9 and YV12 store V before U; the offsets say so).
struct RawLayout {
    RawKind kind = RawKind::None;
    int width = 0;
    int height = 0;
    bool bottomUp = false;
    int planes = 0;
    size_t offset[3] = {};
    int stride[3] = {};  // bytes per row as stored
    int rows[3] = {};
    size_t bytes = 0;  // whole picture
};

// Empty when the size does not suit the kind (odd widths for 4:2:x, sizes
// that are not multiples of 4 for YVU9, non-positive or too large sizes).
std::optional<RawLayout> rawLayout(RawKind kind, int width, int height);

// Pointers to the first displayed row of each plane and the step to the next
// displayed row (negative for bottom-up pictures).
void planePointers(const RawLayout& layout, const uint8_t* base, const uint8_t* data[3], int step[3]);

}  // namespace platform::vfw
