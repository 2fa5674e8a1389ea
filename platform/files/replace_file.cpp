#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
    char buf[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = writeAll(out, buf, size_t(n));
    }
    ::close(in);
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    // link() refuses an existing target, where rename() would replace it.
    ok = ok && ::link(tmp.c_str(), to.c_str()) == 0;
    ::unlink(tmp.c_str());
    return ok;
}

}  // namespace platform
