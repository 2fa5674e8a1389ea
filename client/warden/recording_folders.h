#pragma once
// Where the remote client's recordings lie below a save path: one folder per
// user, "<save path>/USER/<user>/Camera<n>/..." (the "USER" folder in any
// letter case). The download folder inside a user's folder holds no
// Camera<n> folders of its own and is never recycled.

#include <string>
#include <vector>

namespace fl {

// "USER/<user>" (the names as they are on disk) for every user folder that is
// a real folder (no link) with a safe user name.
std::vector<std::string> ClientRecordingFolders(const std::string& savePath);

}  // namespace fl
