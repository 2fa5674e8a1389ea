#pragma once
// One view of the recorder's cameras, alarm rules, sensor inputs and relay
// outputs for the network services and the control panel: counts, names and
// 32-bit masks, and the switches of alarm rules and relays. In every mask
// function bit i of the request asks about element i, and bit i of the
// result is set only when it was asked for and the condition holds. Rules,
// sensors and relays are the alarm engine's, by list position; while there
// is no alarm engine their counts are 0.
//
// GUI thread (socket notices, panel commands and timers, the web server).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IPanelAlarms;

// Where the helpers find what the program owns; set at start-up.
struct StatusLinks {
    std::function<IPanelAlarms*()> alarms;  // null while there is no alarm engine
    std::string ptzMapPath;                 // ptz/ztmap.ini of the program folder
};
void SetStatusLinks(StatusLinks links);

int GetCameraCount();
// Index 16: the audio channel's name (`Audio` `name`, at most 63 characters);
// other indexes below the camera count: the camera's name. -1 otherwise.
int GetCameraName(int index, std::string* name);
int GetNetworkCameraMask(uint32_t request, uint32_t* out);
int GetPtzCameraMask(uint32_t request, uint32_t* out);
int GetUserCameraMask(const std::string& userId, uint32_t request, uint32_t* out);

int GetAlarmCount();
int GetAlarmName(int index, std::string* name);  // -1 when there is no rule there
int GetAlarmEnabledMask(uint32_t request, uint32_t* out);
int GetAlarmActiveMask(uint32_t request, uint32_t* out);
int SetAlarmEnabledMask(uint32_t select, uint32_t values);

int GetSensorCount();
int GetSensorName(int index, std::string* name);
int GetSensorStateMask(uint32_t request, uint32_t* out);

int GetRelayCount();
int GetRelayName(int index, std::string* name);
int GetRelayStateMask(uint32_t request, uint32_t* out);
// pulses: seconds by relay index number (card x 3 + output), may be empty.
int SetRelayOutputs(uint32_t select, uint32_t values, const std::vector<uint16_t>& pulses);

// The host name; 0, or -2 when it cannot be read.
int GetComputerNameText(char* buffer, size_t size);
// The program's version ("0.1"); buffer of at least 64 bytes.
int GetProductVersionText(char* buffer);
// The name remote clients see (reply 8, discovery answers): the host name,
// "Distview" when it is empty.
std::string GetServerHostName();
// Tests: a host name in place of the system's ("" restores it).
void SetHostNameForTesting(const std::string& name);
