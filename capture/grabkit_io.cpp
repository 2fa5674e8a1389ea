// Register commands to the cards: EEPROM exports, sensors, relays, AGC and
// port switching. Placeholder: the definitions below only let the library
// link until this file is written.
#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"

int PIQ_SetAGCEnabled(void) { return kGrabkitFailed; }
int PIQ_SetNewSwitchPort(void) { return kGrabkitFailed; }
