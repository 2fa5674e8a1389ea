/*
 * Turns loosely typed values into the control's properties and back. PropertyDispId maps a name to
 * a dispatch id, PutProperty runs the variant through ToText or ToInteger and stores the result
 * only once it is accepted, and GetProperty wraps the stored field in a variant again.
 * TimeOutMilliseconds and TranslateColor convert stored values into the units and colour type used
 * at show. The caller owns the LinkviewProperties; nothing is remembered here between calls.
 */
#include "webview/properties.h"

#include <QGuiApplication>
#include <QPalette>

#include <charconv>
#include <strings.h>

namespace linkview {

namespace {

// A whole decimal number (optional sign), or "0x" hex when allowed.
bool ParseInteger(const std::string& text, bool allowHex, int64_t* out) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b == e) return false;
    int base = 10;
    bool negative = false;
    // The sign is taken off first, so it may also stand before a hex prefix: "-0x10" gives -16.
    if (*b == '-' || *b == '+') negative = *b++ == '-';
    // At least one character must follow the prefix. A bare "0x" stays decimal, stops at the x and
    // is refused below.
    if (allowHex && e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) b += 2, base = 16;
    // Catches a lone sign and a doubled one such as "--5".
    if (b == e || *b == '-' || *b == '+') return false;
    uint64_t v = 0;
    const auto r = std::from_chars(b, e, v, base);
    // The whole text must be used up, so "80 " and "8a" fail in decimal. Values above INT64_MAX
    // are refused to keep the cast and the negation that follow from overflowing.
    if (r.ec != std::errc() || r.ptr != e || v > uint64_t(INT64_MAX)) return false;
    *out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

com::HRESULT ToInteger(const com::Variant& v, bool allowHex, int64_t lo, int64_t hi, int64_t* out) {
    int64_t n = 0;
    if (v.vt == com::VT_I4 || v.vt == com::VT_I2) n = v.lVal;
    else if (v.vt == com::VT_BSTR) {
        if (!ParseInteger(v.bstrVal, allowHex, &n)) return com::DISP_E_TYPEMISMATCH;
    } else return com::DISP_E_TYPEMISMATCH;
    // Both bounds are inclusive, and the output is written only after this check.
    if (n < lo || n > hi) return com::DISP_E_OVERFLOW;
    *out = n;
    return com::S_OK;
}

com::HRESULT ToText(const com::Variant& v, std::string* out) {
    if (v.vt == com::VT_BSTR) *out = v.bstrVal;
    else if (v.vt == com::VT_I4 || v.vt == com::VT_I2) *out = std::to_string(v.lVal);
    else return com::DISP_E_TYPEMISMATCH;
    return com::S_OK;
}

}  // namespace

com::DISPID PropertyDispId(std::string_view name) {
    for (int i = 0; i < 7; ++i) {
        const std::string_view n = kPropertyNames[i];
        // The lengths are compared first because strncasecmp looks at no more than n.size()
        // characters; without that, "PortX" would match "Port". It also keeps the comparison
        // inside a name that has no terminating NUL.
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return i + 1;
    }
    return 0;
}

com::HRESULT PutProperty(LinkviewProperties& p, com::DISPID id, const com::Variant& value) {
    int64_t n = 0;
    std::string s;
    com::HRESULT hr = com::S_OK;
    switch (id) {
        case 1:
            if (com::FAILED(hr = ToText(value, &s))) return hr;
            p.id = std::move(s);
            return com::S_OK;
        case 2:
            if (com::FAILED(hr = ToText(value, &s))) return hr;
            // The limit counts bytes: 259 pass, 260 are refused. The text is still in the local
            // string here, so the old address survives a refusal.
            if (s.size() > kMaxServerIpLength) return com::E_INVALIDARG;
            p.serverIp = std::move(s);
            return com::S_OK;
        case 3:
            if (com::FAILED(hr = ToInteger(value, false, 0, 65535, &n))) return hr;
            p.port = uint16_t(n);
            return com::S_OK;
        case 4:
            if (com::FAILED(hr = ToInteger(value, false, INT16_MIN, INT16_MAX, &n))) return hr;
            p.quality = int16_t(n);
            return com::S_OK;
        case 5:
            if (com::FAILED(hr = ToInteger(value, false, INT16_MIN, INT16_MAX, &n))) return hr;
            p.timeOut = int16_t(n);
            return com::S_OK;
        // The range covers both the signed and the unsigned reading of 32 bits: -2147483643 and
        // "0x80000005" end up as the same stored colour.
        case 6:
        case 7:
            // Integers of the dispatch are signed: a system colour arrives negative.
            if (com::FAILED(hr = ToInteger(value, true, INT32_MIN, UINT32_MAX, &n))) return hr;
            (id == 6 ? p.bkgColor : p.frgColor) = uint32_t(n);
            return com::S_OK;
        default: return com::DISP_E_MEMBERNOTFOUND;
    }
}

com::HRESULT GetProperty(const LinkviewProperties& p, com::DISPID id, com::Variant* value) {
    if (!value) return com::E_POINTER;
    switch (id) {
        case 1: *value = com::Variant::Text(p.id); return com::S_OK;
        case 2: *value = com::Variant::Text(p.serverIp); return com::S_OK;
        case 3: *value = com::Variant::Int(p.port); return com::S_OK;
        case 4: *value = com::Variant::Int(p.quality); return com::S_OK;
        case 5: *value = com::Variant::Int(p.timeOut); return com::S_OK;
        // Colours go out signed, so 0x80000005 is returned as -2147483643, a value that
        // PutProperty takes back unchanged.
        case 6: *value = com::Variant::Int(int32_t(p.bkgColor)); return com::S_OK;
        case 7: *value = com::Variant::Int(int32_t(p.frgColor)); return com::S_OK;
        default: return com::DISP_E_MEMBERNOTFOUND;
    }
}

// 0 and negative values give 60000. The largest setting, 32767, gives 32767000, which fits an int.
int TimeOutMilliseconds(const LinkviewProperties& p) { return (p.timeOut < 1 ? 60 : p.timeOut) * 1000; }

QColor TranslateColor(uint32_t oleColor) {
    if ((oleColor >> 24) == 0x80) {
        // The classic system colour indexes the palette roles stand for.
        QPalette::ColorRole role = QPalette::Window;
        // Only the low byte selects the role; the two middle bytes are ignored.
        switch (oleColor & 0xFF) {
            case 5: role = QPalette::Base; break;           // window
            case 8: role = QPalette::Text; break;           // window text
            case 13: role = QPalette::Highlight; break;     // highlight
            case 14: role = QPalette::HighlightedText; break;
            case 18: role = QPalette::ButtonText; break;    // button text
            case 17: role = QPalette::PlaceholderText; break;  // grey text
            case 23: role = QPalette::ToolTipText; break;
            case 24: role = QPalette::ToolTipBase; break;
            case 20: role = QPalette::Light; break;         // 3-D highlight
            case 16: role = QPalette::Dark; break;          // button shadow
            case 21: role = QPalette::Shadow; break;        // 3-D dark shadow
            default: role = QPalette::Window; break;        // 15 button face and the rest
        }
        return QGuiApplication::palette().color(role);
    }
    // Red is in the lowest byte: 0x00FF8000 becomes red 0, green 128, blue 255. A high byte other
    // than 0x80 is dropped.
    return QColor(int(oleColor & 0xFF), int((oleColor >> 8) & 0xFF), int((oleColor >> 16) & 0xFF));
}

}  // namespace linkview
