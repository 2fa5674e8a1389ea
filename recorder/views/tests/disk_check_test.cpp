/*
 * Checks three pieces of logic with made-up inputs: the space check over a list of drives, the
 * building of the save-drive table from the stored paths, and the decision on the daily reboot.
 * Free bytes and the reboot countdown come in through callbacks, so no disk has to fill up and
 * nothing restarts. The drive list and the armed flag belong to the caller and are changed by the
 * calls, so the steps inside a test depend on their order.
 */
#include "recorder/views/disk_check.h"

#include "recorder/views/tests/app_test_env.h"
#include "recorder/core/reg_values.h"

#include <map>

namespace {

constexpr uint64_t MB = 1ull << 20;

// Pairs the threshold with the kind of drive by hand, so the space check runs without settings or
// a real device.
SaveDrive Drive(const std::string& path, dev_t dev, bool system) {
    SaveDrive d;
    d.path = path;
    d.device = dev;
    d.systemDrive = system;
    d.thresholdMb = system ? kSystemDriveThresholdMb : kOtherDriveThresholdMb;
    return d;
}

TEST(DiskThresholds, SystemDriveAt100OthersAt450AndRecordingComesBack) {
    std::vector<SaveDrive> drives{Drive("/", 1, true), Drive("/media/a", 2, false)};
    std::map<dev_t, uint64_t> free{{1, 100 * MB}, {2, 450 * MB}};
    std::vector<dev_t> back;
    // Looks the bytes up at each call, so a change to the map is what the next check sees.
    auto source = [&](const SaveDrive& d) { return free[d.device]; };
    auto onBack = [&](const SaveDrive& d) { back.push_back(d.device); };

    EXPECT_TRUE(CheckDrives(drives, source, onBack));  // exactly at the threshold is enough
    free[1] = 99 * MB;
    // 449.5 MB: a check that rounded up to whole megabytes would wrongly accept it against 450.
    free[2] = 449 * MB + MB / 2;
    EXPECT_FALSE(CheckDrives(drives, source, onBack));
    EXPECT_FALSE(drives[0].spaceOk);
    EXPECT_FALSE(drives[1].spaceOk);
    EXPECT_TRUE(back.empty());

    free[2] = 2000 * MB;
    // The result covers the whole table: drive 2 has recovered, yet drive 1 with 99 MB keeps it
    // false.
    EXPECT_FALSE(CheckDrives(drives, source, onBack));  // the system drive is still short
    EXPECT_EQ(back, (std::vector<dev_t>{2}));
    EXPECT_TRUE(drives[1].spaceOk);
    // Space that stays is not "back" again.
    CheckDrives(drives, source, onBack);
    EXPECT_EQ(back.size(), 1u);
}

TEST(DiskThresholds, FiguresInMegabytesUpToOneGigabyteThenGigabytes) {
    SaveDrive d;
    // freeMb drops the half megabyte, while thousandths keeps it as 500.
    SetDriveFigures(d, 512 * MB + 512 * 1024);  // 512.5 MB
    EXPECT_EQ(d.freeMb, 512u);
    EXPECT_EQ(d.figure, 512);
    EXPECT_EQ(d.thousandths, 500);
    EXPECT_EQ(d.unitGb, 0);
    SetDriveFigures(d, 1024 * MB);
    EXPECT_EQ(d.unitGb, 0);
    SetDriveFigures(d, 2560 * MB);  // 2.5 GB
    EXPECT_EQ(d.figure, 2);
    EXPECT_EQ(d.thousandths, 500);
    EXPECT_EQ(d.unitGb, 1);
}

class SaveDriveTable : public AppDirTest {};

TEST_F(SaveDriveTable, OneEntryPerFileSystemOfTheSavePaths) {
    auto a = dir_ / "a";
    auto b = dir_ / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    RegSetInt("Backup\\Recycle", "SavePathNum", 3);
    RegSetString("Backup\\Recycle", "SavePath0", a.string());
    RegSetString("Backup\\Recycle", "SavePath1", b.string());  // same file system
    // A folder that does not exist adds no entry.
    RegSetString("Backup\\Recycle", "SavePath2", (dir_ / "missing").string());
    auto drives = LoadSaveDriveTable();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].path, a.string());
    EXPECT_EQ(drives[0].device, DeviceOf(a.string()));
    // Whether the test folder lies on the system drive depends on the machine, so the expected
    // threshold follows the flag.
    EXPECT_EQ(drives[0].thresholdMb, drives[0].systemDrive ? 100 : 450);
}

TEST_F(SaveDriveTable, AnEmptySavePathEndsTheTable) {
    std::filesystem::create_directories(dir_ / "a");
    RegSetInt("Backup\\Recycle", "SavePathNum", 2);
    RegSetString("Backup\\Recycle", "SavePath0", "");
    // This folder exists, so an empty table proves that reading stopped at the empty path instead
    // of skipping it.
    RegSetString("Backup\\Recycle", "SavePath1", (dir_ / "a").string());
    EXPECT_TRUE(LoadSaveDriveTable().empty());
}

TEST(DailyReboot, ArmedOutsideTheHourActsOnceInsideIt) {
    int countdowns = 0;
    bool cancel = false;
    RebootInputs in;
    in.rebootHour = 3;
    // Counts its calls and reads cancel by reference, so the test can tell a refused reboot from a
    // check that never asked.
    in.countdownCancelled = [&] {
        ++countdowns;
        return cancel;
    };
    // A start inside the reboot hour is not armed: nothing in that hour.
    bool armed = false;
    in.hourNow = 3;
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::None);
    EXPECT_EQ(countdowns, 0);
    // Another hour arms it.
    in.hourNow = 4;
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::None);
    EXPECT_TRUE(armed);
    // In the hour: the countdown runs; cancelling keeps it armed for the next check.
    in.hourNow = 3;
    cancel = true;
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::Cancelled);
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::Cancelled);
    EXPECT_EQ(countdowns, 2);
    cancel = false;
    // Without a session that logs on by itself only the program restarts.
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::Restart);
    in.autoAdminLogon = true;
    EXPECT_EQ(DecideAutoReboot(armed, in), RebootStep::Reboot);
}

}  // namespace
