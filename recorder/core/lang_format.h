#pragma once
// Language texts used as formats ("... more than %dMB.", "... camera %1")
// come from a file the user can edit, so they are never handed to printf.
// FormatLangText reads the placeholders itself: "%%", "%1" to "%9" (the
// numbered argument, unless a digit, a conversion or a point with a digit
// follows, as in "%2d" and "%1.5s") and printf conversions d i u x X c s and
// f e g (a real number) with flags, width and precision (each at most 64), taking the arguments in order. A
// placeholder it does not know, or one without an argument, stays in the text
// as written; an argument of the other kind prints as itself (a text for
// %d prints the text). Nothing in the text can read past the arguments.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct LangArg {
    LangArg(int v) : number(v) {}
    LangArg(long v) : number(v) {}
    LangArg(long long v) : number(v) {}
    LangArg(unsigned v) : number(v) {}
    LangArg(unsigned long v) : number(static_cast<long long>(v)) {}
    LangArg(double v) : number(static_cast<long long>(v)), real(v), isReal(true) {}
    LangArg(const char* v) : text(v ? v : ""), isText(true) {}
    LangArg(std::string v) : text(std::move(v)), isText(true) {}
    long long number = 0;
    double real = 0;
    std::string text;
    bool isText = false;
    bool isReal = false;
};

std::string FormatLangText(std::string_view format, std::initializer_list<LangArg> args);

// The operating-system gate's answer: 0 refused, 1 the Windows 98 family,
// 2 the NT family. This system always answers 2 (the NT family's defaults:
// high compression, UPS controls enabled).
int CheckWindowsVersion();
