/*
 * Judges a text by its form alone, without a lookup: first as a numeric address, then label by
 * label.
 */
#include "platform/net/host_name.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace platform {

bool IsHostNameOrAddress(std::string_view text) {
    if (text.empty()) return false;
    const std::string s(text);
    // inet_pton stops at the first NUL and would judge only the part before it.
    if (s.find('\0') != std::string::npos) return false;
    unsigned char buf[16];
    if (inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1) return true;
    size_t start = 0;
    while (true) {
        // The last label has no dot after it, so npos is cut to the text's size.
        const size_t end = std::min(s.find('.', start), s.size());
        const size_t len = end - start;
        // Rejects "a..b", whose second label is empty, before s[end - 1] is read.
        if (len == 0 || len > 63) return false;
        if (s[start] == '-' || s[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i)
            if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '-') return false;
        if (end == s.size()) return true;
        start = end + 1;
        if (start == s.size()) return true;  // one trailing dot: the root
    }
}

}  // namespace platform
