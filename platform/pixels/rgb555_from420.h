#pragma once
// Decoded 4:2:0 pictures to 16-bit 5-5-5 words (blue in the low bits), the
// 'RGB2' output of the decompressors. The words are the ones the general
// scaler's unscaled path has always given for these pictures (BT.601 studio
// range in its 16-bit fixed point, a 2 x 2 ordered dither before the low bits
// go), so decoded pictures do not change. For a 320 x 240 picture the scaler
// took about half as long as decoding the frame (25 us), this half of that.
// The vector forms (AVX-512, else AVX2, chosen when first called) equal the
// plain form word for word; the plain form is many times slower than the scaler, so callers
// keep the scaler where the vector form does not run.

#include <cstddef>
#include <cstdint>

namespace platform::pixels {

// Source planes, top-down; chroma at half width and height.
struct Planes420In {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    ptrdiff_t yStride = 0, uStride = 0, vStride = 0;
};

// The sizes these words are the scaler's for: widths a multiple of 16 and
// even heights (the scaler leaves other sizes to another path).
bool I420ToRgb555Fits(int width, int height);

// `dst` points at the first displayed row and `step` goes to the next one
// (negative for bottom-up pictures). Sizes that do not fit: nothing written.
void I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t step);

// True when a vector form runs here.
bool HasI420Rgb555VectorForm();

namespace plain {
void I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t step);
}  // namespace plain

}  // namespace platform::pixels
