/*
 * Lists the USER folder below a save path one level deep and returns its user folders, sorted, as
 * paths relative to the save path. An error while listing ends the loop and keeps what was found
 * so far.
 */
#include "client/warden/recording_folders.h"

#include "client/core/client_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace fl {

namespace {
bool isDirNoFollow(const fs::path& p) {
    // lstat describes a link itself, so a link to a folder fails S_ISDIR.
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::vector<std::string> ClientRecordingFolders(const std::string& savePath) {
    std::vector<std::string> out;
    if (savePath.empty()) return out;
    const fs::path users(ChildNoCase(savePath, kUserFolderName));
    if (!isDirNoFollow(users)) return out;
    std::error_code ec;
    for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsSafeUserName(name) || !isDirNoFollow(it->path())) continue;
        out.push_back(users.filename().string() + "/" + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace fl
