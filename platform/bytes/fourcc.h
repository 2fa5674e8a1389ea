#pragma once
// Four-character codes (compressor handlers, pixel formats, chunk tags) as
// they are stored and sent: a 32-bit value with the first letter in the
// lowest byte.

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t MakeFourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// The four letters for logs and messages; a byte that is not printable ASCII
// shows as '?'.
constexpr std::string FourCCText(uint32_t fourcc) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = uint8_t(fourcc >> (8 * i));
        if (c >= 0x20 && c < 0x7F) text[size_t(i)] = char(c);
    }
    return text;
}

// Letters compare without regard to case (handlers and tags are matched so);
// every other byte must be equal.
constexpr bool SameFourCCIgnoringCase(uint32_t a, uint32_t b) {
    auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; };
    for (int i = 0; i < 4; ++i)
        if (lower(uint8_t(a >> (8 * i))) != lower(uint8_t(b >> (8 * i)))) return false;
    return true;
}

}  // namespace platform
