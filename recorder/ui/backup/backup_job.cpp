/*
 * Backs up, moves or deletes recorded files in two steps. WritePlaybookIni first collects the
 * files of the chosen cameras and time span into a list file and adds up their number and size;
 * Start then checks the free space against that total and runs a worker that reads the list back
 * record by record. Copies are gathered in batches, and a source is removed only after its batch
 * is committed. The worker hands its result over through Finish, which also deletes the temporary
 * files. The state value and the stop token both steer the worker, and a change of either ends its
 * pauses early.
 */
#include "recorder/ui/backup/backup_job.h"

#include "platform/appdir/app_dir.h"
#include "platform/files/disk_space.h"
#include "platform/files/replace_file.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/history_log.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/string_resources.h"
#include "recorder/core/video_channel.h"
#include "shared/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace backup {

namespace {

constexpr int kLangFileDeleted = 134, kLangFileMoved = 135, kLangFileCopied = 136;
constexpr int kLangBackupOK = 111, kLangBackupCancel = 112, kLangErrorCreateFolder = 53;
constexpr int kResFileNotCopied = 8290;
constexpr int kMaxSavePaths = 64;

// An empty string becomes "/", which is why WritePlaybookIni skips empty roots before it calls
// this.
std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // When both sizes fail they compare equal, as both are the error value; ec then still makes
    // the answer false.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    char ba[1 << 16], bb[1 << 16];
    while (fa && fb) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        // The last read is short and sets the stream's fail state, but its bytes are compared
        // before the loop ends: 70000 bytes are checked as 65536 and then 4464.
        if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, size_t(fa.gcount())) != 0) return false;
    }
    // Reaching the end of both files tells a full comparison from one that a read error cut short.
    return fa.eof() && fb.eof();
}

bool isSideIndex(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".log") == 0;
}

bool makeFolder(const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // Makes one level only, so callers create parents first. The second test covers a folder that
    // someone else made between the first test and the creation.
    return fs::create_directory(folder, ec) || fs::is_directory(folder, ec);
}

// Removes the file's folder when it became empty.
void removeFolderIfEmpty(const std::string& file) {
    std::error_code ec;
    const fs::path dir = fs::path(file).parent_path();
    // fs::remove deletes a folder only while it is empty, so a file that arrives after the test
    // keeps its folder.
    if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The nearest existing folder at or above the path (a CD-R target is made
// by the run).
std::string existingAncestor(const std::string& path) {
    std::error_code ec;
    fs::path p = path;
    while (!p.empty() && !fs::exists(p, ec)) {
        // The root is its own parent, so this ends the climb there. With only /mnt present,
        // "/mnt/new/" goes to "/mnt/new" and then to "/mnt".
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p.empty() ? std::string("/") : p.string();
}

}  // namespace

std::string OutcomeText(const BackupReport& r) {
    // Longer texts are cut at 511 characters, which can happen with a long folder path. The cases
    // that return directly skip the note about files left in place.
    char buf[512];
    switch (r.outcome) {
        case BackupOutcome::kNotRun: return "Backup not run.";
        case BackupOutcome::kCompleted:
            std::snprintf(buf, sizeof buf, "Backup completed: %u of %u files.", r.done, r.total);
            break;
        case BackupOutcome::kInterrupted:
            std::snprintf(buf, sizeof buf, "Backup interrupted: %u of %u files done.", r.done, r.total);
            break;
        case BackupOutcome::kFilesFailed:
            std::snprintf(buf, sizeof buf, "Backup ended: %u files failed, %u of %u done.", r.failed, r.done,
                          r.total);
            break;
        case BackupOutcome::kListUnreadable:
            std::snprintf(buf, sizeof buf, "Backup list unreadable (%s): %u of %u files done.", r.detail.c_str(),
                          r.done, r.total);
            break;
        case BackupOutcome::kListEmpty: return "Backup list empty: nothing to do.";
        case BackupOutcome::kFolderNotCreated:
            std::snprintf(buf, sizeof buf, "Backup stopped: folder %s could not be created; %u of %u files done.",
                          r.folder.c_str(), r.done, r.total);
            break;
        case BackupOutcome::kNoSpace: return "Backup not run: not enough free space on the target.";
    }
    std::string s = buf;
    if (r.leftInUse)
        s += " " + std::to_string(r.leftInUse) + " files of an hour still being recorded were left in place.";
    return s;
}

// ---- one file --------------------------------------------------------------------------------

CopyOutcome CopyRecordingFile(const std::string& source, const std::string& target, platform::CopyBatch* batch) {
    CopyOutcome out;
    // The last three separators: camera folder, day folder, file name.
    size_t cuts[3];
    int found = 0;
    // Scans from the end, so cuts[0] is the last separator. "/rec/Camera3/D1/f.qmr" gives 15, 12
    // and 4, hence "Camera3", "D1" and "f.qmr". A separator at index 0 is not counted, so a camera
    // folder directly under "/" is refused.
    for (size_t i = source.size(); i > 1 && found < 3; --i)
        if (source[i - 1] == '/') cuts[found++] = i - 1;
    if (found < 3) return out;
    const std::string camera = source.substr(cuts[2] + 1, cuts[1] - cuts[2] - 1);
    const std::string day = source.substr(cuts[1] + 1, cuts[0] - cuts[1] - 1);
    const std::string name = source.substr(cuts[0] + 1);
    // A ".." here would lead the copy out of the target folder.
    if (camera.empty() || day.empty() || name.empty() || camera == ".." || day == "..") return out;

    std::string dest = target;
    if (dest.empty() || (dest.back() != '/' && dest.back() != '\\')) dest += '/';
    // The empty first part makes the target folder itself, then come camera and day, because
    // makeFolder adds a single level. The first one that fails is reported in failedFolder.
    for (const std::string& part : {std::string(), camera + '/', day + '/'}) {
        dest += part;
        if (!makeFolder(dest)) {
            out.failedFolder = dest;
            return out;
        }
    }
    const std::string folder = dest;
    dest += name;
    out.destination = dest;

    std::error_code ec;
    // Copying or merging a file onto itself could destroy it, so the call ends before either is
    // tried.
    if (fs::exists(dest, ec) && fs::equivalent(source, dest, ec)) return out;  // the source itself
    // With a batch, kCopied is provisional: the file counts after commit, and RunFiles turns the
    // result into kFailed if that does not succeed. Without a batch the copy is concluded here.
    if (batch ? batch->add(source, dest) : platform::copyFileWhole(source, dest)) {
        out.result = CopyResult::kCopied;
        return out;
    }
    // No file at the destination means the copy itself failed. Otherwise the name is taken, and
    // the contents decide between keeping the target's file and merging the two.
    if (!fs::exists(dest, ec)) return out;
    if (sameBytes(source, dest)) {
        out.result = CopyResult::kKept;
        return out;
    }
    if (CStorage::MergeHourFiles(source, dest, folder)) {
        out.result = CopyResult::kMerged;
        return out;
    }
    // A side index beside an hour the target holds: the merge of that hour
    // writes its own, so the target's stays.
    if (isSideIndex(name) && fs::exists(dest.substr(0, dest.size() - 4) + ".qmr", ec)) out.result = CopyResult::kKept;
    return out;
}

// ---- environment -----------------------------------------------------------------------------

BackupEnv BackupEnv::Program() {
    BackupEnv env;
    env.programFolder = platform::appDirPath();
    env.sharedClock = [] { return g_sharedClock.now(); };
    env.now = [] { return std::chrono::system_clock::to_time_t(platform::clock().now()); };
    env.cameraCount = [] { return std::clamp(g_channelCount.load(), 0, kMaxChannels); };
    env.cameraName = [](int camera) {
        // Cameras count from 1 and the array from 0. A camera without a channel object gets a name
        // made from its number, such as "Camera7".
        VideoChannel* ch = camera >= 1 && camera <= kMaxChannels ? g_channels[camera - 1] : nullptr;
        return ch ? ch->CameraName() : "Camera" + std::to_string(camera);
    };
    env.languageId = [] { return AppLanguageTable().languageId(); };
    env.branding = g_oemBranding;
    // The lambda below takes its own copy of this function, because env is a local that is gone
    // once it has been returned.
    auto now = env.now;
    env.inUse = [now](const std::string& path, const FileHour& hour) {
        const std::time_t t = now();
        // Either test is enough: the current time lies in the file's hour, both ends included, or
        // the storage has the file open for writing.
        return (t >= hour.first && t <= hour.last) || CStorage::IsOpenForWriting(path);
    };
    env.freeBytes = [](const std::string& path, bool* ok) { return platform::FreeBytesAt(path, ok); };
    return env;
}

// ---- the list --------------------------------------------------------------------------------

BackupJob::BackupJob(BackupEnv env) : env_(std::move(env)) {}

BackupJob::~BackupJob() {
    // The order matters: the state and the stop request end the loop, the notification cuts a
    // pause short, and the join comes before the cleanup because the worker may still be reading
    // the list file.
    SetState(kStateStopped);
    worker_.RequestStop();
    wake_.notify_all();
    worker_.Join();
    // A run that never started (too little room) leaves nothing behind.
    if (!finished_.load()) RemoveTemporaryFiles();
}

int BackupJob::WritePlaybookIni(std::time_t begin, std::time_t end, uint32_t mask) {
    const fs::path ini = env_.programFolder / kPlaybookIni;
    std::error_code ec;
    fs::remove(ini, ec);
    // The span has to be stored before any folder is listed, as ListDayFolder compares each file's
    // hour with it.
    begin_ = begin;
    end_ = end;
    const platform::SystemTime stamp = env_.sharedClock();
    listFile_ = (env_.programFolder / backup::ListFileName(stamp)).string();
    BackupListWriter list;
    if (!list.Begin(listFile_, stamp)) {
        LogHistory("Backup list %s cannot be created.", listFile_.c_str());
        listFile_.clear();
        return 0;
    }
    // ListDayFolder adds to these counters, so they start from zero for each new list.
    fileCount_ = 0;
    totalKB_ = 0;
    largest_ = 0;
    mask_ = mask;

    PlaybookContent content;
    content.modelId = RegInt("system", "xyz", 0);
    content.languageId = env_.languageId ? env_.languageId() : 9;
    content.cameraCount = env_.cameraCount();
    // The count comes from the settings, so it is held to 0 to 64 before it drives the loop.
    const int paths = std::clamp(RegInt("Backup\\Recycle", "SavePathNum", 0), 0, kMaxSavePaths);
    std::vector<std::string> roots;
    for (int j = 0; j < paths; ++j)
        roots.push_back(RegString("Backup\\Recycle", ("SavePath" + std::to_string(j)).c_str()));
    const int cameras = std::min(content.cameraCount, 16);
    for (int i = 1; i <= cameras; ++i) {
        // Camera i has bit i - 1, so camera 3 is chosen by mask value 4. Cameras above 16 are not
        // listed, though cameraCount in the playbook keeps the full number.
        if (!(mask & (1u << (i - 1)))) continue;
        content.cameras.push_back({i, env_.cameraName(i)});
        for (const std::string& root : roots)
            if (!root.empty()) ListFolder(withSlash(root) + "Camera" + std::to_string(i), list);
    }
    if (mask & kAudioBit) {
        content.audio = true;
        for (const std::string& root : roots)
            if (!root.empty()) ListFolder(withSlash(root) + "Audio", list);
    }
    // A playbook that cannot be written is logged and does not stop the backup; the list alone
    // decides the return value.
    if (!backup::WritePlaybookIni(ini, content)) LogHistory("%s cannot be written.", ini.string().c_str());
    // The text is kept so that RemoveTemporaryFiles can recognize this run's file by its content,
    // and so that Player can pass it on.
    playbook_ = readWhole(ini).value_or(std::string());
    // The header's counts are 32 bits: the in-memory total is not.
    if (!list.End(fileCount_, uint32_t(std::min<uint64_t>(totalKB_, 0xFFFFFFFFu)))) {
        LogHistory("Backup list %s cannot be written.", listFile_.c_str());
        // A list without a valid end must not be run, so it is deleted and the counts go back to
        // zero.
        fs::remove(listFile_, ec);
        fileCount_ = 0;
        totalKB_ = 0;
        return 0;
    }
    return 1;
}

void BackupJob::ListFolder(const std::string& folder, BackupListWriter& list) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), e; !ec && it != e; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ListDayFolder(it->path().string(), list);
}

void BackupJob::ListDayFolder(const std::string& folder, BackupListWriter& list) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), e; !ec && it != e; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        if (!HourSelected(HourOfName(name), begin_, end_)) continue;
        const uint64_t size = it->file_size(ec);
        if (ec) continue;
        // Counting comes after a successful Add, so the totals given to End match the records in
        // the list.
        if (!list.Add(it->path().string(), size)) continue;
        ++fileCount_;
        totalKB_ += ListKB(size);
        largest_ = std::max(largest_, size);
    }
}

void BackupJob::RemoveTemporaryFiles() {
    std::error_code ec;
    if (!listFile_.empty()) fs::remove(listFile_, ec);
    // Only this run's Playbook.INI: a later run may have written its own.
    const fs::path ini = env_.programFolder / kPlaybookIni;
    if (!playbook_.empty() && readWhole(ini) == playbook_) fs::remove(ini, ec);
}

bool BackupJob::EnoughSpace() const {
    if (operation_ == kDeleteOnly) return true;
    bool ok = false;
    const uint64_t freeBytes = env_.freeBytes(existingAncestor(target_), &ok);
    // Unknown free space counts as too little, and Start then refuses to run.
    if (!ok) return false;
    // Rounds down to whole megabytes before converting: 10.9 MB free counts as 10240 KB. A move
    // needs the same room as a copy.
    const uint64_t freeKB = (freeBytes >> 20) * 1024;
    return freeKB >= totalKB_;
}

PlayerSource BackupJob::Player() const {
    PlayerSource src;
    src.programFolder = env_.programFolder;
    src.backupAp = RegInt("Backup", "BackupAp", 0);
    src.branding = env_.branding;
    src.playbook = playbook_;
    return src;
}

// ---- the run ---------------------------------------------------------------------------------

bool BackupJob::Start(ProgressSink progress, DoneSink done) {
    // A job runs once. After it has finished its list file is gone, so a new backup needs a new
    // object.
    if (worker_.Running() || finished_.load()) return false;
    if (operation_ != kDeleteOnly) target_ = withSlash(target_);
    if (!EnoughSpace()) {
        // No worker runs in this case and the done sink is not called; the caller learns the
        // reason from Report().
        std::lock_guard lock(lock_);
        report_.outcome = BackupOutcome::kNoSpace;
        report_.total = fileCount_;
        return false;
    }
    // The sinks are stored before the thread starts because the worker uses them without a lock,
    // and calls them on its own thread.
    progress_ = std::move(progress);
    done_ = std::move(done);
    state_ = kStateRunning;
    return worker_.Start("kx-backup", [this](std::stop_token stop) { Worker(stop); });
}

void BackupJob::SetState(int state) {
    state_ = state;
    wake_.notify_all();
}

void BackupJob::Wait() { worker_.Join(); }

BackupReport BackupJob::Report() const {
    std::lock_guard lock(lock_);
    return report_;
}

bool BackupJob::Pause(std::chrono::milliseconds ms, std::stop_token stop) {
    if (ms.count() <= 0) return !stop.stop_requested();
    std::unique_lock lock(lock_);
    // Any change of state ends the pause, not just a stop, so an answered question takes effect at
    // once. The wait releases lock_, so Report() is not held up meanwhile.
    const int before = state_.load();
    wake_.wait_for(lock, stop, ms, [&] { return state_.load() != before; });
    return !stop.stop_requested();
}

void BackupJob::Show(const std::string& path, const std::string& message, uint64_t size, uint32_t done,
                     uint32_t total) {
    if (progress_) progress_({path, message, size, done, total});
}

void BackupJob::Worker(std::stop_token stop) {
    state_ = kStateRunning;
    BackupReport report;
    // The count from listing stands in until the list file's own count can be read.
    report.total = fileCount_;
    BackupListReader list;
    if (!list.Open(listFile_)) {
        report.outcome = BackupOutcome::kListUnreadable;
        report.detail = "cannot be opened";
    } else if (list.FileCount() == 0 || list.TotalKB() == 0) {
        report.outcome = BackupOutcome::kListEmpty;
    } else {
        report.total = list.FileCount();
        RunFiles(list, stop, report);
    }
    Finish(report);
}

void BackupJob::RunFiles(BackupListReader& list, std::stop_token stop, BackupReport& report) {
    const bool cd = operation_ != kDeleteOnly && device_ == kCdImage;
    const uint32_t total = list.FileCount();
    CdImageFill fill(diskSizeMB_);
    std::string folder = target_;
    // Relies on the slash that Start put at the end of target_: "/mnt/b/" with disk 2 gives
    // "/mnt/b/Disk2/".
    auto diskFolder = [&](int n) { return target_ + "Disk" + std::to_string(n) + "/"; };
    if (cd) {
        folder = diskFolder(1);
        for (const std::string& f : {target_, folder})
            if (!makeFolder(f)) {
                report.outcome = BackupOutcome::kFolderNotCreated;
                report.folder = f;
                return;
            }
    }

    // Counts concluded files. Copies still waiting are not in it, so the shown progress can stand
    // still and then jump when a batch settles.
    uint32_t handled = 0;
    bool stopped = false;
    // Plain copies wait in a batch and count once they are durable under
    // their names; everything else is concluded at once.
    struct Waiting {
        std::string path;
        uint64_t size;
        bool inUse;
        CopyOutcome copy;
    };
    platform::CopyBatch batch;
    std::vector<Waiting> waiting;
    // The one place where a copied file gets its message and its count, and where a move deletes
    // the source. It must therefore not run for a batched copy before commit.
    auto conclude = [&](const std::string& path, uint64_t size, bool inUse, const CopyOutcome& copy) {
        std::string message;
        const bool ok = copy.result != CopyResult::kFailed;
        if (!ok && !copy.failedFolder.empty()) {
            message = FormatLangText(GetLangString(kLangErrorCreateFolder), {copy.failedFolder});
            LogHistory("Backup: folder %s cannot be created.", copy.failedFolder.c_str());
        } else if (!ok) {
            message = FormatLangText(LoadResourceString(kResFileNotCopied), {path});
            LogHistory("Backup: %s could not be copied to %s.", path.c_str(), folder.c_str());
        } else if (operation_ == kMove && inUse) {
            ++report.leftInUse;
            LogHistory("Backup: %s is still being recorded; it was copied and left in place.", path.c_str());
            message = FormatLangText(GetLangString(kLangFileCopied), {copy.destination});
        } else if (operation_ == kMove && copy.result != CopyResult::kKept) {
            std::error_code ec;
            fs::remove(path, ec);
            removeFolderIfEmpty(path);
            message = FormatLangText(GetLangString(kLangFileMoved), {copy.destination});
        } else {
            message = FormatLangText(GetLangString(kLangFileCopied), {copy.destination});
        }
        if (ok) ++report.done;
        else ++report.failed;
        ++handled;
        Show(path, message, size, handled, total);
    };
    auto settle = [&] {
        if (waiting.empty()) return;
        const std::vector<bool> made = batch.commit();
        for (size_t i = 0; i < waiting.size(); ++i) {
            // Commit answers by position, so each successful add needs exactly one entry in
            // waiting, in the same order.
            if (!made[i]) waiting[i].copy.result = CopyResult::kFailed;
            conclude(waiting[i].path, waiting[i].size, waiting[i].inUse, waiting[i].copy);
        }
        waiting.clear();
    };
    // Whichever limit is reached first settles the batch: 32 files, or 128 MB, which a single
    // large file can fill alone.
    constexpr size_t kBatchFiles = 32;
    constexpr uint64_t kBatchBytes = uint64_t(128) << 20;

    // Waiting copies count as taken from the list. With 5 files, 2 handled and 3 waiting, the loop
    // ends and no sixth record is asked for.
    while (handled + waiting.size() < total) {
        // Concludes the waiting copies before a question holds the run, so they do not stay
        // uncommitted while nobody answers.
        if (state_.load() == kStateAsking) settle();
        while (state_.load() == kStateAsking && !stop.stop_requested()) Pause(env_.askPoll, stop);
        if (state_.load() == kStateStopped || stop.stop_requested()) {
            stopped = true;
            break;
        }
        std::string why;
        const auto rec = list.Next(&why);
        if (!rec) {
            // The copies made before the bad record are still good, so they are concluded and
            // counted before the run is given up.
            settle();
            report.outcome = BackupOutcome::kListUnreadable;
            report.detail = why;
            LogHistory("Backup list %s: %s.", listFile_.c_str(), why.c_str());
            return;
        }
        const std::string& path = rec->path;
        Show(path, "", rec->size, handled, total);
        const FileHour hour = HourOfName(fs::path(path).filename().string());
        // A plain copy leaves its source alone, so the question matters for moving and deleting
        // only.
        const bool inUse = operation_ != kCopy && env_.inUse && env_.inUse(path, hour);

        if (operation_ == kDeleteOnly) {
            bool ok = false;
            if (inUse) {
                ++report.leftInUse;
                LogHistory("Backup: %s is still being recorded and was not deleted.", path.c_str());
                // A file left because it is in use counts as done as well as in leftInUse, so it
                // does not turn the run into a failed one.
                ok = true;
            } else {
                std::error_code ec;
                // remove returns false without an error for a file that is already gone, so that
                // counts as failed.
                ok = fs::remove(path, ec) && !ec;
                if (ok) removeFolderIfEmpty(path);
            }
            if (ok) ++report.done;
            else ++report.failed;
            ++handled;
            Show(path, FormatLangText(GetLangString(kLangFileDeleted), {path}), rec->size, handled, total);
        } else {
            if (cd) {
                if (fill.Add(rec->size)) {
                    // This has to come before the folder changes: the log text in conclude uses
                    // the current folder, and the finished disk gets its player before the next
                    // one is begun.
                    settle();
                    CopyPlayerToMedia(folder, Player());
                    folder = diskFolder(fill.disk);
                    if (!makeFolder(folder)) {
                        report.outcome = BackupOutcome::kFolderNotCreated;
                        report.folder = folder;
                        return;
                    }
                }
            }
            const CopyOutcome copy = CopyRecordingFile(path, folder, &batch);
            if (copy.result == CopyResult::kCopied) {
                waiting.push_back({path, rec->size, inUse, copy});
                if (waiting.size() >= kBatchFiles || batch.bytes() >= kBatchBytes) settle();
            } else {
                // Results other than a plain copy are concluded at once and can overtake waiting
                // files, so messages need not follow the list's order.
                conclude(path, rec->size, inUse, copy);
            }
        }
        Pause(env_.filePause, stop);
    }
    // Reached after a stop as well: copies already made are committed and counted, and in a move
    // their sources are removed.
    settle();

    // A stop that comes after the last file was taken no longer matters, as the loop has then
    // ended by its count and the run is complete.
    if (stopped || handled < total) {
        report.outcome = BackupOutcome::kInterrupted;
        Show("", GetLangString(kLangBackupCancel), 0, handled, total);
        Pause(env_.finalPause, stop);
        return;
    }
    report.outcome = report.failed ? BackupOutcome::kFilesFailed : BackupOutcome::kCompleted;
    Show("", GetLangString(kLangBackupOK), 0, handled, total);
    // For disk images, folder is the last disk here, the earlier ones having got their player when
    // they were closed; otherwise it is the target itself.
    if (operation_ != kDeleteOnly) CopyPlayerToMedia(folder, Player());
    Pause(env_.finalPause, stop);
}

void BackupJob::Finish(const BackupReport& report) {
    state_ = kStateStopped;
    RemoveTemporaryFiles();
    {
        std::lock_guard lock(lock_);
        report_ = report;
    }
    LogHistory("%s", OutcomeText(report).c_str());
    // Set after the report is stored, so whoever sees the flag can read the final report. It also
    // tells the destructor that the temporary files are already dealt with.
    finished_ = true;
    // Comes last and runs on the worker thread, so calling Wait from the sink would make the
    // worker join itself.
    if (done_) done_(report);
}

}  // namespace backup
