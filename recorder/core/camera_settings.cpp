/*
 * Builds one camera's settings record from the store, giving each value a default for when none is
 * stored. Most values come from the camera's own key and a few from the shared "system" key, while
 * the PTZ number comes from a separate ini file. Some values are converted or limited on the way,
 * and the colour format default depends on the width read just before it.
 */
#include "recorder/core/camera_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

namespace {
constexpr int kDefaultNameString = 37;  // "Camera"
}

std::string CamKey(int number) { return "cam" + std::to_string(number); }

CameraSettings ReadCameraSettings(int number, size_t decoders) {
    using namespace camdefaults;
    // A negative number reads the key "cam0"; the default name and the PTZ entry below still use
    // the number as passed.
    const std::string key = CamKey(number < 0 ? 0 : number);
    const char* cam = key.c_str();
    CameraSettings s;
    s.name = RegString(cam, "name");
    if (s.name.empty()) {
        char buf[300];
        // Names count from 1: camera 0 gets the suffix 1.
        std::snprintf(buf, sizeof buf, "%s%d", GetLangString(kDefaultNameString).c_str(), number + 1);
        s.name = buf;
        s.nameIsDefault = true;
    }
    s.captionColour = uint32_t(RegInt(cam, "CapColor", int(kCaptionColour)));
    s.sensitivity = RegInt(cam, "sensitivity", kSensitivity);
    s.alarmSound = RegInt(cam, "AlarmSound", 0) != 0;
    s.postRecordMs = RegInt(cam, "PostRecord", kPostRecordMs);
    // Stored in milliseconds, kept in whole seconds; the division drops the rest, so 5900 gives 5.
    s.preRecordSec = RegInt(cam, "PreRecord", kPreRecordMs) / 1000;
    s.recordMode = RegInt(cam, "record", kRecordMode);
    s.mask = RegInt(cam, "mask", 0) == 1;
    s.maskColour = RegInt(cam, "maskcolor", 0);
    s.showMask = RegInt(cam, "showmask", 0) == 1;
    s.brightness = RegInt(cam, "B", kBrightness);
    s.contrast = RegInt(cam, "C", kContrast);
    s.hue = RegInt(cam, "H", kHue);
    s.saturation = RegInt(cam, "S", kSaturation);
    const int status = RegInt(cam, "status", 1);
    const int display = RegInt(cam, "display", 1);
    // Status 0 wins over display, so a disabled camera is -1 even when it is also hidden.
    s.libraryState = status == 0 ? -1 : display == 0 ? 1 : 0;
    s.videoStandard = RegInt("system", "format", kVideoStandard);
    s.width = RegInt(cam, "VideoSize", 0) != 0 ? kWideWidth : kNarrowWidth;
    s.colourFormat =
        RegInt("system", "ColorFormat",
               s.width == kWideWidth && decoders > kDecodersForYvu9 ? kColourFormatYvu9 : kColourFormatYuy2);
    s.quality = std::min(RegInt(cam, "quality", kQuality), kMaxQuality);
    s.quickCompression = RegInt(cam, "QuickCompression", 0) != 0;
    s.recordingCodec = uint32_t(RegInt("system", "HighCompression", int(kRecordingCodec)));
    s.shield = RegInt(cam, "shield", 0) != 0;
    s.displayRate = std::max(1, RegInt(cam, "DisplayRate", kDisplayRate));
    s.recordRate = std::max(1, RegInt(cam, "RecordRate", kRecordRate));
    // Camera 0 reads entry "21use", camera 3 "24use"; a missing or non-numeric value becomes 0
    // through atoi.
    const std::string ptz = platform::ini::getString(
        PtzMapPath(), "ini_camname", std::to_string(number + kPtzEntryBase) + "use", "", kPtzValueMax);
    s.ptzNumber = std::atoi(ptz.c_str());
    return s;
}

std::filesystem::path PtzMapPath() { return platform::resolveNoCase(platform::appDirPath() / "ptz" / "ztmap.ini"); }
