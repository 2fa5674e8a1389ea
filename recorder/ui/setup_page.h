#pragma once
// The setup frame's page protocol: when an item of the setup tree is
// selected the frame sends the page message 1038 with wParam 3012 and the
// item's record; before it leaves the page it sends the same with 0 (the
// page's save prompt). Pages register under their page number until the
// setup frame builds its own table from them.

#include <QWidget>

#include <cstdint>
#include <functional>

namespace setuppage {
inline constexpr uint32_t kMessage = 1038;  // WM_USER + 14
inline constexpr uintptr_t kSelect = 3012;
}  // namespace setuppage

// A setup page: the protocol's one entry.
class ISetupPage {
public:
    virtual ~ISetupPage() = default;
    // Always 1 for the page message; other messages 0.
    virtual long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

using SetupPageFactory = std::function<QWidget*(QWidget* parent)>;
void RegisterSetupPage(int page, SetupPageFactory factory);
// Empty when no page has that number.
SetupPageFactory FindSetupPage(int page);
