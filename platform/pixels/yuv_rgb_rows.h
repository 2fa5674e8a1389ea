#pragma once
// Vector row kernels from YUY2 and YVU9 to RGB555, RGB565 and 24-bit BGR,
// behind shared/image's table-driven converters. Each converts the leading
// blocks of a row and returns how many it did; the caller's scalar loop does
// the rest.

#include <cstddef>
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

// `pairs` pairs of top-down YUY2 rows from `src` (row step srcStride) and
// the 4:2:0 rows they give (two luma rows and one chroma row per pair).
struct Yuy2RowPairs {
    const uint8_t* src;
    ptrdiff_t srcStride;
    int width, pairs;
    uint8_t *y, *u, *v;
    ptrdiff_t yStride, uStride, vStride;
};

// Converts the leading 16-pixel blocks of every row pair through 5-5-5 RGB
// to 4:2:0 (see Yuy2Via555To420); returns the pixels done in each row, 0
// where the vector unit or the slopes do not allow it.
int Yuy2Via555RowsVector(const YuvCoeffs& c, const Yuy2RowPairs& rows);

}  // namespace platform::pixels
