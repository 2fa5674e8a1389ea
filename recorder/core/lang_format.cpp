/*
 * Expands language texts with typed arguments in a single pass over the format. Plain characters
 * are copied, numbered placeholders pick their argument directly, and printf conversions are
 * parsed, checked and consume the arguments in order. Only a conversion string rebuilt from the
 * checked parts reaches snprintf, with a value type that matches it.
 */
#include "recorder/core/lang_format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kMaxField = 64;

// A real number gets six decimals from to_string: 2.5 gives "2.500000".
std::string AsText(const LangArg& a) {
    if (a.isText) return a.text;
    return a.isReal ? std::to_string(a.real) : std::to_string(a.number);
}

// Width and precision applied to a finished text (s, and arguments of the
// other kind).
std::string Pad(std::string s, bool left, int width, int precision) {
    if (precision >= 0 && s.size() > size_t(precision)) s.resize(size_t(precision));
    if (width > 0 && s.size() < size_t(width)) {
        const std::string fill(size_t(width) - s.size(), ' ');
        s = left ? s + fill : fill + s;
    }
    return s;
}
}  // namespace

std::string FormatLangText(std::string_view f, std::initializer_list<LangArg> list) {
    const std::vector<LangArg> args(list);
    // Counts only printf conversions; numbered placeholders leave it alone, so "%1 %d" uses the
    // first argument twice.
    size_t next = 0;
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        const size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%1" is the first argument; "%2d" and "%1.5s" are printf widths.
        auto printfWidth = [&] {
            if (i + 1 >= f.size()) return false;
            const char c = f[i + 1];
            if (std::string_view("0123456789diuxXcslh").find(c) != std::string_view::npos) return true;
            return c == '.' && i + 2 < f.size() && f[i + 2] >= '0' && f[i + 2] <= '9';
        };
        if (i < f.size() && f[i] >= '1' && f[i] <= '9' && !printfWidth()) {
            const size_t n = size_t(f[i] - '1');
            ++i;
            if (n < args.size()) out += AsText(args[n]);
            else out += f.substr(start, i - start);
            continue;
        }
        std::string flags;
        while (i < f.size() && std::string_view("-+ 0#").find(f[i]) != std::string_view::npos && flags.size() < 5)
            flags += f[i++];
        auto number = [&](int* v) {
            bool any = false;
            *v = 0;
            // Capping at 1000 keeps a long digit run from overflowing int, and 1000 still fails
            // the limit of 64 below.
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                *v = std::min(*v * 10 + (f[i++] - '0'), 1000);
                any = true;
            }
            return any;
        };
        // A precision of -1 means none was given; "%.d" sets it to 0, since number() clears the
        // value before reading digits.
        int width = 0, precision = -1;
        number(&width);
        if (i < f.size() && f[i] == '.') {
            ++i;
            number(&precision);
        }
        while (i < f.size() && (f[i] == 'l' || f[i] == 'h')) ++i;
        const char conv = i < f.size() ? f[i] : '\0';
        const bool known = std::string_view("diuxXcsfeEgG").find(conv) != std::string_view::npos && conv != '\0';
        // next stays put here, so the argument goes to the following placeholder: "%100d %d" with
        // 7 gives "%100d 7".
        if (!known || width > kMaxField || precision > kMaxField || next >= args.size()) {
            // Kept as written (a lone '%' at the end too).
            if (i < f.size() && known) ++i;
            out += f.substr(start, i - start);
            continue;
        }
        ++i;
        const LangArg& a = args[next++];
        const bool left = flags.find('-') != std::string::npos;
        // A text argument under a numeric conversion keeps its width but not its precision:
        // "%5.1d" with "ab" gives three spaces and "ab".
        if (conv == 's' || a.isText) {
            out += Pad(AsText(a), left, width, conv == 's' ? precision : -1);
            continue;
        }
        if (conv == 'c') {
            out += Pad(std::string(1, char(a.number)), left, width, -1);
            continue;
        }
        // A conversion of our own from checked parts: flags, bounded width and precision.
        const auto conversion = [&](const char* length) {
            return "%" + flags + (width ? std::to_string(width) : "") +
                   (precision >= 0 ? "." + std::to_string(precision) : "") + length + conv;
        };
        // With 42, "%05ld" has its l dropped and is rebuilt as "%05lld", which matches long long
        // and gives "00042".
        char buf[160];
        const int n = std::string_view("feEgG").find(conv) != std::string_view::npos
                          ? std::snprintf(buf, sizeof buf, conversion("").c_str(), a.isReal ? a.real : double(a.number))
                          : std::snprintf(buf, sizeof buf, conversion("ll").c_str(), a.number);
        // A very large number under %f can need more than 159 characters; the rest is cut.
        if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
    }
    return out;
}

int CheckWindowsVersion() { return 2; }
