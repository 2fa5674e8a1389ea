/*
 * Builds the list of recording files that one channel can play in a time range. A scan first turns
 * the save paths into channel folders, then walks them recursively, entering only subfolders whose
 * name gives a date in the range, and offers each non-empty regular file to AddFile. AddFile
 * judges a file by its name and last write time, without opening it. The channel and the range are
 * members read along the way, so SetChannel has to come before a scan.
 */
#include "playback/core/recording_catalog.h"

#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "playback/core/viewer_settings.h"
#include "shared/storage/recording_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool sameFolder(const std::string& a, const std::string& b) { return platform::equalNoCase(a, b); }

std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
    const std::string suf(suffix);
    return s.size() >= suf.size() && platform::equalNoCase(s.substr(s.size() - suf.size()), suf);
}

// Takes up to two digits and stops at the first other character or at the end of the name: "07"
// gives 7, "1x" gives 1, and a name that is too short gives 0. Odd names are not reported here;
// the caller's date comparison has to sort them out.
int digitsAt(const std::string& s, size_t at) {
    int v = 0;
    for (size_t i = at; i < at + 2 && i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return v;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

void CRecordingCatalog::SetChannel(int camera, int kind) {
    camera_ = camera;
    kind_ = kind;
}

void CRecordingCatalog::Clear() { entries_.clear(); }

void CRecordingCatalog::addFolder(std::string path) {
    path = withSlash(std::move(path));
    path += kind_ == 1 ? "Camera" + std::to_string(camera_) + "/" : std::string("Audio/");
    // Media written on other systems may spell the folder in another case.
    path = withSlash(platform::resolveNoCase(path).string());
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return;
    if (int(folders_.size()) >= kMaxFolders) return;
    // A folder reached through two settings may be listed only once, or its files would enter the
    // catalogue twice.
    for (const std::string& f : folders_)
        if (sameFolder(f, path)) return;
    folders_.push_back(path);
}

int CRecordingCatalog::ReadSavePaths() {
    folders_.clear();
    const auto& settings = viewer::CurrentSettings();
    if (!settings.iniMode) {
        auto& store = platform::Registry::instance();
        const char* key = "Software\\Quillon Systems\\QMR\\Backup\\Recycle";
        if (store.keyExists(key)) {
            for (int i = 0; i < kMaxFolders; ++i) {
                auto v = store.getString(key, "SavePath" + std::to_string(i));
                // The numbering may have gaps: an empty SavePath2 does not hide SavePath3.
                if (!v || v->empty()) continue;
                addFolder(v->substr(0, 260));
            }
        }
    }
    // Added last, so it gets no place once the save paths have filled the list.
    if (!settings.programFolder.empty()) addFolder(settings.programFolder);
    return int(folders_.size());
}

int CRecordingCatalog::ScanSavePaths(const CTimeRange& range) {
    Clear();
    // Set before the walk, because both the folder dates and the files are compared with it.
    range_ = range;
    walk_.Reset();
    if (ReadSavePaths() == 0) return 16;
    for (int i = 0; i < int(folders_.size()); ++i) scanDayFolder(folders_[i], i);
    return 0;
}

// Compares local calendar days as numbers, both ends included. A range from 14 March 2024 23:50 to
// 15 March 00:10 becomes 20240314 to 20240315, so both day folders are walked.
bool CRecordingCatalog::rangeHasDate(int year, int month, int day) const {
    auto dateKey = [](int64_t t) {
        std::time_t tt = std::time_t(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    };
    const int key = year * 10000 + month * 100 + day;
    return dateKey(range_.Start().seconds) <= key && key <= dateKey(range_.End().seconds);
}

void CRecordingCatalog::scanDayFolder(const std::string& folder, int index) {
    std::vector<CFolderWalk::Item> items;
    if (!walk_.List(folder, items)) return;
    for (const CFolderWalk::Item& item : items) {
        const std::string& name = item.name;
        const std::string path = folder + name;
        const struct stat& s = item.st;
        if (S_ISDIR(s.st_mode)) {
            // Dated by characters 3 to 8 of a YYYYMMDD name.
            const int year = 2000 + digitsAt(name, 2);
            const int month = digitsAt(name, 4);
            const int day = digitsAt(name, 6);
            // "20240315" gives 24, 3 and 15, key 20240315. A name without digits in these places
            // gives 20000000 and is passed over for ranges in later years.
            if (rangeHasDate(year, month, day)) scanDayFolder(path + "/", index);
            continue;
        }
        if (!S_ISREG(s.st_mode)) continue;
        // An empty file may be one the recorder has just made, and media may
        // be read-only: it is left alone.
        if (s.st_size == 0) continue;
        // The result is not used: a file that is refused must not end the walk.
        AddFile(folder, name, int64_t(s.st_mtime), index);
    }
}

int CRecordingCatalog::AddFile(const std::string& folder, const std::string& name, int64_t lastWrite,
                               int folderIndex) {
    (void)folder;
    const std::time_t start = ParseFileNameTime(name);
    if (start == 0 || start == std::time_t(-1)) return kUnusable;
    if (!endsWithNoCase(name, ".QMR")) return kNotRecording;
    if (name.size() > kMaxNameLength) return kUnusable;

    CatalogEntry e;
    int64_t end = 0;
    // A camera file counts as covering its clock hour to the last second, 10:00:00 to 10:59:59,
    // while an audio file ends at its last write.
    if (kind_ == 1) {
        std::time_t t = start;
        std::tm tm{};
        localtime_r(&t, &tm);
        tm.tm_min = 59;
        tm.tm_sec = 59;
        // Lets mktime work out for itself whether daylight saving time applies.
        tm.tm_isdst = -1;
        end = int64_t(std::mktime(&tm));
    } else {
        end = lastWrite;
    }
    e.fileSpan.Set(PlayTime(int64_t(start), 0), PlayTime(end, 0));
    const PlayTime rs = range_.Start(), re = range_.End();
    const PlayTime written(lastWrite, 0);
    const bool spanOverlaps = !(rs > e.fileSpan.End()) && !(re < e.fileSpan.Start());
    // The nominal hour is not enough, since a recording may have stopped early. A 10:00 file last
    // written at 10:20 overlaps a range of 10:30 to 11:00 by its hour, but is refused because
    // nothing was written after 10:20.
    const bool writtenOverlaps = PlayTime(int64_t(start), 0) <= written && !(rs > written) &&
                                 !(re < PlayTime(int64_t(start), 0));
    if (!spanOverlaps || !writtenOverlaps) return kOutOfRange;

    e.folderIndex = folderIndex;
    e.lastWrite = lastWrite;
    e.name = name;
    if (kind_ == 0) {
        e.audio.start = int64_t(start);
        e.audio.lastWrite = lastWrite;
        e.audio.rateDivisor = 1;
    }
    e.playSpan = e.fileSpan;

    // Walk back from the last entry for the place (see the header).
    size_t at = entries_.size();
    // With 09 and a copy of 10 written at 11:05 in the list, a copy of 10 written at 10:59 passes
    // the later copy, stops at 09 and lands between them. A copy with an equal write time goes
    // before the one already there.
    while (at > 0) {
        const CatalogEntry& prev = entries_[at - 1];
        if (prev.name == name) {
            if (prev.lastWrite < lastWrite) break;
        } else if (prev.fileSpan.Start() < e.fileSpan.Start()) {
            break;
        }
        --at;
    }
    entries_.insert(entries_.begin() + ptrdiff_t(at), std::move(e));
    return kAdded;
}
