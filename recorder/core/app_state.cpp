/*
 * Gives the start-up state its values for the time before start-up sets them, including a level 0
 * user.
 */
#include "recorder/core/app_state.h"

int g_cardCount = 0, g_inputCount = 0, g_outputCount = 0, g_decoderCount = 0;
int g_channelsPerDecoder = 4;
int g_productLine = 2;
int g_skinLine = 1;
bool g_oemBranding = false;
int g_screenLayout = 2;
int g_rebootHour = 0;
bool g_rebootArmed = false;

UserRecord g_currentUser = [] {
    UserRecord u;
    u.level = 0;
    u.SetName("test");
    return u;
}();
