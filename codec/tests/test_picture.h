#pragma once
// Test pictures: a smooth background with a bright block near the top-left
// corner, so that a picture upside down or mirrored shows at once.

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> MakePicture(uint32_t fourcc, int width, int height, int shift = 0);
// Luma of the displayed pixel (x, y), y counted from the top.
double LumaAt(uint32_t fourcc, const std::vector<uint8_t>& pic, int width, int height, int x, int y);
double LumaPsnr(uint32_t fourcc, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                int height);
// Mean luma over a displayed rectangle.
double MeanLuma(uint32_t fourcc, const std::vector<uint8_t>& pic, int width, int height, int x0, int y0,
                int x1, int y1);
size_t PictureBytes(uint32_t fourcc, int width, int height);
