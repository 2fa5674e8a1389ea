#pragma once
// Vector row kernels from YUY2 and YVU9 to RGB555, RGB565 and 24-bit BGR,
// behind shared/image's table-driven converters. Each converts the leading
// blocks of a row and returns how many it did; the caller's scalar loop does
// the rest.

#include <cstdint>

namespace platform::pixels {

enum class YuvOut { Rgb555, Rgb565, Bgr24 };

// 16.16 slopes of the linear conversion (BT.601 studio range by default):
// red = (luma * (Y - 16) + crToRed * (V - 128)) >> 16, and so on.
struct YuvCoeffs {
    int32_t luma, crToRed, cbToBlue, cbToGreen, crToGreen;
};

// True when the row kernels run on this CPU.
bool HasRgbVectorUnit();

// Converts the leading pixel pairs of a YUY2 row; returns the pairs done.
int Yuy2RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* src, void* dst, int pairs);
// Converts the leading 4-pixel blocks of a YVU9 row; returns the blocks done.
int Yvu9RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* y, const uint8_t* v, const uint8_t* u,
                  void* dst, int blocks);

// Converts the leading 16-pixel blocks of two YUY2 rows through 5-5-5 RGB
// to 4:2:0 (see Yuy2Via555To420); returns the pixels done, 0 where the
// vector unit or the slopes do not allow it.
int Yuy2Via555RowsVector(const YuvCoeffs& c, const uint8_t* s0, const uint8_t* s1, int width, uint8_t* y0,
                         uint8_t* y1, uint8_t* u, uint8_t* v);

}  // namespace platform::pixels
