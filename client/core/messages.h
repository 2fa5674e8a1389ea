#pragma once
// Farlook's message boxes, routed through shared/msgbox: `AppMessageBox`
// with a ready text captioned with the product name, and
// `ShowLocalizedMessage` with language texts and their fallbacks.

#include "platform/msgbox/message_box.h"

#include <string>

namespace fl {

// The product name, caption of every box (set at start-up from the branding
// file or language string 131).
void SetProductName(const std::string& name);
std::string ProductName();

// Owner: the given window, else the main window.
int AppMessageBox(const std::string& text, QWidget* owner = nullptr, unsigned flags = 0);
// Text: language string textIndex (fallback textId); caption: titleIndex
// (fallback titleId). No answer.
void ShowLocalizedMessage(int textIndex, int textId, int titleIndex, int titleId, unsigned flags);
// The error form: caption 15 / 32 "Error", the stop icon.
void ShowLocalizedError(int textIndex, int textId);

// "%1" in a text replaced by an argument (message-style insertion).
std::string InsertArgument(std::string text, const std::string& arg);

}  // namespace fl
