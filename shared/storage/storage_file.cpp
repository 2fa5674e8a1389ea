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
    unmapAll();
    const int rc = ::close(m_fd);
    m_fd = -1;
    m_writable = false;
    return rc == 0;
}

size_t CStorageFile::ReadAt(uint64_t offset, void* buf, size_t n) const {
    if (m_fd < 0) return 0;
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

size_t CStorageFile::ReadAt2(uint64_t offset, void* a, size_t na, void* b, size_t nb) const {
    if (m_fd < 0) return 0;
    g_bytesRead.fetch_add(na + nb, std::memory_order_relaxed);
    iovec iov[2] = {{a, na}, {b, nb}};
    ssize_t r;
    do {
        r = ::preadv(m_fd, iov, 2, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? 0 : size_t(r);
}

void CStorageFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
    WriteAt2(offset, buf, n, nullptr, 0);
}

void CStorageFile::WriteAt2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb) {
    WriteAt3(offset, a, na, b, nb, nullptr, 0);
}

void CStorageFile::WriteAt3(uint64_t offset, const void* a, size_t na, const void* b, size_t nb,
                            const void* c, size_t nc) {
    if (m_fd < 0 || !m_writable)
        throw CStorageFileException("write to a file not open for writing: " + m_path);
    const size_t total = na + nb + nc;
    size_t room = total;
    if (IStorageWriteHook* hook = g_writeHook.load(std::memory_order_acquire)) {
        hook->BeforeWrite(m_path);
        room = std::min(total, hook->Room(m_path, offset, total));
    }
    const bool full = room < total;
    iovec iov[3];
    int cnt = 0;
    for (const iovec piece :
         {iovec{const_cast<void*>(a), na}, iovec{const_cast<void*>(b), nb}, iovec{const_cast<void*>(c), nc}}) {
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
        if (w == 0) {
            errno = ENOSPC;
            throw CStorageFileException(errorText("write failed on", m_path));
        }
        offset += static_cast<uint64_t>(w);
        size_t left = static_cast<size_t>(w);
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
    if (m_fd < 0 || !m_writable)
        throw CStorageFileException("write to a file not open for writing: " + m_path);
    unmapAll();  // no window may reach past the new end
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        if (errno != EINTR) throw CStorageFileException(errorText("cannot cut back", m_path));
}

uint64_t CStorageFile::Length() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool CStorageFile::Flush() { return m_fd >= 0 && FlushDescriptor(m_fd, m_path); }

void CStorageFile::FlushLater() { storage::FlushInBackground(m_fd, m_path); }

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

void CStorageFile::Rewrite(uint64_t offset, const void* buf, size_t n) {
    if (m_fd < 0 || !m_writable)
        throw CStorageFileException("write to a file not open for writing: " + m_path);
    const uint64_t base = offset & ~(kWindowBytes - 1);
    if (n == 0 || offset + n > base + kWindowBytes) {
        WriteAt(offset, buf, n);
        return;
    }
    Window* hit = nullptr;
    for (Window& w : m_windows)
        if (w.ptr && w.base == base) hit = &w;
    if (!hit) {
        Window* victim = &m_windows[0];
        for (Window& w : m_windows)
            if (!w.ptr || (victim->ptr && w.used < victim->used)) victim = &w;
        if (victim->ptr) ::munmap(victim->ptr, kWindowBytes);
        *victim = {};
        void* p =
            ::mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(base));
        if (p == MAP_FAILED) {
            WriteAt(offset, buf, n);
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
    std::memcpy(hit->ptr + (offset - base), buf, n);
}
