#pragma once
// BackupJob: one backup run without a window. The caller builds the run's
// list on its own thread (WritePlaybookIni: the selected cameras' hour files
// of a time range from every save path, and the playback viewer's
// "Playbook.INI" in the program folder), sets operation and target, and
// starts the run; a worker thread then copies, moves or deletes the listed
// files (into a folder, or into CD-R image folders "Disk%d" of a disk size),
// puts the viewer's files on the medium and removes the run's temporary
// files. Progress and the end reach the caller through its sinks, called on
// the worker thread; the outcome says how the run ended.
//
// The state word (0 stopped, 1 running, 2 cancel question open) is the one
// thing the worker and the caller share besides the sinks.

#include "recorder/ui/backup/backup_list.h"
#include "recorder/ui/backup/backup_media.h"

#include "platform/clock/clock.h"
#include "platform/files/replace_file.h"
#include "platform/threads/owned_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace backup {

enum BackupOperation : int { kMove = 0, kCopy = 1, kDeleteOnly = 2 };
enum BackupDevice : int { kDiskFolder = 0, kCdImage = 1 };
enum BackupState : int { kStateStopped = 0, kStateRunning = 1, kStateAsking = 2 };
// Mask bit of the audio channel; bit i-1 is camera i.
inline constexpr uint32_t kAudioBit = 1u << 16;
// Room each CD-R image keeps for the viewer's files.
inline constexpr uint64_t kCdReserveMB = 12;

enum class BackupOutcome {
    kNotRun,
    kCompleted,         // every listed file handled
    kInterrupted,       // cancelled; the remaining files were left
    kFilesFailed,       // ran to the end, some files could not be handled
    kListUnreadable,    // the list file could not be opened or read
    kListEmpty,         // nothing was listed
    kFolderNotCreated,  // a target or image folder could not be made
    kNoSpace,           // the target's free space is below the list's size
};

struct BackupReport {
    BackupOutcome outcome = BackupOutcome::kNotRun;
    uint32_t total = 0;      // files listed
    uint32_t done = 0;       // handled (copied, merged, kept, moved, deleted)
    uint32_t failed = 0;     // could not be handled
    uint32_t leftInUse = 0;  // copied or passed over but left in place: still recorded
    std::string folder;      // the folder that could not be made
    std::string detail;      // why the list could not be read
};
// One English line for the history log.
std::string OutcomeText(const BackupReport& r);

// How one file went into the target.
enum class CopyResult { kCopied, kMerged, kKept, kFailed };
struct CopyOutcome {
    CopyResult result = CopyResult::kFailed;
    std::string destination;
    std::string failedFolder;  // set when a destination folder could not be made
};
// Copies `source` (".../CameraN/YYYYMMDD/file") below `target`, keeping the
// camera and day folder names; never overwrites: an existing destination is
// merged (hour files), or kept when it holds the same bytes or is the side
// index of an hour the target already has. A destination that is the
// source itself is refused. With a batch, a plain copy is only added to it
// and stands under its name once the batch is committed.
CopyOutcome CopyRecordingFile(const std::string& source, const std::string& target,
                              platform::CopyBatch* batch = nullptr);

// The fill of CD-R image folders: a file whose bytes take the image past
// (disk size - 12) MB goes into the next image.
struct CdImageFill {
    explicit CdImageFill(int diskSizeMB)
        : limit(diskSizeMB > int(kCdReserveMB) ? (uint64_t(diskSizeMB) - kCdReserveMB) << 20 : 0) {}
    // True when this file opens the next image.
    bool Add(uint64_t size) {
        bytes += size;
        if (bytes <= limit) return false;
        ++disk;
        bytes = size;
        return true;
    }
    uint64_t limit;
    uint64_t bytes = 0;
    int disk = 1;
};

struct BackupProgress {
    std::string path;     // the file in work ("" at the end)
    std::string message;  // the message line
    uint64_t size = 0;    // bytes of the file in work
    uint32_t done = 0;
    uint32_t total = 0;
};

// What the job takes from the program; Program() fills it from the
// recorder's globals, tests fill their own.
struct BackupEnv {
    std::filesystem::path programFolder;  // the list and Playbook.INI
    std::function<platform::SystemTime()> sharedClock;
    std::function<std::time_t()> now;
    std::function<int()> cameraCount;
    std::function<std::string(int camera)> cameraName;
    std::function<int()> languageId;
    bool branding = false;
    // True for a file that a recorder still writes (or may write this hour).
    std::function<bool(const std::string& path, const FileHour& hour)> inUse;
    std::function<uint64_t(const std::string& path, bool* ok)> freeBytes;
    std::chrono::milliseconds filePause{10};
    std::chrono::milliseconds finalPause{1000};
    std::chrono::milliseconds askPoll{1000};

    static BackupEnv Program();
};

class BackupJob {
public:
    explicit BackupJob(BackupEnv env);
    ~BackupJob();
    BackupJob(const BackupJob&) = delete;
    BackupJob& operator=(const BackupJob&) = delete;

    // Builds the list and "Playbook.INI". 1, or 0 when the list file cannot
    // be created (nothing is listed then).
    int WritePlaybookIni(std::time_t begin, std::time_t end, uint32_t mask);
    uint32_t FileCount() const { return fileCount_; }
    uint64_t TotalKB() const { return totalKB_; }
    uint64_t LargestFile() const { return largest_; }
    uint32_t CameraMask() const { return mask_; }
    const std::string& ListFileName() const { return listFile_; }
    // Removes the list and the run's Playbook.INI (after a count only).
    void RemoveTemporaryFiles();

    void SetOperation(int op) { operation_ = op; }
    void SetTarget(std::string path) { target_ = std::move(path); }
    void SetDevice(int device) { device_ = device; }
    void SetDiskSizeMB(int mb) { diskSizeMB_ = mb; }
    int Operation() const { return operation_; }
    const std::string& Target() const { return target_; }

    // Free space of the target's file system against the list's size; a
    // delete-only run always has room.
    bool EnoughSpace() const;

    using ProgressSink = std::function<void(const BackupProgress&)>;
    using DoneSink = std::function<void(const BackupReport&)>;
    // Checks the space and starts the worker. False when there is too
    // little room (the report says kNoSpace, `done` is not called) or a
    // worker already ran.
    bool Start(ProgressSink progress, DoneSink done);
    // The cancel question: 2 while it is open, 0 (stop) or 1 (go on) after.
    void SetState(int state);
    int State() const { return state_.load(); }
    // Waits for the worker's end (bounded by nothing: the tests and the
    // destructor, which first asks it to stop).
    void Wait();
    bool Finished() const { return finished_.load(); }
    BackupReport Report() const;

private:
    void Worker(std::stop_token stop);
    void RunFiles(BackupListReader& list, std::stop_token stop, BackupReport& report);
    void ListFolder(const std::string& folder, BackupListWriter& list);
    void ListDayFolder(const std::string& folder, BackupListWriter& list);
    bool Pause(std::chrono::milliseconds ms, std::stop_token stop);
    void Show(const std::string& path, const std::string& message, uint64_t size, uint32_t done, uint32_t total);
    void Finish(const BackupReport& report);
    PlayerSource Player() const;

    BackupEnv env_;
    std::time_t begin_ = 0, end_ = 0;
    uint32_t mask_ = 0;
    uint32_t fileCount_ = 0;
    uint64_t totalKB_ = 0;
    uint64_t largest_ = 0;
    std::string listFile_;
    std::string playbook_;  // the bytes this run wrote
    int operation_ = kDeleteOnly;
    std::string target_;
    int device_ = kDiskFolder;
    int diskSizeMB_ = 0;

    std::atomic<int> state_{kStateStopped};
    std::atomic<bool> finished_{false};
    mutable std::mutex lock_;  // report_, the pauses
    std::condition_variable_any wake_;
    BackupReport report_;
    ProgressSink progress_;
    DoneSink done_;
    platform::OwnedThread worker_;
};

}  // namespace backup
