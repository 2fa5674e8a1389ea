/*
 * Maps a bitmap header to a raw kind, the kind and size to a buffer layout, and the layout to row
 * pointers. Callers are meant to go in that order: rawLayout refuses sizes a kind cannot hold, and
 * planePointers trusts the layout it is given. No state is kept between calls.
 */
#include "platform/vfw/raw_format.h"

namespace platform::vfw {

// A FourCC settles the kind by itself; the bit count is read only for compression 0, where 24 and
// 16 are the depths accepted.
RawKind rawKindOf(uint32_t compression, uint16_t bitCount) {
    switch (compression) {
        case kFourccYUY2: return RawKind::Yuy2;
        case kFourccYVU9: return RawKind::Yvu9;
        case kFourccI420: return RawKind::I420;
        case kFourccYV12: return RawKind::Yv12;
        case kFourccRGB3: return RawKind::Bgr24;
        case kFourccRGB2: return RawKind::Rgb555;
        case kCompressionRgb:
            if (bitCount == 24) return RawKind::Bgr24;
            if (bitCount == 16) return RawKind::Rgb555;
            return RawKind::None;
        default: return RawKind::None;
    }
}

std::optional<RawLayout> rawLayout(RawKind kind, int width, int height) {
    // Caps keep every product below in 32 bits.
    constexpr int kMaxSide = 16384;
    // At the cap the largest picture is 24-bit: 16384 * 3 * 16384 = 805,306,368 bytes.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    RawLayout l;
    l.kind = kind;
    l.width = width;
    l.height = height;
    const size_t w = size_t(width), h = size_t(height);
    auto planar = [&](int div, bool vFirst) -> std::optional<RawLayout> {
        if (width % div || height % div) return std::nullopt;
        const int cw = width / div, ch = height / div;
        l.planes = 3;
        l.stride[0] = width;
        l.rows[0] = height;
        l.stride[1] = l.stride[2] = cw;
        l.rows[1] = l.rows[2] = ch;
        const size_t ySize = w * h, cSize = size_t(cw) * size_t(ch);
        l.offset[0] = 0;
        // Only the offsets swap for V-first kinds; index 1 stays U. YV12 at 4x4 has 16 luma and 4
        // + 4 chroma bytes: V at 16, U at 20, 24 in all.
        l.offset[vFirst ? 2 : 1] = ySize;
        l.offset[vFirst ? 1 : 2] = ySize + cSize;
        l.bytes = ySize + 2 * cSize;
        return l;
    };
    switch (kind) {
        case RawKind::Yuy2:
            if (width % 2) return std::nullopt;
            l.planes = 1;
            l.stride[0] = width * 2;
            l.rows[0] = height;
            l.bytes = w * 2 * h;
            return l;
        case RawKind::Bgr24:
        case RawKind::Rgb555: {
            const int bpp = kind == RawKind::Bgr24 ? 3 : 2;
            l.bottomUp = true;
            l.planes = 1;
            // Rounds up to a multiple of 4: 321 pixels of 3 bytes are 963, stored as 964.
            l.stride[0] = (width * bpp + 3) & ~3;
            l.rows[0] = height;
            l.bytes = size_t(l.stride[0]) * h;
            return l;
        }
        case RawKind::I420: return planar(2, false);
        case RawKind::Yv12: return planar(2, true);
        case RawKind::Yvu9: return planar(4, true);
        case RawKind::None: break;
    }
    return std::nullopt;
}

void planePointers(const RawLayout& layout, const uint8_t* base, const uint8_t* data[3], int step[3]) {
    for (int i = 0; i < 3; ++i) {
        if (i >= layout.planes) {
            data[i] = nullptr;
            step[i] = 0;
            continue;
        }
        const uint8_t* p = base + layout.offset[i];
        if (layout.bottomUp) {
            // The top displayed row is stored last, so start there and step backwards.
            data[i] = p + size_t(layout.rows[i] - 1) * size_t(layout.stride[i]);
            step[i] = -layout.stride[i];
        } else {
            data[i] = p;
            step[i] = layout.stride[i];
        }
    }
}

}  // namespace platform::vfw
