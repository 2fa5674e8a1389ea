/*
 * Parses a link in one pass and fills the caller's struct only when the whole link has passed.
 * ParseLinkviewUrl checks length and scheme, cuts the query at '&' and '=', finds the name's index
 * in kNames, decodes the value and lets that index choose the check and the field. The value
 * helpers just return false or a short reason; Fail joins it to the parameter's name.
 * LinkviewServerText works from the parsed result and fills in the default host and port.
 */
#include "webview/host/linkview_url.h"

#include "platform/appdir/app_dir.h"
#include "platform/net/host_name.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace {

// The order is tied to the switch in ParseLinkviewUrl, which uses the index as its case: Port is 2
// here and case 2 there. Errors show these spellings, whatever case the link used.
constexpr std::array<const char*, 7> kNames = {"id", "ServerIP", "Port", "Quality", "TimeOut", "BkgColor", "FrgColor"};
constexpr std::string_view kScheme = "linkview:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a value may hold unencoded: RFC 3986's unreserved and the
// sub-delimiters and separators that mean nothing inside a query value.
bool PlainValueChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
    // separately. A '+' passes as itself and does not become a space.
    return std::strchr("-._~!$'()*+,;:@/?", c) != nullptr && c != '\0';
}

// Percent-decodes a raw value; the reason on failure.
bool Decode(std::string_view raw, std::string* out, std::string* why) {
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            // A digit past the end counts as -1, so a value ending in "%4" is refused without
            // reading beyond it. For "%2F", hi is 2 and lo is 15, giving 47, which is '/'.
            const int hi = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1;
            const int lo = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                *why = "a '%' without two hexadecimal digits";
                return false;
            }
            out->push_back(char(hi * 16 + lo));
            i += 2;
        } else if (PlainValueChar(c)) {
            out->push_back(c);
        } else {
            *why = c == '=' ? "an unencoded '='" : "a character that must be percent-encoded";
            return false;
        }
    }
    return true;
}

// Text values: UTF-8 without control characters.
bool CleanText(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // C0 and C1 could only start overlong forms, and lead bytes above F4 would pass U+10FFFF.
        if (more < 0 || (more == 1 && c < 0xC2) || (c > 0xF4)) return false;
        if (more > 0 && i + more >= s.size()) return false;  // cut short
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Some lead bytes are valid only with part of the continuation range: ED 9F BF is U+D7FF,
        // but ED A0 80 would be the surrogate U+D800.
        if (more == 2) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;  // overlong, surrogates
        } else if (more == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;  // overlong, above U+10FFFF
        }
        i += size_t(more) + 1;
    }
    return true;
}

// A decimal integer in [lo, hi]: digits with an optional leading '-', nothing else.
bool Integer(std::string_view s, long long lo, long long hi, long long* out) {
    // Twelve characters hold every range used here and cannot overflow a long long. Leading zeros
    // count towards the limit.
    if (s.empty() || s.size() > 12) return false;
    const char* first = s.data();
    if (*first == '+') return false;
    long long v = 0;
    const auto r = std::from_chars(first, s.data() + s.size(), v, 10);
    // Parsing must reach the end of the text: "80x" yields 80 but stops at the 'x', so it is
    // refused.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A colour: decimal 0..4294967295 or "0x" and one to eight hexadecimal digits.
bool Colour(std::string_view s, uint32_t* out) {
    // A bare "0x" is too short for this branch and fails in Integer, which stops at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const std::string_view hex = s.substr(2);
        // Eight digits fill the 32 bits exactly, so the loop below cannot overflow. "0x1F" gives 1
        // * 16 + 15 = 31.
        if (hex.size() > 8) return false;
        uint32_t v = 0;
        for (char c : hex) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + uint32_t(d);
        }
        *out = v;
        return true;
    }
    long long v = 0;
    if (!Integer(s, 0, 0xFFFFFFFFLL, &v)) return false;
    *out = uint32_t(v);
    return true;
}

bool Fail(LinkviewUrlError* error, std::string parameter, std::string reason) {
    if (error) *error = {std::move(parameter), std::move(reason)};
    return false;
}

}  // namespace

bool ParseLinkviewUrl(std::string_view url, LinkviewUrl* out, LinkviewUrlError* error) {
    if (url.size() > kMaxLinkviewUrl)
        return Fail(error, "URL", "longer than " + std::to_string(kMaxLinkviewUrl) + " bytes");
    if (url.size() < kScheme.size() || !platform::equalNoCase(url.substr(0, kScheme.size()), kScheme))
        return Fail(error, "URL", "does not begin with \"linkview:\"");
    std::string_view rest = url.substr(kScheme.size());
    // Both "linkview:" and "linkview:?" are accepted and leave every property unset.
    if (!rest.empty()) {
        if (rest.front() != '?') return Fail(error, "URL", "\"linkview:\" must be followed by \"?\" and the parameters");
        rest.remove_prefix(1);
    }
    LinkviewUrl u;
    bool seen[kNames.size()] = {};
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Needs its own check: with nothing left the loop would end, and "Port=80&" would be
        // accepted.
        if (amp != std::string_view::npos && rest.empty()) return Fail(error, "URL", "ends with '&'");
        const size_t eq = pair.find('=');
        // Without '=' the whole pair is the name, and the missing value is reported later. Names
        // are not percent-decoded, so an encoded one matches nothing.
        const std::string_view rawName = pair.substr(0, eq);
        if (rawName.empty()) return Fail(error, "URL", "a parameter without a name");
        size_t which = kNames.size();
        for (size_t i = 0; i < kNames.size(); ++i)
            if (platform::equalNoCase(rawName, kNames[i])) which = i;
        if (which == kNames.size()) {
            // The unknown name goes into a message, so it is cut to 32 bytes and anything but
            // letters and digits becomes '?': "Po<rt" is shown as "Po?rt".
            std::string shown(rawName.substr(0, 32));
            for (char& c : shown)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '?';
            return Fail(error, shown, "not a parameter of the control");
        }
        const std::string name = kNames[which];
        // Works on the index, so "port=1&PORT=2" counts as a repeat.
        if (seen[which]) return Fail(error, name, "given more than once");
        seen[which] = true;
        if (eq == std::string_view::npos) return Fail(error, name, "has no value");
        std::string value, why;
        // Decoding follows the splitting, so "%26" and "%3D" can put '&' and '=' into a value
        // without ending it. The checks below see decoded bytes.
        if (!Decode(pair.substr(eq + 1), &value, &why)) return Fail(error, name, "holds " + why);
        long long n = 0;
        switch (which) {
        case 0:
            if (!CleanText(value)) return Fail(error, name, "is not text (control characters or bad UTF-8)");
            u.id = value;
            break;
        case 1:
            if (value.size() > kMaxLinkviewServerIP)
                return Fail(error, name, "longer than " + std::to_string(kMaxLinkviewServerIP) + " characters");
            // An empty ServerIP is accepted and kept as set but empty; LinkviewServerText then
            // shows 127.0.0.1.
            if (!value.empty() && !platform::IsHostNameOrAddress(value))
                return Fail(error, name, "is not a host name or address");
            u.serverIP = value;
            break;
        case 2:
            if (!Integer(value, 0, 65535, &n)) return Fail(error, name, "is not a port number 0..65535");
            u.port = uint16_t(n);
            break;
        case 3:
        case 4:
            if (!Integer(value, -32768, 32767, &n)) return Fail(error, name, "is not a number -32768..32767");
            (which == 3 ? u.quality : u.timeOut) = int16_t(n);
            break;
        default: {
            uint32_t c = 0;
            if (!Colour(value, &c)) return Fail(error, name, "is not a colour (0..4294967295 or 0x and hex digits)");
            (which == 5 ? u.bkgColor : u.frgColor) = c;
        }
        }
    }
    *out = std::move(u);
    return true;
}

std::string LinkviewServerText(const LinkviewUrl& url) {
    const std::string host = url.serverIP && !url.serverIP->empty() ? *url.serverIP : "127.0.0.1";
    const unsigned port = url.port && *url.port > 0 ? *url.port : 80;
    return host + ":" + std::to_string(port);
}
