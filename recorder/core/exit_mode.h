#pragma once
// How the recorder leaves, and the request codes that ask for it. Outside
// programs (the watchdog's request 103), the control panel and the signal
// handler ask to leave with a request code; the operator view
// turns the code into an ExitMode here and nowhere else. The codes are the
// ones those programs already send, so they are not the enum's own order:
// a plain exit is asked for with 4.

#include <cstdint>
#include <optional>

enum class ExitMode {
    Plain,     // leave; nothing follows (also the mode while running)
    Restart,   // the restart helper starts the program again once it has ended
    Reboot,    // the machine reboots after the tear-down
    PowerOff,  // the machine powers off after the tear-down
};

// The mode a request code asks for; nullopt for a code that asks for none.
std::optional<ExitMode> ExitModeFromRequest(intptr_t code);
// The request code that asks for `mode`.
intptr_t ExitRequestCode(ExitMode mode);

// The restart helper, a program of the program folder: "/s" starts the
// recorder again once it has ended, "/t" is sent with a request code that
// asks for no mode.
inline constexpr const char* kRestartHelperName = "Restart";
