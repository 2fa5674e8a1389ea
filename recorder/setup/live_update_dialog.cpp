/*
 * Checks an update server for a newer version and, when the user asks, downloads the package,
 * verifies its signature, unpacks it and starts its installer. The dialog checks as soon as it is
 * built; a newer version brings up the Download button, which starts a second worker run. The
 * workers do the network and file work and reach the widgets through calls queued to the dialog's
 * thread. A stop flag ends their transfers, and a run number tells a late end notice from that of
 * the current worker. Once the installer has started, the dialog closes after a second and calls
 * the restart callback.
 */
#include "recorder/setup/live_update_dialog.h"

#include "platform/ini/ini.h"
#include "platform/process/start_program.h"
#include "recorder/core/history_log.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"
#include "recorder/setup/update_package.h"
#include "recorder/setup/zip_extractor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr const char* kSection = "IDD_LIVEUPDATE";
// Language entries.
constexpr int kStop = 34, kConnToServ = 220, kChkUpdate = 221, kFindNew = 222, kFindNew1 = 223, kNoFind = 224,
              kNoFind1 = 225, kBeforeDownload = 226, kDownloading = 227, kAfterDownload = 228,
              kUsrInterrupt = 229, kZipFileError = 230, kUnzipError = 231, kSetupError = 232, kTryLatter = 233,
              kUpdateNoFind = 234, kDisconnecting = 246;
// The limit for each timed wait on the worker, whether after Stop, on closing or before a new run.
constexpr auto kWorkerBound = std::chrono::seconds(60);

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string Lang(int entry) { return GetLangString(entry); }
// Also used to tell the button's two roles apart: OnDownload compares the shown text with this
// one.
std::string DownloadCaption() { return GetLangText(kSection, "IDC_BTN_DOWNLOAD", "Download"); }

// Turns megabytes into bytes, so 10 gives 10485760. A zero or negative setting falls back to the
// default; the value is widened before the shift so that large settings do not overflow an int.
uint64_t CapBytes() {
    const int mb = RegInt("LiveUpdate", "MaxPackageMB", kUpdateDefaultCapMb);
    return uint64_t(mb > 0 ? mb : kUpdateDefaultCapMb) << 20;
}

// A new file of the work folder, replacing an earlier one of that name.
int CreateWorkFile(const std::string& path) {
    ::unlink(path.c_str());
    // With O_EXCL the open fails if the name exists again after the unlink, so the file written is
    // a new one, readable and writable by its owner alone. A failure gives -1 with errno set for
    // the caller's message.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

CLiveUpdateDlg::CLiveUpdateDlg(std::function<void()> exitForRestart, QWidget* parent, LiveUpdateOptions options)
    : QDialog(parent), exitForRestart_(std::move(exitForRestart)), options_(std::move(options)) {
    setObjectName("7102");
    auto* all = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("127");
    const QIcon appIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    icon->setPixmap(appIcon.pixmap(32, 32));
    setWindowIcon(appIcon);
    top->addWidget(icon, 0, Qt::AlignTop);
    statusLabel_ = new QLabel("Connect to:", this);
    statusLabel_->setObjectName("7000");
    statusLabel_->setWordWrap(true);
    statusLabel_->setMinimumSize(330, 2 * fontMetrics().lineSpacing() + 4);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    top->addWidget(statusLabel_, 1);
    all->addLayout(top);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("7001");
    progress_->setRange(0, 100);
    progress_->setVisible(false);
    all->addWidget(progress_);
    auto* row = new QHBoxLayout;
    download_ = new QPushButton("Download", this);
    download_->setObjectName("7002");
    download_->setVisible(false);
    close_ = new QPushButton("Close", this);
    close_->setObjectName("1");
    // Stays disabled until the version check posts its end.
    close_->setEnabled(false);
    close_->setAutoDefault(false);
    download_->setAutoDefault(false);
    row->addStretch();
    row->addWidget(download_);
    row->addWidget(close_);
    all->addLayout(row);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(download_, &QPushButton::clicked, this, [this] { OnDownload(); });
    setMinimumWidth(400);

    // What OnInitDialog does.
    SetLanguageTexts();
    stop_ = 0;
    // Comes before the cleaning and the worker, as both build their paths from it. An empty result
    // is not handled here; the workers report it.
    work_ = MakeUpdateWorkFolder(options_.workParent);
    CleanTempFolder();
    state_ = State::Checking;
    // Started last, because the worker posts to the widgets made above.
    StartWorker(&CLiveUpdateDlg::CheckVersionThread);
}

// The worker uses this object's members, so it is stopped and joined before they go. The join also
// comes before installerStarted_ is read, since the worker sets that flag.
CLiveUpdateDlg::~CLiveUpdateDlg() {
    stop_ = 1;
    // Every transfer ends within its time-outs once stopped.
    worker_.StopFor(kWorkerBound);
    worker_.Join();
    // The installer runs from the work folder; otherwise nothing of it stays.
    if (!work_.empty() && !installerStarted_) {
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
    }
}

void CLiveUpdateDlg::SetLanguageTexts() {
    setWindowTitle(Q(GetLangText(kSection, kSection, "LiveUpdate")));
    close_->setText(Q(GetLangText(kSection, "IDOK", "Close")));
    download_->setText(Q(DownloadCaption()));
}

// Removes the downloaded files by name and leaves the folder with any unpacked files, which is why
// it can also run after the installer has started. Names that do not exist are passed over.
void CLiveUpdateDlg::CleanTempFolder() {
    if (work_.empty()) return;
    for (const char* name : {kUpdateVersionFile, kUpdatePackageFile, kUpdateSignatureFile})
        ::unlink(WorkPath(name).c_str());
}

bool CLiveUpdateDlg::StartWorker(void (CLiveUpdateDlg::*body)()) {
    // Numbers the run so its end notice can be recognised: if the check is run 1 and a click
    // starts run 2, a notice carrying 1 is ignored.
    const unsigned run = ++workerRun_;
    return worker_.Start("kx-liveupdate", [this, body, run](std::stop_token) {
        try {
            (this->*body)();
        } catch (const std::exception& e) {
            LogExceptionAtLine("LiveUpdate", __LINE__, e.what());
        }
        // Queued after whatever the body posted, so those changes reach the widgets first. It is
        // sent after a caught exception as well.
        Post([this, run] { WorkerEnded(run); });
    });
}

void CLiveUpdateDlg::WorkerEnded(unsigned run) {
    // The notice of a worker that a Download click already joined says
    // nothing about the one running now.
    if (run != workerRun_) return;
    // The notice may arrive while the thread is still finishing; then the join is left to the next
    // Download click or the destructor.
    if (worker_.Running() && worker_.Ended()) worker_.JoinUntil(std::chrono::steady_clock::now() + kWorkerBound);
    // Installing is kept, because the restart is already under way.
    if (state_ != State::Installing) state_ = State::Idle;
}

// Runs the function later on the dialog's thread, in the order posted. Workers must go through
// this for widgets, which Qt allows to be used from the GUI thread only. Calls still queued when
// the dialog is destroyed are dropped.
void CLiveUpdateDlg::Post(std::function<void()> f) {
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

// Keeps one queued update however fast texts arrive: three texts before the dialog's thread gets
// to run cause one repaint of the label, with the third text. This matters during a download,
// where each progress call sends one.
void CLiveUpdateDlg::PostStatus(const std::string& text) {
    {
        std::lock_guard g(pendingLock_);
        pending_ = text;
        if (statusPosted_) return;  // the queued timer shows the newest text
        statusPosted_ = true;
    }
    Post([this] { OnTimer(kStatusTimer); });
}

void CLiveUpdateDlg::OnTimer(int id) {
    if (id == kStatusTimer) {
        std::string text;
        {
            std::lock_guard g(pendingLock_);
            text = pending_;
            // Cleared under the same lock that copies the text, so a text arriving afterwards
            // queues a new update and is not lost.
            statusPosted_ = false;
        }
        SetStatus(text);
    } else if (id == kRestartTimer) {
        // The dialog ends its modal loop before the callback, which may be empty, is called.
        done(QDialog::Accepted);
        if (exitForRestart_) exitForRestart_();
    }
}

// Keeps the text as given in status_, with its CR LF pairs, while the label gets plain line feeds.
void CLiveUpdateDlg::SetStatus(const std::string& text) {
    status_ = text;
    QString shown = Q(text);
    shown.replace("\r\n", "\n");
    statusLabel_->setText(shown);
}

void CLiveUpdateDlg::closeEvent(QCloseEvent* e) {
    // Alt+F4 and the close box do nothing: Close is the way out.
    e->ignore();
}

// Swallows Escape, which QDialog would otherwise turn into reject(), and Alt+F4.
void CLiveUpdateDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape || (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier))) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Empty so that no other route to reject() closes the dialog; the Close button uses accept().
void CLiveUpdateDlg::reject() {}

// One button with two roles, told apart by its caption: Download starts a worker, and with any
// other text the click means Stop.
void CLiveUpdateDlg::OnDownload() {
    if (download_->text().toStdString() == DownloadCaption()) {
        // The button shows before its worker's thread has quite ended: a
        // click in that moment waits for it rather than being lost.
        if (worker_.Running() && !worker_.JoinUntil(std::chrono::steady_clock::now() + kWorkerBound)) return;
        close_->setEnabled(false);
        // Cleared only after the previous worker is joined; earlier it could cancel a stop that
        // worker has yet to see, and left at 1 it would end the new transfer at once.
        stop_ = 0;
        state_ = State::Downloading;
        StartWorker(&CLiveUpdateDlg::DownloadThread);
        return;
    }
    // "Stop": ask the worker to stop and wait for it, keeping the messages moving.
    stop_ = 1;
    // Disabled because the loop below handles events, and a second click would otherwise enter
    // this function again.
    download_->setEnabled(false);
    SetStatus(Lang(kDisconnecting));
    const auto end = std::chrono::steady_clock::now() + kWorkerBound;
    // Polls in steps of 10 ms instead of blocking, so the window keeps painting and the worker's
    // queued calls are served. It gives up after the 60 seconds of kWorkerBound.
    while (!worker_.Ended() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Delivers what the worker queued last, such as the caption's return to Download, so that the
    // button states set below come after it and hold.
    QCoreApplication::sendPostedEvents(this);
    WorkerEnded(workerRun_);
    download_->setEnabled(true);
    close_->setEnabled(true);
}

void CLiveUpdateDlg::CheckVersionThread() {
    // The byte count is ignored; the transfer goes on as long as KeepGoing() says so.
    const auto keep = [this](uint64_t) { return KeepGoing(); };
    server_ = RegString("LiveUpdate", "ServerIP", "");
    RegSetString("LiveUpdate", "ServerIP", server_);
    PostStatus(Lang(kConnToServ));
    CUpdateFtp ftp(server_, options_.ftp);
    const std::string versionFile = WorkPath(kUpdateVersionFile);
    // The steps sit in a lambda so that an early return still reaches the lines after it, which
    // delete the version file and enable Close.
    [&] {
        if (work_.empty()) {
            PostStatus("The work folder cannot be made.");
            LogHistory("[LiveUpdate] ERROR!  %s", "The work folder cannot be made.");
            return;
        }
        const CUpdateFtp::Result connected = ftp.Connect(keep);
        if (connected == CUpdateFtp::Result::Stopped) return;  // the dialog is going
        if (connected != CUpdateFtp::Result::Ok) {
            PostStatus(ftp.Error());
            LogHistory("[LiveUpdate] ERROR!  %s", ftp.Error().c_str());
            return;
        }
        PostStatus(Lang(kChkUpdate));
        const int fd = CreateWorkFile(versionFile);
        // Starts as Failed with the error of the open, so a file that could not be made takes the
        // same path as a failed transfer.
        CUpdateFtp::Result r = CUpdateFtp::Result::Failed;
        std::string why = std::strerror(errno);
        if (fd >= 0) {
            r = ftp.Fetch(kUpdateVersionPath, fd, kUpdateVersionFileCap, true, keep);
            why = ftp.Error();
            ::close(fd);
        }
        if (r != CUpdateFtp::Result::Ok) {
            if (r == CUpdateFtp::Result::Stopped) return;
            LogHistory("[LiveUpdate] ERROR %s", why.c_str());
            return;
        }
        const CVersionString remote(
            CleanServerText(platform::ini::getString(versionFile, "OEM", "PRODUCT_VERSION", "")));
        const CVersionString installed(RegString("setup", "version", ""));
        // Tested before the comparison, so an unreadable version is logged and never offered.
        if (!remote.IsValid()) {
            LogHistory("[LiveUpdate] Invalid Version: %s", remote.GetText().c_str());
            return;
        }
        if (IsNewerBuild(remote, installed)) {
            PostStatus(FormatLangText(Lang(kFindNew), {remote.GetText()}) + "\r\n" + Lang(kFindNew1));
            // The one place that reveals the button, so a download can be started only after a
            // newer version was found.
            Post([this] { download_->setVisible(true); });
        } else {
            PostStatus(Lang(kNoFind) + "\r\n" + Lang(kNoFind1));
        }
    }();
    if (!work_.empty()) ::unlink(versionFile.c_str());
    Post([this] { close_->setEnabled(true); });
}

void CLiveUpdateDlg::DownloadThread() {
    const auto keep = [this](uint64_t) { return KeepGoing(); };
    // From here the caption reads Stop, so the next click on the button ends this run.
    Post([this] {
        progress_->setRange(0, 100);
        progress_->setValue(0);
        progress_->setVisible(true);
        download_->setText(Q(Lang(kStop)));
    });
    PostStatus(Lang(kBeforeDownload));
    // One limit for the whole run: the announced size, the bytes fetched, the signature check and
    // the unpacking.
    const uint64_t cap = CapBytes();
    const auto internetError = [this](const std::string& text) {
        LogHistory("[LiveUpdate] ERROR!  %s", text.c_str());
        PostStatus(text + "\r\n" + Lang(kTryLatter));
    };
    // As in the check, each return leaves just the lambda, and the closing steps for the buttons
    // still follow.
    [&] {
        server_ = RegString("LiveUpdate", "ServerIP", "");
        CUpdateFtp ftp(server_, options_.ftp);
        if (work_.empty()) return internetError("The work folder cannot be made.");
        CUpdateFtp::Result r = ftp.Connect(keep);
        if (r == CUpdateFtp::Result::Stopped) return PostStatus(Lang(kUsrInterrupt));
        if (r != CUpdateFtp::Result::Ok) return internetError(ftp.Error());
        uint64_t size = 0;
        r = ftp.Size(kUpdatePackagePath, size, keep);
        if (r == CUpdateFtp::Result::NotFound) return PostStatus(Lang(kUpdateNoFind));
        if (r == CUpdateFtp::Result::Stopped) return PostStatus(Lang(kUsrInterrupt));
        if (r != CUpdateFtp::Result::Ok) return internetError(ftp.Error());
        // Refuses by the announced size before a file is made; the fetch gets the same limit for
        // the bytes that really arrive.
        if (size > cap) return internetError("The update file is larger than the size cap.");
        PostStatus(FormatLangText(Lang(kDownloading), {0.0, double(size) / 1024}));

        const std::string package = WorkPath(kUpdatePackageFile);
        int fd = CreateWorkFile(package);
        if (fd < 0) return internetError(std::string("The update file cannot be made: ") + std::strerror(errno));
        const CUpdateFtp::Progress progress = [this, size](uint64_t total) {
            // For 512000 of 2048000 bytes this gives 25. The limit of 100 covers a file that turns
            // out longer than announced, and a size of 0 avoids the division.
            const int percent = size > 0 ? int(std::min<uint64_t>(total * 100 / size, 100)) : 0;
            Post([this, percent] { progress_->setValue(percent); });
            // Returning false makes the fetch end, which is reported below as interrupted by the
            // user.
            if (!KeepGoing()) return false;
            PostStatus(FormatLangText(Lang(kDownloading), {double(total) / 1024, double(size) / 1024}));
            return true;
        };
        r = ftp.Fetch(kUpdatePackagePath, fd, cap, false, progress);
        ::close(fd);
        if (r == CUpdateFtp::Result::Stopped) return PostStatus(Lang(kUsrInterrupt));
        if (r != CUpdateFtp::Result::Ok) return internetError(ftp.Error());

        PostStatus(Lang(kAfterDownload));
        Post([this] { download_->setEnabled(false); });
        // The signature beside the package; nothing is unpacked before it holds.
        const std::string signature = WorkPath(kUpdateSignatureFile);
        fd = CreateWorkFile(signature);
        if (fd < 0) return internetError(std::string("The signature file cannot be made: ") + std::strerror(errno));
        r = ftp.Fetch(kUpdateSignaturePath, fd, kUpdateSignatureFileCap, false, keep);
        ::close(fd);
        if (r == CUpdateFtp::Result::Stopped) return PostStatus(Lang(kUsrInterrupt));
        // NotFound is let through on purpose of the next statement, which turns it into
        // NoSignature; the update then ends with the setup error, like one whose signature does
        // not hold.
        if (r == CUpdateFtp::Result::Failed) return internetError(ftp.Error());
        const PackageCheck check = r == CUpdateFtp::Result::Ok
                                       ? VerifyUpdatePackage(package, signature,
                                                             RegString("LiveUpdate", "PublicKey", ""), cap)
                                       : PackageCheck::NoSignature;
        if (check != PackageCheck::Valid) return PostStatus(Lang(kSetupError));
        CZipExtractor zip;
        zip.SetCaps(cap, cap);
        if (!zip.Open(package)) return PostStatus(Lang(kZipFileError));
        if (!zip.ExtractAll(false)) return PostStatus(Lang(kUnzipError));
        const std::string folder = zip.ArchiveFolder();
        zip.Close();
        const std::string installer = FindInstaller(folder);
        std::string why;
        // Evaluated left to right: an installer must have been found, then be made executable, and
        // only then is it started, by the function from the options if one is set.
        const bool started = !installer.empty() && ::chmod(installer.c_str(), 0700) == 0 &&
                             (options_.startInstaller ? options_.startInstaller(installer, &why)
                                                      : platform::startProgram(installer, {}, &why));
        if (!started) return PostStatus(Lang(kSetupError));
        // Tells the destructor to leave the work folder, from which the installer is running.
        installerStarted_ = true;
        state_ = State::Installing;
        CleanTempFolder();
        // The timer is created on the dialog's thread, whose event loop it needs; the worker has
        // none.
        Post([this] { QTimer::singleShot(1000, this, [this] { OnTimer(kRestartTimer); }); });
    }();
    Post([this] {
        download_->setText(Q(DownloadCaption()));
        // After a successful start Close stays disabled, and the restart timer closes the dialog.
        if (state_ != State::Installing) close_->setEnabled(true);
    });
}
