#pragma once
// Replacing a file whole, so that a reader (or a crash) sees the old bytes
// or the new ones, never a mix.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes the bytes to a new file beside `file`, flushes it to the disk and
// renames it over `file`. A file that is replaced keeps its permission bits;
// a new one gets 0666 less the umask. False on any failure, with `file`
// left as it was and no temporary file behind.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes);
// The same with the new file's permission bits given (0600 for files that
// hold secrets): the bytes are never readable with looser bits, not even
// for a moment in the temporary file.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Copies `from` whole to the new file `to`: into a temporary file beside
// `to`, flushed to the disk, then given the name `to` in one step (a link,
// which refuses an existing name), so `to` is complete or absent. False when
// `to` exists or anything fails; no temporary file is left behind.
bool copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` whole over `to`: the copy is made under a temporary name
// beside `to` (as copyFileWhole makes it) and renamed over it, so `to` holds
// the old bytes or the new ones. False with `to` as it was when anything
// fails; no temporary file is left behind.
bool copyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whole copies made durable together: each file is copied into a temporary
// file beside its target, and `commit` waits for all their data at once,
// flushes each, then gives each its name (a link, which refuses an existing
// name). Flushing many files after their data is on the way costs one
// journal commit instead of one per file. Copies not committed are removed
// with the batch.
class CopyBatch {
public:
    CopyBatch() = default;
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;
    ~CopyBatch();

    // False when `to` exists or the copy fails; nothing is left behind then.
    bool add(const std::filesystem::path& from, const std::filesystem::path& to);
    // Whether each added copy now stands complete under its name, in the
    // order added; the batch is empty afterwards.
    std::vector<bool> commit();

    size_t size() const { return pending_.size(); }
    uint64_t bytes() const { return bytes_; }

private:
    struct Pending {
        int fd;
        std::string temp;
        std::filesystem::path target;
    };
    std::vector<Pending> pending_;
    uint64_t bytes_ = 0;
};

}  // namespace platform
