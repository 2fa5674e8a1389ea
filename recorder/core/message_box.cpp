#include "recorder/core/message_box.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/string_resources.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_handlerLock;
MessageBoxHandler g_handler;
MessageBoxPresenter g_presenter;

}  // namespace

void setMessageBoxHandlerForTesting(MessageBoxHandler handler) {
    std::lock_guard g(g_handlerLock);
    g_handler = std::move(handler);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard g(g_handlerLock);
    g_presenter = std::move(presenter);
}

int ShowMessageBox(const std::string& caption, const std::string& text, QWidget* owner, unsigned flags) {
    MessageBoxHandler handler;
    MessageBoxPresenter presenter;
    {
        std::lock_guard g(g_handlerLock);
        handler = g_handler;
        presenter = g_presenter;
    }
    if (handler) return handler(caption, text, flags);
    if (presenter) return presenter(caption, text, owner, flags);
    return 0;  // no GUI: nothing can be shown
}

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
    if (n < 0) buf[0] = '\0';
    return ShowMessageBox("Hint from KX", buf, nullptr, MB_OK);
}
