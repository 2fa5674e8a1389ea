/*
 * Moves camera records between memory and the settings store, one store key per camera number
 * counted from 0. The loaders fill each field from the store or from a default, so a camera that
 * was never saved still yields a complete record. The savers write fields back under the same
 * value names. The display and recording records of a camera share one key, so the name both of
 * them load is the same stored text.
 */
#include "recorder/setup/setup_records.h"

#include "recorder/core/camera_settings.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

namespace {
constexpr int kLangCamera = 37;
constexpr int kResCamera = 3189;
}  // namespace

std::string CutField(std::string s, size_t chars) {
    if (s.size() > chars) s.resize(chars);
    return s;
}

std::string DefaultCameraName(int n) { return GetLangString(kLangCamera, kResCamera) + std::to_string(n + 1); }

void LoadCameraDisplay(CameraDisplayItem* item, int n, int perDevice) {
    const std::string key = CamKey(n);
    const char* k = key.c_str();
    item->name = CutField(RegString(k, "name", DefaultCameraName(n).c_str()), setupfields::kName);
    // Camera 5 with 4 channels per device is device 1, port 1. A count of zero cannot divide, so
    // for zero or less the camera falls on device 0 with its own number as port.
    item->device = perDevice > 0 ? n / perDevice : 0;
    item->port = perDevice > 0 ? n % perDevice : n;
    item->note = CutField(RegString(k, "note", ""), setupfields::kNote);
    item->status = RegInt(k, "status", 1);
    item->display = RegInt(k, "display", 1);
}

void LoadCameraRecord(CameraRecordItem* item, int n, int perDevice, const std::string& appDir) {
    const std::string key = CamKey(n);
    const char* k = key.c_str();
    item->name = CutField(RegString(k, "name", DefaultCameraName(n).c_str()), setupfields::kName);
    item->device = perDevice > 0 ? n / perDevice : 0;
    item->port = perDevice > 0 ? n % perDevice : n;
    item->alarmSound = RegInt(k, "AlarmSound", 0);
    item->sensitivity = RegInt(k, "sensitivity", 70);
    // The colour passes through the store as a signed int and is cast back here; SaveCameraRecord
    // makes the opposite cast.
    item->captionColour = uint32_t(RegInt(k, "CapColor", 0xFFFFFF));
    item->timeStamp = RegInt(k, "TimeStamp", 1);
    item->quickCompression = RegInt(k, "QuickCompression", CheckWindowsVersion() == 1 ? 1 : 0);
    item->quality = RegInt(k, "quality", 70);
    item->postRecordMs = RegInt(k, "PostRecord", 2000);
    item->preRecordMs = RegInt(k, "PreRecord", 3000);
    item->recordMode = RegInt(k, "record", 1);
    // The default folder carries no closing separator; SaveCameraRecord adds it when the record is
    // written.
    const std::string def = appDir + "Camera" + std::to_string(n + 1);
    item->path = CutField(RegString(k, "path", def.c_str()), setupfields::kPath);
    item->mask = RegInt(k, "mask", 0);
    item->shield = RegInt(k, "shield", 0);
    item->maskColour = RegInt(k, "maskcolor", 0);
    item->codec = CutField(RegString(k, "CODEC", ""), setupfields::kCodec);
    item->showMask = RegInt(k, "showmask", 0);
}

void SaveCameraDisplay(const CameraDisplayItem& item, int n) {
    const std::string key = CamKey(n);
    const char* k = key.c_str();
    RegSetString(k, "name", item.name);
    RegSetString(k, "note", item.note);
    RegSetInt(k, "status", item.status);
    RegSetInt(k, "display", item.display);
}

// The camera's name is not written here although the record holds it: SaveCameraDisplay writes it.
// A path without a separator is cut to 258 characters first, so that with the separator it still
// fits the 259 of its field.
void SaveCameraRecord(CameraRecordItem* item, int n) {
    const std::string key = CamKey(n);
    const char* k = key.c_str();
    // Folders are kept with their closing separator.
    if (item->path.empty() || (item->path.back() != '/' && item->path.back() != '\\'))
        item->path = CutField(item->path, setupfields::kPath - 1) + "/";
    RegSetString(k, "path", item->path);
    RegSetInt(k, "record", item->recordMode);
    RegSetInt(k, "AlarmSound", item->alarmSound);
    RegSetInt(k, "sensitivity", item->sensitivity);
    RegSetInt(k, "CapColor", int(item->captionColour));
    RegSetInt(k, "TimeStamp", item->timeStamp);
    RegSetInt(k, "quality", item->quality);
    RegSetInt(k, "QuickCompression", item->quickCompression);
    RegSetInt(k, "PostRecord", item->postRecordMs);
    RegSetInt(k, "PreRecord", item->preRecordMs);
    RegSetInt(k, "shield", item->shield);
    RegSetInt(k, "showmask", item->showMask);
    RegSetInt(k, "mask", item->mask);
    RegSetInt(k, "maskcolor", item->maskColour);
    RegSetString(k, "CODEC", item->codec);
}
