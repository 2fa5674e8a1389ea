// The hardware watchdog. Placeholder: the definitions below only let the
// library link until this file is written.
#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"

namespace grabkit {

bool EnableHardwareWatchdog() { return false; }
void StopWatchdogForClose() {}

}  // namespace grabkit
