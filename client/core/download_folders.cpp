/*
 * Remembers the last playback request in three registry values, so that a repeat can be told from
 * a new one, and empties the sixteen camera folders below the current save path. Deletion works
 * depth first and judges an entry by its own type, so links are not descended into.
 */
#include "client/core/download_folders.h"

#include "client/core/client_settings.h"

#include <filesystem>

namespace fl {

namespace fs = std::filesystem;

int SyncPlaybackRequest(int mode, PlaybackRequestSetting& r, std::time_t now) {
    const uint32_t begin = ReadRegistryDword("Recycle", "BeginTime", 0);
    const uint32_t length = ReadRegistryDword("Recycle", "TimeLength", 0);
    const uint32_t channels = ReadRegistryDword("Recycle", "Channel", 0);
    // A stored 0 counts as none: now = 1,000,000 then gives 913,600. This mode writes nothing
    // back.
    if (mode == 2) r.begin = begin != 0 ? std::time_t(begin) : now - 86400;
    // Compared at the stored 32-bit width. Stored 1000/30/1 against a request 1000/60/1 differs in
    // length, so the new values are written and 0 returned; the same call again returns 1.
    if (mode == 1 && begin == uint32_t(r.begin) && length == uint32_t(r.length) && channels == r.channels) return 1;
    if (mode == 0) {
        WriteRegistryDword("Recycle", "BeginTime", 0);
        WriteRegistryDword("Recycle", "TimeLength", 0);
        WriteRegistryDword("Recycle", "Channel", 0);
    } else if (mode == 1) {
        WriteRegistryDword("Recycle", "BeginTime", uint32_t(r.begin));
        WriteRegistryDword("Recycle", "TimeLength", uint32_t(r.length));
        WriteRegistryDword("Recycle", "Channel", r.channels);
    }
    return 0;
}

namespace {
void DeleteEntries(const fs::path& folder) {
    std::error_code ec;
    // A failed status or removal does not stop the loop: increment overwrites ec before the
    // condition tests it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            DeleteEntries(it->path());
            fs::remove(it->path(), ec);
        } else {
            fs::remove(it->path(), ec);  // files and links alike: the link goes, not what it names
        }
    }
}
}  // namespace

void DeleteFolderTree(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    const fs::path p = fs::path(folder).lexically_normal();
    // With a trailing slash the system would resolve a link, so "a/Camera1/" is checked as
    // "a/Camera1".
    const fs::file_status st = fs::symlink_status(p.has_filename() ? p : p.parent_path(), ec);
    if (ec || !fs::is_directory(st)) return;  // missing, a file, or a link: left alone
    const fs::path dir = p.has_filename() ? p : p.parent_path();
    DeleteEntries(dir);
    fs::remove(dir, ec);
}

void ClearDownloadFolders() {
    const std::string base = GetCurrentSavePath();
    if (base.empty()) return;
    const std::string download = ChildNoCase(base, kDownloadFolderName);
    for (int n = 1; n <= 16; ++n) DeleteFolderTree(download + "/Camera" + std::to_string(n) + "/");
}

}  // namespace fl
