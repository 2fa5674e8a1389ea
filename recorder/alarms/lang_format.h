#pragma once
// Language texts that carry one placeholder ("Start Scheduler %s ",
// "Camera %d has been detected motion !"). They come from a file, so they
// are never handed to printf: the first %s, %d or %1 takes the value, "%%"
// becomes "%", and any other "%" stays as it is.

#include <string>

inline std::string FillLangText(const std::string& text, const std::string& value) {
    std::string out;
    out.reserve(text.size() + value.size());
    bool filled = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '%' && next == '%') {
            out += '%';
            ++i;
        } else if (c == '%' && !filled && (next == 's' || next == 'd' || next == '1')) {
            out += value;
            filled = true;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::string FillLangText(const std::string& text, int value) { return FillLangText(text, std::to_string(value)); }
