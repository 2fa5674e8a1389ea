#pragma once
// Farlook's own wiring of its windows onto the application object: the
// start-up dialogs, and the main frame's live view, control panel (with the
// client's dialogs behind its hooks) and playback panel.

#include "client/app/client_app.h"
#include "client/ui/panel_hooks.h"

#include <functional>
#include <memory>

namespace fl {

// `client` names the application object once it exists (the factories run
// after). `tunePanel` (tests) may change the panel's settings before it is made.
// The result holds what the wiring owns (dialer, schedule executor, backup
// export): keep it until the application object is gone.
[[nodiscard]] std::shared_ptr<void> WireFarlook(CClientApp::Options& options, CClientApp*& client,
                                                std::function<void(PanelEnv&)> tunePanel = {});

}  // namespace fl
