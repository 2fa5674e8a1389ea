/*
 * Turns a backup list into bytes and back: a 28-byte header (20-character stamp, file count, total
 * KB), then one record per file with path length, path bytes and the low 32 bits of the size. The
 * writer must go through Begin, Add and End in that order, because the real counts are known only
 * at the end and are patched into the header then. The reader takes the header in Open and hands
 * out records one by one. Hour files are matched to a time range through the local times derived
 * from their names.
 */
#include "recorder/ui/backup/backup_list.h"

#include "platform/bytes/little_endian.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace backup {

namespace {

void putU32(std::string& out, uint32_t v) {
    uint8_t b[4];
    platform::le::put32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

uint32_t getU32(const unsigned char* p) { return platform::le::get32(p); }

// atoi of a fixed field: digits up to the first other character.
int decimalPrefix(std::string_view s) {
    // HourOfName passes at most four characters, so the value stays far below the int limit.
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
    }
    return v;
}

// mktime normalises fields out of range instead of failing: month 0 becomes December of the year
// before. The -1 for tm_isdst lets it work out itself whether summer time applies.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::string ListStamp(const platform::SystemTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "$<%2d/%2d/%2d %02d:%02d:%02d>", t.year % 100, t.month % 100, t.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    // Two characters for "$<", eight for the date, a space, eight for the time and ">" make 20. 5
    // March 2024, 07:08:09 gives "$<24/ 3/ 5 07:08:09>", the date padded with spaces and the time
    // with zeros.
    return std::string(buf, kListStampSize);
}

std::string EncodeListHeader(const platform::SystemTime& t, uint32_t fileCount, uint32_t totalKB) {
    std::string out = ListStamp(t);
    putU32(out, fileCount);
    putU32(out, totalKB);
    return out;
}

std::string EncodeListRecord(std::string_view path, uint64_t size) {
    std::string out;
    putU32(out, uint32_t(path.size()));
    out.append(path);
    // Only the low half is kept: a file of 5368709120 bytes (5 GB) is listed as 1073741824.
    putU32(out, uint32_t(size & 0xFFFFFFFFu));
    return out;
}

std::string ListFileName(const platform::SystemTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "~%02d%02d%02d.tmp", t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

// ---- writer ------------------------------------------------------------------------------

BackupListWriter::~BackupListWriter() {
    if (file_) std::fclose(file_);
}

bool BackupListWriter::Begin(const std::string& path, const platform::SystemTime& t) {
    // Never an existing file: another run's list of the same second, or a
    // link planted in the program folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Placeholders: a list that never reaches End keeps 10 in both counts.
    const std::string head = EncodeListHeader(t, kOpenListCount, kOpenListCount);
    ok_ = std::fwrite(head.data(), 1, head.size(), file_) == head.size();
    return ok_;
}

bool BackupListWriter::Add(std::string_view path, uint64_t size) {
    // A refused path leaves ok_ alone, so later records can still be added and End can still
    // succeed.
    if (!file_ || path.size() > kMaxListPath) return false;
    const std::string rec = EncodeListRecord(path, size);
    // Once a write has failed, nothing more is appended, and End reports the failure.
    ok_ = ok_ && std::fwrite(rec.data(), 1, rec.size(), file_) == rec.size();
    return ok_;
}

bool BackupListWriter::End(uint32_t fileCount, uint32_t totalKB) {
    if (!file_) return false;
    std::string counts;
    putU32(counts, fileCount);
    putU32(counts, totalKB);
    ok_ = ok_ && std::fseek(file_, long(kListCountOffset), SEEK_SET) == 0 &&
          std::fwrite(counts.data(), 1, counts.size(), file_) == counts.size();
    // The close comes first in the expression so that it happens even after an earlier error. Its
    // result counts because buffered bytes may reach the disk only here.
    ok_ = (std::fclose(file_) == 0) && ok_;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    return ok_;
}

// ---- reader ------------------------------------------------------------------------------

BackupListReader::~BackupListReader() {
    if (file_) std::fclose(file_);
}

bool BackupListReader::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        return false;
    }
    unsigned char head[kListHeaderSize];
    if (std::fread(head, 1, sizeof head, file_) != sizeof head) return false;
    fileCount_ = getU32(head + kListCountOffset);
    totalKB_ = getU32(head + kListCountOffset + 4);
    return true;
}

// Reads strictly forward and does not look at fileCount_; the caller stops after FileCount()
// records, since one call more reports an error rather than a normal end.
std::optional<BackupListRecord> BackupListReader::Next(std::string* error) {
    auto fail = [&](const char* why) -> std::optional<BackupListRecord> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!file_) return fail("the list is not open");
    unsigned char len[4];
    if (std::fread(len, 1, 4, file_) != 4) return fail("the list ends before its count");
    const uint32_t n = getU32(len);
    // Checked before the resize, so a damaged length cannot ask for up to 4 GB of memory.
    if (n == 0 || n > kMaxListPath) return fail("a path length out of range");
    BackupListRecord rec;
    rec.path.resize(n);
    if (std::fread(rec.path.data(), 1, n, file_) != n) return fail("the list ends inside a path");
    // Such a path would be cut short wherever it is handed on as a C string.
    if (std::memchr(rec.path.data(), '\0', n)) return fail("a path holds a zero byte");
    unsigned char size[4];
    if (std::fread(size, 1, 4, file_) != 4) return fail("the list ends inside a size");
    rec.size = getU32(size);
    return rec;
}

// ---- hours -------------------------------------------------------------------------------

FileHour HourOfName(std::string_view name) {
    // substr throws when the start lies beyond the end, so a field past a short name reads as 0.
    auto field = [&](size_t at, size_t n) { return at < name.size() ? decimalPrefix(name.substr(at, n)) : 0; };
    // "2024030507" gives 07:00:00 to 07:59:59 on 5 March 2024; "20240305" has no hour digits and
    // gives hour 0 of that day.
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2), hour = field(8, 2);
    return {localTime(year, month, day, hour, 0, 0), localTime(year, month, day, hour, 59, 59)};
}

}  // namespace backup
