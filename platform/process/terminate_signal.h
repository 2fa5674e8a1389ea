#pragma once
// SIGTERM and SIGINT turned into a call on the Qt event loop's thread, so a
// program ends the way its own exit command ends it.

#include <functional>

namespace platform {

// Needs the QCoreApplication; the action runs on its thread. Once per program.
void OnTerminateSignal(std::function<void()> action);

}  // namespace platform
