#pragma once
// What the Video Table and the downloaded-file browser list, without
// widgets: the folders of the user's cameras under every save path and the
// program folder (or the download folder), their day folders, and for a day
// one row per ten minutes of each recording file that holds frames.

#include "shared/playback/day_folder.h"

#include <array>
#include <ctime>
#include <string>
#include <vector>

namespace fl {

inline constexpr int kTableChannels = 17;  // 0 audio, 1..16 cameras
inline constexpr int kSavePathRows = 26;

// One row per search root (the save paths that exist in the settings, then
// the program folder); per channel the camera folder of the user below it
// when that folder exists and no earlier row holds it (letter case ignored).
struct RecordingFolderTable {
    std::vector<std::array<std::string, kTableChannels>> rows;
    // "<root>USER/<user>/Camera<c>/" (the USER folder in any letter case)
    // added to a new row per root.
    void Build(const std::string& userName);
    void AddFolder(size_t row, int channel, const std::string& folder);
    // The first non-empty folder of the channel; "" when none.
    std::string FirstFolder(int channel) const;
};

// The recording days below a camera folder, sorted, each once.
std::vector<RecordingDay> DayFoldersOf(const std::string& cameraFolder);

// "<current save path's USER folder>QmrTmp/Camera<n>/" ("" without a save path).
std::string DownloadCameraFolder(int camera);

struct RecordingRow {
    std::string timeText;  // "%H:%M:%S" of the slice's first frame
    std::string fileName;
    std::string folder;    // with a trailing '/'
    int image = 1;
    std::time_t end = 0;   // the slice's last frame
};

// The rows of one file "YYYYMMDDHH_CC.qmr" of `folder`: per ten-minute
// slice with frames, its first frame's time and its last frame's; a slice
// whose first frame is that of the slice before is left out. Files without
// the recording tag or with a name that gives no hour give no rows.
std::vector<RecordingRow> FileRows(const std::string& folder, const std::string& name);
// Every ".qmr" file of the folder in name order.
std::vector<RecordingRow> FolderRows(const std::string& folder);

// The range a row plays: from the end's date and hour with the row's minute
// and second, to the end. False for a row without a time.
bool RowRange(const RecordingRow& row, std::time_t* begin, std::time_t* end);

}  // namespace fl
