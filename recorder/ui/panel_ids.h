#pragma once
// Message, command and timer numbers of the control panel and of what it
// talks to (operator view, main window, setup frame). The numbers are the
// ones the other windows and outside programs already use.

#include "recorder/core/window_messages.h"

#include <cstdint>

namespace panel {

// The window messages (the exit request, the clock thread's timing
// messages) and the commands other windows send too.
using namespace kxmsg;

// Commands (the low word of a WM_COMMAND wParam).
inline constexpr uint32_t ID_MONITOR = 2001;
inline constexpr uint32_t ID_ALARM_STATUS = 2003;
inline constexpr uint32_t ID_NETWORK_STATUS = 2004;
inline constexpr uint32_t ID_AUTOSCAN = 2005;
inline constexpr uint32_t ID_FULLSCREEN = 2006;
inline constexpr uint32_t ID_RECORD_STATUS = 2007;  // tool of the status line
inline constexpr uint32_t ID_VERSION = 2020;
inline constexpr uint32_t ID_VIEW_4 = 2021;
inline constexpr uint32_t ID_VIEW_9 = 2022;
inline constexpr uint32_t ID_VIEW_12 = 2023;
inline constexpr uint32_t ID_VIEW_16 = 2024;
// ID_VIEW_1 = 2025 is one of the shared commands.
inline constexpr uint32_t ID_VIEW_4B = 2026;
inline constexpr uint32_t ID_VIEW_6 = 2027;
inline constexpr uint32_t ID_VIEW_8 = 2028;
inline constexpr uint32_t ID_VIEW_10 = 2029;
inline constexpr uint32_t ID_VIEW_13 = 2030;
inline constexpr uint32_t ID_CAMERA_FIRST = 2031;  // .. 2046
inline constexpr uint32_t ID_NETWORK = 2047;
inline constexpr uint32_t ID_SHOW_MAP = 3001;
inline constexpr uint32_t ID_EMAP = 3003;
inline constexpr uint32_t ID_AUDIO_RECORD = 3004;
inline constexpr uint32_t ID_SETUP = 3005;
inline constexpr uint32_t ID_LOG_VIEWER = 3006;
inline constexpr uint32_t ID_REFRESH_TOGGLES = 3010;
inline constexpr uint32_t ID_REFRESH_LAYOUT = 3011;
inline constexpr uint32_t ID_APPLY_SETTINGS = 3012;
inline constexpr uint32_t ID_PTZ = 3200;
inline constexpr uint32_t ID_PTZ_FIRST = 201;      // PTZ pad 201-221, presets 240-255
inline constexpr uint32_t ID_PTZ_AUTOPAN = 217;
inline constexpr uint32_t ID_PTZ_PRESET_FIRST = 240;
inline constexpr uint32_t ID_PTZ_LAST = 255;
inline constexpr uint32_t ID_EDIT_CLEAR = 57632;
inline constexpr uint32_t ID_EDIT_PASTE = 57637;
// ID_APP_EXIT = 57665 is one of the shared commands.

// Panel timers.
inline constexpr uintptr_t AudioClipTimer = 4353;
inline constexpr uintptr_t BlinkTimer = 4354;
inline constexpr uintptr_t AlarmDelayTimer = 4355;   // + rule 0-31
inline constexpr uintptr_t RelayOffTimer = 4405;     // + relay 0-31
inline constexpr uintptr_t LayoutRestoreTimer = 4455;
inline constexpr uintptr_t UpsCapacityTimer = 4456;
inline constexpr uintptr_t EmailRepeatTimer = 4457;  // + rule 0-31
inline constexpr uintptr_t AutoPanEnableTimer = 4522;

inline constexpr uint32_t kBlinkMs = 160;
inline constexpr uint32_t kUpsCheckMs = 3000;

// User levels.
inline constexpr int kLevelSystemManager = 0;
inline constexpr int kLevelAdministrator = 1;
inline constexpr int kLevelOperator = 2;
inline constexpr int kLevelUser = 3;

}  // namespace panel
