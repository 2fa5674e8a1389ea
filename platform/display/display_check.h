#pragma once
// The display check: the programs show fixed 1024 x 768 windows and need a
// screen at least that large. The display mode is never switched.
//
// The size is the primary screen's, unless $KX_SCREEN_SIZE ("1280x1024")
// or a size set for tests stands in for it (the offscreen platform's
// screen, for one, is smaller than any real one).

#include <optional>

class QSize;

namespace platform {

inline constexpr int kMinDisplayWidth = 1024;
inline constexpr int kMinDisplayHeight = 768;

struct DisplaySize {
    int width = 0;
    int height = 0;
};

// Empty when no screen is known (no GUI application, no screen).
std::optional<DisplaySize> screenSize();
// Tests: stands in for the screen; nullopt returns to the real one.
void setScreenSizeForTesting(std::optional<DisplaySize> size);

// "WxH" with both parts plain decimal numbers of at most 5 digits.
std::optional<DisplaySize> parseScreenSize(const char* text);

bool displayLargeEnough(const DisplaySize& size);

// True when the screen is large enough; the size found (0 x 0 when none)
// goes to width and height when they are given.
bool checkDisplay(int* width = nullptr, int* height = nullptr);

}  // namespace platform
