#pragma once
// One step of the watchdog's disk watch, run every few seconds and at once on
// a recycle request. With the current save path below MinDiskSpace free:
//
// 1. Another save path with at least MinSafeSpace free becomes current
//    (CurrentSaveNum) and the watched program hears SavePathChanged.
// 2. Else, with Enable set: RecycleStarted, then whole hour files go, oldest
//    first across cameras and the save paths on the current path's file
//    system (files elsewhere free nothing here): removed, or with "Move to"
//    set moved into a move-to folder on another file system with room, until
//    MinSafeSpace is free; then Recycled. Never a file of the hour being
//    recorded (the current hour or later), never one a process holds open
//    for writing. A pass that could take nothing is not run again until the
//    files or the move-to folders' room change.
// 3. When nothing more can be freed and the path is still below
//    MinDiskSpace: DiskFull, once until the state changes.
//
// Every step that acts writes one log line; states (full, enough again,
// settings corrected, a path that cannot be measured) are logged when they
// change, never again while they stand.

#include "shared/watchdog/hour_files.h"
#include "shared/watchdog/open_writers.h"
#include "shared/watchdog/watchdog_settings.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace watchdog_core {

enum class DiskEvent { SavePathChanged, RecycleStarted, Recycled, DiskFull };

// Where free space comes from: statvfs, or a test's own figures.
class IFreeSpace {
public:
    virtual ~IFreeSpace() = default;
    virtual std::optional<uint64_t> FreeBytes(const std::string& path) = 0;
    virtual dev_t Device(const std::string& path) = 0;
};

class StatvfsFreeSpace final : public IFreeSpace {
public:
    std::optional<uint64_t> FreeBytes(const std::string& path) override;
    dev_t Device(const std::string& path) override;
};

struct DiskWatchHooks {
    std::function<WatchdogSettings()> readSettings;
    std::function<bool(int number)> makeCurrent;  // writes CurrentSaveNum
    std::function<void(DiskEvent, const std::string& path)> post;
    std::function<void(const std::string& line)> log;
    std::function<int64_t()> hourNow;                 // default: the local clock's hour
    std::function<std::set<FileId>()> openForWriting;  // default: FilesOpenForWriting
    IFreeSpace* space = nullptr;                       // default: statvfs
    // The folders below a save path that hold Camera<n> folders (see
    // hour_files.h); default: the save path itself ("").
    std::function<std::vector<std::string>(const std::string& savePath)> recordingFolders;
};

class DiskWatch {
public:
    explicit DiskWatch(DiskWatchHooks hooks);

    enum class Outcome {
        NoPath,    // the current save path is unusable or cannot be measured
        Ok,        // enough free space
        Switched,  // another save path became current
        Recycled,  // enough space again after recycling
        Full,      // still below MinDiskSpace (told once)
    };
    // `stop` is asked between files of a recycling pass: a pass asked to stop
    // ends after the file at hand.
    Outcome Step(const std::function<bool()>& stop = {});

private:
    enum class State { Unknown, Ok, Full };
    uint64_t freeMb(const std::string& path, bool* ok);
    void logState(const std::string& key, const std::string& line);
    bool recycle(const WatchdogSettings& s, dev_t device, const std::function<bool()>& stop);

    DiskWatchHooks hooks_;
    StatvfsFreeSpace statvfs_;
    State state_ = State::Unknown;
    std::set<std::string> notesLogged_;
    std::string stateKey_;
    std::string stuckKey_;  // of the last pass that could take nothing
};

}  // namespace watchdog_core
