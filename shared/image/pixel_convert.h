#pragma once
// Pixel conversions of the playback programs, `count` pixels each. RGB24
// pixels are three bytes blue, green, red; 16-bit pixels hold blue in the
// low bits (RGB555: red 10-14, green 5-9; RGB565: red 11-15, green 5-10).

#include <cstddef>
#include <cstdint>

void Rgb24ToRgb565(const uint8_t* src, uint16_t* dst, size_t count);
void Rgb555ToRgb565(const uint16_t* src, uint16_t* dst, size_t count);
void Rgb555ToRgb24(const uint16_t* src, uint8_t* dst, size_t count);
void Rgb565ToRgb24(const uint16_t* src, uint8_t* dst, size_t count);
