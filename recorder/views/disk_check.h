#pragma once
// The operator view's free-space watch over the save drives and its daily
// reboot decision. Plain data and functions, so they run under tests with
// made-up free space and hours.

#include "platform/files/disk_space.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One recording drive. On this system a drive is a file system, known by
// the device id of its mount; the "system drive" is the one holding /.
struct SaveDrive {
    std::string path;  // a save path on it
    dev_t device = 0;
    bool systemDrive = false;
    int thresholdMb = 450;  // short of space below this
    uint32_t freeMb = 0;
    int figure = 0;  // shown figure: MB up to 1024 MB, else GB
    int thousandths = 0;
    int unitGb = 0;  // 0: MB, 1: GB
    bool spaceOk = true;
};

inline constexpr int kSystemDriveThresholdMb = 100;
inline constexpr int kOtherDriveThresholdMb = 450;

// Free MB and the shown figure from the free bytes available to us.
void SetDriveFigures(SaveDrive& drive, uint64_t freeBytes);

// The drives of the save paths `Backup\Recycle` `SavePath0`.. below
// `SavePathNum`, one entry per file system, in save-path order; an empty
// save path ends the table.
std::vector<SaveDrive> LoadSaveDriveTable();

using platform::DeviceOf;
using platform::FreeBytesAt;
// The free space available to the program on the file system of the path,
// in MB (0 when it cannot be read).
int GetDiskFreeMB(const std::string& path);

// One pass over the table: refreshes every figure, marks drives short of
// space and calls `spaceBack` for a drive whose space came back. True when
// no drive is short.
bool CheckDrives(std::vector<SaveDrive>& drives, const std::function<uint64_t(const SaveDrive&)>& freeBytes,
                 const std::function<void(const SaveDrive&)>& spaceBack);

// The daily reboot at the even-minute check.
enum class RebootStep {
    None,       // not the reboot hour (armed again), or nothing to do
    Cancelled,  // the countdown was cancelled; asked again next check
    Reboot,     // ExitMode::Reboot
    Restart,    // ExitMode::Restart: restart only the program
};
struct RebootInputs {
    int hourNow = 0;
    int rebootHour = 0;
    // Runs the countdown; true when the operator cancelled it.
    std::function<bool()> countdownCancelled;
    bool consumerFamily = false;  // never on this system
    int rebootMachine = 1;        // `system` `RebootMachine`
    bool autoAdminLogon = false;  // the session logs on by itself after a reboot
};
RebootStep DecideAutoReboot(bool& armed, const RebootInputs& in);
