/*
 * Finds the recording hour files below a save path, puts them in recycling order, and removes or
 * moves them one at a time. The walk takes an entry only when its camera folder, day folder and
 * file name agree and lstat shows a regular file; removal and moving then work from that record
 * without parsing the path again. Both handle the hour file together with its side index and prune
 * the folders they may have emptied. Nothing is kept between calls, so a listing describes the
 * disk only as it was during the walk.
 */
#include "shared/watchdog/hour_files.h"

#include "platform/clock/clock.h"
#include "platform/files/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace watchdog_core {

namespace {

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text must have passed digits() and be short. The longest passed here is an eight digit day,
// at most 99999999, which fits an int.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// "YYYYMMDD" of a real calendar day.
bool validDay(std::string_view s) {
    if (s.size() != 8 || !digits(s)) return false;
    const int y = number(s.substr(0, 4)), m = number(s.substr(4, 2)), d = number(s.substr(6, 2));
    if (y < 1970 || m < 1 || m > 12 || d < 1) return false;
    // February has 29 days in the table so that a leap day gets past the range check; the last
    // line then refuses it in other years. 20240229 passes because 2024 divides by 4 and not by
    // 100, while 20260229 fails.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > kDays[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

// "Camera<n>" with n in 1..16 written without a leading zero.
int cameraOfFolder(std::string_view s) {
    // The size limits leave one or two characters for the number. Refusing "Camera01" gives each
    // camera exactly one folder name, and 0 means that this is no camera folder.
    if (s.size() < 7 || s.size() > 8 || s.substr(0, 6) != "Camera") return 0;
    const std::string_view n = s.substr(6);
    if (!digits(n) || n[0] == '0') return 0;
    const int c = number(n);
    return c >= 1 && c <= 16 ? c : 0;
}

// lstat describes a link itself and not its target, so a link to a folder gives false, as does a
// path that cannot be read.
bool isDirNoFollow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing file, a link and an empty file all give 0, so callers can add the result or compare it
// with 0 without a check of their own.
uint64_t regularSize(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// rmdir refuses a folder that still has entries, and that refusal is the emptiness test. The
// result is ignored because a folder that stays is no error.
void removeIfEmpty(const fs::path& dir) { ::rmdir(dir.c_str()); }

// The day folder has to go first, because the camera folder holds it until then. Pruning ends at
// the camera folder, so the save path stays.
void pruneFolders(const fs::path& file) {
    const fs::path day = file.parent_path();
    removeIfEmpty(day);
    removeIfEmpty(day.parent_path());
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

int64_t HourKeyOf(const platform::SystemTime& t) {
    return int64_t(t.year) * 1000000 + int64_t(t.month) * 10000 + int64_t(t.day) * 100 + t.hour;
}

bool ParseHourFileName(std::string_view name, int* camera, int64_t* hourKey) {
    // YYYYMMDDHH_NN.qmr
    if (name.size() != 17 || name[10] != '_' || name.substr(13) != ".qmr") return false;
    // In 2026121713_05.qmr the day is at 0, the hour at 8, the underscore at 10, the camera at 11
    // and the suffix at 13. The length check above keeps these offsets in range.
    const std::string_view day = name.substr(0, 8), hour = name.substr(8, 2), cam = name.substr(11, 2);
    if (!validDay(day) || !digits(hour) || !digits(cam)) return false;
    const int h = number(hour), c = number(cam);
    if (h > 23 || c < 1 || c > 16) return false;
    // The outputs are written only after every check has passed, and either pointer may be null.
    if (camera) *camera = c;
    // The day is widened before multiplying: 20261217 * 100 + 13 is 2026121713 here, but later
    // years would not fit 32 bits.
    if (hourKey) *hourKey = int64_t(number(day)) * 100 + h;
    return true;
}

std::string SideIndexPath(const std::string& hourFile) {
    if (hourFile.size() < 4) return hourFile + ".log";
    return hourFile.substr(0, hourFile.size() - 4) + ".log";
}

std::vector<HourFile> ListHourFiles(const std::string& root, int saveNumber, const std::string& folder) {
    std::vector<HourFile> out;
    std::error_code ec;
    // The save path itself may be a link (to a mount, say); nothing below it is followed.
    struct stat rootStat;
    if (root.empty() || ::stat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return out;
    fs::path base(root);
    // Checking one component at a time also catches a link in the middle of the folder. An empty
    // folder has no components, so the walk starts at the root.
    for (const fs::path& part : fs::path(folder)) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == ".." || part.is_absolute()) return out;
        base /= part;
        if (!isDirNoFollow(base)) return out;
    }
    // With an error code, a folder that cannot be opened gives an empty loop, and the walk goes on
    // with the next one.
    for (const fs::directory_entry& camDir : fs::directory_iterator(base, ec)) {
        const int camera = cameraOfFolder(camDir.path().filename().string());
        if (camera == 0 || !isDirNoFollow(camDir.path())) continue;
        std::error_code ec2;
        for (const fs::directory_entry& dayDir : fs::directory_iterator(camDir.path(), ec2)) {
            const std::string day = dayDir.path().filename().string();
            if (!validDay(day) || !isDirNoFollow(dayDir.path())) continue;
            std::error_code ec3;
            for (const fs::directory_entry& e : fs::directory_iterator(dayDir.path(), ec3)) {
                const std::string name = e.path().filename().string();
                HourFile f;
                if (!ParseHourFileName(name, &f.camera, &f.hourKey)) continue;
                if (f.camera != camera || name.compare(0, 8, day) != 0) continue;
                struct stat st;
                if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                f.path = e.path().string();
                f.saveNumber = saveNumber;
                f.folder = folder;
                // Device and inode form the same pair that FilesOpenForWriting() collects, so a
                // listed file can be matched with an open one.
                f.device = st.st_dev;
                f.inode = st.st_ino;
                f.bytes = uint64_t(st.st_size) + regularSize(SideIndexPath(f.path));
                out.push_back(std::move(f));
            }
        }
    }
    return out;
}

void SortForRecycling(std::vector<HourFile>& files) {
    std::sort(files.begin(), files.end(), [](const HourFile& a, const HourFile& b) {
        // The path comes last to keep the order fixed when hour, save path and camera are all
        // equal.
        return std::tie(a.hourKey, a.saveNumber, a.camera, a.path) <
               std::tie(b.hourKey, b.saveNumber, b.camera, b.path);
    });
}

bool RemoveHourFile(const HourFile& f, std::string* error) {
    const std::string side = SideIndexPath(f.path);
    // A side index that is already missing is fine. Any other failure returns before the hour file
    // is touched.
    if (::unlink(side.c_str()) != 0 && errno != ENOENT) return fail(error, side + ": " + std::strerror(errno));
    if (::unlink(f.path.c_str()) != 0) return fail(error, f.path + ": " + std::strerror(errno));
    pruneFolders(f.path);
    return true;
}

bool MoveHourFile(const HourFile& f, const std::string& destRoot, std::string* error) {
    const fs::path src(f.path);
    const fs::path destDir = fs::path(destRoot) / f.folder / ("Camera" + std::to_string(f.camera)) /
                             src.parent_path().filename();
    std::error_code ec;
    fs::create_directories(destDir, ec);
    if (ec) return fail(error, destDir.string() + ": " + ec.message());
    const fs::path dest = destDir / src.filename();
    const std::string side = SideIndexPath(f.path);
    const fs::path destSide = destDir / fs::path(side).filename();
    // The copy of the hour file first: until it is whole the source stays
    // as it was, and a copy without its side index is a valid hour file.
    if (!platform::copyFileWhole(src, dest)) return fail(error, "cannot copy " + f.path + " to " + dest.string());
    // An absent or empty side index is not copied, and the move goes on without it.
    const bool hasSide = regularSize(side) > 0;
    // When the side index cannot be copied, the new hour file is taken back, which frees its name
    // for a later try.
    if (hasSide && !platform::copyFileWhole(side, destSide)) {
        ::unlink(dest.c_str());
        return fail(error, "cannot copy " + side + " to " + destSide.string());
    }
    ::unlink(side.c_str());
    if (::unlink(f.path.c_str()) != 0) return fail(error, f.path + " copied but not removed: " + std::strerror(errno));
    pruneFolders(f.path);
    return true;
}

}  // namespace watchdog_core
