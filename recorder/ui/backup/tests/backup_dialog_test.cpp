// The progress dialog over a real run: progress through queued calls, the
// cancel question, the end, and its picture.

#include "recorder/ui/backup/backup_progress_dlg.h"

#include "backup_fixture.h"

#include "recorder/core/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

using namespace backup;
using namespace backuptest;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. The object is made on the first call, shared by the tests that follow, and never
// deleted, which keeps Qt's teardown out of static destruction.
QApplication& App() {
    static int argc = 1;
    static char name[] = "kx_backup_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

class BackupDialogTest : public BackupFixture {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget, so this comes ahead of
        // everything a test body builds.
        App();
        BackupFixture::SetUp();
        for (int h = 10; h <= 12; ++h) Record(pathA, 1, Local(2026, 3, 17, h), 20);
        // The handler captures this fixture object, which goes away after each test, so TearDown
        // has to take it out again. It stands in for the user: it stores the question and returns
        // whatever answer holds at that moment.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            questions.push_back(text);
            return answer;
        });
    }
    void TearDown() override { setMessageBoxHandlerForTesting(nullptr); }
    // The range covers hours 10 to 12 of camera 1. Each has an hour file and a side index, which
    // gives the 6 that the progress bar must end on.
    std::time_t from = Local(2026, 3, 17, 10), to = Local(2026, 3, 17, 12, 59);
    std::vector<std::string> questions;
    int answer = IDYES;
};

TEST_F(BackupDialogTest, RunsToTheEndAndShowsTheLastFile) {
    BackupEnv env = Env();
    // With no pause the run could be over before the probe timer sees it half way.
    env.filePause = std::chrono::milliseconds(30);
    BackupJob job(env);
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u), 1);
    job.SetOperation(kCopy);
    job.SetTarget(target.string());
    CBackupProgressDlg dlg(&job);
    QImage shot;
    // A picture once the first files are through.
    QTimer probe;
    // The timer fires from the event loop inside DoModal. Only the first grab is kept, taken once
    // two files are counted.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (shot.isNull() && dlg.Progress()->value() >= 2) shot = dlg.grab().toImage();
    });
    probe.start(5);
    EXPECT_EQ(dlg.DoModal(), CBackupProgressDlg::kHandled);
    EXPECT_EQ(dlg.Report().outcome, BackupOutcome::kCompleted);
    EXPECT_EQ(dlg.Progress()->value(), 6);
    EXPECT_EQ(dlg.MessageLine()->text().toStdString(), "Backup completed!");
    if (!shot.isNull()) {
        fs::create_directories(KX_TEST_SCREENS_DIR);
        shot.save(QString(KX_TEST_SCREENS_DIR) + "/backup_progress_dialog.png");
    }
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(questions.empty());
}

TEST_F(BackupDialogTest, CancelAsksAndYesEndsAsInterrupted) {
    for (int a : {IDNO, IDYES}) {
        answer = a;
        questions.clear();
        // The second pass must copy into an empty target again, not meet files of the first.
        fs::remove_all(target);
        BackupEnv env = Env();
        env.filePause = std::chrono::milliseconds(50);
        BackupJob job(env);
        ASSERT_EQ(job.WritePlaybookIni(from, to, 1u), 1);
        job.SetOperation(kCopy);
        job.SetTarget(target.string());
        CBackupProgressDlg dlg(&job);
        // Six files at 50 ms each keep the run busy well past 20 ms, so the question comes up in
        // the middle of it. With dlg as context, the call is dropped should the dialog be gone
        // first.
        QTimer::singleShot(20, &dlg, [&] { dlg.reject(); });
        const int result = dlg.DoModal();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], "Are you sure to cancel the backup operation?");
        if (a == IDYES) {
            EXPECT_EQ(result, CBackupProgressDlg::kStopped);
            EXPECT_EQ(dlg.Report().outcome, BackupOutcome::kInterrupted);
            EXPECT_EQ(dlg.MessageLine()->text().toStdString(), "Backup interrupted!");
        } else {
            EXPECT_EQ(result, CBackupProgressDlg::kHandled);
            EXPECT_EQ(dlg.Report().outcome, BackupOutcome::kCompleted);
        }
    }
}

TEST_F(BackupDialogTest, TooLittleRoomEndsAtOnce) {
    // The free space callback reads this member when it is called, so the job sees no room at all
    // and the target folder is not even made.
    freeBytes = 0;
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u), 1);
    job.SetOperation(kCopy);
    job.SetTarget(target.string());
    CBackupProgressDlg dlg(&job);
    EXPECT_EQ(dlg.DoModal(), CBackupProgressDlg::kNoSpace);
    EXPECT_EQ(dlg.Report().outcome, BackupOutcome::kNoSpace);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
