#pragma once
// The backup list: the files a backup run works on, written by the list
// builder on the caller's thread and read back one record at a time by the
// run's worker. Byte layout and invariants in BACKUP_FORMAT.md beside this
// file. Also the selection rule of an hour file by its name.

#include "platform/clock/clock.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace backup {

inline constexpr size_t kListHeaderSize = 28;
inline constexpr size_t kListStampSize = 20;
inline constexpr size_t kListCountOffset = 20;
// Both counts read this until the list is ended.
inline constexpr int32_t kOpenListCount = 10;
// A record's path is a full path of this system; longer ones are refused.
inline constexpr uint32_t kMaxListPath = 4096;

// "$<%2d/%2d/%2d %02d:%02d:%02d>": exactly 20 characters for any time.
std::string ListStamp(const platform::SystemTime& t);
std::string EncodeListHeader(const platform::SystemTime& t, uint32_t fileCount, uint32_t totalKB);
std::string EncodeListRecord(std::string_view path, uint64_t size);

// "~HHMMSS.tmp" of the time.
std::string ListFileName(const platform::SystemTime& t);

// Writes a list: Begin creates the file (never an existing one) with both
// counts 10, Add appends records, End writes the real counts.
class BackupListWriter {
public:
    ~BackupListWriter();
    bool Begin(const std::string& path, const platform::SystemTime& t);
    bool Add(std::string_view path, uint64_t size);
    bool End(uint32_t fileCount, uint32_t totalKB);
    bool IsOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    bool ok_ = true;
};

struct BackupListRecord {
    std::string path;
    uint32_t size = 0;  // low 32 bits of the file's size, read unsigned
};

// Reads a list back. Next fails with a reason on a short or hostile record.
class BackupListReader {
public:
    ~BackupListReader();
    // False when the file cannot be opened or its header is short.
    bool Open(const std::string& path);
    uint32_t FileCount() const { return fileCount_; }
    uint32_t TotalKB() const { return totalKB_; }
    std::optional<BackupListRecord> Next(std::string* error);

private:
    std::FILE* file_ = nullptr;
    uint32_t fileCount_ = 0;
    uint32_t totalKB_ = 0;
};

// The clock hour a recording folder's file belongs to, from the first ten
// characters of its name (YYYYMMDDHH, each field a decimal prefix: a
// non-digit ends it, no digit gives 0), as the local times of its first and
// last second.
struct FileHour {
    std::time_t first = 0;
    std::time_t last = 0;
};
FileHour HourOfName(std::string_view name);
// Both ends inclusive: the hour's end is not before `begin` and its start
// is not after `end`.
inline bool HourSelected(const FileHour& h, std::time_t begin, std::time_t end) {
    return h.last >= begin && h.first <= end;
}
// Size in KB as the list counts it: size / 1024 + 1.
inline uint64_t ListKB(uint64_t size) { return size / 1024 + 1; }

}  // namespace backup
