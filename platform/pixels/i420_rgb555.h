#pragma once
// Decoded 4:2:0 pictures to RGB555 rows, word for word what the general
// scaler's unscaled converter makes of them (BT.601 studio range, its 16-bit
// fixed point, and its ordered dither of two rows), 32 pixels a step where
// the processor has AVX-512 (about half the scaler's time; without it the
// scaler's own vector code is as fast). Widths that are a multiple of 16
// and even heights only: the scaler takes the others.

#include <cstddef>
#include <cstdint>

namespace platform::pixels {

struct Planes420In {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    ptrdiff_t yStride = 0, uStride = 0, vStride = 0;
};

// True when these take the picture here (its size, and the processor).
bool I420ToRgb555Fits(int width, int height);
// Row r of the picture goes to dst + r * dstStride (bytes; negative for a
// bottom-up picture). False, writing nothing, when it does not fit.
bool I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t dstStride);

namespace plain {
// One row, any width: `row` is the picture row (its parity picks the dither).
void I420ToRgb555Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int row, uint16_t* dst);
}  // namespace plain

}  // namespace platform::pixels
