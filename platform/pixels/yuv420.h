#pragma once
// Captured pictures to planar 4:2:0, the input of the recording encoders.
// The general-purpose scaler costs more per frame than the encoder's own
// work on small pictures; these do the few conversions the capture formats
// need in one pass. Each has a plain form, which the vector form equals
// byte for byte (the vector form uses it for what its blocks leave).

#include <cstddef>
#include <cstdint>

#include "platform/pixels/yuv_rgb_rows.h"

namespace platform::pixels {

// Destination planes: chroma planes hold (width + 1) / 2 x (height + 1) / 2
// samples.
struct Planes420 {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    ptrdiff_t yStride = 0, uStride = 0, vStride = 0;
};

// Top-down YUY2 (Y0 U Y1 V per pixel pair; width even). Luma as it stands;
// each chroma sample is the mean, rounded up, of rows 2k and 2k + 1; an odd
// last row keeps its own.
void Yuy2To420(const uint8_t* src, ptrdiff_t srcStride, int width, int height, const Planes420& dst);

// Top-down YVU9 planes (chroma at a quarter of width and height; width and
// height multiples of 4). Luma as it stands; each chroma sample covers 2 x 2
// samples of the output.
void Yvu9To420(const uint8_t* y, ptrdiff_t yStride, const uint8_t* v, const uint8_t* u, ptrdiff_t cStride,
               int width, int height, const Planes420& dst);

// Bottom-up-or-not rows of blue, green, red bytes (`rgb` points at the first
// displayed row, `step` to the next one, negative for bottom-up pictures) to
// BT.601 studio range; each chroma sample from the mean of its (up to) 2 x 2
// pixels. Any width and height.
void Bgr24To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst);
// The same from 16-bit 5-5-5 words (red in bits 10-14), each channel widened
// to 8 bits by repeating its top bits.
void Rgb555To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst);

// Top-down YUY2 (width even) through 16-bit 5-5-5 RGB: each pixel as the
// slopes `c` give it (sums >> 16, clamped to 0..255, cut to five bits a
// channel), then as Rgb555To420 reads it. The same bytes as those two
// passes, with no 5-5-5 picture between them. The slopes must keep every
// sum inside 32 bits.
void Yuy2Via555To420(const YuvCoeffs& c, const uint8_t* src, ptrdiff_t srcStride, int width, int height,
                     const Planes420& dst);

// True when the vector forms run on this CPU.
bool HasVectorUnit();
// True when Rgb555To420 runs its vector form here (it needs AVX2, looked up
// when first called).
bool HasRgb555VectorForm();

namespace plain {
void Yuy2To420(const uint8_t* src, ptrdiff_t srcStride, int width, int height, const Planes420& dst);
void Yvu9To420(const uint8_t* y, ptrdiff_t yStride, const uint8_t* v, const uint8_t* u, ptrdiff_t cStride,
               int width, int height, const Planes420& dst);
void Bgr24To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst);
void Rgb555To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst);
void Yuy2Via555To420(const YuvCoeffs& c, const uint8_t* src, ptrdiff_t srcStride, int width, int height,
                     const Planes420& dst);
// One row pair (y1 null: a last single row, s1 unused) from the even column
// `from` on.
void Rgb555Rows(const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                uint8_t* v);
}  // namespace plain

}  // namespace platform::pixels
