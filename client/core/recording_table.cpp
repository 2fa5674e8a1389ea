/*
 * Gathers what a list of recordings shows, from folders down to time slices.
 * RecordingFolderTable::Build collects the search roots and fills a row of camera folders for
 * each; DayFoldersOf lists the days below such a folder, FolderRows turns one folder's files into
 * rows through FileRows, and RowRange turns a row back into a begin and end time. The free
 * functions share no state, and a folder that cannot be opened simply adds nothing.
 */
#include "client/core/recording_table.h"

#include "client/core/client_settings.h"
#include "platform/appdir/app_dir.h"
#include "shared/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fl {

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// A file shorter than four bytes fails the read and counts as untagged.
bool BeginsWithTag(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char tag[4] = {};
    return in.read(tag, 4) && std::memcmp(tag, "QMDB", 4) == 0;
}

bool SameFolder(const std::string& a, const std::string& b) {
    return platform::equalNoCase(WithSlash(a), WithSlash(b));
}

}  // namespace

void RecordingFolderTable::AddFolder(size_t row, int channel, const std::string& folder) {
    std::error_code ec;
    if (row >= rows.size() || channel < 0 || channel >= kTableChannels || !fs::is_directory(folder, ec)) return;
    // Only earlier rows of the same channel are compared, so rows have to be filled from the first
    // down for the first root to keep a shared folder.
    for (size_t r = 0; r < row; ++r)
        if (SameFolder(rows[r][size_t(channel)], folder)) return;
    rows[row][size_t(channel)] = WithSlash(folder);
}

void RecordingFolderTable::Build(const std::string& userName) {
    rows.clear();
    std::vector<std::string> roots;
    for (int n = 0; n < kSavePathRows; ++n) {
        const std::string name = "SavePath" + std::to_string(n);
        const std::string path = ReadRegistryString("Recycle", name.c_str(), "", 260);
        // Unset paths are skipped, so row numbers are not SavePath numbers: with only SavePath0
        // and SavePath3 set, those are rows 0 and 1 and the program folder is row 2.
        if (!path.empty()) roots.push_back(WithSlash(path));
    }
    std::string program;
    GetProgramFolder(program);
    roots.push_back(WithSlash(program));
    for (const std::string& root : roots) {
        // The row is added before the user check, so a root without a usable user folder still has
        // its row, left empty.
        rows.emplace_back();
        const std::string user = UserFolderPath(WithSlash(ChildNoCase(root, kUserFolderName)), userName);
        if (user.empty()) continue;
        for (int c = 1; c <= 16; ++c)
            AddFolder(rows.size() - 1, c, ChildNoCase(WithSlash(user), "Camera" + std::to_string(c)));
    }
}

std::string RecordingFolderTable::FirstFolder(int channel) const {
    if (channel < 0 || channel >= kTableChannels) return "";
    for (const auto& row : rows)
        if (!row[size_t(channel)].empty()) return row[size_t(channel)];
    return "";
}

std::vector<RecordingDay> DayFoldersOf(const std::string& cameraFolder) {
    std::set<RecordingDay> days;
    std::error_code ec;
    if (cameraFolder.empty()) return {};
    for (fs::directory_iterator it(cameraFolder, ec), end; !ec && it != end; it.increment(ec)) {
        RecordingDay d;
        if (it->is_directory(ec) && ParseDayFolder(it->path().filename().string(), &d)) days.insert(d);
    }
    return {days.begin(), days.end()};
}

std::string DownloadCameraFolder(int camera) {
    const std::string base = GetCurrentSavePath();
    if (base.empty()) return "";
    return WithSlash(WithSlash(ChildNoCase(base, kDownloadFolderName)) + "Camera" + std::to_string(camera));
}

std::vector<RecordingRow> FileRows(const std::string& folder, const std::string& name) {
    std::vector<RecordingRow> rows;
    const fs::path file = fs::path(folder) / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !BeginsWithTag(file)) return rows;
    // "YYYYMMDDHH_CC": the hour, read with bounds.
    if (name.size() < 10 || !std::all_of(name.begin(), name.begin() + 10, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoll(name.substr(0, 10)) < 2000000000LL)
        return rows;
    CStorage store(file.string());
    if (!store.IsOpen()) return rows;
    const std::time_t hour = store.GetFileHourTime();
    if (!store.LoadSideIndex(hour)) return rows;
    std::time_t last = std::time(nullptr);
    for (int m = 0; m < 60; m += 10) {
        std::vector<IndexBlock> blocks;
        // Slice m = 20 covers hour + 1200 to hour + 1799 seconds, both ends included, so
        // neighbouring slices share no second.
        if (!store.SearchRange(blocks, hour + m * 60, hour + m * 60 + 9 * 60 + 59) || blocks.empty()) continue;
        // If either end of a slice cannot be read, only that slice is left out.
        VideoFrameRecord first{}, final{};
        if (!store.ReadVideoInBlock(first, nullptr, blocks.front(), true) ||
            !store.ReadVideoInBlock(final, nullptr, blocks.back(), false))
            continue;
        const std::time_t begin = ChunkTime(first);
        if (begin == last) continue;  // the blocks of the slice before
        std::tm tm{};
        localtime_r(&begin, &tm);
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &tm);
        rows.push_back({text, name, WithSlash(folder), 1, ChunkTime(final)});
        last = begin;
    }
    return rows;
}

std::vector<RecordingRow> FolderRows(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string n = it->path().filename().string();
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".qmr") names.push_back(n);
    }
    // Directory order is unspecified; as recording names begin with YYYYMMDDHH, sorting them puts
    // the rows in time order.
    std::sort(names.begin(), names.end());
    std::vector<RecordingRow> rows;
    for (const std::string& n : names) {
        auto r = FileRows(folder, n);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    return rows;
}

bool RowRange(const RecordingRow& row, std::time_t* begin, std::time_t* end) {
    int h = 0, m = 0, s = 0;
    if (row.end == 0 || std::sscanf(row.timeText.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return false;
    std::tm tm{};
    localtime_r(&row.end, &tm);
    // Date and hour come from the end: a row "14:20:03" ending at 14:29:58 begins at 14:20:03 that
    // day. The parsed hour serves only to require a full time.
    tm.tm_min = m;
    tm.tm_sec = s;
    // -1 lets mktime work out daylight saving for the begin itself instead of taking over the
    // end's flag.
    tm.tm_isdst = -1;
    *begin = std::mktime(&tm);
    *end = row.end;
    return true;
}

}  // namespace fl
