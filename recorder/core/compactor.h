#pragma once
// CCompactor: re-encodes closed camera hour files in the background. Every
// closed hour file is queued (Add, fed by the recorder threads through the
// compactor hook); one worker thread decodes each frame and encodes it again
// as MP42 with a key frame every 15 frames, writes the result below the
// save path's "Compact" folder and puts it in the source's place (one
// rename on the same file system) when it came out smaller. The queue lives
// in "compact.lst" of the program folder (format: COMPACT_QUEUE.md) so the
// work survives a restart. Every step goes to the history log.
//
// Nothing the queue names is touched unless it is an hour file in a
// Camera<n>/<YYYYMMDD> folder of a configured save path, and only that save
// path's "Compact" tree is written, renamed from or cleaned up.

#include "platform/clock/clock.h"
#include "platform/threads/owned_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CStorage;

namespace compactor {

// The three lists as "compact.lst" holds them.
struct QueueLists {
    std::vector<std::string> awaited;
    std::vector<std::string> postponed;
    std::vector<std::string> completed;  // "source,target"
    bool operator==(const QueueLists&) const = default;
};

// Longest queue line taken; longer lines are dropped (a cut path would name
// another file).
inline constexpr size_t kMaxLineBytes = 4096;

// Reads the three sections: for each, the lines after the first line equal
// to "[name]" up to the next line that begins with "[" or the end. CR LF
// and LF both end lines; empty lines are skipped; each dropped line is
// described in *dropped (when given).
QueueLists ParseQueue(std::string_view text, std::vector<std::string>* dropped = nullptr);
// The file's text: the three sections in order, lines ended by CR LF.
std::string FormatQueue(const QueueLists& lists);

// The size rule: compact when frames x 5120 < sizeKb x 9 / 10.
bool ShouldCompact(uint64_t frames, uint64_t sizeKb);

// "YYYYMMDDHH" of a local time, the prefix of that hour's file names.
std::string HourPrefix(const platform::SystemTime& t);

// The save path (as configured) an hour file lies under, when `path` is an
// absolute, normal path "<save path>/Camera<n>/<YYYYMMDD>/<YYYYMMDDHH>_<nn>.qmr"
// with matching day and camera, not leaving the save path through a link.
std::optional<std::string> SaveRootOf(const std::string& path, const std::vector<std::string>& saveRoots);
// Where the compacted copy of an accepted hour file goes:
// "<save path>/Compact/Camera<n>/<YYYYMMDD>/<name>".
std::string TargetFor(const std::string& source, const std::string& saveRoot);
// The work folder of a save path.
std::string WorkFolderOf(const std::string& saveRoot);

// True when `folder` exists and holds nothing but (nested) empty folders.
bool HoldsOnlyEmptyFolders(const std::string& folder);

}  // namespace compactor

class CCompactor {
public:
    struct Options {
        std::string queuePath;  // "compact.lst"
        // The configured save paths (SavePath0 .. SavePathNum-1).
        std::function<std::vector<std::string>()> savePaths;
        // Latest CPU load in percent, -1 when unknown.
        std::function<int()> cpuLoad;
        // The program runs (g_running); the worker's stop request also ends it.
        std::function<bool()> running;
        // Verbose lines ("Still compacting", "In idle").
        std::function<bool()> debug;
        // The idle between queue passes: ticks of one period each.
        int idleTicks = 180;
        std::chrono::milliseconds idleTick{1000};
        // Bound of the worker's join at Stop.
        std::chrono::milliseconds stopBound{10000};
    };

    // Loads the queue file.
    explicit CCompactor(Options options);
    // Stops the worker and saves the queue file.
    ~CCompactor();
    CCompactor(const CCompactor&) = delete;
    CCompactor& operator=(const CCompactor&) = delete;

    // Queues a closed hour file: ignored when empty, missing, not an hour file
    // of a save path, or already awaited or postponed. Any thread.
    void Add(const std::string& path);
    void LoadQueue();
    // Rewrites the queue file, then removes each save path's "Compact" tree
    // that holds nothing but empty folders.
    void SaveQueue();
    // Compacts one hour file; the loop's result (0 done or skipped, 1 codec
    // failure or frame too large, -1 stopping).
    int CompactEntry(const std::string& path);
    void RetryPendingUpdates();

    // The worker at lowered priority ("kx-compact"); Stop asks it to end
    // (a file in work is postponed with Code=-1), joins within the bound and
    // saves the queue.
    bool Start();
    void Stop();
    bool Running() const { return thread_.Running(); }

    // One pass of the worker's loop: the first awaited entry when there is
    // one (true), else false. The idle and re-queue steps are separate.
    bool ProcessFirstAwaited();
    // After an idle: retry pending replacements, else re-queue the postponed
    // entries once the local hour differs from `*lastHour` (then updated).
    void AfterIdle(std::string* lastHour);

    compactor::QueueLists Lists() const;

    // Transcodes every frame of `source` into `target` (bench and worker);
    // the loop's result as above.
    int TranscodeFile(CStorage& source, CStorage& target);

    // The end of a compaction whose loop gave 0: discards a larger target,
    // else puts it in the source's place (or keeps the pair for later).
    void FinishCompaction(const std::string& source, const std::string& target, uint64_t oldKb);

private:
    class Transcoder;

    int TranscodeFrames(CStorage& source, CStorage& target);
    void Run();
    // Waits one idle tick; false when the worker is to end.
    bool IdleTick();
    bool KeepGoing() const;
    bool Throttle();
    // Moves the target (and its side index) onto the source.
    static bool ReplaceSource(const std::string& source, const std::string& target);
    std::vector<std::string> SavePaths() const;
    void PostponeLocked(const std::string& path);
    bool Accepted(const std::string& path, std::string* saveRoot) const;
    bool AcceptedPair(const std::string& source, const std::string& target) const;

    Options options_;
    mutable std::mutex lock_;
    compactor::QueueLists lists_;
    std::mutex saveLock_;  // one queue write at a time
    std::mutex idleLock_;
    std::condition_variable idleCv_;
    std::atomic<bool> stopping_{false};
    platform::OwnedThread thread_;
};
