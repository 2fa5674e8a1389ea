// Backup runs on real hour files: what lands on the target, CD-R images,
// merging into an earlier backup, moves and deletes around the hour still
// being recorded, cancel, and every outcome.

#include "backup_fixture.h"

#include "platform/ini/ini.h"

#include <atomic>
#include <mutex>

using namespace backup;
using namespace backuptest;

namespace {

class BackupJobTest : public BackupFixture {
protected:
    // Hours 10, 11 and 12 of cameras 1-4 and audio: 10 and 11 in save
    // path A, 12 in save path B; hour 13 of camera 2 outside the range.
    void RecordDay() {
        for (int cam = 0; cam <= 4; ++cam)
            for (int h = 10; h <= 12; ++h) Record(h < 12 ? pathA : pathB, cam, Local(2026, 3, 17, h), 20);
        Record(pathB, 2, Local(2026, 3, 17, 13), 20);
    }
    std::time_t from = Local(2026, 3, 17, 10, 30);
    std::time_t to = Local(2026, 3, 17, 12, 15);
    static constexpr uint32_t kCams24Audio = (1u << 1) | (1u << 3) | kAudioBit;
};

TEST_F(BackupJobTest, CopyOfTwoCamerasAndAudioGivesExactlyTheRangesFiles) {
    RecordDay();
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, kCams24Audio), 1);
    EXPECT_EQ(job.FileCount(), 18u);  // 3 channels x 3 hours x (hour file + side index)
    ASSERT_TRUE(fs::exists(job.ListFileName()));
    job.SetOperation(kCopy);
    job.SetTarget(target.string());
    const BackupReport r = Run(job);
    EXPECT_EQ(r.outcome, BackupOutcome::kCompleted) << OutcomeText(r);
    EXPECT_EQ(r.done, 18u);

    std::set<std::string> want;
    for (int cam : {2, 4, 0})
        for (int h = 10; h <= 12; ++h)
            for (const char* ext : {"qmr", "log"}) {
                const fs::path root = h < 12 ? pathA : pathB;
                const std::string src = HourPath(root, cam, Local(2026, 3, 17, h), ext);
                const std::string rel = fs::relative(src, root).string();
                want.insert(rel);
                EXPECT_EQ(Slurp(target / rel), Slurp(src)) << rel;
            }
    std::set<std::string> got = Tree(target);
    ASSERT_EQ(got.erase("Playbook.INI"), 1u);
    EXPECT_EQ(got, want);
    // Nothing of the run stays in the program folder; the sources stay.
    EXPECT_FALSE(fs::exists(job.ListFileName()));
    EXPECT_FALSE(fs::exists(program / "Playbook.INI"));
    EXPECT_TRUE(fs::exists(HourPath(pathA, 2, Local(2026, 3, 17, 10))));

    const fs::path ini = target / "Playbook.INI";
    EXPECT_EQ(platform::ini::getString(ini, "Camera", "Number", ""), "16");
    EXPECT_EQ(platform::ini::sectionNames(ini),
              (std::vector<std::string>{"System", "Camera", "Camera2", "Camera4", "Audio"}));
    EXPECT_EQ(platform::ini::getString(ini, "Camera4", "Name", ""), "Gate 4");
    EXPECT_EQ(platform::ini::getString(ini, "Camera4", "Path", ""), "Camera4");
}

TEST_F(BackupJobTest, CdImagesSpreadTheFilesEachWithPlaybookIni) {
    // 13 MB disks hold 1 MB each: hour files of ~400 KB go two to an image.
    for (int h = 10; h <= 12; ++h) Record(pathA, 3, Local(2026, 3, 17, h), 10, 40 * 1024);
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 2), 1);
    job.SetOperation(kCopy);
    job.SetTarget(target.string());
    job.SetDevice(kCdImage);
    job.SetDiskSizeMB(13);
    const BackupReport r = Run(job);
    EXPECT_EQ(r.outcome, BackupOutcome::kCompleted) << OutcomeText(r);
    int disks = 0;
    std::set<std::string> all;
    for (int d = 1; fs::exists(target / ("Disk" + std::to_string(d))); ++d) {
        const fs::path disk = target / ("Disk" + std::to_string(d));
        ++disks;
        EXPECT_TRUE(fs::exists(disk / "Playbook.INI")) << d;
        uint64_t bytes = 0;
        for (const std::string& f : Tree(disk)) {
            if (f == "Playbook.INI" || f.rfind("setuplang", 0) == 0) continue;
            bytes += fs::file_size(disk / f);
            EXPECT_TRUE(all.insert(f).second) << f;
        }
        EXPECT_LE(bytes, uint64_t(1) << 20) << d;
    }
    EXPECT_GE(disks, 2);
    EXPECT_EQ(all.size(), 6u);
}

TEST(CdImageFill, SplitEdges) {
    struct Case {
        int diskMB;
        std::vector<uint64_t> sizes;
        std::vector<int> disks;
    } cases[] = {
        // 650 MB closes an image past 638 MB (668,991,488 bytes).
        {650, {668991488}, {1}},
        {650, {668991487, 1, 1}, {1, 1, 2}},
        {650, {300 << 20, 338 << 20, 1}, {1, 1, 2}},
        // A first file over the limit leaves image 1 with the viewer only;
        // its image is full already, so the next file opens image 3.
        {650, {668991489, 10}, {2, 3}},
        {650, {700ull << 20, 700ull << 20}, {2, 3}},
        // 64-bit sizes and limits: no wrap.
        {20000, {uint64_t(4) << 32, uint64_t(4) << 32}, {1, 2}},
    };
    for (const Case& c : cases) {
        CdImageFill fill(c.diskMB);
        std::vector<int> got;
        for (uint64_t s : c.sizes) {
            fill.Add(s);
            got.push_back(fill.disk);
        }
        EXPECT_EQ(got, c.disks) << c.diskMB << " " << c.sizes.front();
    }
    EXPECT_EQ(CdImageFill(650).limit, 668991488u);
}

TEST_F(BackupJobTest, SecondRunIntoTheSameTargetMerges) {
    const std::time_t hour = Local(2026, 3, 17, 10);
    Record(pathA, 2, hour, 30, 64, 0);  // minutes 0-2
    BackupJob first(Env());
    ASSERT_EQ(first.WritePlaybookIni(from, to, 1u << 1), 1);
    first.SetOperation(kCopy);
    first.SetTarget(target.string());
    EXPECT_EQ(Run(first).outcome, BackupOutcome::kCompleted);

    // The recorder went on in the other save path later in the hour.
    Record(pathB, 2, hour, 30, 64, 30);
    BackupJob second(Env());
    ASSERT_EQ(second.WritePlaybookIni(from, to, 1u << 1), 1);
    second.SetOperation(kCopy);
    second.SetTarget(target.string());
    const BackupReport r = Run(second);
    EXPECT_EQ(r.outcome, BackupOutcome::kCompleted) << OutcomeText(r);
    EXPECT_EQ(r.failed, 0u);
    CStorage merged(HourPath(target, 2, hour));
    ASSERT_TRUE(merged.IsOpen());
    EXPECT_EQ(merged.GetVideoFrameCount(hour), 60u);
}

TEST_F(BackupJobTest, MoveLeavesTheHourStillBeingRecorded) {
    RecordDay();
    now = Local(2026, 3, 17, 12, 10);  // hour 12 is being recorded
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 1), 1);
    job.SetOperation(kMove);
    job.SetTarget(target.string());
    const BackupReport r = Run(job);
    EXPECT_EQ(r.outcome, BackupOutcome::kCompleted) << OutcomeText(r);
    EXPECT_EQ(r.leftInUse, 2u);
    for (int h = 10; h <= 12; ++h) {
        const fs::path root = h < 12 ? pathA : pathB;
        const std::string src = HourPath(root, 2, Local(2026, 3, 17, h));
        EXPECT_EQ(fs::exists(src), h == 12) << h;
        EXPECT_TRUE(fs::exists(target / fs::relative(src, root))) << h;
    }
    // The emptied day folder of save path A went with its files.
    EXPECT_FALSE(fs::exists(fs::path(HourPath(pathA, 2, Local(2026, 3, 17, 10))).parent_path()));
    EXPECT_TRUE(fs::exists(HourPath(pathB, 2, Local(2026, 3, 17, 13))));
}

TEST_F(BackupJobTest, DeleteOnlyRemovesFilesAndEmptyDayFoldersButNotTheCurrentHour) {
    RecordDay();
    now = Local(2026, 3, 17, 11, 5);
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 3), 1);
    job.SetOperation(kDeleteOnly);
    job.SetTarget("");
    freeBytes = 0;  // needs no target
    const BackupReport r = Run(job);
    EXPECT_EQ(r.outcome, BackupOutcome::kCompleted) << OutcomeText(r);
    EXPECT_EQ(r.leftInUse, 2u);
    EXPECT_FALSE(fs::exists(HourPath(pathA, 4, Local(2026, 3, 17, 10))));
    EXPECT_TRUE(fs::exists(HourPath(pathA, 4, Local(2026, 3, 17, 11))));
    EXPECT_FALSE(fs::exists(fs::path(HourPath(pathB, 4, Local(2026, 3, 17, 12))).parent_path()));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(BackupJobTest, CancelYesInterruptsAndNoGoesOn) {
    RecordDay();
    for (bool yes : {true, false}) {
        fs::remove_all(target);
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, kCams24Audio), 1);
        job.SetOperation(kCopy);
        job.SetTarget(target.string());
        std::atomic<int> started{0};
        // The question opens while the second file is copied; the files
        // copied before the answer count and stand whole in the target.
        ASSERT_TRUE(job.Start(
            [&](const BackupProgress& p) {
                if (!p.path.empty() && p.message.empty() && ++started == 2) {
                    job.SetState(kStateAsking);
                    job.SetState(yes ? kStateStopped : kStateRunning);
                }
            },
            {}));
        job.Wait();
        const BackupReport r = job.Report();
        EXPECT_EQ(r.outcome, yes ? BackupOutcome::kInterrupted : BackupOutcome::kCompleted) << yes;
        EXPECT_EQ(r.done, yes ? 2u : 18u);
        // An interrupted run leaves the target without the viewer's files.
        EXPECT_EQ(fs::exists(target / "Playbook.INI"), !yes);
        EXPECT_FALSE(fs::exists(job.ListFileName()));
    }
}

TEST_F(BackupJobTest, Outcomes) {
    RecordDay();
    {  // Nothing selected: the list is empty and the run does nothing.
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(Local(2026, 1, 1, 0), Local(2026, 1, 1, 5), 1u), 1);
        job.SetOperation(kCopy);
        job.SetTarget(target.string());
        EXPECT_EQ(Run(job).outcome, BackupOutcome::kListEmpty);
        EXPECT_FALSE(fs::exists(target));
    }
    {  // A listed file gone before the run: failed, never counted as done.
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 1), 1);
        fs::remove(HourPath(pathA, 2, Local(2026, 3, 17, 10), "log"));
        job.SetOperation(kCopy);
        job.SetTarget(target.string());
        const BackupReport r = Run(job);
        EXPECT_EQ(r.outcome, BackupOutcome::kFilesFailed);
        EXPECT_EQ(r.failed, 1u);
        EXPECT_EQ(r.done, 5u);
    }
    {  // A damaged list: the run stops at the damage and says why.
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 2), 1);
        const std::string bytes = Slurp(job.ListFileName());
        fs::remove(job.ListFileName());
        WriteText(job.ListFileName(), bytes.substr(0, bytes.size() - 3));
        job.SetOperation(kCopy);
        job.SetTarget((dir.path() / "t2").string());
        const BackupReport r = Run(job);
        EXPECT_EQ(r.outcome, BackupOutcome::kListUnreadable);
        EXPECT_EQ(r.detail, "the list ends inside a size");
        EXPECT_EQ(r.done, 5u);
    }
    {  // A CD-R target below a file cannot be made.
        WriteText(dir.path() / "plain", "x");
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 2), 1);
        job.SetOperation(kCopy);
        job.SetTarget((dir.path() / "plain" / "cd").string());
        job.SetDevice(kCdImage);
        job.SetDiskSizeMB(650);
        const BackupReport r = Run(job);
        EXPECT_EQ(r.outcome, BackupOutcome::kFolderNotCreated);
        EXPECT_EQ(r.folder, (dir.path() / "plain" / "cd").string() + "/");
    }
    {  // Too little room: nothing starts.
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 2), 1);
        job.SetOperation(kCopy);
        job.SetTarget(target.string());
        freeBytes = (job.TotalKB() - 1) << 10;  // whole MB below the total
        freeBytes &= ~((uint64_t(1) << 20) - 1);
        EXPECT_FALSE(job.Start({}, {}));
        EXPECT_EQ(job.Report().outcome, BackupOutcome::kNoSpace);
        freeBytes = (uint64_t(1) << 20) - 1;
        EXPECT_FALSE(job.EnoughSpace());
        // Past 4 TiB free a 32-bit count would wrap to nothing.
        freeBytes = uint64_t(4) << 40;
        EXPECT_TRUE(job.EnoughSpace());
    }
    // A job that never ran takes its list along.
    EXPECT_FALSE(fs::exists(program / "~140509.tmp"));
    {  // No save paths: nothing listed.
        SetSavePaths({});
        BackupJob job(Env());
        ASSERT_EQ(job.WritePlaybookIni(from, to, 0xFFFFFFFF), 1);
        EXPECT_EQ(job.FileCount(), 0u);
    }
}

TEST_F(BackupJobTest, CamerasAboveTheCountAreIgnored) {
    RecordDay();
    cameras = 3;
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, (1u << 3) | (1u << 2)), 1);
    EXPECT_EQ(job.FileCount(), 6u);  // camera 3 only
    EXPECT_EQ(platform::ini::sectionNames(program / "Playbook.INI"),
              (std::vector<std::string>{"System", "Camera", "Camera3"}));
    job.RemoveTemporaryFiles();
    EXPECT_FALSE(fs::exists(program / "Playbook.INI"));
    EXPECT_FALSE(fs::exists(job.ListFileName()));
}

TEST_F(BackupJobTest, CopyRecordingFileOutcomes) {
    const std::time_t hour = Local(2026, 3, 17, 10);
    const std::string src = Record(pathA, 1, hour, 20);
    const std::string later = Record(pathB, 1, hour, 20, 64, 30);
    const std::string side = HourPath(pathA, 1, hour, "log");
    WriteText(dir.path() / "plain", "x");
    // Copied, then kept (same bytes), then merged (another part of the hour).
    CopyOutcome o = CopyRecordingFile(src, target.string());
    EXPECT_EQ(o.result, CopyResult::kCopied);
    EXPECT_EQ(o.destination, HourPath(target, 1, hour));
    EXPECT_EQ(CopyRecordingFile(src, target.string()).result, CopyResult::kKept);
    EXPECT_EQ(CopyRecordingFile(later, target.string() + "/").result, CopyResult::kMerged);
    // The side index of an hour the target holds stays the target's own.
    EXPECT_EQ(CopyRecordingFile(HourPath(pathB, 1, hour, "log"), target.string()).result, CopyResult::kKept);
    EXPECT_EQ(CopyRecordingFile(side, (dir.path() / "fresh").string()).result, CopyResult::kCopied);
    // Another file of the same name that is no recording: not overwritten.
    WriteText(dir.path() / "t3/Camera1/20260317/note.txt", "old");
    WriteText(pathA / "Camera1/20260317/note.txt", "new");
    EXPECT_EQ(CopyRecordingFile((pathA / "Camera1/20260317/note.txt").string(), (dir.path() / "t3").string()).result,
              CopyResult::kFailed);
    EXPECT_EQ(Slurp(dir.path() / "t3/Camera1/20260317/note.txt"), "old");
    // The target is the save path: the destination is the source itself.
    const std::string before = Slurp(src);
    EXPECT_EQ(CopyRecordingFile(src, pathA.string()).result, CopyResult::kFailed);
    EXPECT_EQ(Slurp(src), before);
    // A folder that cannot be made, and a path without camera and day.
    o = CopyRecordingFile(src, (dir.path() / "plain").string());
    EXPECT_EQ(o.result, CopyResult::kFailed);
    EXPECT_EQ(o.failedFolder, (dir.path() / "plain").string() + "/");
    EXPECT_EQ(CopyRecordingFile("/a/b", target.string()).result, CopyResult::kFailed);
}

TEST_F(BackupJobTest, MoveIntoTheSavePathItselfLosesNothing) {
    RecordDay();
    BackupJob job(Env());
    ASSERT_EQ(job.WritePlaybookIni(from, to, 1u << 1), 1);
    job.SetOperation(kMove);
    job.SetTarget(pathA.string());
    const BackupReport r = Run(job);
    EXPECT_EQ(r.outcome, BackupOutcome::kFilesFailed);
    EXPECT_EQ(r.failed, 4u);  // hours 10 and 11 are already there
    for (int h = 10; h <= 11; ++h) EXPECT_TRUE(fs::exists(HourPath(pathA, 2, Local(2026, 3, 17, h)))) << h;
}

}  // namespace
