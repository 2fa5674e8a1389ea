#pragma once
// Table-driven YUV to RGB conversion (ITU-R BT.601, studio range) for the
// places that need RGB pixels without a codec: frame drawing, the compactor
// and snapshots. One shared table object serves every caller; it is only
// read once built, so no lock is needed.

#include <cstddef>
#include <cstdint>

#include "platform/pixels/yuv420.h"

// 16.16 fixed-point terms. Pixel rules (sums in s32, ">> 16" arithmetic):
//   red   = clamp[384 + ((luma[Y] + crToRed[V]) >> 16)]
//   green = clamp[384 + ((luma[Y] - crToGreen[V] - cbToGreen[U]) >> 16)]
//   blue  = clamp[384 + ((luma[Y] + cbToBlue[U]) >> 16)]
struct CYuvTables {
    int32_t crToRed[256];
    int32_t cbToBlue[256];
    int32_t cbToGreen[256];
    int32_t crToGreen[256];
    int32_t luma[256];
    uint8_t clamp[1024];  // addressed with kYuvClampOffset added
};

inline constexpr int kYuvClampOffset = 384;

void InitYuvTables(CYuvTables* tables);

// The program-wide tables, built on first use (call it once at start-up).
const CYuvTables& SharedYuvTables();

// Bytes of a YVU9 frame: the luma plane, then V and U planes of
// (width / 4) x (height / 4) bytes each.
constexpr size_t Yvu9FrameBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return size_t(width) * size_t(height) + 2 * size_t(width / 4) * size_t(height / 4);
}

// Bytes of a YUY2 frame (Y0 U Y1 V per pixel pair).
constexpr size_t Yuy2FrameBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return size_t(width) * size_t(height) * 2;
}

// The converters below write bottom-up images (source row 0 becomes the
// last destination row) with rows of exactly `width` pixels. YVU9 rows and
// columns beyond the last multiple of 4, and a YUY2 column without a pair,
// are left unwritten. The source must hold Yvu9FrameBytes / Yuy2FrameBytes.
// Each returns 0.

// RGB555 words (bit 15 zero, red in bits 10-14).
int ConvertYvu9ToRgb555(const CYuvTables* tables, const uint8_t* src, uint16_t* dst, int width, int height);
// Blue, green, red bytes, 3 x width per row.
int ConvertYvu9ToRgb24(const CYuvTables* tables, const uint8_t* src, uint8_t* dst, int width, int height);
int ConvertYuy2ToRgb555(const CYuvTables* tables, const uint8_t* src, uint16_t* dst, int width, int height);
// Top-down YUY2 straight to the top-down 4:2:0 planes that
// ConvertYuy2ToRgb555 and then the compressors' 5-5-5 converter give, byte
// for byte, without the 5-5-5 picture between them (but for tables that
// are not the usual linear ones). False, nothing written, for an odd width.
bool ConvertYuy2To420Via555(const CYuvTables* tables, const uint8_t* src, int width, int height,
                            const platform::pixels::Planes420& dst);
// The same for many pictures of one table object, which must not change
// meanwhile: the tables are looked at once, not once a picture.
class CYuy2To420Via555 {
public:
    explicit CYuy2To420Via555(const CYuvTables* tables);
    bool Convert(const uint8_t* src, int width, int height, const platform::pixels::Planes420& dst) const;

private:
    const CYuvTables* m_tables;
    bool m_linear = false;
    platform::pixels::YuvCoeffs m_coeffs{};
};
// Top-down YUY2 into bottom-up blue, green, red bytes, 3 x width per row.
int Yuy2ToBgr24(const CYuvTables* tables, const uint8_t* src, uint8_t* dst, int width, int height);

// Top-down YUY2 into top-down RGB565 with the given pitches in bytes; what
// the display uses to put its video surface onto an RGB surface.
void ConvertYuy2ToRgb565(const CYuvTables* tables, const uint8_t* src, size_t srcPitch, uint16_t* dst,
                         size_t dstPitch, int width, int height);
