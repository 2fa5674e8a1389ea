#pragma once
// Rows of 16-bit 5-5-5 pixels (blue in the low bits, red in bits 10-14, the
// top bit unused), and of 24-bit pixels (blue, green, red bytes), widened for
// drawing. Vector forms (AVX2, chosen when first
// called) give the plain forms' words exactly.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Premultiplied pixels laid over RGB565 ones in place: each target pixel
// widened to 8-bit channels as QImage does (top bits repeated below), each
// channel the source's plus the target's times `keep` (255 less the
// source's alpha) / 255 rounded, and taken back to RGB565 by dropping the
// low bits. Channels and keep are 0..255 in 16-bit words, one array each.
struct PremultipliedPixels {
    const uint16_t* red;
    const uint16_t* green;
    const uint16_t* blue;
    const uint16_t* keep;
};
void BlendOverRgb565Row(const PremultipliedPixels& src, uint16_t* dst, size_t count);
// The same over 0xFFRRGGBB words, which stay opaque.
void BlendOverXrgbRow(const PremultipliedPixels& src, uint32_t* dst, size_t count);
// 32-bit words picked from a row: dst[i] = src[columns[i]], the columns
// nondecreasing and each below srcCount (a stretch by a table of picks).
void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count);

// True when the vector forms run here.
bool HasRgb16VectorForm();

// Rows stretched by picking: target pixel x of a row is source pixel
// columns[x] of the picture row, RGB565 as it is or widened from 5-5-5 as
// Rgb555ToRgb565Row does. The vector form (AVX-512, chosen when first
// called) picks 32 pixels a step by one word permute out of the 64 source
// words from the block's first column, made once per set of columns; it
// reads no word past the row.
class Rgb16RowPicker {
public:
    // Every column within [0, sourceWidth).
    void SetColumns(std::vector<int> columns, int sourceWidth);
    const std::vector<int>& Columns() const { return columns_; }
    int SourceWidth() const { return sourceWidth_; }
    void Pick(const uint16_t* src, uint16_t* dst, bool from555) const;
    // 5-5-5 picks widened to 0xFFRRGGBB words as Rgb555ToXrgbFullRow does.
    void PickXrgb(const uint16_t* src, uint32_t* dst) const;
    // True when Pick runs the vector form here.
    static bool HasVectorForm();

private:
    static constexpr int kBlock = 32;
    std::vector<int> columns_;
    int sourceWidth_ = 0;
    // Per block: the first source column and the 32 word offsets from it,
    // or a base of -1 when its picks lie further apart.
    std::vector<int> bases_;
    std::vector<uint16_t> offsets_;
    // The same offsets in the order the widening's interleave of 16-bit
    // halves puts back into pixel order.
    std::vector<uint16_t> wideOffsets_;
};

namespace plain {
void BlendOverRgb565Row(const PremultipliedPixels& src, uint16_t* dst, size_t count);
void BlendOverXrgbRow(const PremultipliedPixels& src, uint32_t* dst, size_t count);
// Target pixel x is src[columns[x]], widened from 5-5-5 when asked.
void PickRgb16Row(const uint16_t* src, const int* columns, uint16_t* dst, size_t count, bool from555);
// Target pixel x is src[columns[x]] widened as Rgb555ToXrgbFullRow does.
void PickRgb555ToXrgbFullRow(const uint16_t* src, const int* columns, uint32_t* dst, size_t count);
void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count);
void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count);
void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count);
void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count);
void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count);
}  // namespace plain

}  // namespace platform::pixels
