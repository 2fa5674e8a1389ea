#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <string>

namespace platform {

namespace {

std::atomic<unsigned> g_tempSerial{0};

// A new file beside `file`, opened for writing. Made with O_EXCL and mode
// 0666 so that the kernel applies the umask: asking for the umask would set
// it for a moment, and every thread's files with it.
int createTemp(const std::string& file, std::string& tempPath, unsigned mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = file + ".tmp" + std::to_string(::getpid()) + '.' +
                   std::to_string(g_tempSerial.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool pathExists(const std::filesystem::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// mode < 0: keep the replaced file's bits (0666 less the umask for a new one).
bool replaceWith(const std::filesystem::path& file, std::string_view bytes, int mode) {
    std::string tmp;
    const int fd = createTemp(file.string(), tmp, mode < 0 ? 0666 : unsigned(mode) & 0600);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st;
    if (mode >= 0)
        ok = ::fchmod(fd, unsigned(mode) & 07777) == 0;
    else if (::stat(file.c_str(), &st) == 0)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, bytes.data(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

bool replaceFile(const std::filesystem::path& file, std::string_view bytes) { return replaceWith(file, bytes, -1); }

bool replaceFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
    return replaceWith(file, bytes, int(mode & 07777));
}

bool copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    CopyBatch batch;
    return batch.add(from, to) && batch.commit().front();
}

bool copyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = to.string() + ".new" + std::to_string(::getpid()) + '.' +
                                 std::to_string(g_tempSerial.fetch_add(1, std::memory_order_relaxed));
        if (pathExists(temp)) continue;
        if (!copyFileWhole(from, temp)) return false;
        if (::rename(temp.c_str(), to.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    return false;
}

CopyBatch::~CopyBatch() {
    for (const Pending& p : pending_) {
        ::close(p.fd);
        ::unlink(p.temp.c_str());
    }
}

bool CopyBatch::add(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (pathExists(to)) return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    std::string tmp;
    const int out = createTemp(to.string(), tmp, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    struct stat st;
    if (::fstat(in, &st) == 0) ok = ::fchmod(out, st.st_mode & 0777) == 0;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Writeback of each piece starts while the next one is copied, so the
    // commit waits for little more than the tail.
    constexpr size_t kChunk = size_t(1) << 20;
    off_t written = 0;
    // In the kernel, page cache to page cache, the whole file in one call; a
    // pair of file systems that cannot do that falls back to reading and
    // writing here a megabyte at a time.
    bool inKernel = true;
    std::unique_ptr<char[]> buf;
    while (ok) {
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n < 0 && written == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
        } else {
            if (!buf) buf.reset(new char[kChunk]);
            n = ::read(in, buf.get(), kChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            ok = writeAll(out, buf.get(), size_t(n));
        }
        if (ok) ::sync_file_range(out, written, n, SYNC_FILE_RANGE_WRITE);
        written += n;
    }
    ::close(in);
    if (!ok) {
        ::close(out);
        ::unlink(tmp.c_str());
        return false;
    }
    pending_.push_back({out, std::move(tmp), to});
    bytes_ += uint64_t(written);
    return true;
}

std::vector<bool> CopyBatch::commit() {
    // Every file's data written and waited for (each one's write errors come
    // back here), then one file-system flush per device commits the files
    // together: a flush per file costs a journal commit or a disk cache
    // flush each.
    const size_t n = pending_.size();
    std::vector<bool> result(n);
    std::vector<dev_t> device(n);
    for (size_t i = 0; i < n; ++i) {
        struct stat st;
        result[i] = ::sync_file_range(pending_[i].fd, 0, 0,
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) == 0 &&
                    ::fstat(pending_[i].fd, &st) == 0;
        if (result[i]) device[i] = st.st_dev;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!result[i] || std::find(device.begin(), device.begin() + i, device[i]) != device.begin() + i) continue;
        // A lone file is flushed by itself: flushing its whole file system
        // would also write out everything else waiting there (recordings).
        const bool lone = std::count(device.begin() + i, device.end(), device[i]) == 1;
        const bool flushed = (lone ? ::fsync(pending_[i].fd) : ::syncfs(pending_[i].fd)) == 0;
        for (size_t k = i; k < n; ++k)
            if (device[k] == device[i]) result[k] = result[k] && flushed;
    }
    for (size_t i = 0; i < n; ++i) {
        const Pending& p = pending_[i];
        bool ok = (::close(p.fd) == 0) && result[i];
        // link() refuses an existing target, where rename() would replace it.
        ok = ok && ::link(p.temp.c_str(), p.target.c_str()) == 0;
        ::unlink(p.temp.c_str());
        result[i] = ok;
    }
    pending_.clear();
    bytes_ = 0;
    return result;
}

}  // namespace platform
