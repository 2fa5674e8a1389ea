#pragma once
// The 40-byte info header of a device-independent bitmap: what bitmap files
// store after their file header, what frames carry and what the compressors
// exchange. Header-only and without Qt, so every layer can use it.

#include <cstddef>
#include <cstdint>

#include "platform/bytes/little_endian.h"

struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;

    static constexpr size_t kBytes = 40;

    // From and to the stored form (little-endian, kBytes long).
    static BitmapInfoHeader Read(const uint8_t* p) {
        using platform::le::get16, platform::le::get32;
        BitmapInfoHeader h;
        h.size = get32(p);
        h.width = int32_t(get32(p + 4));
        h.height = int32_t(get32(p + 8));
        h.planes = get16(p + 12);
        h.bitCount = get16(p + 14);
        h.compression = get32(p + 16);
        h.sizeImage = get32(p + 20);
        h.xPelsPerMeter = int32_t(get32(p + 24));
        h.yPelsPerMeter = int32_t(get32(p + 28));
        h.clrUsed = get32(p + 32);
        h.clrImportant = get32(p + 36);
        return h;
    }

    void Write(uint8_t* p) const {
        using platform::le::put16, platform::le::put32;
        put32(p, size);
        put32(p + 4, uint32_t(width));
        put32(p + 8, uint32_t(height));
        put16(p + 12, planes);
        put16(p + 14, bitCount);
        put32(p + 16, compression);
        put32(p + 20, sizeImage);
        put32(p + 24, uint32_t(xPelsPerMeter));
        put32(p + 28, uint32_t(yPelsPerMeter));
        put32(p + 32, clrUsed);
        put32(p + 36, clrImportant);
    }
};
static_assert(sizeof(BitmapInfoHeader) == BitmapInfoHeader::kBytes);
