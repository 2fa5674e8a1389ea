#pragma once
// Where the recorder's hour files go: SavePath<CurrentSaveNum> (a string)
// under the recorder's "Backup\Recycle" key. Recording writers ask before
// every frame, so a change of CurrentSaveNum moves the next frame to the
// other root: a change written by this process at once, one written by
// another program within platform::Registry::kChangeCheckMs. In between no
// frame touches the settings file: the answer is kept while the store's
// change count stays. An empty or missing path gives no root, which keeps a
// writer below its last folder.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "shared/storage/storage.h"

namespace platform {
class Registry;
}

class RecorderSaveRoot final : public SaveRootSource {
public:
    // The installation's store unless another is given (tests, benchmarks).
    explicit RecorderSaveRoot(platform::Registry* store = nullptr);

    std::string Root(uint64_t* generation) override;
    uint64_t Generation() override;

private:
    platform::Registry& store();

    std::mutex mutex_;
    platform::Registry* const store_;
    bool valid_ = false;
    uint64_t changeCount_ = 0;
    uint64_t generation_ = 0;  // of the kept answer; each read makes a new one
    std::string root_;
};

// The recorder's save paths as configured (SavePath0 .. SavePathNum-1,
// empty ones left out).
std::vector<std::string> ConfiguredSavePaths(platform::Registry* store = nullptr);

// Repairs today's hour files below every save path of the recorder's
// settings (SavePath0 .. SavePathNum-1) that a crash or a full drive left
// cut off, as their writer would have (CStorage::RepairDay); files open for
// writing are left to their writers. Run at start-up and when the recorder
// moves to another save path, so no file stays cut off for good. Returns
// how many were repaired.
int RepairSavePaths(std::time_t now, platform::Registry* store = nullptr);
