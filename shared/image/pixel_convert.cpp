/*
 * Converts runs of pixels between 24-bit and 16-bit layouts by shifting each channel into place,
 * with RGB555 to RGB565 left to a platform row routine.
 */
#include "shared/image/pixel_convert.h"

#include "platform/pixels/rgb16_rows.h"
#include "shared/image/rgb555_scaler.h"

void Rgb24ToRgb565(const uint8_t* src, uint16_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, src += 3)
        dst[i] = uint16_t((src[0] >> 3) | ((src[1] >> 2) << 5) | ((src[2] >> 3) << 11));
}

void Rgb555ToRgb565(const uint16_t* src, uint16_t* dst, size_t count) {
    platform::pixels::Rgb555ToRgb565Row(src, dst, count);
}

void Rgb555ToRgb24(const uint16_t* src, uint8_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, dst += 3) {
        const uint16_t p = src[i];
        // The cast to 8 bits drops green and red.
        dst[0] = uint8_t(p << 3);
        // Bits 5-9 land in bits 3-7 and the low three stay 0, so full green 31 becomes 248, not
        // 255.
        dst[1] = uint8_t((p >> 2) & 0xF8);
        dst[2] = uint8_t((p >> 7) & 0xF8);
    }
}

void Rgb565ToRgb24(const uint16_t* src, uint8_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, dst += 3) {
        const uint16_t p = src[i];
        dst[0] = uint8_t(p << 3);
        dst[1] = uint8_t((p >> 3) & 0xFC);
        dst[2] = uint8_t((p >> 8) & 0xF8);
    }
}
