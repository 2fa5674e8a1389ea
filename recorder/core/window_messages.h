#pragma once
// Message and command numbers that several of the recorder's windows (main
// frame, operator view, camera views, control panel) and outside programs
// exchange. The numbers are the ones those programs already use.

#include <cstdint>

namespace kxmsg {

inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_REMOTE_CONTROL = 5120;

// Requests to the operator view and the main frame (1039).
inline constexpr uint32_t WM_KX_REQUEST = WM_USER + 15;
// wParam; lParam = how to leave, a request code (recorder/core/exit_mode.h).
inline constexpr uintptr_t kExitRequest = 103;

// Timing messages of the clock thread to the operator view (wParam 0, lParam 0).
inline constexpr uint32_t WM_CLOCK_2MINUTES = 0x101C;
inline constexpr uint32_t WM_CLOCK_MINUTE = 0x101D;
inline constexpr uint32_t WM_CLOCK_SECOND = 0x101E;
inline constexpr uint32_t WM_CLOCK_5SECONDS = 0x101F;

// Commands (the low word of a WM_COMMAND wParam).
inline constexpr uint32_t ID_VIEW_1 = 2025;
inline constexpr uint32_t ID_APP_EXIT = 57665;

}  // namespace kxmsg
