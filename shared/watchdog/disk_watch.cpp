/*
 * Keeps the current save path above its minimum free space. Each Step reads the settings afresh,
 * measures the path and, when it is short, tries another save path, then a recycling pass, then
 * reports the disk full. state_ and stateKey_ carry over between steps so that a standing
 * condition is not told again, and stuckKey_ holds back a pass that would meet the same files and
 * room. The members have no lock, so steps must not overlap.
 */
#include "shared/watchdog/disk_watch.h"

#include "platform/clock/clock.h"
#include "platform/files/disk_space.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace watchdog_core {

namespace {

constexpr uint64_t kMoveMarginBytes = uint64_t(1) << 20;

std::string mb(uint64_t v) { return std::to_string(v) + " MB"; }

std::string name(int number, const std::string& path) {
    return "save path " + std::to_string(number) + " (" + path + ")";
}

}  // namespace

std::optional<uint64_t> StatvfsFreeSpace::FreeBytes(const std::string& path) {
    // The flag becomes an empty optional, which keeps a failed measurement apart from a disk with
    // 0 bytes free.
    bool ok = false;
    const uint64_t bytes = platform::FreeBytesAt(path, &ok);
    if (!ok) return std::nullopt;
    return bytes;
}

dev_t StatvfsFreeSpace::Device(const std::string& path) { return platform::DeviceOf(path); }

// Fills the hooks left empty with defaults. readSettings and makeCurrent get none: calling them
// empty throws std::bad_function_call, so the owner must set both.
DiskWatch::DiskWatch(DiskWatchHooks hooks) : hooks_(std::move(hooks)) {
    // The default points at a member of this very object, so a DiskWatch has to stay where it was
    // built; a copy would still point into the first one.
    if (!hooks_.space) hooks_.space = &statvfs_;
    if (!hooks_.hourNow) hooks_.hourNow = [] { return HourKeyOf(platform::clock().localNow()); };
    if (!hooks_.openForWriting) hooks_.openForWriting = FilesOpenForWriting;
    if (!hooks_.recordingFolders) hooks_.recordingFolders = [](const std::string&) { return std::vector<std::string>{""}; };
    if (!hooks_.log) hooks_.log = [](const std::string&) {};
    if (!hooks_.post) hooks_.post = [](DiskEvent, const std::string&) {};
}

uint64_t DiskWatch::freeMb(const std::string& path, bool* ok) {
    const std::optional<uint64_t> bytes = hooks_.space->FreeBytes(path);
    if (ok) *ok = bytes.has_value();
    // The shift rounds down to whole megabytes, so 1,572,864 bytes count as 1. A failed
    // measurement also gives 0, and only ok tells it from a full disk.
    return bytes ? *bytes >> 20 : 0;
}

// A state line is written when the state it tells differs from the last one.
void DiskWatch::logState(const std::string& key, const std::string& line) {
    if (key == stateKey_) return;
    // The key is stored even when line is empty: such a state is silent but still replaces the
    // last one, so an earlier condition is logged again if it returns.
    stateKey_ = key;
    if (!line.empty()) hooks_.log(line);
}

DiskWatch::Outcome DiskWatch::Step(const std::function<bool()>& stop) {
    const WatchdogSettings s = hooks_.readSettings();
    std::set<std::string> notes(s.notes.begin(), s.notes.end());
    if (notes != notesLogged_) {
        for (const std::string& n : notes)
            if (!notesLogged_.count(n)) hooks_.log("Watchdog settings: " + n + ".");
        // The whole set is replaced, not added to, so a note that goes away and later comes back
        // is logged again.
        notesLogged_ = std::move(notes);
    }
    if (s.currentPath.empty()) {
        // Leaving Full here means that a disk found full after the path is back posts DiskFull
        // once more.
        state_ = State::Unknown;
        logState("nopath", "");
        return Outcome::NoPath;
    }
    bool ok = false;
    uint64_t freeNow = freeMb(s.currentPath, &ok);
    const dev_t device = hooks_.space->Device(s.currentPath);
    // Device 0 stands for an unknown file system; recycling could not then tell which files share
    // the disk.
    if (!ok || device == 0) {
        state_ = State::Unknown;
        logState("unmeasured:" + s.currentPath,
                 "Watchdog: the free space of " + name(s.current, s.currentPath) + " cannot be read.");
        return Outcome::NoPath;
    }
    if (freeNow >= s.minDiskMb) {
        if (state_ == State::Full)
            hooks_.log("Watchdog: " + name(s.current, s.currentPath) + " has " + mb(freeNow) +
                       " free again, at least " + mb(s.minDiskMb) + ".");
        state_ = State::Ok;
        // Forgetting the last key lets the same trouble be logged afresh when it next occurs.
        stateKey_.clear();
        return Outcome::Ok;
    }

    // 1. Another save path with room.
    const size_t n = s.savePaths.size();
    size_t start = 0;
    // The search starts after the current path and wraps round: with paths 1, 2, 3 and 2 current,
    // start is 2 and the order is 3, 1, 2, the last being skipped. If the current number is not
    // listed, start stays 0.
    for (size_t i = 0; i < n; ++i)
        if (s.savePaths[i].number == s.current) start = i + 1;
    for (size_t k = 0; k < n; ++k) {
        const SavePath& p = s.savePaths[(start + k) % n];
        if (p.number == s.current) continue;
        bool okOther = false;
        const uint64_t freeOther = freeMb(p.path, &okOther);
        // The new path must meet minSafeMb, not just minDiskMb, the level that triggers the
        // search.
        if (!okOther || freeOther < s.minSafeMb) continue;
        if (!hooks_.makeCurrent(p.number)) {
            logState("switchfail:" + p.path, "Watchdog: " + name(p.number, p.path) + " cannot be made current.");
            // A path that cannot be made current does not end the search; the next one is tried.
            continue;
        }
        hooks_.log("Watchdog: " + name(s.current, s.currentPath) + " has " + mb(freeNow) + " free, below " +
                   mb(s.minDiskMb) + "; recording moves to " + name(p.number, p.path) + " with " +
                   mb(freeOther) + " free.");
        // Posted only after makeCurrent succeeded, so a listener that reads the settings again
        // finds the new path.
        hooks_.post(DiskEvent::SavePathChanged, p.path);
        state_ = State::Ok;
        stateKey_.clear();
        return Outcome::Switched;
    }

    // 2. Recycling.
    bool freedSome = false;
    if (s.enable) freedSome = recycle(s, device, stop);
    // Measured again whatever recycle returned, since space may also have been freed by others.
    // The test below is against minDiskMb, so a pass that ended short of minSafeMb can still count
    // as Recycled.
    freeNow = freeMb(s.currentPath, nullptr);
    if (freeNow >= s.minDiskMb) {
        state_ = State::Ok;
        stateKey_.clear();
        return Outcome::Recycled;
    }
    // 3. Nothing more to free.
    if (state_ != State::Full || freedSome) {
        // While Full stands this is skipped, unless the pass just run freed something and the path
        // is still short; then it is told again.
        hooks_.log("Watchdog: disk full: " + name(s.current, s.currentPath) + " has " + mb(freeNow) +
                   " free, below " + mb(s.minDiskMb) + ", and nothing more can be " +
                   (s.enable ? "freed" : "freed (recycling is off)") + "; recording stops.");
        hooks_.post(DiskEvent::DiskFull, s.currentPath);
        state_ = State::Full;
    }
    return Outcome::Full;
}

bool DiskWatch::recycle(const WatchdogSettings& s, dev_t device, const std::function<bool()>& stop) {
    // Candidates: hour files on the current path's file system, before the
    // hour being recorded, held open by no writer.
    std::vector<SavePath> paths = s.savePaths;
    // The current path may be missing from the configured list; it is added so that its own files
    // are candidates too.
    if (std::none_of(paths.begin(), paths.end(), [&](const SavePath& p) { return p.number == s.current; }))
        paths.push_back({s.current, s.currentPath});
    const int64_t hourNow = hooks_.hourNow();
    // Open files are matched by device and inode, so the path under which a writer opened one does
    // not matter.
    const std::set<FileId> writing = hooks_.openForWriting();
    std::vector<HourFile> files;
    for (const SavePath& p : paths) {
        if (hooks_.space->Device(p.path) != device) continue;
        for (const std::string& folder : hooks_.recordingFolders(p.path)) {
            for (HourFile& f : ListHourFiles(p.path, p.number, folder)) {
                // Keys at or past the present hour are left out, which also spares files dated
                // ahead of the clock.
                if (f.hourKey >= hourNow || writing.count({f.device, f.inode})) continue;
                files.push_back(std::move(f));
            }
        }
    }
    SortForRecycling(files);
    // Moves only help into another file system.
    std::vector<std::string> dests;
    for (const std::string& d : s.moveTo) {
        const dev_t dd = hooks_.space->Device(d);
        if (dd != 0 && dd != device) dests.push_back(d);
    }
    // The early returns from here to the stuck check come before RecycleStarted is posted, so
    // listeners hear of a pass only when one runs.
    if (files.empty()) return false;
    if (s.moveMode && dests.empty()) {
        logState("nomove", "Watchdog: no move-to folder on another file system can be used; nothing is recycled.");
        return false;
    }

    // A pass that could take nothing is not run again (nor told again)
    // until the files or the move-to folders' room change.
    std::string key = files.front().path + "#" + std::to_string(files.size());
    for (const std::string& d : dests) key += "#" + std::to_string(freeMb(d, nullptr));
    // The key joins the first file's path, the file count and each folder's free megabytes, such
    // as "<path>#12#500" for 12 files and one folder with 500 MB. A change in any of these lets a
    // pass run again.
    if (key == stuckKey_) return false;

    const std::string how = s.moveMode ? "moving" : "removing";
    hooks_.post(DiskEvent::RecycleStarted, s.currentPath);
    hooks_.log("Watchdog: recycling " + name(s.current, s.currentPath) + ", " + mb(freeMb(s.currentPath, nullptr)) +
               " free, below " + mb(s.minDiskMb) + ": " + how + " the oldest hour files until " +
               mb(s.minSafeMb) + " are free.");
    int done = 0, failed = 0;
    uint64_t bytes = 0;
    std::string firstError;
    for (const HourFile& f : files) {
        // Asked before the first file too, so a pass can end with nothing taken.
        if (stop && stop()) break;
        std::string error;
        bool ok = false;
        if (s.moveMode) {
            // The first folder with room for the file and a megabyte more.
            for (const std::string& d : dests) {
                // Room is read anew for each file, because the moves before it used some up.
                const std::optional<uint64_t> room = hooks_.space->FreeBytes(d);
                // A file of 300 MB needs 301 MB free here. A folder that is too small or cannot be
                // measured passes the file on to the next one.
                if (!room || *room < f.bytes + kMoveMarginBytes) {
                    if (error.empty()) error = "no room for " + f.path + " in " + d;
                    continue;
                }
                if (MoveHourFile(f, d, &error)) {
                    ok = true;
                    break;
                }
            }
        } else {
            ok = RemoveHourFile(f, &error);
        }
        if (ok) {
            ++done;
            bytes += f.bytes;
        } else {
            // A file that cannot be taken is counted and passed over; only the first error is kept
            // for the closing log line.
            ++failed;
            if (firstError.empty()) firstError = error;
        }
        // Checked after each file, so the pass takes no more than it needs to reach minSafeMb.
        if (freeMb(s.currentPath, nullptr) >= s.minSafeMb) break;
    }
    // Bytes are summed before the shift, so part megabytes add up: two files of 1.5 MB are told as
    // 3 MB.
    std::string line = "Watchdog: recycled " + std::to_string(done) + " hour files (" + mb(bytes >> 20) + ") " +
                       (s.moveMode ? "by moving them" : "by removing them") + "; " +
                       name(s.current, s.currentPath) + " has " + mb(freeMb(s.currentPath, nullptr)) + " free.";
    if (failed) line += " " + std::to_string(failed) + " could not be taken, first: " + firstError + ".";
    hooks_.log(line);
    // Taking even one file clears the key, so the next short step may recycle again; taking none
    // stores it for the check above.
    stuckKey_ = done > 0 ? std::string() : key;
    if (done > 0) hooks_.post(DiskEvent::Recycled, s.currentPath);
    return done > 0;
}

}  // namespace watchdog_core
