/*
 * Converts GUIDs to and from their text form. Both directions treat the first three fields as
 * numbers written high digit first and the last eight bytes as a plain sequence, so text from
 * FormatGuid parses back to an equal value.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace com {

std::string FormatGuid(const GUID& g) {
    char s[40];
    // The text takes 38 characters and a terminator, which fits the 40 bytes.
    std::snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.d1, g.d2, g.d3, g.d4[0],
                  g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
    return s;
}

namespace {
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<GUID> ParseGuid(std::string_view t) {
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}') return std::nullopt;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return std::nullopt;
    // Digit groups 8-4-4-4-12 with dashes at 8, 13, 18, 23.
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = Hex(t[i]), lo = Hex(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;  // groups are even, so a pair never meets a dash
        bytes[n++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    // Shifting rather than copying keeps the fields right on any host: 00020400 becomes bytes 00
    // 02 04 00 and d1 0x00020400.
    GUID g;
    g.d1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.d2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.d3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.d4, bytes + 8, 8);
    return g;
}

}  // namespace com
