/*
 * Turns raw registry values into settings the watchdog can use without checking them again.
 * ReadWatchdogSettings fetches thresholds and counts through two helpers that correct bad values
 * and add a note, then uses the counts to walk the numbered path values. The thresholds have to be
 * read first and compared afterwards, because each can be valid alone and still clash with the
 * other.
 */
#include "shared/watchdog/watchdog_settings.h"

#include "platform/registry/registry.h"

#include <algorithm>

namespace watchdog_core {

namespace {

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// A missing value takes the fallback without a note; 0 or anything above the limit takes it with
// one. The note prints the value as signed, so 0xFFFFFFFF appears as -1.
uint32_t threshold(platform::Registry& reg, const std::string& key, const char* name, uint32_t fallback,
                   std::vector<std::string>& notes) {
    const std::optional<uint32_t> v = reg.getDword(key, name);
    if (!v) return fallback;
    if (*v >= 1 && *v <= kMaxThresholdMb) return *v;
    notes.push_back(std::string(name) + " " + std::to_string(int32_t(*v)) + " is out of range; " +
                    std::to_string(fallback) + " MB is used");
    return fallback;
}

// Read as signed, so 0xFFFFFFFF is -1 and gives 0 instead of a huge loop. A number above max is
// cut to max: 30 save paths become 26.
int count(platform::Registry& reg, const std::string& key, const char* name, int max,
          std::vector<std::string>& notes) {
    const int32_t v = int32_t(reg.getDword(key, name).value_or(0));
    if (v < 0) {
        notes.push_back(std::string(name) + " " + std::to_string(v) + " is out of range; 0 is used");
        return 0;
    }
    if (v > max) {
        notes.push_back(std::string(name) + " " + std::to_string(v) + " is out of range; only " +
                        std::to_string(max) + " are read");
        return max;
    }
    return v;
}

}  // namespace

WatchdogSettings ReadWatchdogSettings(platform::Registry& reg, const std::string& key) {
    WatchdogSettings s;
    s.enable = reg.getDword(key, "Enable").value_or(1) != 0;
    s.minDiskMb = threshold(reg, key, "MinDiskSpace", kDefaultMinDiskMb, s.notes);
    s.minSafeMb = threshold(reg, key, "MinSafeSpace", kDefaultMinSafeMb, s.notes);
    // Both values are at least 1 here, so the subtraction cannot wrap. With 6000 and 6000 the
    // minimum becomes 5999; with a MinSafeSpace of 1 nothing lies below it, so the pair becomes 1
    // and 2.
    if (s.minDiskMb >= s.minSafeMb) {
        const uint32_t corrected = s.minSafeMb - 1;
        if (corrected == 0) {
            s.minSafeMb = 2;
            s.minDiskMb = 1;
        } else {
            s.minDiskMb = corrected;
        }
        s.notes.push_back("MinDiskSpace must be below MinSafeSpace; " + std::to_string(s.minDiskMb) + " MB and " +
                          std::to_string(s.minSafeMb) + " MB are used");
    }

    const int paths = count(reg, key, "SavePathNum", kMaxSavePaths, s.notes);
    for (int n = 0; n < paths; ++n) {
        const std::string p = reg.getString(key, "SavePath" + std::to_string(n)).value_or("");
        // An empty entry is skipped without a note, and the others keep their own n, so the
        // numbers in savePaths can have gaps.
        if (p.empty()) continue;
        if (!absolute(p)) {
            s.notes.push_back("SavePath" + std::to_string(n) + " \"" + p + "\" is not an absolute path; not used");
            continue;
        }
        s.savePaths.push_back({n, p});
    }
    s.current = int(int32_t(reg.getDword(key, "CurrentSaveNum").value_or(0)));
    // The bound is kMaxSavePaths, not SavePathNum, and s.current keeps the stored number even when
    // no path is found for it.
    if (s.current >= 0 && s.current < kMaxSavePaths) {
        const std::string p = reg.getString(key, "SavePath" + std::to_string(s.current)).value_or("");
        if (absolute(p)) s.currentPath = p;
    }
    if (s.currentPath.empty())
        s.notes.push_back("CurrentSaveNum " + std::to_string(s.current) + " names no usable save path");

    const int folders = count(reg, key, "PathList", kMaxMoveFolders, s.notes);
    // Taken from the count before the folders are checked, so moveMode stays true when every
    // folder is rejected.
    s.moveMode = folders > 0;
    for (int i = 0; i < folders; ++i) {
        const std::string p = reg.getString(key, std::to_string(i)).value_or("");
        if (absolute(p)) {
            s.moveTo.push_back(p);
        } else {
            s.notes.push_back("Move-to folder " + std::to_string(i) + " \"" + p + "\" is not an absolute path; not used");
        }
    }
    return s;
}

bool WriteCurrentSaveNum(platform::Registry& reg, const std::string& key, int number) {
    return reg.setDword(key, "CurrentSaveNum", uint32_t(number));
}

}  // namespace watchdog_core
