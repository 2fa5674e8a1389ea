/*
 * Turns free-byte counts into the megabyte or gigabyte figures shown for a recording drive, and
 * decides what happens at the reboot hour. LoadSaveDriveTable builds the table and CheckDrives
 * refreshes it through SetDriveFigures, so the same table has to be kept between passes for a
 * recovery to be noticed. DecideAutoReboot stands apart and carries its armed flag from call to
 * call in the caller's variable.
 */
#include "recorder/views/disk_check.h"

#include "recorder/core/reg_values.h"

#include <algorithm>
#include <cstdint>

void SetDriveFigures(SaveDrive& d, uint64_t freeBytes) {
    uint64_t mb = freeBytes >> 20;
    d.freeMb = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(mb);
    if (d.freeMb <= 1024) {
        d.figure = int(d.freeMb);
        // Scales the kilobytes left over below one megabyte: 700.25 MB leaves 256, and 256 * 1000
        // >> 10 gives 250.
        d.thousandths = int((((freeBytes >> 10) & 0x3FF) * 1000) >> 10);
        d.unitGb = 0;
    } else {
        d.figure = int(d.freeMb >> 10);
        // 1536 MB gives figure 1 and leaves 512 MB, which becomes 500 thousandths.
        d.thousandths = int(((d.freeMb & 0x3FF) * 1000) >> 10);
        d.unitGb = 1;
    }
}

int GetDiskFreeMB(const std::string& path) {
    uint64_t mb = FreeBytesAt(path) >> 20;
    return mb > uint64_t(INT32_MAX) ? INT32_MAX : int(mb);
}

std::vector<SaveDrive> LoadSaveDriveTable() {
    std::vector<SaveDrive> out;
    const int num = std::clamp(RegInt("Backup\\Recycle", "SavePathNum", 0), 0, 26);
    const dev_t root = DeviceOf("/");
    for (int i = 0; i < num; ++i) {
        const std::string path = RegString("Backup\\Recycle", ("SavePath" + std::to_string(i)).c_str());
        if (path.empty()) break;  // an empty save path ends the table
        dev_t dev = DeviceOf(path);
        // A device of 0 skips this path but lets the later ones load.
        if (dev == 0) continue;
        bool seen = std::any_of(out.begin(), out.end(), [&](const SaveDrive& d) { return d.device == dev; });
        if (seen) continue;
        SaveDrive d;
        d.path = path;
        d.device = dev;
        d.systemDrive = dev == root;
        d.thresholdMb = d.systemDrive ? kSystemDriveThresholdMb : kOtherDriveThresholdMb;
        out.push_back(d);
    }
    return out;
}

bool CheckDrives(std::vector<SaveDrive>& drives, const std::function<uint64_t(const SaveDrive&)>& freeBytes,
                 const std::function<void(const SaveDrive&)>& spaceBack) {
    bool ok = true;
    for (auto& d : drives) {
        SetDriveFigures(d, freeBytes(d));
        if (d.freeMb < uint32_t(d.thresholdMb)) {
            d.spaceOk = false;
            ok = false;
        } else if (!d.spaceOk) {
            d.spaceOk = true;
            if (spaceBack) spaceBack(d);
        }
    }
    return ok;
}

RebootStep DecideAutoReboot(bool& armed, const RebootInputs& in) {
    if (in.hourNow != in.rebootHour) {
        armed = true;
        return RebootStep::None;
    }
    if (!armed) return RebootStep::None;
    // Runs after the hour and arming tests, so no countdown starts outside the reboot hour.
    if (in.countdownCancelled && in.countdownCancelled()) return RebootStep::Cancelled;
    if (in.consumerFamily && in.rebootMachine != 0) return RebootStep::Reboot;
    return in.autoAdminLogon ? RebootStep::Reboot : RebootStep::Restart;
}
