#pragma once
// Fixed-ratio resizing of bottom-up RGB555 pictures into top-down RGB565
// surfaces: one routine per column ratio (source width 320 or 640) and one
// per row ratio (source height 240 or 480), each a fixed pattern of picking
// and repeating pixels or rows, without filtering.

#include <cstdint>

// Converts and resamples one source row; returns the pixels written.
using ColumnScaler = int (*)(const uint16_t* srcRow, uint16_t* dstRow, int srcWidth);

// Walks the source rows from the top of the picture (the end of memory)
// downwards, writing destination rows from the first in memory onwards;
// returns the rows written.
using RowScaler = int (*)(ColumnScaler column, const uint16_t* srcEnd, uint16_t* dst, int srcWidth,
                          int srcHeight, int dstPitchPixels);

// RGB555 (red 10-14, green 5-9, blue 0-4) to RGB565; the lowest green bit
// stays 0.
constexpr uint16_t Rgb555To565(uint16_t p) { return uint16_t(((p >> 5) << 6) | (p & 0x1F)); }

// nullptr when no routine serves the pair. Widths: 320 or 640 to 160, 192,
// 240, 320, 384, 480, 560, 640, 960 (not every pair); heights: 240 or 480
// to 120, 144, 180, 240, 288, 360, 420, 480, 720 (not every pair).
ColumnScaler FindColumnScaler(int srcWidth, int dstWidth);
RowScaler FindRowScaler(int srcHeight, int dstHeight);

// Draws the source (srcWidth x srcHeight RGB555, bottom-up, rows exactly
// srcWidth) upright into dst (dstWidth x dstHeight RGB565, rows dstPitch
// bytes apart). Draws nothing, and returns false, when no routine serves
// either pair or the pitch cannot hold a destination row.
bool ScaleRgb555Frame(int dstWidth, int dstHeight, int srcWidth, int srcHeight, uint16_t* dst,
                      const uint16_t* src, int dstPitch);
