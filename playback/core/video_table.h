#pragma once
// What the Video Table shows: for one camera, the recording days found in
// its folders under every save path and the program folder, and for a day
// one row per ten minutes of recorded video of each hour file. Folder and
// file names from other systems' media are matched without regard to case
// and parsed with bounds.

#include "shared/playback/day_folder.h"

#include <array>
#include <ctime>
#include <string>
#include <vector>

// Per column (0 audio, 1..16 cameras) the folders of that camera under every
// save path and the program folder, in that order, each once.
struct VideoFolderTable {
    std::array<std::vector<std::string>, 17> columns;
};
VideoFolderTable BuildVideoFolderTable();

// Names of the audio entry (0) and cameras 1..count (Playbook.INI on media,
// else the settings store; "Audio" / "Camera%d" when unreadable).
std::vector<std::string> ReadCameraNames(int count);

// The camera's recording days over every row, sorted, each once.
std::vector<RecordingDay> ListRecordingDays(const VideoFolderTable& table, int camera);

struct VideoRow {
    std::string timeText;  // "%H:%M:%S" of the piece's first frame
    std::string fileName;
    std::string folder;    // with a trailing '/'
    int image = 1;
    std::time_t start = 0;
    std::time_t end = 0;   // 0: the row cannot be played
};
// The rows of a day ("YYYYMMDD") for the camera, in folder then file order.
std::vector<VideoRow> ListVideoRows(const VideoFolderTable& table, int camera, const std::string& dayName);
