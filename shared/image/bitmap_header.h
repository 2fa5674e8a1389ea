#pragma once
// The 40-byte info header of a device-independent bitmap: what bitmap files
// store after their file header, what frames carry and what the compressors
// exchange. No Qt here, so the platform's compressor layer can share it.

#include <cstddef>
#include <cstdint>

// Little-endian fields of stored bitmaps.
namespace bmp {
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace bmp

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
        using bmp::Le16, bmp::Le32;
        BitmapInfoHeader h;
        h.size = Le32(p);
        h.width = int32_t(Le32(p + 4));
        h.height = int32_t(Le32(p + 8));
        h.planes = Le16(p + 12);
        h.bitCount = Le16(p + 14);
        h.compression = Le32(p + 16);
        h.sizeImage = Le32(p + 20);
        h.xPelsPerMeter = int32_t(Le32(p + 24));
        h.yPelsPerMeter = int32_t(Le32(p + 28));
        h.clrUsed = Le32(p + 32);
        h.clrImportant = Le32(p + 36);
        return h;
    }

    void Write(uint8_t* p) const {
        using bmp::Put16, bmp::Put32;
        Put32(p, size);
        Put32(p + 4, uint32_t(width));
        Put32(p + 8, uint32_t(height));
        Put16(p + 12, planes);
        Put16(p + 14, bitCount);
        Put32(p + 16, compression);
        Put32(p + 20, sizeImage);
        Put32(p + 24, uint32_t(xPelsPerMeter));
        Put32(p + 28, uint32_t(yPelsPerMeter));
        Put32(p + 32, clrUsed);
        Put32(p + 36, clrImportant);
    }
};
static_assert(sizeof(BitmapInfoHeader) == BitmapInfoHeader::kBytes);
