#pragma once
// The watchdog's settings, kept by the watched program under its recycle key
// ("Backup\Recycle" of the recorder's branch):
//
//   Enable          32-bit  1: recycle when no other save path has room   default 1
//   MinDiskSpace    32-bit  MB: act when the current path has less free   default 450
//   MinSafeSpace    32-bit  MB: switch to a path with at least this much
//                           free; recycle until this much is free          default 6000
//   PathList        32-bit  number of "Move to" folders (0: remove)        default 0
//   "0", "1", ...   string  the "Move to" folders
//   SavePathNum     32-bit  number of save paths                           default 0
//   SavePath<n>     string  save path n
//   CurrentSaveNum  32-bit  the save path in use                           default 0
//
// A missing value takes its default. Values out of range are corrected and
// each correction is named in `notes` (the watchdog logs them): thresholds
// must be 1..kMaxThresholdMb, MinDiskSpace must be below MinSafeSpace (else
// it becomes MinSafeSpace - 1, as the recycle page corrects it), at most
// kMaxSavePaths save paths and kMaxMoveFolders folders are read, and a path
// that is not absolute is never used (it would depend on the program's
// working folder).

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Registry;
}

namespace watchdog_core {

inline constexpr uint32_t kDefaultMinDiskMb = 450;
inline constexpr uint32_t kDefaultMinSafeMb = 6000;
inline constexpr uint32_t kMaxThresholdMb = 1u << 24;  // 16 TB
inline constexpr int kMaxSavePaths = 26;
inline constexpr int kMaxMoveFolders = 11;

struct SavePath {
    int number = 0;  // n of SavePath<n>
    std::string path;
    bool operator==(const SavePath&) const = default;
};

struct WatchdogSettings {
    bool enable = true;
    uint32_t minDiskMb = kDefaultMinDiskMb;
    uint32_t minSafeMb = kDefaultMinSafeMb;
    std::vector<SavePath> savePaths;  // the usable ones, in number order
    int current = 0;                  // CurrentSaveNum
    std::string currentPath;          // SavePath<CurrentSaveNum>; "" when unusable
    // "Move to" is set (PathList above 0): files are only ever moved, into
    // the usable folders of moveTo; without one nothing is recycled.
    bool moveMode = false;
    std::vector<std::string> moveTo;
    std::vector<std::string> notes;   // corrections made while reading
};

// Reads the settings under `recycleKey` (a full key path).
WatchdogSettings ReadWatchdogSettings(platform::Registry& reg, const std::string& recycleKey);
// Makes save path `number` the current one.
bool WriteCurrentSaveNum(platform::Registry& reg, const std::string& recycleKey, int number);

}  // namespace watchdog_core
