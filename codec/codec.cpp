/*
 * Gives the bit depth of a raw format and copies a format list within a caller's capacity.
 */
#include "codec/codec.h"

#include <algorithm>

#include "platform/vfw/raw_format.h"

namespace vfw = platform::vfw;

uint16_t BitsPerPixelOfFourCC(uint32_t fourcc) {
    switch (fourcc) {
        case vfw::kFourccI420:
        case vfw::kFourccYV12: return 12;
        case vfw::kFourccRGB2:
        case vfw::kFourccYUY2: return 16;
        case vfw::kFourccRGB3: return 24;
        case vfw::kFourccYVU9: return 9;
        default: return 0;
    }
}

uint16_t CopyPixelFormats(const uint32_t* formats, uint16_t count, uint32_t* list, uint16_t capacity) {
    if (!list) return 0;
    // With count 6 and capacity 4, four entries are copied and 4 is returned.
    const uint16_t n = std::min(count, capacity);
    std::copy(formats, formats + n, list);
    return n;
}
