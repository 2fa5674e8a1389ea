#pragma once
// Rows of 16-bit 5-5-5 pixels (blue in the low bits, red in bits 10-14, the
// top bit unused), and of 24-bit pixels (blue, green, red bytes), widened for
// drawing. Vector forms (AVX2, chosen when first
// called) give the plain forms' words exactly.

#include <cstddef>
#include <cstdint>

namespace platform::pixels {

// To RGB565: green gets a low bit of 0.
void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count);
// To 0xFFRRGGBB words, each channel's five bits at the top of its byte.
void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count);
// To 0xFFRRGGBB words over the full byte range: each channel's five bits at
// the top of its byte and their top three again below them (31 gives 255).
void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count);
// Blue, green, red bytes to 0xFFRRGGBB words.
void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count);

// 32-bit words picked from a row: dst[i] = src[columns[i]], the columns
// nondecreasing and each below srcCount (a stretch by a table of picks).
void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count);

// True when the vector forms run here.
bool HasRgb16VectorForm();

namespace plain {
void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count);
void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count);
void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count);
void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count);
void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count);
}  // namespace plain

}  // namespace platform::pixels
