/*
 * Holds the panel pointer in an atomic, without owning the panel.
 */
#include "client/core/client_panel.h"

#include <atomic>

namespace fl {

namespace {
std::atomic<IClientPanel*> g_panel{nullptr};
}

void SetControlPanel(IClientPanel* panel) { g_panel = panel; }
IClientPanel* ControlPanel() { return g_panel; }
IClientPanel* RunningPanel() {
    // A single load, so the null test and the call use the same pointer.
    IClientPanel* p = g_panel;
    return p && p->Running() ? p : nullptr;
}

}  // namespace fl
