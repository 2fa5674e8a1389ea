#pragma once
// Key names and value forms of "kxalarm.bin" and "kxmap.bin", in one place
// for the readers here and the setup's writer, so the two cannot drift.
// The files themselves are described in ALARM_FILES.md.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace alarmkeys {

// Sections.
inline constexpr const char* kInput = "input";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kAlarm = "alarm";
inline constexpr const char* kMapGeneral = "General";
inline constexpr const char* kCount = "n";
// Section of e-map i: "Emap%d".
std::string EmapSection(int i);

// Keys of a record with number i: the number followed by the suffix
// ("%dnam" is Key(i, kName)). The bare number (card,pin) has an empty suffix.
std::string Key(int i, std::string_view suffix);

// Sensor and relay suffixes.
inline constexpr const char* kEnable = "enb";
inline constexpr const char* kName = "nam";
inline constexpr const char* kNote = "not";
// Alarm rule suffixes.
inline constexpr const char* kRuleEnabled = "ena";
inline constexpr const char* kCameras = "cam";
inline constexpr const char* kSensors = "sen";
inline constexpr const char* kRelays = "out";
inline constexpr const char* kRecord = "rec";
inline constexpr const char* kFullScreen = "1view";
inline constexpr const char* kHoldSeconds = "1Rsec";
inline constexpr const char* kActivationSeconds = "1Asec";
inline constexpr const char* kSound = "wav";
inline constexpr const char* kModem = "mod";
inline constexpr const char* kMail = "eml";
inline constexpr const char* kMailInterval = "ivl";
inline constexpr const char* kMailTimes = "tim";
// E-map keys.
inline constexpr const char* kMapName = "name";
inline constexpr const char* kMapInfo = "Info";
inline constexpr const char* kMapPicture = "path";
inline constexpr const char* kMapCameras = "PtCam";
inline constexpr const char* kMapSensors = "PtSnr";
inline constexpr const char* kMapRelays = "PtRly";

// Defaults of the rule's numbers.
inline constexpr int kDefaultHold = 15;
inline constexpr int kDefaultActivation = 15;
inline constexpr int kDefaultMailInterval = 15;
inline constexpr int kDefaultMailTimes = 15;
// A list value is read as at most this many characters.
inline constexpr size_t kListChars = 255;
// Text lengths (characters, without the terminator).
inline constexpr size_t kNameChars = 63;
inline constexpr size_t kSensorNoteChars = 15;
inline constexpr size_t kRelayNoteChars = 16;
inline constexpr size_t kPathChars = 232;
inline constexpr size_t kMapInfoChars = 128;
inline constexpr size_t kMapPictureChars = 259;
inline constexpr size_t kNumberChars = 31;

// "1,2,3," : every entry followed by a comma.
std::string FormatIntList(std::span<const int> values);
// Fills entries from the front: empty fields between commas do not count,
// text that is no number gives 0, entries beyond the span are ignored; the
// others keep their value (the caller sets the default first).
void ParseIntList(std::string_view text, std::span<int> values);
// Sets every entry to 3 first. A condition outside 0-3 reads as 3, so it
// cannot spill into the neighbouring fields of a compiled rule.
void ParseConditionList(std::string_view text, std::span<int> values);

// A position on an e-map picture; (-1, -1) is not placed.
struct MapPoint {
    int x = -1, y = -1;
    bool operator==(const MapPoint&) const = default;
};
// "x,y," per point, back to back.
std::string FormatPointList(std::span<const MapPoint> points);
// Sets every point to (-1, -1), then takes two numbers per point in order;
// a last number without its partner is ignored.
void ParsePointList(std::string_view text, std::span<MapPoint> points);

// The leading decimal number of a text (with sign), 0 when there is none;
// values beyond int are clamped.
int ParseInt(std::string_view text);

}  // namespace alarmkeys
