/*
 * Wraps one regular file's descriptor with positioned reads and writes, and can gather writes in
 * memory so that many small ones reach the file with few system calls. While holding, WriteAtV
 * collects one contiguous run of bytes and Rewrite queues changes outside it; CommitWrites then
 * writes the run first and the queue second. Calls that read, measure, cut, flush or close commit
 * beforehand, so they act on a file that has the held bytes. When such a commit fails where
 * nothing may be thrown, its errno stays in m_heldError for a later CommitWrites to throw.
 * In-place rewrites go through a few shared mappings.
 */
#include "shared/storage/storage_file.h"

#include "shared/storage/background_flush.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<IStorageWriteHook*> g_writeHook{nullptr};
std::atomic<uint64_t> g_bytesRead{0};

std::string errorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void CStorageFile::SetWriteHookForTesting(IStorageWriteHook* hook) { g_writeHook.store(hook); }

uint64_t CStorageFile::BytesReadForTesting() { return g_bytesRead.load(std::memory_order_relaxed); }

bool CStorageFile::Open(const std::string& path, Mode mode) {
    // Runs before the new path is tried, so a failed Open leaves the handle closed rather than on
    // its old file.
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_writable = mode != Mode::Read;
    m_path = path;
    return true;
}

bool CStorageFile::Close() {
    if (m_fd < 0) return false;
    // Must come before the unmapping and the close: the commit needs the descriptor and may itself
    // map new windows.
    commitQuietly();
    m_heldError = 0;  // nobody left to tell
    unmapAll();
    const int rc = ::close(m_fd);
    m_fd = -1;
    m_writable = false;
    return rc == 0;
}

// Loops until n bytes are in or the file ends, since one pread may return fewer. An error gives 0
// even after earlier passes filled part of buf, so buf may then hold bytes the result does not
// count.
size_t CStorageFile::ReadAt(uint64_t offset, void* buf, size_t n) const {
    if (m_fd < 0) return 0;
    commitQuietly();
    // Counts the bytes asked for, not those received: a read of 4096 bytes that ends after 100
    // still adds 4096.
    g_bytesRead.fetch_add(n, std::memory_order_relaxed);
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        const ssize_t r = ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

size_t CStorageFile::ReadSome(uint64_t offset, void* buf, size_t n) const {
    if (m_fd < 0) return 0;
    commitQuietly();
    g_bytesRead.fetch_add(n, std::memory_order_relaxed);
    ssize_t r;
    do {
        r = ::pread(m_fd, buf, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? 0 : size_t(r);
}

void CStorageFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
    WriteAt2(offset, buf, n, nullptr, 0);
}

void CStorageFile::WriteAt2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb) {
    WriteAt3(offset, a, na, b, nb, nullptr, 0);
}

void CStorageFile::checkWritable() const {
    if (m_fd < 0 || !m_writable)
        throw CStorageFileException("write to a file not open for writing: " + m_path);
}

void CStorageFile::HoldWrites(bool on) {
    if (!on) {
        commitQuietly();
        m_held.shrink_to_fit();
        m_rewrites.shrink_to_fit();
        m_rewriteBytes.shrink_to_fit();
    }
    m_hold = on;
}

// An error left by an earlier quiet commit is thrown first and cleared, so it is reported once.
void CStorageFile::CommitWrites() {
    if (m_heldError != 0) {
        errno = m_heldError;
        m_heldError = 0;
        throw CStorageFileException(errorText("write failed on", m_path));
    }
    if (m_held.empty() && m_rewrites.empty()) return;
    // Dropped whatever the write does: after a failure the owner mends the
    // file from what reached it.
    std::vector<uint8_t> held;
    held.swap(m_held);
    std::vector<HeldRewrite> rewrites;
    rewrites.swap(m_rewrites);
    std::vector<uint8_t> rewriteBytes;
    rewriteBytes.swap(m_rewriteBytes);
    auto keep = [&] {  // the buffers' room serves the next batch
        held.clear();
        rewrites.clear();
        rewriteBytes.clear();
        m_held.swap(held);
        m_rewrites.swap(rewrites);
        m_rewriteBytes.swap(rewriteBytes);
    };
    try {
        // Held bytes go first because a waiting rewrite may refer to them. If they fail, no
        // rewrite runs, so none can refer to bytes that never arrived.
        if (!held.empty()) writeNow(m_heldAt, held.data(), held.size());
        for (const HeldRewrite& r : rewrites) rewriteNow(r.offset, rewriteBytes.data() + r.at, r.n);
    } catch (...) {
        keep();
        throw;
    }
    keep();
}

// A failed commit has emptied the buffers, so further quiet calls return at once, and m_heldError
// stays until CommitWrites throws it or Close clears it.
void CStorageFile::commitQuietly() const {
    if (m_held.empty() && m_rewrites.empty()) return;
    // Held bytes are the file's as far as callers know: a read, a length or
    // a flush must find them there.
    auto* self = const_cast<CStorageFile*>(this);
    try {
        self->CommitWrites();
    } catch (const CStorageFileException&) {
        // Zero in m_heldError means no error, so a failure without an errno is kept as EIO.
        self->m_heldError = errno != 0 ? errno : EIO;
    }
}

void CStorageFile::WriteAt3(uint64_t offset, const void* a, size_t na, const void* b, size_t nb,
                            const void* c, size_t nc) {
    const iovec pieces[3] = {iovec{const_cast<void*>(a), na}, iovec{const_cast<void*>(b), nb},
                             iovec{const_cast<void*>(c), nc}};
    WriteAtV(offset, pieces);
}

void CStorageFile::WriteAtV(uint64_t offset, std::span<const iovec> pieces) {
    if (pieces.size() > kMaxPieces) throw std::invalid_argument("too many pieces for one write");
    checkWritable();
    if (!m_hold) {
        writeNow(offset, pieces);
        return;
    }
    // Program order kept: a write elsewhere, or over bytes a waiting
    // rewrite changes, goes after what is held.
    size_t total = 0;
    for (const iovec& piece : pieces) total += piece.iov_len;
    // With 200 bytes held from 1000, a write at 1200 extends them and one at 1100 lands in them,
    // but one at 1201 would leave a gap and commits first. Waiting rewrites are tested as one
    // span: with 100 to 110 and 500 to 510 queued, a write of 10 bytes at 300 commits too, though
    // it touches neither.
    if (m_heldError != 0 || (!m_held.empty() && (offset < m_heldAt || offset > m_heldAt + m_held.size())) ||
        (!m_rewrites.empty() && offset < m_rewritesHigh && offset + total > m_rewritesLow))
        CommitWrites();
    if (m_held.empty()) m_heldAt = offset;
    size_t at = size_t(offset - m_heldAt);
    for (const iovec& piece : pieces) {
        if (!piece.iov_len) continue;
        const auto* bytes = static_cast<const uint8_t*>(piece.iov_base);
        if (at == m_held.size()) {
            m_held.insert(m_held.end(), bytes, bytes + piece.iov_len);  // no zeroed room first
        } else {
            if (at + piece.iov_len > m_held.size()) m_held.resize(at + piece.iov_len);
            std::memcpy(m_held.data() + at, bytes, piece.iov_len);
        }
        at += piece.iov_len;
    }
}

void CStorageFile::writeNow(uint64_t offset, std::span<const iovec> pieces) {
    size_t total = 0;
    for (const iovec& piece : pieces) total += piece.iov_len;
    size_t room = total;
    if (IStorageWriteHook* hook = g_writeHook.load(std::memory_order_acquire)) {
        hook->BeforeWrite(m_path);
        room = std::min(total, hook->Room(m_path, offset, total));
    }
    const bool full = room < total;
    iovec iov[kMaxPieces];
    int cnt = 0;
    for (const iovec& piece : pieces) {
        if (!piece.iov_len || room == 0) continue;
        iov[cnt] = piece;
        iov[cnt].iov_len = std::min(piece.iov_len, room);
        room -= iov[cnt++].iov_len;
    }
    iovec* v = iov;
    while (cnt > 0) {
        const ssize_t w = ::pwritev(m_fd, v, cnt, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw CStorageFileException(errorText("write failed on", m_path));
        }
        // No progress on a nonempty request would repeat forever, so it counts as a full disk.
        if (w == 0) {
            errno = ENOSPC;
            throw CStorageFileException(errorText("write failed on", m_path));
        }
        offset += static_cast<uint64_t>(w);
        size_t left = static_cast<size_t>(w);
        // A short write resumes inside a piece: after 15 bytes of pieces of 10 and 20, the first
        // is passed over and the second moves on by 5, with 15 left.
        while (cnt > 0 && left >= v->iov_len) {
            left -= v->iov_len;
            ++v;
            --cnt;
        }
        if (cnt > 0) {
            v->iov_base = static_cast<char*>(v->iov_base) + left;
            v->iov_len -= left;
        }
    }
    if (full) {
        errno = ENOSPC;
        throw CStorageFileException(errorText("write failed on", m_path));
    }
}

void CStorageFile::Truncate(uint64_t size) {
    checkWritable();
    // Comes before the unmapping, because a waiting rewrite may map a window, and before the cut,
    // so that held bytes past the new end are cut off as well.
    CommitWrites();
    unmapAll();  // no window may reach past the new end
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        if (errno != EINTR) throw CStorageFileException(errorText("cannot cut back", m_path));
}

uint64_t CStorageFile::Length() const {
    commitQuietly();
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool CStorageFile::Flush() {
    commitQuietly();
    return m_fd >= 0 && m_heldError == 0 && FlushDescriptor(m_fd, m_path);
}

void CStorageFile::FlushLater() {
    commitQuietly();
    storage::FlushInBackground(m_fd, m_path);
}

bool CStorageFile::FlushDescriptor(int fd, const std::string& path) {
    if (IStorageWriteHook* hook = g_writeHook.load(std::memory_order_acquire)) hook->BeforeFlush(path);
    return ::fdatasync(fd) == 0;
}

void CStorageFile::unmapAll() {
    for (Window& w : m_windows) {
        if (w.ptr) ::munmap(w.ptr, kWindowBytes);
        w = {};
    }
}

// While holding with bytes 1000 to 1200 in memory, 50 bytes at 1100 change the buffer, 100 bytes
// at 900 join the queue, and 100 bytes at 950 straddle the start, so everything held is committed
// and the rewrite is done at once.
void CStorageFile::Rewrite(uint64_t offset, const void* buf, size_t n) {
    checkWritable();
    if (m_heldError != 0) CommitWrites();
    if (!m_held.empty()) {
        if (offset >= m_heldAt && offset + n <= m_heldAt + m_held.size()) {
            std::memcpy(m_held.data() + (offset - m_heldAt), buf, n);
            return;
        }
    }
    if (m_hold && (m_held.empty() || offset + n <= m_heldAt)) {
        // Waits for the held bytes, which it may point at.
        if (m_rewrites.empty()) m_rewritesLow = offset, m_rewritesHigh = offset + n;
        m_rewritesLow = std::min(m_rewritesLow, offset);
        m_rewritesHigh = std::max(m_rewritesHigh, offset + n);
        // Keeps a position in m_rewriteBytes rather than a pointer, because the vector may move as
        // it grows.
        m_rewrites.push_back({offset, m_rewriteBytes.size(), n});
        m_rewriteBytes.insert(m_rewriteBytes.end(), static_cast<const uint8_t*>(buf),
                              static_cast<const uint8_t*>(buf) + n);
        return;
    }
    if (!m_held.empty()) CommitWrites();
    rewriteNow(offset, buf, n);
}

void CStorageFile::rewriteNow(uint64_t offset, const void* buf, size_t n) {
    // Windows start at multiples of 65536: offset 70000 gives base 65536 and lands 4464 bytes in.
    // A rewrite that crosses a window's end, such as 100 bytes at 131000, goes through writeNow
    // instead.
    const uint64_t base = offset & ~(kWindowBytes - 1);
    if (n == 0 || offset + n > base + kWindowBytes) {
        writeNow(offset, buf, n);
        return;
    }
    Window* hit = nullptr;
    for (Window& w : m_windows)
        if (w.ptr && w.base == base) hit = &w;
    if (!hit) {
        Window* victim = &m_windows[0];
        // Takes an empty window if there is one, else the least recently used.
        for (Window& w : m_windows)
            if (!w.ptr || (victim->ptr && w.used < victim->used)) victim = &w;
        if (victim->ptr) ::munmap(victim->ptr, kWindowBytes);
        *victim = {};
        void* p =
            ::mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(base));
        if (p == MAP_FAILED) {
            writeNow(offset, buf, n);
            return;
        }
        victim->base = base;
        victim->ptr = static_cast<uint8_t*>(p);
        hit = victim;
    }
    hit->used = ++m_useCounter;
    // Earlier rewrites become visible before this one to readers in other
    // processes (the thread sanitizer knows no fences; its builds run on x86,
    // whose stores keep their order anyway).
#if defined(__SANITIZE_THREAD__)
    std::atomic_signal_fence(std::memory_order_release);
#else
    std::atomic_thread_fence(std::memory_order_release);
#endif
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so the bytes
    // rewritten must already exist in the file.
    std::memcpy(hit->ptr + (offset - base), buf, n);
}
