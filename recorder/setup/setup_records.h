#pragma once
// The setup tree's own records: one camera display record and one camera
// recording record per capture channel (kinds 1 and 3, read from and
// written to the store's "cam<n>"), and the two backup records (kinds 28
// and 29). Texts read from the store are cut to their fields' sizes (name
// 63 characters, note 19, path 259, codec 63), as fixed buffers held them.

#include "recorder/alarms/alarm_config.h"

#include <cstdint>
#include <string>

enum SetupKind : int {
    kKindCameraDisplay = 1,
    kKindCameraRecord = 3,
    kKindUser = 13,
    kKindManualBackup = 28,
    kKindScheduleBackup = 29,
};

namespace setupfields {
inline constexpr size_t kName = 63;
inline constexpr size_t kNote = 19;
inline constexpr size_t kPath = 259;
inline constexpr size_t kCodec = 63;
// What the camera page takes of its edits.
inline constexpr size_t kPageName = 31;
inline constexpr size_t kPageNote = 15;
}  // namespace setupfields

class CameraDisplayItem : public CConfigItem {
public:
    explicit CameraDisplayItem(int n) : CConfigItem(kKindCameraDisplay, n) {}
    int device = 0;
    int port = 0;
    std::string note;
    int status = 1;
    int display = 1;
};

class CameraRecordItem : public CConfigItem {
public:
    explicit CameraRecordItem(int n) : CConfigItem(kKindCameraRecord, n) {}
    int device = 0;
    int port = 0;
    int alarmSound = 0;
    int sensitivity = 70;
    uint32_t captionColour = 0xFFFFFF;
    int timeStamp = 1;
    int quickCompression = 0;
    int quality = 70;
    int postRecordMs = 2000;
    int preRecordMs = 3000;
    int recordMode = 1;
    std::string path;
    int mask = 0;
    int shield = 0;
    int maskColour = 0;
    std::string codec;
    int showMask = 0;
};

class BackupItem : public CConfigItem {
public:
    BackupItem(int kind, int index) : CConfigItem(kind, index) {}
};

// "%s%d" of language text 37 ("Camera") and n + 1.
std::string DefaultCameraName(int n);
// From "cam<n>" with the defaults; `perDevice` channels per capture device;
// `appDir` the program folder with its trailing separator.
void LoadCameraDisplay(CameraDisplayItem* item, int n, int perDevice);
void LoadCameraRecord(CameraRecordItem* item, int n, int perDevice, const std::string& appDir);
void SaveCameraDisplay(const CameraDisplayItem& item, int n);
// Appends the separator to the path first (the record keeps it).
void SaveCameraRecord(CameraRecordItem* item, int n);
// A text of the store cut to `chars` characters.
std::string CutField(std::string s, size_t chars);
