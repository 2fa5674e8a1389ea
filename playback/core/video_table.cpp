/*
 * Turns the recordings found on disk into lists for display: folders for each column, days for a
 * camera, and rows of at most ten minutes for a day. BuildVideoFolderTable comes first, and its
 * result is handed to ListRecordingDays and ListVideoRows, which read the disk anew on each call
 * and keep no state between calls. Folders that are not there and files that cannot be opened are
 * passed over, so a partly readable disk still gives the rest. ReadCameraNames stands apart and
 * takes its names from the INI file or the registry.
 */
#include "playback/core/video_table.h"

#include "playback/core/channel.h"
#include "playback/core/recording_catalog.h"
#include "playback/core/viewer_settings.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "shared/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// An empty string is not a number here.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
    // The comparison walks both strings backwards for the length of the tail, so a shorter name
    // has to be turned away first or it would be read past its beginning.
    if (s.size() < tail.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// A file shorter than four bytes fails the read and counts as untagged; ListVideoRows then lists
// it by name alone.
bool BeginsWithTag(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char tag[4] = {};
    return in.read(tag, 4) && std::memcmp(tag, "QMDB", 4) == 0;
}

// An empty path stays empty, since adding a slash would turn it into the root folder.
[[maybe_unused]] std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

}  // namespace

VideoFolderTable BuildVideoFolderTable() {
    VideoFolderTable table;
    // The catalogue's folder list: save paths then the program folder, each
    // folder once, spelled as found on disk.
    for (int c = 0; c <= 16; ++c) {
        // A new catalogue for each column keeps its folders apart from those of the column before.
        CRecordingCatalog catalog;
        catalog.SetChannel(c, c == 0 ? 0 : 1);
        catalog.ReadSavePaths();
        table.columns[size_t(c)] = catalog.Folders();
    }
    return table;
}

std::vector<std::string> ReadCameraNames(int count) {
    // Entry 0 is always present, so the result has 1 to 17 names, and a negative count gives just
    // the audio entry.
    std::vector<std::string> names(size_t(std::clamp(count, 0, 16)) + 1);
    const bool ini = viewer::CurrentSettings().iniMode;
    auto& store = platform::Registry::instance();
    const std::string base = "SOFTWARE\\Quillon Systems\\QMR";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string def = i == 0 ? "Audio" : "Camera" + std::to_string(i);
        std::string name;
        if (ini) {
            name = platform::ini::getString(viewer::PlaybookIniPath(), i == 0 ? "Audio" : def, "Name", def);
        } else {
            // Registry sections count from zero while the names count from one: entry 1 reads
            // \Cam0 and falls back to "Camera1". The INI branch uses "Camera1" as the section
            // itself.
            const auto v = store.getString(i == 0 ? base + "\\Audio" : base + "\\Cam" + std::to_string(i - 1), "name");
            name = v && !v->empty() ? v->substr(0, 64) : def;
        }
        names[i] = name.empty() ? def : name;
    }
    return names;
}

std::vector<RecordingDay> ListRecordingDays(const VideoFolderTable& table, int camera) {
    // The set both sorts the days and merges one that appears under several save paths.
    std::set<RecordingDay> days;
    if (camera < 0 || camera > 16) return {};
    for (const std::string& folder : table.columns[size_t(camera)]) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            RecordingDay d;
            if (e.is_directory(ec) && ParseDayFolder(e.path().filename().string(), &d)) days.insert(d);
        }
    }
    return {days.begin(), days.end()};
}

std::vector<VideoRow> ListVideoRows(const VideoFolderTable& table, int camera, const std::string& dayName) {
    std::vector<VideoRow> rows;
    // ParseDayFolder serves only as a test here, so a name it rejects never becomes part of a
    // path.
    if (camera < 0 || camera > 16 || !ParseDayFolder(dayName, nullptr)) return rows;
    for (const std::string& cell : table.columns[size_t(camera)]) {
        const fs::path dayFolder = platform::resolveNoCase(fs::path(cell) / dayName);
        std::error_code ec;
        if (!fs::is_directory(dayFolder, ec)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dayFolder, ec))
            if (e.is_regular_file(ec) && EndsWithNoCase(e.path().filename().string(), ".qmr")) files.push_back(e.path());
        // A directory is listed in no particular order. Names begin with date and hour, so sorting
        // them puts the hours in time order.
        std::sort(files.begin(), files.end());
        const std::string folder = WithSlash(dayFolder.string());
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            if (!BeginsWithTag(file)) {
                // Another system's file: its name gives the time, nothing plays.
                VideoRow r;
                r.fileName = name;
                r.folder = folder;
                // A name starting "2004010514_30" shows as 14:30: the hour is at characters 8 and
                // 9, the minute at 11 and 12. Names under 13 characters get no time. The start and
                // end stay 0.
                r.timeText = name.size() >= 13 ? name.substr(8, 2) + ":" + name.substr(11, 2) : "";
                r.image = name.size() >= 17 && name.compare(15, 2, "_B") == 0 ? 1 : 0;
                rows.push_back(r);
                continue;
            }
            // "YYYYMMDDHH_NN.qmr": the hour and the camera, read with bounds.
            const std::string hour = name.substr(0, std::min<size_t>(10, name.size()));
            // The order matters: ten characters, all digits, and only then stoll, which therefore
            // cannot throw. Ten digits may exceed 32 bits, hence the long long. The lower bound
            // drops years before 2000.
            if (hour.size() != 10 || !AllDigits(hour) || std::stoll(hour) < 2000000000LL) continue;
            CStorage store(file.string());
            if (!store.IsOpen()) continue;
            const std::time_t hourStart = store.GetFileHourTime();
            std::time_t previous = std::time(nullptr);
            for (int m = 0; m < 60; m += 10) {
                // Each window stops a second short of the next: m = 20 covers 20:00 to 29:59 of
                // the hour.
                const std::time_t begin = hourStart + m * 60, end = begin + 9 * 60 + 59;
                std::vector<IndexBlock> blocks;
                store.CollectVideoBlocks(blocks, begin, end);
                if (blocks.empty()) continue;
                VideoFrameRecord first{}, last{};
                // A row needs both its first and its last record; if either cannot be read, the
                // window gives no row.
                if (!store.ReadVideoInBlock(first, nullptr, blocks.front(), true) ||
                    !store.ReadVideoInBlock(last, nullptr, blocks.back(), false))
                    continue;
                std::time_t a = std::time_t(SChannel::RecordTime(first).seconds);
                std::time_t b = std::time_t(SChannel::RecordTime(last).seconds);
                // Blocks overlap their window; the piece is clipped to it.
                a = std::max(a, begin);
                b = std::min(b, end);
                // Clipping can leave nothing: with a window from 14:20:00 and a last record at
                // 14:19:58, a is later than b.
                if (a > b || a == previous) continue;
                previous = a;
                std::tm tm{};
                localtime_r(&a, &tm);
                char text[16];
                std::strftime(text, sizeof text, "%H:%M:%S", &tm);
                rows.push_back({text, name, folder, 1, a, b});
            }
        }
    }
    return rows;
}
