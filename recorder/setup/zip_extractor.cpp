/*
 * Reads a zip archive through minizip and unpacks its entries below a folder. Open sets the
 * handle, the default target folder and the current entry; Seek moves that entry, and
 * GetCurrentInfo and the extract methods act on it. ExtractTo walks the entries from the first and
 * hands each to ExtractCurrentCounted, which checks name, kind and size before touching the
 * entry's path, then writes the data and sets the time. One running total spans the walk, so the
 * size cap covers the whole archive. Failures leave their reason in error_.
 */
#include "recorder/setup/zip_extractor.h"

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kCopyBlock = 20480;
constexpr uint32_t kHostUnix = 3;

unzFile Zip(void* z) { return static_cast<unzFile>(z); }

// The length stays the same, so size checks made on a raw name also hold for the converted one.
std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative char values, which bytes above 127 can
    // be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Components of a relative name, without empty and "." ones.
std::vector<std::string> Components(const std::string& name) {
    // "a//./b" gives "a" and "b". A ".." is kept, so that ZipNameFault can find it.
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        std::string c = name.substr(at, end - at);
        if (!c.empty() && c != ".") out.push_back(std::move(c));
        at = end + 1;
    }
    return out;
}

// Owns one descriptor, with -1 for none, and closes it on every return path. Copying is deleted
// because two owners would close the same number twice; release hands the descriptor over
// unclosed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// The DOS date and time as local time; -1 when it does not convert.
bool DosToTime(uint32_t dosDateTime, std::time_t& out) {
    // The high half holds the date and the low half the time. 0x586F6BC5 splits into 0x586F (year
    // 44, month 3, day 15) and 0x6BC5 (hour 13, minute 30, 5 two-second steps), which is
    // 2024-03-15 13:30:10.
    const uint32_t d = dosDateTime >> 16, t = dosDateTime & 0xFFFF;
    std::tm tm{};
    tm.tm_mday = int(d & 31);
    tm.tm_mon = int((d >> 5) & 15) - 1;
    tm.tm_year = int(d >> 9) + 80;
    tm.tm_sec = int(t & 31) * 2;
    tm.tm_min = int((t >> 5) & 63);
    tm.tm_hour = int(t >> 11);
    // Lets mktime work out whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    // The bit fields can hold more than a clock can, such as hour 31 or second 62, and month or
    // day 0. A day too large for its month passes, and mktime carries it into the next month.
    if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    out = std::mktime(&tm);
    return out != std::time_t(-1);
}

bool SetFdTime(int fd, uint32_t dosDateTime) {
    std::time_t t;
    if (!DosToTime(dosDateTime, t)) return false;
    // The first slot is the access time, which is left alone; only the modification time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return futimens(fd, times) == 0;
}

// The current entry's info with its whole name and comment.
bool CurrentRaw(unzFile z, unz_file_info64& fi, std::string& name, std::string& comment) {
    // The first call only fetches the lengths; the strings are sized from them so that the second
    // call fills both without cutting.
    if (unzGetCurrentFileInfo64(z, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    name.assign(fi.size_filename, '\0');
    comment.assign(fi.size_file_comment, '\0');
    return unzGetCurrentFileInfo64(z, &fi, name.data(), uLong(name.size()), nullptr, 0, comment.data(),
                                   uLong(comment.size())) == UNZ_OK;
}

}  // namespace

// Returns null for an acceptable name, otherwise the reason. The NUL test comes early because the
// name is later passed on as a C string, which would end there.
const char* ZipNameFault(const std::string& raw) {
    if (raw.empty()) return "empty name";
    if (raw.find('\0') != std::string::npos) return "NUL in the name";
    if (raw.size() >= kZipNameChars) return "name longer than the buffer";
    const std::string name = Slashes(raw);
    if (name.rfind("//", 0) == 0) return "UNC name";
    if (name[0] == '/') return "absolute name";
    if (name.find(':') != std::string::npos) return "drive letter";
    // Compares whole components, so "a..b" passes while "a/../b" is refused.
    for (const std::string& c : Components(name))
        if (c == "..") return "\"..\" component";
    return nullptr;
}

const char* ZipKindFault(uint32_t versionMadeBy, uint32_t externalAttributes) {
    // Only entries made on Unix carry a file mode in the upper 16 bits of the attributes; for
    // other hosts there is nothing to judge. Attributes 0xA1FF0000 give mode 0xA1FF, whose type
    // bits 0xA000 mean a symlink.
    if ((versionMadeBy >> 8) != kHostUnix) return nullptr;
    const uint32_t type = (externalAttributes >> 16) & S_IFMT;
    // Type 0 means the archiver stored no type bits; the entry is then treated as an ordinary one.
    if (type == 0 || type == S_IFREG || type == S_IFDIR) return nullptr;
    return type == S_IFLNK ? "symlink entry" : "special file entry";
}

CZipExtractor::CZipExtractor(const std::string& archive) { Open(archive); }

CZipExtractor::~CZipExtractor() { Close(); }

bool CZipExtractor::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool CZipExtractor::Open(const std::string& archive) {
    // Whatever was open is dropped first, so after a failed Open no archive is open.
    Close();
    error_.clear();
    // The folder: the path without the extension of its last component.
    std::string folder = Slashes(archive);
    const size_t slash = folder.rfind('/');
    const size_t dot = folder.rfind('.');
    // The dot must come after the last slash: "/data/pack.zip" becomes "/data/pack", while
    // "/data.d/pack" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) folder.resize(dot);
    if (archive.empty() || folder.size() >= kZipNameChars) return Fail("archive path too long or empty");
    zip_ = unzOpen64(archive.c_str());
    if (!zip_) return Fail("not a zip archive: " + archive);
    // An archive without entries still opens; it just has no current entry.
    current_ = unzGoToFirstFile(Zip(zip_)) == UNZ_OK;  // the reader starts at the first entry
    folder_ = folder;
    return true;
}

bool CZipExtractor::Close() {
    if (!zip_) return false;
    unzCloseCurrentFile(Zip(zip_));
    const int rc = unzClose(Zip(zip_));
    zip_ = nullptr;
    current_ = false;
    folder_.clear();
    return rc == UNZ_OK;
}

int CZipExtractor::GetEntryCount() {
    if (!zip_) return 0;
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(Zip(zip_), &gi) != UNZ_OK) return 0;
    // Clamped because the 64-bit count may not fit an int.
    return gi.number_entry > 0x7FFFFFFF ? 0x7FFFFFFF : int(gi.number_entry);
}

// Moves to the first or next entry whose extension matches, ignoring case; the extension is given
// without its dot, and an empty one matches whatever entry comes next. Once a search fails,
// current_ is false and GoToNext keeps failing until GoToFirst succeeds.
bool CZipExtractor::Seek(bool first, const std::string& extension) {
    if (!zip_ || (!first && !current_)) return current_ = false;
    int rc = first ? unzGoToFirstFile(Zip(zip_)) : unzGoToNextFile(Zip(zip_));
    const std::string want = Lower(extension);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(Zip(zip_))) {
        if (want.empty()) return current_ = true;
        unz_file_info64 fi;
        std::string name, comment;
        if (!CurrentRaw(Zip(zip_), fi, name, comment)) break;
        name = Slashes(name);
        const size_t slash = name.rfind('/');
        const size_t dot = name.rfind('.');
        // A dot in a folder name is no extension: "v1.2/readme" has none.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) continue;
        if (Lower(name.substr(dot + 1)) == want) return current_ = true;
    }
    return current_ = false;
}

bool CZipExtractor::GoToFirst(const std::string& extension) { return Seek(true, extension); }
bool CZipExtractor::GoToNext(const std::string& extension) { return Seek(false, extension); }

bool CZipExtractor::GetCurrentInfo(ZipEntryInfo& info) {
    if (!zip_) return Fail("no archive");
    unz_file_info64 fi;
    std::string name, comment;
    if (!current_ || !CurrentRaw(Zip(zip_), fi, name, comment)) return Fail("no current entry");
    // The length limit protects the memcpy below and leaves room for the terminating NUL, which
    // comes from the zeroed info. A long comment is cut instead of refused.
    if (name.size() >= kZipNameChars || name.find('\0') != std::string::npos)
        return Fail("name longer than the buffer");
    info = ZipEntryInfo{};
    name = Slashes(name);
    std::memcpy(info.name, name.data(), name.size());
    const size_t c = std::min(comment.size(), kZipCommentChars - 1);
    std::memcpy(info.comment, comment.data(), c);
    info.versionMadeBy = uint32_t(fi.version);
    info.versionNeeded = uint32_t(fi.version_needed);
    info.flags = uint32_t(fi.flag);
    info.compression = uint32_t(fi.compression_method);
    info.dosDateTime = uint32_t(fi.dosDate);
    info.crc = uint32_t(fi.crc);
    info.compressedSize = fi.compressed_size;
    info.uncompressedSize = fi.uncompressed_size;
    info.internalAttributes = uint32_t(fi.internal_fa);
    info.externalAttributes = uint32_t(fi.external_fa);
    info.directory = !name.empty() && name.back() == '/';
    return true;
}

bool CZipExtractor::ExtractCurrent(const std::string& folder, bool flatten) {
    // A fresh total means that only this entry counts against the archive cap.
    uint64_t total = 0;
    return ExtractCurrentCounted(folder, flatten, total);
}

bool CZipExtractor::ExtractCurrentCounted(const std::string& folder, bool flatten, uint64_t& total) {
    error_.clear();
    if (!zip_) return Fail("no archive");
    const std::string dest = Slashes(folder.empty() ? folder_ : folder);
    if (!CreateFolderPath(dest)) return Fail("cannot make the folder " + dest);
    unz_file_info64 fi;
    std::string raw, comment;
    if (!current_ || !CurrentRaw(Zip(zip_), fi, raw, comment)) return Fail("no current entry");
    const std::string name = Slashes(raw);
    if (const char* fault = ZipNameFault(raw)) return Fail(std::string(fault) + ": " + name.substr(0, 80));
    // back() is valid here because ZipNameFault has already refused an empty name.
    if (name.back() == '/') return true;  // folders are made for the files that need them
    if (const char* fault = ZipKindFault(uint32_t(fi.version), uint32_t(fi.external_fa)))
        return Fail(std::string(fault) + ": " + name);
    if (fi.uncompressed_size > entryCap_) return Fail("entry larger than the cap: " + name);
    // Compares with what is left instead of adding, so huge sizes cannot overflow; min keeps the
    // subtraction from wrapping. With a cap of 100 and a total of 70, 30 are left and an entry of
    // 31 is refused.
    if (fi.uncompressed_size > totalCap_ - std::min(total, totalCap_)) return Fail("archive larger than the cap");
    total += fi.uncompressed_size;

    std::vector<std::string> parts = Components(name);
    // A name such as "." passes the name check but has no components, and parts.back() needs at
    // least one.
    if (parts.empty()) return Fail("empty name");
    // Only the file name stays: "a/b/c.txt" becomes "c.txt". Entries from different folders with
    // the same last name then overwrite each other, the later one winning.
    if (flatten) parts.erase(parts.begin(), parts.end() - 1);

    // Walk down from the target, one folder at a time, never through a symlink.
    Fd dir(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return Fail("cannot open the folder " + dest);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // EEXIST is accepted because the openat below decides whether the existing thing is a real
        // folder; a file or a symlink fails there.
        if (mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return Fail("cannot make the folder " + parts[i] + ": " + std::strerror(errno));
        const int next = openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return Fail("not a plain folder: " + parts[i]);
        dir.reset(next);
    }

    // Opened before the target, so an entry minizip cannot open does not truncate an existing
    // file.
    if (unzOpenCurrentFile(Zip(zip_)) != UNZ_OK) return Fail("cannot open the entry " + name);
    // O_NONBLOCK: an existing pipe of that name must not hold the open.
    Fd out(openat(dir.get(), parts.back().c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st{};
    if (out.get() < 0 || fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved at once, since closing the entry may change errno.
        const int e = errno;
        unzCloseCurrentFile(Zip(zip_));
        return Fail("cannot create " + name + (out.get() < 0 ? std::string(": ") + std::strerror(e) : ""));
    }
    std::vector<char> buf(kCopyBlock);
    uint64_t written = 0;
    bool ok = true;
    std::string why;
    for (;;) {
        const int n = unzReadCurrentFile(Zip(zip_), buf.data(), unsigned(buf.size()));
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            why = "damaged data in " + name;
            break;
        }
        // A short write counts as a failure too, for example on a full disk.
        if (::write(out.get(), buf.data(), size_t(n)) != n) {
            ok = false;
            why = "cannot write " + name;
            break;
        }
        written += uint64_t(n);
    }
    // minizip reports a checksum mismatch only when the entry is closed, so this result must be
    // examined. The `ok` tests keep the first reason found.
    const int closeRc = unzCloseCurrentFile(Zip(zip_));
    if (ok && closeRc == UNZ_CRCERROR) ok = false, why = "CRC mismatch in " + name;
    if (ok && written != fi.uncompressed_size) ok = false, why = "size mismatch in " + name;
    if (ok && closeRc != UNZ_OK) ok = false, why = "damaged entry " + name;
    if (!ok) return Fail(why);  // the partly written file stays
    // Set after the last write, because writing would move the modification time again.
    if (!SetFdTime(out.get(), uint32_t(fi.dosDate))) return Fail("bad date in " + name);
    // Closed by hand to catch errors that surface only at close; release keeps the destructor from
    // closing it a second time.
    if (::close(out.release()) != 0) return Fail("cannot write " + name);
    return true;
}

// Stops at the first entry that fails, and files already extracted stay. A successful walk ends
// with no current entry, so GoToFirst is needed before reading entries again.
bool CZipExtractor::ExtractTo(const std::string& folder, bool flatten) {
    error_.clear();
    if (!zip_) return Fail("no archive");
    if (folder.empty()) return Fail("no folder");
    if (!CreateFolderPath(folder)) return Fail("cannot make the folder " + folder);
    if (GetEntryCount() == 0) return Fail("the archive has no entries");
    if (!GoToFirst()) return Fail("cannot read the first entry");
    uint64_t total = 0;
    do {
        if (!ExtractCurrentCounted(folder, flatten, total)) return false;
    } while (GoToNext());
    return true;
}

bool CZipExtractor::ExtractAll(bool flatten) {
    if (!zip_) return Fail("no archive");
    return ExtractTo(folder_, flatten);
}

bool CreateFolderPath(const std::string& raw) {
    std::string path = Slashes(raw);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.rfind('/');
    // Recurses up to the nearest existing ancestor, then makes the folders on the way back. For
    // "/a/b/c" with only "/a" present, it makes "/a/b" and then "/a/b/c".
    if (slash != std::string::npos && slash > 0 && !CreateFolderPath(path.substr(0, slash))) return false;
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // Another process may have made the folder since the first stat; that is fine as long as it is
    // a folder.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateParentFolders(const std::string& raw) {
    const std::string path = Slashes(raw);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // A slash at position 0 means the parent is the root, which needs no making. A name without a
    // slash returns false.
    return slash == 0 ? true : CreateFolderPath(path.substr(0, slash));
}

bool SetFileTimeFromDos(const std::string& path, uint32_t dosDateTime) {
    // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps a pipe from holding
    // the open.
    Fd fd(::open(Slashes(path).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && SetFdTime(fd.get(), dosDateTime);
}
