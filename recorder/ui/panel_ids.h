#pragma once
// Timer numbers and user levels of the control panel; its messages and
// commands are the recorder's shared ones.

#include "recorder/core/window_messages.h"

#include <cstdint>

namespace panel {

// The window messages (the clock thread's timing messages) and the
// commands, named once for every window in recorder/core/window_messages.h.
using namespace kxmsg;

// Panel timers.
inline constexpr uintptr_t AudioClipTimer = 4353;
inline constexpr uintptr_t BlinkTimer = 4354;
inline constexpr uintptr_t AlarmDelayTimer = 4355;  // + rule 0-31
inline constexpr uintptr_t RelayOffTimer = 4405;    // + relay 0-31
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
