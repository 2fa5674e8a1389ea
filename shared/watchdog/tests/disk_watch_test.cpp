// The disk watch's steps on made-up disks: each "disk" is a folder with a
// capacity and a device id of its own, its free space the capacity less the
// bytes of the files in it (real files, sparse), or a fixed figure.
#include "shared/watchdog/disk_watch.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace watchdog_core;

namespace {

// 1048576 bytes, the unit in which the expected figures below are traced.
constexpr uint64_t kMB = 1 << 20;
// In the form of HourFile::hourKey: 12 o'clock on 17 December 2026.
constexpr int64_t kNow = 2026121712;  // the hour being recorded

// Answers the disk questions by matching a path with a root folder, so folders of one real file
// system can act as separate disks.
class FakeSpace : public IFreeSpace {
public:
    struct Disk {
        fs::path root;
        dev_t device;
        uint64_t capacity;
        // When set, this figure replaces the count of file bytes, and files added or removed no
        // longer change the free space.
        std::optional<uint64_t> fixedFree;
    };
    std::vector<Disk> disks;

    Disk* find(const std::string& path) {
        for (Disk& d : disks) {
            const std::string r = d.root.string();
            // The slash keeps "disk1" from claiming a path such as "disk10/a", and searching from
            // position 0 accepts the root only as a prefix.
            if (path == r || path.rfind(r + "/", 0) == 0) return &d;
        }
        return nullptr;
    }
    std::optional<uint64_t> FreeBytes(const std::string& path) override {
        Disk* d = find(path);
        // A missing path has no figure at all, which differs from a full disk with 0 bytes free.
        // Tests delete a disk's folder to get this answer.
        if (!d || !fs::exists(path)) return std::nullopt;
        if (d->fixedFree) return *d->fixedFree;
        uint64_t used = 0;
        // file_size() gives the length of a file and not its allocated blocks, so a sparse 1 MB
        // file counts as a full 1 MB.
        for (const auto& e : fs::recursive_directory_iterator(d->root))
            if (e.is_regular_file()) used += e.file_size();
        // The comparison comes first because the unsigned subtraction would wrap to a huge free
        // space once the files exceed the capacity.
        return used >= d->capacity ? 0 : d->capacity - used;
    }
    dev_t Device(const std::string& path) override {
        Disk* d = find(path);
        return d && fs::exists(path) ? d->device : 0;
    }
};

// The defaulted comparison lets a test check the whole event list, order and paths included, in
// one expectation.
struct Event {
    DiskEvent event;
    std::string path;
    bool operator==(const Event&) const = default;
};

// The hooks read and change the members of this fixture, so a test can alter settings, disks or
// open files between two steps of the same watch.
class DiskWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Disk 1 holds save paths 0 and 1 and folder "same"; disk 2 save
        // path 2; disk 3 the move-to folder "archive".
        for (const char* f : {"disk1/a", "disk1/b", "disk1/same", "disk2/c", "disk3/archive"})
            fs::create_directories(dir_ / f);
        // Disk 1 counts its files against 7 MB, so creating hour files fills it. Disk 2 reports 0
        // bytes free, which rules out save path 2 as a way out unless a test changes the figure.
        space_.disks = {{dir_ / "disk1", 1, 7 * kMB, {}},
                        {dir_ / "disk2", 2, 100 * kMB, uint64_t(0)},
                        {dir_ / "disk3", 3, 100 * kMB, {}}};
        settings_.enable = true;
        // Less than 2 MB free makes the watch act, and recycling goes on until 4 MB are free.
        settings_.minDiskMb = 2;
        settings_.minSafeMb = 4;
        settings_.savePaths = {{0, Path("disk1/a")}, {1, Path("disk1/b")}, {2, Path("disk2/c")}};
        settings_.current = 0;
        settings_.currentPath = Path("disk1/a");
    }
    std::string Path(const std::string& rel) { return (dir_ / rel).string(); }
    // The file is created empty and then stretched to its length, so even large sizes cost almost
    // no real disk space.
    void Hour(const std::string& rel, uint64_t bytes = kMB) {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p).close();
        fs::resize_file(p, bytes);
    }
    bool Exists(const std::string& rel) { return fs::exists(dir_ / rel); }
    DiskWatch Make() {
        DiskWatchHooks h;
        h.readSettings = [this] { return settings_; };
        // Writes the switch into settings_, where readSettings finds it on the next call. An
        // unknown number changes nothing and gives false.
        h.makeCurrent = [this](int n) {
            for (const SavePath& p : settings_.savePaths)
                if (p.number == n) {
                    settings_.current = n;
                    settings_.currentPath = p.path;
                    return true;
                }
            return false;
        };
        h.post = [this](DiskEvent e, const std::string& p) { events_.push_back({e, p}); };
        h.log = [this](const std::string& l) { log_.push_back(l); };
        // The fixed hour keeps the results independent of the day on which the tests run.
        h.hourNow = [] { return kNow; };
        h.openForWriting = [this] { return writing_; };
        h.space = &space_;
        return DiskWatch(h);
    }
    // Nothing is really opened; the identity of the file is just added to the set that the hook
    // returns. It comes from the real stat, as in HourFile, and not from the made-up device
    // numbers of FakeSpace. The file must exist by then.
    void HoldOpen(const std::string& rel) {
        struct stat st;
        ASSERT_EQ(::stat((dir_ / rel).c_str(), &st), 0);
        writing_.insert({st.st_dev, st.st_ino});
    }

    // Declared before dir_, which is initialised from it, since members are built in the order of
    // their declaration.
    platform::test::TempDir tmp_{"kx-wd-disk"};
    fs::path dir_ = tmp_.path();
    FakeSpace space_;
    WatchdogSettings settings_;
    std::vector<Event> events_;
    std::vector<std::string> log_;
    std::set<FileId> writing_;
};

// ---- thresholds at their edges -------------------------------------------

struct EdgeCase {
    const char* name;
    // The first figure goes to disk 1 with the current path, the second to disk 2 with the only
    // other save path.
    std::optional<uint64_t> freeCurrent, freeOther;  // bytes; nullopt: cannot be read
    DiskWatch::Outcome outcome;
    std::vector<DiskEvent> events;
};
// Makes a failing case show its name instead of its raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class Thresholds : public DiskWatchTest, public ::testing::WithParamInterface<EdgeCase> {};

// With recycling off, switching to the other save path is the one remedy left, so each outcome
// follows from the two free space figures alone.
TEST_P(Thresholds, ActBelowTheMinimumSwitchFromTheQuotaOn) {
    const EdgeCase& c = GetParam();
    settings_.enable = false;
    settings_.minDiskMb = 450;
    settings_.minSafeMb = 6000;
    settings_.savePaths = {{0, Path("disk1/a")}, {2, Path("disk2/c")}};
    space_.disks[0].fixedFree = c.freeCurrent;
    space_.disks[1].fixedFree = c.freeOther;
    // An empty optional only removes the fixed figure, after which FakeSpace would count files
    // again. The folder has to go too before the disk becomes unreadable.
    if (!c.freeCurrent) fs::remove_all(dir_ / "disk1");
    if (!c.freeOther) fs::remove_all(dir_ / "disk2");
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), c.outcome);
    std::vector<DiskEvent> got;
    for (const Event& e : events_) got.push_back(e.event);
    EXPECT_EQ(got, c.events);
    // Only a switch may change the current save path; with any other outcome it stays 0.
    EXPECT_EQ(settings_.current, c.outcome == DiskWatch::Outcome::Switched ? 2 : 0);
    EXPECT_LE(log_.size(), 1u) << "one line per step";
}

// Each limit is tried at its value and just below it. 450 MB is enough to do nothing, but one byte
// less is 449 whole MB and makes the watch act. The other disk is accepted at 6000 MB and refused
// one byte below. An unreadable other disk leads to Full, an unreadable current one to NoPath
// without an event.
INSTANTIATE_TEST_SUITE_P(
    Table, Thresholds,
    ::testing::Values(
        EdgeCase{"atTheMinimum", 450 * kMB, 0, DiskWatch::Outcome::Ok, {}},
        EdgeCase{"justBelowTheMinimumCountsWholeMB", 450 * kMB - 1, 6000 * kMB, DiskWatch::Outcome::Switched,
                 {DiskEvent::SavePathChanged}},
        EdgeCase{"otherAtTheQuota", 449 * kMB, 6000 * kMB, DiskWatch::Outcome::Switched,
                 {DiskEvent::SavePathChanged}},
        EdgeCase{"otherJustBelowTheQuota", 449 * kMB, 6000 * kMB - 1, DiskWatch::Outcome::Full,
                 {DiskEvent::DiskFull}},
        EdgeCase{"otherCannotBeRead", 0, std::nullopt, DiskWatch::Outcome::Full, {DiskEvent::DiskFull}},
        EdgeCase{"currentCannotBeRead", std::nullopt, 9000 * kMB, DiskWatch::Outcome::NoPath, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two steps without a current path must both give NoPath and post no event, while the note from
// the settings is logged only by the first.
TEST_F(DiskWatchTest, CurrentPathUnusableDoesNothing) {
    settings_.currentPath.clear();
    settings_.notes = {"CurrentSaveNum 9 names no usable save path"};
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::NoPath);
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::NoPath);
    EXPECT_TRUE(events_.empty());
    ASSERT_EQ(log_.size(), 1u) << "the correction once, not every step";
    EXPECT_NE(log_[0].find("CurrentSaveNum 9"), std::string::npos);
}

// ---- recycling --------------------------------------------------------------

// Disk 1 has 7 MB and holds six 1 MB hour files: 1 MB free, below the 2 MB
// minimum; three must go to reach the 4 MB quota.
void SeedOldHours(DiskWatchTest* t, std::function<void(const std::string&)> hour) {
    (void)t;
    // By hour there is one file for 08, three for 09, one for 10 and one for 12 on disk 1. Which
    // three go depends on whether the test holds the 08 file open: if so, the three of hour 09,
    // otherwise the 08 file and the first two of hour 09.
    hour("disk1/a/Camera1/20261216/2026121609_01.qmr");
    hour("disk1/a/Camera3/20261216/2026121609_03.qmr");
    hour("disk1/b/Camera2/20261216/2026121609_02.qmr");
    hour("disk1/a/Camera1/20261216/2026121610_01.qmr");
    hour("disk1/a/Camera2/20261216/2026121608_02.qmr");  // oldest, but held open
    hour("disk1/a/Camera1/20261217/2026121712_01.qmr");  // the hour being recorded
    hour("disk2/c/Camera1/20261216/2026121608_01.qmr");  // another disk: frees nothing here
}

// With the 08 file held open, the three files of hour 09 go, although they belong to three cameras
// and two save paths. That takes the free space from 1 MB to 4 MB, so the file of hour 10 is kept.
TEST_F(DiskWatchTest, RemovesOldestFirstAcrossCamerasAndPathsOfTheDisk) {
    SeedOldHours(this, [this](const std::string& p) { Hour(p); });
    // The side index has no bytes, so the logged total stays at 3 MB while its removal can still
    // be checked.
    Hour("disk1/a/Camera1/20261216/2026121609_01.log", 0);
    HoldOpen("disk1/a/Camera2/20261216/2026121608_02.qmr");
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Recycled);
    EXPECT_FALSE(Exists("disk1/a/Camera1/20261216/2026121609_01.qmr"));
    EXPECT_FALSE(Exists("disk1/a/Camera1/20261216/2026121609_01.log"));
    EXPECT_FALSE(Exists("disk1/a/Camera3")) << "emptied camera folder removed";
    EXPECT_FALSE(Exists("disk1/b/Camera2/20261216/2026121609_02.qmr"));
    EXPECT_TRUE(Exists("disk1/a/Camera1/20261216/2026121610_01.qmr")) << "newer than needed";
    EXPECT_TRUE(Exists("disk1/a/Camera2/20261216/2026121608_02.qmr")) << "held by a writer";
    EXPECT_TRUE(Exists("disk1/a/Camera1/20261217/2026121712_01.qmr")) << "the hour being recorded";
    EXPECT_TRUE(Exists("disk2/c/Camera1/20261216/2026121608_01.qmr")) << "another disk";
    // One pair of events covers the whole pass, not one pair for each file.
    EXPECT_EQ(events_, (std::vector<Event>{{DiskEvent::RecycleStarted, Path("disk1/a")},
                                           {DiskEvent::Recycled, Path("disk1/a")}}));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_NE(log_[1].find("recycled 3 hour files (3 MB)"), std::string::npos) << log_[1];
    // Enough now: the next step does nothing.
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Ok);
    // 4 MB free is above the 2 MB minimum, so the counts must not grow.
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_EQ(log_.size(), 2u);
}

TEST_F(DiskWatchTest, NothingLeftToRemoveSaysDiskFullOnce) {
    // 6 MB of 7 MB are used, which leaves 1 MB free, below the minimum. The file carries the
    // current hour and may not be taken.
    Hour("disk1/a/Camera1/20261217/2026121712_01.qmr", 6 * kMB);  // only the hour being recorded
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    EXPECT_EQ(events_, (std::vector<Event>{{DiskEvent::DiskFull, Path("disk1/a")}}))
        << "no recycling start without a file to take, and full only once";
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("disk full"), std::string::npos);

    // Space comes back (an operator cleaned up): one line; low again: full again.
    fs::resize_file(dir_ / "disk1/a/Camera1/20261217/2026121712_01.qmr", kMB);
    // Shrinking the file to 1 MB leaves 6 MB free. Two steps follow so that a recovery line
    // repeated on every step would show in the count.
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Ok);
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Ok);
    EXPECT_EQ(log_.size(), 2u);
    fs::resize_file(dir_ / "disk1/a/Camera1/20261217/2026121712_01.qmr", 6 * kMB);
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    // The recovery must also reset the "only once" rule, or the second shortage would pass without
    // an event.
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_EQ(log_.size(), 3u);
}

TEST_F(DiskWatchTest, RecyclingOffNeverTakesAFile) {
    SeedOldHours(this, [this](const std::string& p) { Hour(p); });
    // The disk is as short of space as in the recycling test, and disk 2 offers no room to switch
    // to, so Full is the only outcome left.
    settings_.enable = false;
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    EXPECT_TRUE(Exists("disk1/a/Camera1/20261216/2026121609_01.qmr"));
    EXPECT_EQ(events_, (std::vector<Event>{{DiskEvent::DiskFull, Path("disk1/a")}}));
}

TEST_F(DiskWatchTest, AStopEndsThePassAfterTheFileAtHand) {
    SeedOldHours(this, [this](const std::string& p) { Hour(p); });
    DiskWatch w = Make();
    int asked = 0;
    // Gives false on the first question and true from the second on, which lets exactly one file
    // go.
    w.Step([&] { return ++asked > 1; });
    // No file is held open in this test, so the 08 file is the oldest and goes first. The next in
    // order, 09 of camera 1, has to survive the stop.
    EXPECT_FALSE(Exists("disk1/a/Camera2/20261216/2026121608_02.qmr"));
    EXPECT_TRUE(Exists("disk1/a/Camera1/20261216/2026121609_01.qmr"));
}

// ---- moving -----------------------------------------------------------------

struct MoveCase {
    const char* name;
    std::vector<std::string> folders;  // relative to the test folder
    // Gives disk 3 a fixed figure of 0 bytes free.
    bool archiveFull;
    // True when the files of hour 09 must end up in the archive; false when they must stay where
    // they are.
    bool moved;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTo : public DiskWatchTest, public ::testing::WithParamInterface<MoveCase> {};

// Runs the seeded disk in move mode with different target folders. A target counts only if it lies
// on another disk with room; without one the result is Full and the source files stay.
TEST_P(MoveTo, MovesIntoAFolderOfAnotherDiskWithRoomOnly) {
    const MoveCase& c = GetParam();
    SeedOldHours(this, [this](const std::string& p) { Hour(p); });
    HoldOpen("disk1/a/Camera2/20261216/2026121608_02.qmr");
    settings_.moveMode = true;
    for (const std::string& f : c.folders) settings_.moveTo.push_back(Path(f));
    if (c.archiveFull) space_.disks[2].fixedFree = 0;
    DiskWatch w = Make();
    const DiskWatch::Outcome out = w.Step();
    // Source and archive are checked separately, so a copy whose source was left behind fails the
    // test as well as a file that was lost.
    EXPECT_EQ(!Exists("disk1/a/Camera1/20261216/2026121609_01.qmr"), c.moved);
    EXPECT_EQ(Exists("disk3/archive/Camera1/20261216/2026121609_01.qmr"), c.moved);
    EXPECT_EQ(Exists("disk3/archive/Camera2/20261216/2026121609_02.qmr"), c.moved);
    EXPECT_FALSE(Exists("disk1/same/Camera1")) << "a folder on the same disk frees nothing";
    // Three moved files already bring disk 1 to 4 MB free, so hour 10 stays even when the archive
    // has room.
    EXPECT_TRUE(Exists("disk1/a/Camera1/20261216/2026121610_01.qmr"));
    EXPECT_EQ(out, c.moved ? DiskWatch::Outcome::Recycled : DiskWatch::Outcome::Full);
    // Nothing changed: the next step neither tries nor tells again.
    const size_t events = events_.size(), lines = log_.size();
    w.Step();
    EXPECT_EQ(events_.size(), events);
    EXPECT_EQ(log_.size(), lines);
    if (!c.moved) {
        // Never removed instead of moved.
        EXPECT_TRUE(Exists("disk1/a/Camera3/20261216/2026121609_03.qmr"));
        EXPECT_TRUE(Exists("disk1/b/Camera2/20261216/2026121609_02.qmr"));
    }
}

// Being stuck must not last. Nothing on disk 1 changes between the steps, only the room in the
// archive, and the third step has to notice that.
TEST_F(DiskWatchTest, AStuckPassIsTriedAgainWhenTheArchiveHasRoom) {
    SeedOldHours(this, [this](const std::string& p) { Hour(p); });
    settings_.moveMode = true;
    settings_.moveTo = {Path("disk3/archive")};
    space_.disks[2].fixedFree = 0;
    DiskWatch w = Make();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Full);
    // Without the fixed figure disk 3 counts its files again. It has none yet, so all of its 100
    // MB are free.
    space_.disks[2].fixedFree.reset();
    EXPECT_EQ(w.Step(), DiskWatch::Outcome::Recycled);
    // The 08 file is not held open here, so it is the first to be moved.
    EXPECT_TRUE(Exists("disk3/archive/Camera2/20261216/2026121608_02.qmr"));
}

// In sameDiskSkipped the useless folder stands first, which shows that the search goes on to the
// next one instead of giving up.
INSTANTIATE_TEST_SUITE_P(Table, MoveTo,
                         ::testing::Values(MoveCase{"archive", {"disk3/archive"}, false, true},
                                           MoveCase{"sameDiskSkipped", {"disk1/same", "disk3/archive"}, false, true},
                                           MoveCase{"onlySameDisk", {"disk1/same"}, false, false},
                                           MoveCase{"archiveWithoutRoom", {"disk3/archive"}, true, false},
                                           MoveCase{"noUsableFolder", {}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
