/*
 * Puts message boxes together from ready or language-table texts; the product name that captions
 * AppMessageBox is shared state, so one mutex guards it and readers get a copy.
 */
#include "client/core/messages.h"

#include "client/core/language_table.h"

#include <mutex>

namespace fl {

namespace {

std::mutex g_nameLock;
std::string g_productName = "Farlook";

}  // namespace

void SetProductName(const std::string& name) {
    std::lock_guard g(g_nameLock);
    g_productName = name;
}

std::string ProductName() {
    std::lock_guard g(g_nameLock);
    return g_productName;
}

int AppMessageBox(const std::string& text, QWidget* owner, unsigned flags) {
    return ShowMessageBox(ProductName(), text, owner, flags);
}

void ShowLocalizedMessage(int textIndex, int textId, int titleIndex, int titleId, unsigned flags) {
    ShowMessageBox(GetString(titleIndex, titleId), GetString(textIndex, textId), nullptr, flags);
}

void ShowLocalizedError(int textIndex, int textId) { ShowLocalizedMessage(textIndex, textId, 15, 32, MB_ICONSTOP); }

std::string InsertArgument(std::string text, const std::string& arg) {
    const auto pos = text.find("%1");
    // Only the first "%1" is replaced; a text without one comes back unchanged and the argument is
    // dropped.
    if (pos != std::string::npos) text.replace(pos, 2, arg);
    return text;
}

}  // namespace fl
