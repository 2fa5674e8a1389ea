#pragma once
// The only files the watchdog ever removes or moves: recording hour files
//   <save path>/<folder>/Camera<n>/<YYYYMMDD>/<YYYYMMDDHH>_<NN>.qmr   (n = 1..16, NN = n)
// and their side index (same name, ".log"). <folder> is empty for the
// recorder; the remote client records per user ("USER/<name>"). Anything else under a save path
// (other names, the audio folder, links, files in the wrong day or camera
// folder) is never listed, so no setting can make the watchdog touch it.
// Links below the save path are never followed.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct SystemTime;
}

namespace watchdog_core {

struct HourFile {
    std::string path;    // the .qmr file
    int saveNumber = 0;  // n of SavePath<n> it lies under
    int camera = 0;      // 1..16
    int64_t hourKey = 0; // YYYYMMDDHH as a number
    uint64_t bytes = 0;  // of the .qmr and its side index
    dev_t device = 0;
    ino_t inode = 0;
    std::string folder = {};  // between the save path and Camera<n> ("" or "USER/<name>")
};

// YYYYMMDDHH as a number: hours compare by it.
int64_t HourKeyOf(const platform::SystemTime& t);

// "YYYYMMDDHH_NN.qmr" with a real date and hour and NN in 01..16.
bool ParseHourFileName(std::string_view name, int* camera, int64_t* hourKey);
// The side index beside an hour file.
std::string SideIndexPath(const std::string& hourFile);

// Every hour file under `root`/`folder` (see above). `folder` is relative,
// without "." or ".." components; its own components are not followed when
// they are links.
std::vector<HourFile> ListHourFiles(const std::string& root, int saveNumber, const std::string& folder = {});

// Recycling order: oldest hour first; within an hour by save path number,
// then camera.
void SortForRecycling(std::vector<HourFile>& files);

// Removes the side index, then the hour file (a file without its side index
// is whole: readers rebuild the index), then the day folder and the camera
// folder when they are empty. False with `error` when the hour file stays.
bool RemoveHourFile(const HourFile& f, std::string* error);

// Moves the hour file and its side index to
// <destRoot>/<folder>/Camera<n>/<YYYYMMDD>/ with the storage's whole-file rules (copy,
// flush, rename; across file systems the source is removed only after its
// copy is complete), then prunes empty source folders as RemoveHourFile
// does. Refuses a destination that holds the name already.
bool MoveHourFile(const HourFile& f, const std::string& destRoot, std::string* error);

}  // namespace watchdog_core
