#pragma once
// The playback setup's stored request and the download folder it empties.

#include <cstdint>
#include <ctime>
#include <string>

namespace fl {

// The request last downloaded, registry "Recycle" "BeginTime",
// "TimeLength", "Channel".
struct PlaybackRequestSetting {
    std::time_t begin = 0;
    int length = 0;  // minutes
    uint32_t channels = 0;
};

// Mode 2: `begin` becomes the stored begin, or now - 1 day when none is
// stored. Mode 1: 1 when the stored request equals the arguments, else the
// arguments are stored. Mode 0: the stored request is cleared. 0 otherwise.
int SyncPlaybackRequest(int mode, PlaybackRequestSetting& request, std::time_t now);

// Deletes the folder (ending with '/') with everything below it. Symbolic
// links are removed as links, never followed; an empty path deletes nothing.
void DeleteFolderTree(const std::string& folder);

// "<save path USER folder>QmrTmp/Camera<n>/" for n = 1..16, each deleted;
// nothing without a current save path.
void ClearDownloadFolders();

}  // namespace fl
