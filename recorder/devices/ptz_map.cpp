/*
 * Turns a camera or preset number into an entry of the PTZ map and reads it through platform::ini.
 * A protocol file takes three look-ups in a row: camera to model, model to product name, product
 * name to file name. Nothing is cached here, so a changed map counts from the next call.
 */
#include "recorder/devices/ptz_map.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "recorder/core/camera_settings.h"

#include <cstdlib>

namespace {

constexpr const char* kCameras = "ini_camname";

std::string key(int camera, const char* suffix) {
    return std::to_string(camera + camdefaults::kPtzEntryBase) + suffix;
}

std::string protocolPathForModel(const std::string& model) {
    const std::string map = PtzMapPath().string();
    const std::string name = platform::ini::getString(map, "ini_ChoseProduce", model, " ");
    // The default " " carries a missing entry through to the end: the result is then a path inside
    // "ptz" and not the folder itself.
    std::string file = platform::ini::getString(map, "ini_SetProduce", name, " ");
    // The file lies in the folder "ptz"; a name that climbs out finds nothing.
    if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos || file == "." || file == "..")
        file = " ";
    return platform::resolveNoCase(platform::appDirPath() / "ptz" / file).string();
}

int presetValue(int camera, int preset, char letter) {
    // Preset keys count from 1: preset 0 with letter 't' reads "1t".
    const int v = platform::ini::getInt(PtzMapPath(), PtzPresetSection(camera), std::to_string(preset + 1) + letter, 0);
    return v < 0 ? 0 : v;
}

}  // namespace

int GetPtzComPort(int camera) {
    if (camera == -1) return -1;
    const int port = platform::ini::getInt(PtzMapPath(), kCameras, key(camera, "com"), 0);
    return port < 0 ? -1 : port;
}

std::string GetPtzProtocolPath(int camera) {
    return protocolPathForModel(platform::ini::getString(PtzMapPath(), kCameras, key(camera, "mdl"), ""));
}

std::string ResolvePtzProtocolPath(int camera) {
    const int model = platform::ini::getInt(PtzMapPath(), kCameras, key(camera, "mdl"), 0);
    return protocolPathForModel(std::to_string(model));
}

int GetPtzId(int camera) {
    const int id = platform::ini::getInt(PtzMapPath(), kCameras, key(camera, ""), 0);
    return id < 0 ? 0 : id;
}

int GetPtzPresetDwell(int camera, int preset) { return presetValue(camera, preset, 't'); }
int GetPtzPresetSpeed(int camera, int preset) { return presetValue(camera, preset, 'a'); }

std::string GetPtzPresetName(int camera, int preset, size_t maxChars) {
    // Unlike dwell and speed, the name's key is numbered from kPtzEntryBase, as the camera keys
    // are.
    return platform::ini::getString(PtzMapPath(), PtzPresetSection(camera), key(preset, ""), "", maxChars);
}

// Sections count from 1: camera 0 has "ini_AddString1".
std::string PtzPresetSection(int camera) { return "ini_AddString" + std::to_string(camera + 1); }
