/*
 * Copies the downloaded recordings, a freshly written Playbook.ini and the viewer's program files
 * into a chosen folder. CBackupExport claims running_ and starts a worker thread, which builds a
 * BackupExportRun, lets it run to its end and queues the result for the message on the GUI thread.
 * The steps of a run share playbook_, stop_ and result_: Playbook.ini has to be made first,
 * because CopyViewerFiles later writes the bytes held in playbook_. A file that fails is logged
 * and the run goes on, and the first failure kept in result_ decides whether the backup counts as
 * done.
 */
#include "client/ui/backup_export.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "platform/appdir/app_dir.h"
#include "platform/files/replace_file.h"
#include "platform/ini/ini.h"
#include "platform/threads/owned_thread.h"
#include "shared/backup/viewer_media.h"

#include <QMetaObject>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace fl {

namespace {

constexpr const char* kSection = "IDD_Backup";
constexpr int kCameras = 16;
constexpr int kModelId = 16;  // the viewer's product line of this client

std::string WithSlash(std::string folder) {
    // An empty folder stays empty, so an unset path cannot turn into the root "/"; "/media/x"
    // becomes "/media/x/".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string ClientName(const char* mediaName) {
    return backup::InstalledNameOf(backup::Installation::Client, mediaName);
}

// A private folder under $TMPDIR (or /tmp), mode 0700; "" when none can be made.
std::string MakePrivateFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string pattern = (env && *env ? std::string(env) : std::string("/tmp")) + "/fl-backup-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern + "/";
}

std::optional<std::string> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsPlainFile(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a symbolic link to a regular file is refused.
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::is_regular_file(st);
}

// A folder that exists after the call (an existing one is no error).
bool MakeFolder(const fs::path& p) {
    std::error_code ec;
    // Makes one level, so the parent must exist. The answer comes from is_directory, because
    // create_directory also returns false for a folder that is already there.
    fs::create_directory(p, ec);
    return fs::is_directory(p, ec);
}

}  // namespace

BackupExportRun::BackupExportRun(std::string destination, BackupExportSource source, std::stop_token stop)
    : destination_(WithSlash(std::move(destination))), source_(std::move(source)), stop_(std::move(stop)) {
    source_.programFolder = WithSlash(source_.programFolder);
}

void BackupExportRun::Fail(const std::string& what) {
    WriteHistoryLog("Backup: %s", what.c_str());
    // ok() tests firstFailure for emptiness, so `what` must not be empty; later failures reach the
    // log alone.
    if (result_.firstFailure.empty()) result_.firstFailure = what;
}

BackupExportResult BackupExportRun::RunBackupExport() {
    if (source_.savePath.empty()) {
        // The download folder would be taken relative to the working folder.
        Fail(GetDialogText(kSection, "IDS_NoSavePath", "No save path is set."));
        return result_;
    }
    WriteBackupPlaybookIni();
    CopyDownloadedRecordings();
    CopyViewerFiles();
    // A stop counts as a failure, so a partly filled folder is not reported as done. If a file
    // failed before it, that earlier text stays in the result.
    if (stop_.stop_requested()) Fail("stopped before its end");
    return result_;
}

bool BackupExportRun::WriteBackupPlaybookIni() {
    tempFolder_ = MakePrivateFolder();
    if (tempFolder_.empty()) {
        Fail("no temporary folder for Playbook.ini");
        return false;
    }
    backup::PlaybookContent content;
    content.modelId = kModelId;
    content.languageId = source_.languageId;
    content.cameraCount = kCameras;
    const fs::path file = fs::path(tempFolder_) / ClientName(backup::kPlaybookIni);
    const bool written = backup::WritePlaybookIni(file, content);
    // Reading back is tried after a successful write; if either fails, playbook_ stays empty,
    // which is the sign of failure for the test below and for CopyViewerFiles.
    if (auto bytes = written ? ReadWhole(file) : std::nullopt) playbook_ = *bytes;
    std::error_code ec;
    // The bytes are in memory by now, so the folder goes before the test and is removed on both
    // paths.
    fs::remove_all(tempFolder_, ec);
    if (playbook_.empty()) {
        Fail("Playbook.ini cannot be written");
        return false;
    }
    return true;
}

void BackupExportRun::CopyDownloadedRecordings() {
    const std::string downloads = ChildNoCase(source_.savePath, kDownloadFolderName);
    std::string last;
    for (int c = 1; c <= kCameras && !stop_.stop_requested(); ++c) {
        last = ChildNoCase(downloads, "Camera" + std::to_string(c));
        CopyFolderTree(WithSlash(last));
    }
    std::error_code ec;
    // `last` is the folder the loop reached last, Camera16 when it was not stopped, and it is
    // removed from the downloads if it holds nothing. After a stop before the first pass it is an
    // empty path and is_directory is false.
    if (fs::is_directory(last, ec) && fs::is_empty(last, ec)) fs::remove(last, ec);
}

void BackupExportRun::CopyFolderTree(const std::string& sourceFolder) {
    std::error_code ec;
    if (!fs::is_directory(sourceFolder, ec)) return;  // nothing downloaded for it
    // The error_code forms are used so that an unreadable folder ends the loop and is reported
    // after it instead of throwing.
    for (fs::directory_iterator it(sourceFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (stop_.stop_requested()) return;
        // Links are not followed: a link to a folder or a file matches neither branch, so the
        // recursion cannot run in a circle.
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st))
            CopyFolderTree(WithSlash(it->path().string()));
        else if (fs::is_regular_file(st))
            CopyRecordingFile(it->path().string());
    }
    if (ec) Fail(sourceFolder + " cannot be listed");
}

void BackupExportRun::CopyRecordingFile(const std::string& sourceFile) {
    // Camera folder, day folder and file name: the last three parts of the path.
    const fs::path file(sourceFile);
    // For ".../Camera2/<day>/a" the target is "<destination>/Camera2/<day>/a". A file is expected
    // two folders below the downloads, as the names are taken from the end of the path.
    const fs::path day = file.parent_path();
    const fs::path camera = day.parent_path();
    const fs::path toCamera = fs::path(destination_) / camera.filename();
    const fs::path toDay = toCamera / day.filename();
    if (!MakeFolder(toCamera) || !MakeFolder(toDay)) {
        Fail(toDay.string() + " cannot be made");
        return;
    }
    if (!platform::copyFileReplacing(file, toDay / file.filename())) {
        Fail(sourceFile + " cannot be copied to " + toDay.string());
        return;
    }
    ++result_.files;
}

// Copies a file of the program folder, keeping a copy the medium has.
bool BackupExportRun::CopyKeep(const char* mediaName) {
    const std::string name = ClientName(mediaName);
    const fs::path from = platform::resolveNoCase(source_.programFolder + name);
    const fs::path to = fs::path(destination_) / from.filename();
    std::error_code ec;
    // Tested on the entry itself, so even a link with a missing target counts as present and is
    // left alone.
    if (fs::exists(fs::symlink_status(to, ec))) return true;
    if (!IsPlainFile(from) || !platform::copyFileWhole(from, to)) {
        Fail(from.string() + " cannot be copied to " + destination_);
        return false;
    }
    return true;
}

int BackupExportRun::CopyViewerFiles() {
    std::error_code ec;
    // The viewer with what it cannot start without: its skin and layout.
    for (const char* media : {"Histlook.exe", "rewindores1.dll", "REWINDO.ini"}) CopyKeep(media);
    // An empty playbook_ was noted as a failure when it was made. This file does not go through
    // CopyKeep, which would leave the settings of an earlier backup in place.
    if (!playbook_.empty() &&
        !platform::replaceFile(fs::path(destination_) / ClientName(backup::kPlaybookIni), playbook_))
        Fail("Playbook.ini cannot be written to " + destination_);
    CopyKeep("Pictran.dll");

    // The viewer's language files: its folder is made only together with a
    // new "SetupLang".
    const fs::path languages = ClientName("setuplang\\log");  // "SetupLang/REWINDO"
    const fs::path langRoot = languages.parent_path();
    fs::path targetRoot = platform::resolveNoCase(fs::path(destination_) / langRoot);
    if (!fs::exists(targetRoot, ec)) {
        targetRoot = fs::path(destination_) / langRoot;
        if (MakeFolder(targetRoot)) MakeFolder(targetRoot / languages.filename());
    }
    // Resolved after the folder was made, so an existing folder is found in whatever letter case
    // it has.
    const fs::path targetLang = platform::resolveNoCase(targetRoot / languages.filename());
    const fs::path sourceLang = platform::resolveNoCase(fs::path(source_.programFolder) / languages);
    fs::directory_iterator it(sourceLang, ec);
    if (ec) {
        Fail(sourceLang.string() + " cannot be listed");
        return 0;
    }
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!IsPlainFile(it->path())) continue;
        if (!platform::copyFileReplacing(it->path(), targetLang / it->path().filename()))
            Fail(it->path().string() + " cannot be copied to " + targetLang.string());
    }

    if (source_.branding) {
        const fs::path kxm = platform::resolveNoCase(source_.programFolder + ClientName(backup::kBrandingIni));
        if (!IsPlainFile(kxm) || !platform::copyFileReplacing(kxm, fs::path(destination_) / backup::kBrandingIni))
            Fail(kxm.string() + " cannot be copied to " + destination_);
        for (const char* key : {"LOGO", "LOGO_Pan"}) {
            const std::string name = platform::ini::getString(kxm, "PLAYBACK", key, "", backup::kLogoNameChars);
            // The name comes from a file and is joined to both folder paths below, so one that
            // IsPlainLogoName refuses is skipped, without noting a failure.
            if (!backup::IsPlainLogoName(name)) continue;
            const fs::path logo = platform::resolveNoCase(source_.programFolder + name);
            // A logo that is absent is no failure, a failed copy is. The target keeps the spelling
            // of the ini value, which the copied ini refers to.
            if (IsPlainFile(logo) && !platform::copyFileReplacing(logo, fs::path(destination_) / name))
                Fail(logo.string() + " cannot be copied to " + destination_);
        }
    }
    return 1;
}

std::string BackupExportMessage(const BackupExportResult& result, const std::string& destination) {
    if (result.ok())
        return InsertArgument(GetDialogText(kSection, "IDS_BackupDone", "The backup to %1 is done."), destination);
    return InsertArgument(GetDialogText(kSection, "IDS_BackupFailed", "The backup to %1 failed:"), destination) +
           "\n" + result.firstFailure;
}

CBackupExport::CBackupExport(Report report)
    : report_(std::move(report)), thread_(std::make_unique<platform::OwnedThread>()) {
    if (!report_) {
        report_ = [](const BackupExportResult& r, const std::string& destination) {
            AppMessageBox(BackupExportMessage(r, destination), nullptr, r.ok() ? MB_ICONINFORMATION : MB_ICONSTOP);
        };
    }
}

CBackupExport::~CBackupExport() {
    if (!Stop(std::chrono::milliseconds(5000)))
        WriteHistoryLog("Backup: the export did not end in time; waiting for it");
    // The worker uses this object's members through `this`, so the destructor waits without a
    // bound once the first five seconds have passed.
    thread_->Join();
}

bool CBackupExport::Running() const { return running_.load(); }

bool CBackupExport::Start(const std::string& destination, BackupExportSource source) {
    // exchange tests and claims in one step, so of two simultaneous callers one gets false.
    if (running_.exchange(true)) return false;
    // The last run's thread has ended (running_ was cleared as its last act).
    thread_->Join();
    const bool started = thread_->Start("fl-backup", [this, destination, source](std::stop_token stop) {
        BackupExportRun run(destination, source, stop);
        const BackupExportResult result = run.RunBackupExport();
        WriteHistoryLog("Backup to %s: %d recording files, %s", destination.c_str(), result.files,
                        result.ok() ? "done" : result.firstFailure.c_str());
        // The message on the GUI thread; dropped when this object is gone.
        QMetaObject::invokeMethod(
            this, [this, result, destination] { report_(result, destination); }, Qt::QueuedConnection);
        running_ = false;
    });
    // Without this a thread that did not start would leave running_ set and block later exports.
    if (!started) running_ = false;
    return started;
}

bool CBackupExport::Stop(std::chrono::milliseconds bound) { return thread_->StopFor(bound); }

void CBackupExport::ExportBackup(QWidget* owner, const std::function<std::string(QWidget*)>& chooseFolder,
                                 const std::function<BackupExportSource()>& source) {
    if (Running()) {
        AppMessageBox(GetDialogText(kSection, "IDS_BackupBusy", "A backup is still running."), owner,
                      MB_ICONEXCLAMATION);
        return;
    }
    const std::string folder = chooseFolder ? chooseFolder(owner) : std::string();
    if (folder.empty()) return;  // cancelled: the last folder stays
    // Kept before the save path is checked, so the choice is remembered even if the export is then
    // refused.
    backupFolder_ = WithSlash(folder);
    BackupExportSource s = source ? source() : BackupExportSource{};
    if (s.savePath.empty()) {
        AppMessageBox(GetDialogText(kSection, "IDS_NoSavePath", "No save path is set."), owner, MB_ICONSTOP);
        return;
    }
    if (!Start(backupFolder_, std::move(s)))
        AppMessageBox(GetDialogText(kSection, "IDS_BackupBusy", "A backup is still running."), owner,
                      MB_ICONEXCLAMATION);
}

}  // namespace fl
