#pragma once
// Look-ups in the PTZ map "ptz/ztmap.ini" (format in PTZ_FILES.md): which
// port a camera is on, its protocol file, its PTZ ID and its presets.
// Cameras are numbered 0-15; presets 0-15.

#include <string>

// Port slot 0 (COM1) or 1 (COM2) as the map says (absent reads 0); -1 for
// camera -1 and for a negative value.
int GetPtzComPort(int camera);
// The program folder, "ptz/" and the file name that [ini_camname] "%dmdl",
// [ini_ChoseProduce] and [ini_SetProduce] give. The model number text is
// taken unchanged as the key. A name that would leave the folder "ptz"
// (a path separator or "..") gives the path of a file that is not there.
std::string GetPtzProtocolPath(int camera);
// As GetPtzProtocolPath with the model number read as a decimal number and
// written back as decimal text (" 7" and "07" find model "7").
std::string ResolvePtzProtocolPath(int camera);
// [ini_camname] "%d": the camera's PTZ ID; a missing or negative ID reads 0.
int GetPtzId(int camera);
// Dwell and speed index of a preset (0-15) of [ini_AddString<camera + 1>];
// 0 when absent or negative.
int GetPtzPresetDwell(int camera, int preset);
int GetPtzPresetSpeed(int camera, int preset);
// Display name of a preset (0-15), at most `maxChars` characters.
std::string GetPtzPresetName(int camera, int preset, size_t maxChars = 3);
// "ini_AddString%d" with camera + 1.
std::string PtzPresetSection(int camera);
