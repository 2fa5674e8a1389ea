/*
 * Supplies the caption and, for resource ids and printf-style hints, builds the text before
 * handing over to ShowMessageBox.
 */
#include "recorder/core/message_box.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/string_resources.h"

#include <cstdarg>
#include <cstdio>

int AppMessageBox(const std::string& text, QWidget* owner, unsigned flags) {
    return ShowMessageBox(AppTitle(), text, owner, flags);
}

int AppMessageBoxId(int resourceId, QWidget* owner, unsigned flags) {
    return AppMessageBox(LoadResourceString(resourceId), owner, flags);
}

int ShowHintBox(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    va_end(ap);
    // A negative count means formatting failed and the buffer may hold anything, so the box shows
    // empty text.
    if (n < 0) buf[0] = '\0';
    return ShowMessageBox("Hint from KX", buf, nullptr, MB_OK);
}
