#pragma once
// The remote-playback page's backup (command 1490): the recordings the
// client has downloaded ("<save path>/USER/QmrTmp/Camera<n>/<day>/") go to a
// folder of the user's choice with the playback viewer, so the folder plays
// on a PC without the client. The copy runs on a thread of its own, one
// export at a time; the end (done, or the first thing that failed) is shown
// as a message. The medium's layout is in EXPORT_FORMAT.md beside this file.

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class QWidget;
namespace platform {
class OwnedThread;
}

namespace fl {

// What an export reads, fixed when it starts.
struct BackupExportSource {
    std::string savePath;       // the current save path's "USER" folder with '/'; "" = not set
    std::string programFolder;  // the client's program folder with '/'
    int languageId = 9;
    bool branding = false;      // "Farlook.ini" present at start-up
};

// How a run went: the first failure, in words ("" when everything was done).
struct BackupExportResult {
    std::string firstFailure;
    int files = 0;  // recording files copied
    bool ok() const { return firstFailure.empty(); }
};

// The steps of a run; each notes its first failure in the result and goes
// on with the next file, as a backup to a half-full medium should.
class BackupExportRun {
public:
    BackupExportRun(std::string destination, BackupExportSource source, std::stop_token stop = {});

    // Playbook.ini, the recordings, the viewer's files; the result.
    BackupExportResult RunBackupExport();
    // Playbook.ini into a private temporary folder (never the program folder).
    bool WriteBackupPlaybookIni();
    void CopyDownloadedRecordings();
    void CopyFolderTree(const std::string& sourceFolder);
    void CopyRecordingFile(const std::string& sourceFile);
    // 1 when every step ran, 0 when the language files could not be listed.
    int CopyViewerFiles();

    const BackupExportResult& Result() const { return result_; }

private:
    void Fail(const std::string& what);
    bool CopyKeep(const char* mediaName);

    std::string destination_;  // with '/'
    BackupExportSource source_;
    std::stop_token stop_;
    std::string tempFolder_;  // holds the run's Playbook.ini
    std::string playbook_;
    BackupExportResult result_;
};

// The exports of the program: one at a time on the thread "fl-backup",
// joined within a bound when the program ends.
class CBackupExport : public QObject {
public:
    // The message at the end of a run (on the GUI thread); default: a box.
    using Report = std::function<void(const BackupExportResult&, const std::string& destination)>;

    explicit CBackupExport(Report report = {});
    ~CBackupExport() override;

    // The folder chosen last (ends with '/').
    const std::string& BackupFolder() const { return backupFolder_; }
    bool Running() const;
    // Starts a run into `destination`; false (and nothing started) while
    // one runs.
    bool Start(const std::string& destination, BackupExportSource source);
    // Asks the run to end after its current file and waits up to `bound`.
    bool Stop(std::chrono::milliseconds bound);

    // The command: the folder picker, the folder kept, the export started.
    // A cancelled picker changes nothing; without a save path, or while a
    // run goes on, the user is told and nothing starts.
    void ExportBackup(QWidget* owner, const std::function<std::string(QWidget*)>& chooseFolder,
                      const std::function<BackupExportSource()>& source);

private:
    Report report_;
    std::string backupFolder_;
    std::atomic<bool> running_{false};
    std::unique_ptr<platform::OwnedThread> thread_;
};

// The message of a run's end, in the user's language.
std::string BackupExportMessage(const BackupExportResult& result, const std::string& destination);

}  // namespace fl
