#pragma once
// Message and command numbers that several of the recorder's windows (main
// frame, operator view, camera views, control panel) and outside programs
// exchange. The numbers are the ones those programs already use. Every
// command number is named here once; code uses the names.

#include <cstdint>

namespace kxmsg {

inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_REMOTE_CONTROL = 5120;

// The class other programs find the recorder's main window by.
inline constexpr const char* kMainFrameClass = "Quillon Systems : KX Main Frame";

// The watchdog exchange on the main frame (1039, watchdog_link.h).
inline constexpr uint32_t WM_KX_REQUEST = WM_USER + 15;
// The playback viewer's open/closed notice to the main frame.
inline constexpr uint32_t WM_PLAYBACK_VIEWER_STATE = 0x23B0;

// The recorder's interface version, answered to the caption control and
// compared with the watchdog's.
inline constexpr uint32_t kInterfaceVersion = 0x04000000;

// Timing messages of the clock thread to the operator view (wParam 0, lParam 0).
inline constexpr uint32_t WM_CLOCK_2MINUTES = 0x101C;
inline constexpr uint32_t WM_CLOCK_MINUTE = 0x101D;
inline constexpr uint32_t WM_CLOCK_SECOND = 0x101E;
inline constexpr uint32_t WM_CLOCK_5SECONDS = 0x101F;

// The telephone line's notices to the operator view (call state, failed
// request, digit) and the view's call-out timers (step, hang-up, message).
inline constexpr uint32_t WM_LINE_CALLSTATE = 5124;
inline constexpr uint32_t WM_LINE_REPLY = 5125;
inline constexpr uint32_t WM_LINE_DIGIT = 5126;
inline constexpr uintptr_t kCallOutStepTimer = 5;
inline constexpr uintptr_t kCallOutHangUpTimer = 6;
inline constexpr uintptr_t kCallOutConnectedTimer = 7;

// ---- Commands (the low word of a WM_COMMAND wParam) ----------------------

// Operator view: monitoring, status dialogs, layouts, cameras, network.
inline constexpr uint32_t ID_MONITOR = 2001;
inline constexpr uint32_t ID_ALARM_STATUS = 2003;
inline constexpr uint32_t ID_NETWORK_STATUS = 2004;
inline constexpr uint32_t ID_AUTOSCAN = 2005;
inline constexpr uint32_t ID_FULLSCREEN = 2006;
inline constexpr uint32_t ID_RECORD_STATUS = 2007;  // tool of the panel's status line
inline constexpr uint32_t ID_VERSION = 2020;
// Layout commands 2021-2030 choose layout modes 1-10 in this order.
inline constexpr uint32_t ID_VIEW_4 = 2021;
inline constexpr uint32_t ID_VIEW_9 = 2022;
inline constexpr uint32_t ID_VIEW_12 = 2023;
inline constexpr uint32_t ID_VIEW_16 = 2024;
inline constexpr uint32_t ID_VIEW_1 = 2025;
inline constexpr uint32_t ID_VIEW_4B = 2026;
inline constexpr uint32_t ID_VIEW_6 = 2027;
inline constexpr uint32_t ID_VIEW_8 = 2028;
inline constexpr uint32_t ID_VIEW_10 = 2029;
inline constexpr uint32_t ID_VIEW_13 = 2030;
inline constexpr uint32_t ID_LAYOUT_FIRST = ID_VIEW_4;
inline constexpr uint32_t ID_LAYOUT_LAST = ID_VIEW_13;
// One camera first in the current layout: 2031 + camera (0-15).
inline constexpr uint32_t ID_CAMERA_FIRST = 2031;
inline constexpr uint32_t ID_CAMERA_LAST = 2046;
inline constexpr uint32_t ID_NETWORK = 2047;
// The block of commands the control panel hands on to the operator view.
inline constexpr uint32_t ID_VIEW_BLOCK_FIRST = 2002;
inline constexpr uint32_t ID_VIEW_BLOCK_LAST = 2049;

// Control panel: windows and tools.
inline constexpr uint32_t ID_SHOW_MAP = 3001;
inline constexpr uint32_t ID_EMAP = 3003;
inline constexpr uint32_t ID_AUDIO_RECORD = 3004;
inline constexpr uint32_t ID_SETUP = 3005;
inline constexpr uint32_t ID_LOG_VIEWER = 3006;
inline constexpr uint32_t ID_REFRESH_TOGGLES = 3010;
inline constexpr uint32_t ID_REFRESH_LAYOUT = 3011;
inline constexpr uint32_t ID_APPLY_SETTINGS = 3012;
inline constexpr uint32_t ID_RECORD_STATUS_DIALOG = 3016;
// Network service toggles.
inline constexpr uint32_t ID_WEB_SERVICE = 3017;
inline constexpr uint32_t ID_REMOTE_VIEW_SERVICE = 3018;
inline constexpr uint32_t ID_DISCOVERY_SERVICE = 3019;
// Keyboard-table commands that no window serves yet.
inline constexpr uint32_t ID_KEY_CTRL_ALT_SHIFT_HOME = 3021;
inline constexpr uint32_t ID_KEY_CTRL_TAB = 3023;
inline constexpr uint32_t ID_PTZ = 3200;
// PTZ pad 201-221 (auto-pan 217) and presets 240-255.
inline constexpr uint32_t ID_PTZ_FIRST = 201;
inline constexpr uint32_t ID_PTZ_AUTOPAN = 217;
inline constexpr uint32_t ID_PTZ_PAD_LAST = 221;
inline constexpr uint32_t ID_PTZ_PRESET_FIRST = 240;
inline constexpr uint32_t ID_PTZ_LAST = 255;

// Edit commands of the keyboard table and the setup tree, and the exit.
inline constexpr uint32_t ID_EDIT_CLEAR = 57632;
inline constexpr uint32_t ID_EDIT_COPY = 57634;
inline constexpr uint32_t ID_EDIT_CUT = 57635;
inline constexpr uint32_t ID_EDIT_PASTE = 57637;
inline constexpr uint32_t ID_EDIT_UNDO = 57643;
inline constexpr uint32_t ID_APP_EXIT = 57665;

// The layout command of a layout mode (1-10) and back.
constexpr uint32_t LayoutCommand(int mode) { return ID_LAYOUT_FIRST + uint32_t(mode - 1); }
constexpr int LayoutModeOf(uint32_t command) { return int(command - ID_LAYOUT_FIRST) + 1; }

}  // namespace kxmsg
