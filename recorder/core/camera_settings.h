#pragma once
// The settings of one camera as the store holds them (key "camN" and a few
// "system" values), read in one go into a plain record; the channel then
// applies the record to itself, the capture device and its encoders.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "recorder/core/frame_buffer.h"  // MakeFourCC

namespace camdefaults {
inline constexpr uint32_t kCaptionColour = 0xFFFFFF;
inline constexpr int kSensitivity = 70;
inline constexpr int kPostRecordMs = 2000;
inline constexpr int kPreRecordMs = 5000;
inline constexpr int kRecordMode = 1;  // record on motion
// Picture adjustments, in the device's 0-10000 scale.
inline constexpr int kBrightness = 6500;
inline constexpr int kContrast = 4500;
inline constexpr int kHue = 5000;
inline constexpr int kSaturation = 5000;
inline constexpr int kVideoStandard = 1;
inline constexpr int kQuality = 70;
inline constexpr int kMaxQuality = 100;
inline constexpr uint32_t kRecordingCodec = platform::MakeFourCC("MP42");
inline constexpr uint32_t kNetworkCodec = platform::MakeFourCC("MJPG");
inline constexpr int kDisplayRate = 25;
inline constexpr int kRecordRate = 10;
// Capture lines: both sizes capture one field; 640-wide reports a full frame.
inline constexpr int kNarrowWidth = 320;
inline constexpr int kWideWidth = 640;
inline constexpr int kCaptureLines = 240;
// Colour formats of the "system" "ColorFormat" value.
inline constexpr int kColourFormatYvu9 = 1;
inline constexpr int kColourFormatYuy2 = 2;
// Above this many capture decoders, wide pictures default to YVU9 (half the bytes).
inline constexpr size_t kDecodersForYvu9 = 4;
// PTZ map: entry "<camera number + kPtzEntryBase>use" of section "ini_camname".
inline constexpr int kPtzEntryBase = 21;
inline constexpr size_t kPtzValueMax = 10;
}  // namespace camdefaults

// The PTZ map "ptz/ztmap.ini" of the program folder (letter case of
// Windows media ignored): PTZ cameras, their ports, models and presets.
std::filesystem::path PtzMapPath();

struct CameraSettings {
    std::string name;
    bool nameIsDefault = false;  // none stored: "Camera<n>", to be stored
    uint32_t captionColour = camdefaults::kCaptionColour;
    int sensitivity = camdefaults::kSensitivity;
    bool alarmSound = false;
    int postRecordMs = camdefaults::kPostRecordMs;
    int preRecordSec = camdefaults::kPreRecordMs / 1000;
    int recordMode = camdefaults::kRecordMode;
    bool mask = false;
    int maskColour = 0;
    bool showMask = false;
    int brightness = camdefaults::kBrightness;
    int contrast = camdefaults::kContrast;
    int hue = camdefaults::kHue;
    int saturation = camdefaults::kSaturation;
    // Library state: -1 disabled (status 0), 1 hidden (display 0), 0 shown.
    int libraryState = 0;
    int videoStandard = camdefaults::kVideoStandard;
    int width = camdefaults::kNarrowWidth;
    int colourFormat = camdefaults::kColourFormatYuy2;
    int quality = camdefaults::kQuality;
    bool quickCompression = false;  // network encoder only
    uint32_t recordingCodec = camdefaults::kRecordingCodec;
    bool shield = false;
    int displayRate = camdefaults::kDisplayRate;
    int recordRate = camdefaults::kRecordRate;
    int ptzNumber = 0;
};

// "cam<number>": the camera's key in the store.
std::string CamKey(int number);

// Reads the camera's record; `decoders` is the number of capture decoders
// (the default colour format depends on it).
CameraSettings ReadCameraSettings(int number, size_t decoders);
