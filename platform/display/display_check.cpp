/*
 * Finds the size of the screen and compares it with the minimum. The size comes from the first
 * source that has one: the test override, then KX_SCREEN_SIZE, then Qt's primary screen. With none
 * of them the check works on 0 x 0, which is too small.
 */
#include "platform/display/display_check.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::optional<DisplaySize> g_testSize;

// Leaves p on the first character that is no digit, for the caller to check. Five digits allow at
// most 99999, so v cannot overflow; no digits or a value of 0 gives nothing.
std::optional<int> parseNumber(const char*& p) {
    int v = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 5) return std::nullopt;
        v = v * 10 + (*p++ - '0');
    }
    if (digits == 0 || v == 0) return std::nullopt;
    return v;
}

}  // namespace

std::optional<DisplaySize> parseScreenSize(const char* text) {
    if (!text) return std::nullopt;
    const char* p = text;
    const auto w = parseNumber(p);
    if (!w || (*p != 'x' && *p != 'X')) return std::nullopt;
    ++p;
    const auto h = parseNumber(p);
    if (!h || *p != '\0') return std::nullopt;
    return DisplaySize{*w, *h};
}

void setScreenSizeForTesting(std::optional<DisplaySize> size) {
    std::lock_guard lock(g_mutex);
    g_testSize = size;
}

std::optional<DisplaySize> screenSize() {
    {
        std::lock_guard lock(g_mutex);
        if (g_testSize) return g_testSize;
    }
    if (const char* env = std::getenv("KX_SCREEN_SIZE"); env && *env) {
        // A malformed value is passed over and the real screen is asked.
        if (auto s = parseScreenSize(env)) return s;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QSize s = screen->size();
    return DisplaySize{s.width(), s.height()};
}

bool displayLargeEnough(const DisplaySize& size) {
    return size.width >= kMinDisplayWidth && size.height >= kMinDisplayHeight;
}

bool checkDisplay(int* width, int* height) {
    const DisplaySize s = screenSize().value_or(DisplaySize{});
    if (width) *width = s.width;
    if (height) *height = s.height;
    return displayLargeEnough(s);
}

}  // namespace platform
