/*
 * Finds the folder that recordings are written to and keeps the answer until the store's change
 * count moves. Root reads the settings when needed and hands out the path with a generation
 * number; Generation lets a caller check cheaply whether that number still holds. Both share the
 * kept answer under one mutex. The free functions read the store directly and keep nothing.
 */
#include "recorder/core/save_root.h"

#include "platform/registry/registry.h"
#include "recorder/core/reg_settings.h"

#include <algorithm>

RecorderSaveRoot::RecorderSaveRoot(platform::Registry* store) : store_(store) {}

platform::Registry& RecorderSaveRoot::store() { return store_ ? *store_ : platform::Registry::instance(); }

std::string RecorderSaveRoot::Root(uint64_t* generation) {
    std::lock_guard lock(mutex_);
    *generation = 0;
    try {
        platform::Registry& reg = store();
        // The count is taken before the values: a write in between only
        // costs one more read.
        const uint64_t count = reg.changeCount();
        if (!valid_ || count != changeCount_) {
            const std::string key = RecorderKeyPath("Backup\\Recycle");
            const uint32_t num = reg.getDword(key, "CurrentSaveNum").value_or(0);
            // The signed conversion shapes the name: a stored 0xFFFFFFFF looks up "SavePath-1".
            root_ = reg.getString(key, "SavePath" + std::to_string(int32_t(num))).value_or("");
            changeCount_ = count;
            ++generation_;
            valid_ = true;
        }
        *generation = generation_;
        return root_;
    } catch (...) {
        // Forgetting the answer makes the next call read again; the caller gets an empty path with
        // generation 0.
        valid_ = false;
        return {};
    }
}

// Does not refresh anything: 0 means the kept answer is missing, outdated or could not be checked.
// Real generations start at 1.
uint64_t RecorderSaveRoot::Generation() {
    std::lock_guard lock(mutex_);
    try {
        return valid_ && store().changeCount() == changeCount_ ? generation_ : 0;
    } catch (...) {
        return 0;
    }
}

std::vector<std::string> ConfiguredSavePaths(platform::Registry* store) {
    platform::Registry& reg = store ? *store : platform::Registry::instance();
    const std::string key = RecorderKeyPath("Backup\\Recycle");
    // The cap of 64 bounds the loop whatever number is stored.
    const uint32_t count = std::min<uint32_t>(reg.getDword(key, "SavePathNum").value_or(0), 64);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        std::string root = reg.getString(key, "SavePath" + std::to_string(i)).value_or("");
        // Skipping empty paths means a position in the result need not match the SavePath number.
        if (!root.empty()) out.push_back(std::move(root));
    }
    return out;
}

int RepairSavePaths(std::time_t now, platform::Registry* store) {
    int repaired = 0;
    for (const std::string& root : ConfiguredSavePaths(store)) repaired += CStorage::RepairDay(root, now);
    return repaired;
}
