#pragma once
// Unpacks a zip archive (minizip's reader does the inflating) into a folder.
// The archive comes from outside, so every entry is checked before anything
// is written: names that are absolute, carry a drive letter or a UNC prefix,
// hold a ".." component, do not fit the 260-character buffer or hold a NUL,
// symlinks and other special files (Unix mode in the external attributes),
// and sizes over the caps are refused. Files are created with O_NOFOLLOW
// below the opened target folder, one folder at a time, so nothing is
// written through an existing symlink or outside the target. An entry whose
// CRC or size does not match at its end fails. "/" and "\" are both
// separators in entry names and in the paths given here. The rules are
// written down in UPDATE_PACKAGE.md.

#include <cstdint>
#include <string>

inline constexpr size_t kZipNameChars = 260;
inline constexpr size_t kZipCommentChars = 255;
inline constexpr uint64_t kZipDefaultCap = 512ull << 20;  // per entry and in total

struct ZipEntryInfo {
    char name[kZipNameChars] = {};  // separators turned into "/"
    char comment[kZipCommentChars] = {};
    uint32_t versionMadeBy = 0;
    uint32_t versionNeeded = 0;
    uint32_t flags = 0;
    uint32_t compression = 0;
    uint32_t dosDateTime = 0;  // date in the high 16 bits, time in the low 16
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t directory = 0;  // the name ends with a separator
};

// Why an entry name is refused; nullptr for a name that may be extracted.
const char* ZipNameFault(const std::string& name);
// Why the entry's kind is refused (symlinks, devices, pipes, sockets);
// nullptr for files and folders.
const char* ZipKindFault(uint32_t versionMadeBy, uint32_t externalAttributes);

class CZipExtractor {
public:
    CZipExtractor() = default;
    explicit CZipExtractor(const std::string& archive);
    virtual ~CZipExtractor();
    CZipExtractor(const CZipExtractor&) = delete;
    CZipExtractor& operator=(const CZipExtractor&) = delete;

    bool Open(const std::string& archive);
    bool Close();
    bool IsOpen() const { return zip_ != nullptr; }
    // The archive's path without its extension, where ExtractAll unpacks.
    const std::string& ArchiveFolder() const { return folder_; }

    // Caps on the declared uncompressed size of one entry and of all
    // entries extracted by one ExtractTo.
    void SetCaps(uint64_t perEntry, uint64_t total) {
        entryCap_ = perEntry;
        totalCap_ = total;
    }

    int GetEntryCount();
    // Without an extension (empty) the first/next entry; with one, the
    // first/next whose extension equals it without regard to case.
    bool GoToFirst(const std::string& extension = {});
    bool GoToNext(const std::string& extension = {});
    // False without a current entry and for names that do not fit.
    bool GetCurrentInfo(ZipEntryInfo& info);
    // Into `folder` (empty: the archive's folder); with `flatten` only the
    // name after its last separator is kept.
    bool ExtractCurrent(const std::string& folder = {}, bool flatten = false);
    bool ExtractTo(const std::string& folder, bool flatten = false);
    bool ExtractAll(bool flatten = false);

    // Why the last operation failed ("" after a success).
    const std::string& LastError() const { return error_; }

private:
    bool Fail(std::string why);
    bool ExtractCurrentCounted(const std::string& folder, bool flatten, uint64_t& total);
    bool Seek(bool first, const std::string& extension);

    void* zip_ = nullptr;  // unzFile
    bool current_ = false;  // an entry is current (the reader keeps the last one past the end)
    std::string folder_;
    std::string error_;
    uint64_t entryCap_ = kZipDefaultCap;
    uint64_t totalCap_ = kZipDefaultCap;
};

// Makes the folder and its missing parents; true when it is a folder then.
bool CreateFolderPath(const std::string& path);
// CreateFolderPath of the text before the path's last separator; false when
// there is none.
bool CreateParentFolders(const std::string& filePath);
// Sets the file's modification time from a DOS date and time taken as local
// time (the access time stays). False when the file cannot be opened (a
// symlink is not followed) or the date does not convert.
bool SetFileTimeFromDos(const std::string& path, uint32_t dosDateTime);
