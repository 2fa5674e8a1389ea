/*
 * Routes a message box to the test handler if one is set, otherwise to the presenter, and prints
 * it to stderr when there is no presenter or it answers 0.
 */
#include "platform/msgbox/message_box.h"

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
        // Copied so that the lock is free while either function runs: a box may stay open long,
        // and its code may come back here.
        std::lock_guard g(g_handlerLock);
        handler = g_handler;
        presenter = g_presenter;
    }
    if (handler) return handler(caption, text, flags);
    const int pressed = presenter ? presenter(caption, text, owner, flags) : 0;
    // No box could be shown (no GUI): the text is not lost.
    if (pressed == 0) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return pressed;
}
