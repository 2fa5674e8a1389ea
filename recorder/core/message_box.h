#pragma once
// The recorder's message boxes, captioned with the product title; routed by
// shared/msgbox like every program's.

#include "platform/msgbox/message_box.h"

#include <string>

// Owner: the given window, else the main window (none before it exists).
int AppMessageBox(const std::string& text, QWidget* owner = nullptr, unsigned flags = 0);
// The same with the text of a string resource.
int AppMessageBoxId(int resourceId, QWidget* owner = nullptr, unsigned flags = 0);
// At most 255 characters, OK button, no owner, captioned "Hint from KX".
int ShowHintBox(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
