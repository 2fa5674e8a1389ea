#pragma once
// The hour file's handle. Reads, flushes and closes never throw: they report 0.
// A failed write throws CStorageFileException to the caller.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/uio.h>

class CStorageFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tests: told before every write to a recording file, with its path; may
// block to stand for a disk that does not answer.
class IStorageWriteHook {
public:
    virtual ~IStorageWriteHook() = default;
    virtual void BeforeWrite(const std::string& path) = 0;
    // How many of the n bytes about to be written at offset the disk takes;
    // fewer: those are written, then the write fails with ENOSPC (a full disk).
    virtual size_t Room(const std::string& path, uint64_t offset, size_t n) {
        (void)path;
        (void)offset;
        return n;
    }
    // Told before every flush of a recording file to disk (on the thread
    // that flushes it); may block to stand for a slow disk.
    virtual void BeforeFlush(const std::string& path) { (void)path; }
};

class CStorageFile {
public:
    // Tests: the hook every write calls first (nullptr: none). The hook must
    // outlive every write that may still call it.
    static void SetWriteHookForTesting(IStorageWriteHook* hook);
    // Tests: bytes asked of ReadAt by every file of the process so far.
    static uint64_t BytesReadForTesting();

    enum class Mode {
        Read,       // existing file, read only
        ReadWrite,  // existing file, read and write
        Create,     // new file, read and write; fails when it exists
    };

    CStorageFile() = default;
    ~CStorageFile() { Close(); }
    CStorageFile(const CStorageFile&) = delete;
    CStorageFile& operator=(const CStorageFile&) = delete;

    bool Open(const std::string& path, Mode mode);
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_fd >= 0 && m_writable; }

    // Bytes read (short at the end of the file, 0 on error).
    size_t ReadAt(uint64_t offset, void* buf, size_t n) const;
    // Up to n bytes with one call: for reading ahead, where fewer will do.
    size_t ReadSome(uint64_t offset, void* buf, size_t n) const;
    // All bytes or an exception.
    void WriteAt(uint64_t offset, const void* buf, size_t n);
    // Record and payload with one call.
    void WriteAt2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb);
    // Up to three consecutive pieces with one call.
    void WriteAt3(uint64_t offset, const void* a, size_t na, const void* b, size_t nb, const void* c,
                  size_t nc);
    // Up to kMaxPieces consecutive pieces with one call (a gathered frame).
    static constexpr size_t kMaxPieces = 16;
    void WriteAtV(uint64_t offset, std::span<const iovec> pieces);
    // Rewrites bytes already in the file in place, through a shared mapping
    // when one can be had (no system call per rewrite), else like WriteAt.
    // Rewrites and writes reach other readers of the file in program order.
    void Rewrite(uint64_t offset, const void* buf, size_t n);
    // Current length on disk (0 on error).
    uint64_t Length() const;
    // Cuts the file to `size` bytes (or an exception).
    void Truncate(uint64_t size);
    // Holding (off by default; the handle keeps it across opens): a write
    // that continues the held bytes, or lands in them, stays in memory, and
    // rewrites of other bytes wait for them, until CommitWrites writes both
    // out, the held bytes with one call. Readers of the file see the
    // changes in the same order as without holding, only later. Reads,
    // Length, Truncate, flushes, Close and a write elsewhere commit first; a
    // commit that fails there is reported by the next write, rewrite or
    // CommitWrites. The owner commits where its file is whole, at the latest
    // when HeldFull says so.
    void HoldWrites(bool on);
    void CommitWrites();
    bool HeldFull() const { return m_held.size() + m_rewriteBytes.size() >= kHeldBytes; }
    static constexpr size_t kHeldBytes = 256 * 1024;
    // Flushes to disk now; the caller waits for it.
    bool Flush();
    // Asks the process's flush thread to flush the file (background_flush.h);
    // returns at once.
    void FlushLater();
    // The flush itself, of any descriptor of a recording file at `path`.
    static bool FlushDescriptor(int fd, const std::string& path);

private:
    void unmapAll();
    void writeNow(uint64_t offset, std::span<const iovec> pieces);
    void writeNow(uint64_t offset, const void* buf, size_t n) {
        const iovec piece{const_cast<void*>(buf), n};
        writeNow(offset, {&piece, 1});
    }
    void rewriteNow(uint64_t offset, const void* buf, size_t n);
    void checkWritable() const;
    // For calls that cannot throw: a failure waits for the next write.
    void commitQuietly() const;

    struct HeldRewrite {
        uint64_t offset;
        size_t at, n;  // in m_rewriteBytes
    };
    bool m_hold = false;
    std::vector<uint8_t> m_held;  // the bytes from m_heldAt on
    uint64_t m_heldAt = 0;
    std::vector<HeldRewrite> m_rewrites;  // outside the held bytes, in order
    std::vector<uint8_t> m_rewriteBytes;
    uint64_t m_rewritesLow = 0, m_rewritesHigh = 0;  // the bytes they span
    int m_heldError = 0;  // errno of a quiet commit that failed

    struct Window {
        uint64_t base = 0;
        uint8_t* ptr = nullptr;
        uint64_t used = 0;
    };
    static constexpr uint64_t kWindowBytes = 1 << 16;
    static constexpr int kWindows = 4;

    int m_fd = -1;
    bool m_writable = false;
    std::string m_path;
    Window m_windows[kWindows];
    uint64_t m_useCounter = 0;
};
