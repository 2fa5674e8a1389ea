#pragma once
// Program-wide state of the recorder that the start-up derives from the
// hardware and the settings, read by the operator view and the windows.
// Written on the GUI thread during start-up; read-only afterwards.

#include "recorder/core/current_user.h"

// Sizes of the capture device's lists.
extern int g_cardCount, g_inputCount, g_outputCount, g_decoderCount;
// Cameras per capture decoder of the model (4 until the model table sets it).
extern int g_channelsPerDecoder;
// Product line 0-3 (2 until set) and skin line 0-2 (1 until set).
extern int g_productLine;
extern int g_skinLine;
// The branding file "kxm.ini" exists in the program folder.
extern bool g_oemBranding;
// 2 once the screen runs at least 1024 pixels wide: layout sections
// "Control1", "ViewQua1", ...; 1: "Control2", "ViewQua2", ...
extern int g_screenLayout;
// The daily reboot: its hour and whether it may still run in that hour.
extern int g_rebootHour;
extern bool g_rebootArmed;
