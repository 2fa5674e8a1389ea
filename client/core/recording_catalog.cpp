/*
 * Finds the recordings of one channel that overlap the host's range and lists them by begin time.
 * Scan clears the list, builds the table of search folders, then walks each folder and its day
 * folders; files go through AddFile, which works out the time span and decides whether the file
 * joins the list. An entry keeps the index of its search folder, so the table must not be rebuilt
 * while old entries are still in use. Init has to supply channel, kind and host before a scan.
 */
#include "client/core/recording_catalog.h"

#include "client/core/client_settings.h"
#include "platform/registry/registry.h"
#include "shared/storage/recording_names.h"
#include "shared/storage/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fl {

namespace fs = std::filesystem;

namespace {

std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasExtension(const std::string& name, const char* ext) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && sameNoCase(name.substr(dot), ext);
}

// Two digits of a day-folder name (checked digits by the caller).
int twoDigits(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

std::string GetRecordingRoot(const std::string& folder) {
    std::string s = folder;
    while (!s.empty() && s.back() == '/') s.pop_back();
    // Trailing slashes are gone by now, so this cut removes a real component and not an empty one;
    // the next search finds the slash before the component above it.
    size_t cut = s.rfind('/');
    if (cut == std::string::npos) return {};
    s.resize(cut);
    cut = s.rfind('/');
    if (cut == std::string::npos) return {};
    return s.substr(0, cut + 1);
}

// The host is only pointed to, not owned, so it must outlive every scan made with it.
int CRecordingCatalog::Init(int camera, int kind, const ICatalogHost* host) {
    camera_ = camera;
    kind_ = kind;
    host_ = host;
    return 0;
}

void CRecordingCatalog::Clear() {
    entries_.clear();
    current = -1;
}

std::string CRecordingCatalog::SearchPath(const CatalogEntry& e) const {
    return e.savePathIndex < paths_.size() ? paths_[e.savePathIndex] : std::string();
}

bool CRecordingCatalog::isNewSearchPath(const std::string& folder) const {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    for (const std::string& p : paths_)
        if (sameNoCase(p, folder)) return false;
    return true;
}

void CRecordingCatalog::addSearchPath(const std::string& folder) {
    // A full table ignores further folders without an error: once 26 save path folders are
    // accepted, the program folder, added last, finds no room.
    if (int(paths_.size()) >= kMaxSearchPaths) return;
    if (isNewSearchPath(folder)) paths_.push_back(folder);
}

int CRecordingCatalog::BuildSearchPaths() {
    paths_.clear();
    const std::string channelFolder =
        kind_ == 1 ? "Camera" + std::to_string(camera_) : std::string("Audio");
    if (host_ && host_->Source() == 1) {
        // Downloads are kept per display slot, also for the audio channel.
        const std::string user = GetCurrentSavePath();
        if (!user.empty())
            addSearchPath(withSlash(ChildNoCase(withSlash(ChildNoCase(user, kDownloadFolderName)),
                                                "Camera" + std::to_string(camera_))));
        return int(paths_.size());
    }
    const std::string name = host_ ? host_->UserName() : std::string();
    // The name becomes a path component below, so one that fails the check yields no folders at
    // all and Scan returns kPlayNoRecording.
    if (!IsSafeUserName(name)) return 0;
    auto underUser = [&](const std::string& base) {
        const std::string users = withSlash(ChildNoCase(withSlash(base), kUserFolderName));
        const std::string mine = withSlash(ChildNoCase(users, name));
        return withSlash(ChildNoCase(mine, channelFolder));
    };
    auto& store = platform::Registry::instance();
    const std::string key = ClientKeyPath("Recycle");
    if (store.keyExists(key)) {
        for (int n = 0; n < kMaxSearchPaths; ++n) {
            auto v = store.getString(key, "SavePath" + std::to_string(n));
            if (!v || v->empty()) continue;
            addSearchPath(underUser(v->substr(0, 260)));
        }
    }
    std::string program;
    GetProgramFolder(program);
    if (!program.empty()) addSearchPath(underUser(program));
    return int(paths_.size());
}

int CRecordingCatalog::Scan() {
    Clear();
    walk_.Reset();
    if (BuildSearchPaths() == 0) return kPlayNoRecording;
    // Lower indexes are scanned first, so where two save paths hold the same hour the earlier one
    // supplies the entry.
    for (int i = 0; i < int(paths_.size()); ++i) ScanFolder(paths_[size_t(i)], i);
    return 0;
}

int CRecordingCatalog::ScanFolder(const std::string& folder, int index) {
    // Names in ascending order: the insert rule keeps a file only when it
    // begins after every file kept before it.
    std::vector<CFolderWalk::Item> items;
    if (!walk_.List(folder, items)) return 0;
    for (const CFolderWalk::Item& item : items) {
        const std::string& name = item.name;
        const std::string path = folder + name;
        const struct stat& s = item.st;
        if (S_ISDIR(s.st_mode)) {
            // A day folder YYYYMMDD (the century is not read); others are skipped.
            if (name.size() < 8 || !std::all_of(name.begin(), name.begin() + 8, [](char c) {
                    return c >= '0' && c <= '9';
                }))
                continue;
            // For "20030410" this asks about 2003, 4, 10. Without a host no day folder is entered.
            // The recursion passes the same index on, so entries from day folders still refer to
            // their search folder.
            if (host_ && host_->IsDateInRange(2000 + twoDigits(name, 2), twoDigits(name, 4), twoDigits(name, 6)))
                ScanFolder(path + "/", index);
            continue;
        }
        if (!S_ISREG(s.st_mode)) continue;
        // An empty file may be one a channel recorder has just made: left alone.
        if (s.st_size == 0) continue;
        AddFile(folder, name, std::time_t(s.st_mtime), index);
    }
    return 0;
}

int CRecordingCatalog::AddFile(const std::string& folder, const std::string& name, std::time_t lastWrite,
                               int index) {
    // Begin and end start as estimates from the file name and the last write time; for video the
    // first and last frame times replace them below, each one only if its frame can be read.
    std::time_t begin = ParseFileNameTime(name);
    std::time_t end = lastWrite;
    if (!hasExtension(name, kind_ == 1 ? ".QMR" : ".wav")) return kWrongExtension;
    if (name.size() > kMaxFileName) return kWrongExtension;

    CatalogEntry e;
    if (kind_ == 1) {
        CStorage file(camera_, begin, GetRecordingRoot(folder), false);
        if (file.ReadFirstVideo(e.firstVideo, nullptr)) begin = ChunkTime(e.firstVideo);
        if (file.ReadLastVideo(e.lastVideo, nullptr)) end = ChunkTime(e.lastVideo);
    }
    if (e.span.Set(begin, end) != 0) return kPlayBadRange;
    // Must follow the frame reads: the estimates may differ from the real video times and misjudge
    // the overlap.
    if (host_ && !host_->OverlapsRange(begin, end)) return kPlayBadRange;
    e.savePathIndex = uint32_t(index);
    e.fileName = name;
    e.folder = folder;
    // Kept only when it begins later than the newest entry kept so far (a
    // second copy of an hour under another save path is dropped).
    if (entries_.empty() || entries_.back().span.GetBegin() < e.span.GetBegin()) entries_.push_back(std::move(e));
    // An entry dropped by the order rule gives 0 as well, so 0 does not prove that the list grew.
    return 0;
}

}  // namespace fl
