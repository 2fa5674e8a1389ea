/*
 * Hands a message box request to the test handler if one is set, else to the presenter, and
 * returns the answer.
 */
#include "shared/msgbox/message_box.h"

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
        // Both are copied under the lock and called after it is released, so a callback may open
        // another box or set a handler without deadlocking.
        std::lock_guard g(g_handlerLock);
        handler = g_handler;
        presenter = g_presenter;
    }
    if (handler) return handler(caption, text, flags);
    if (presenter) return presenter(caption, text, owner, flags);
    return 0;  // no GUI: nothing can be shown
}
