/*
 * Appends lines to a log that is renamed aside once it has grown past its limit. A line is
 * formatted, given its prefix and CR LF, then written while the named lock is held or after the
 * wait for it has run out. The file is opened and closed for each line, so a rename by another
 * writer is picked up at the next one.
 */
#include "shared/logfile/rotating_log.h"

#include "platform/locks/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

int openForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A short write goes on from `done`, and one interrupted by a signal is tried again.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// One named lock object per name for the life of the program.
platform::NamedMutex& namedLock(const std::string& name) {
    static std::mutex tableLock;
    static std::map<std::string, std::unique_ptr<platform::NamedMutex>> table;
    std::lock_guard g(tableLock);
    // Entries are never removed and each lock sits behind a unique_ptr, so the returned reference
    // stays valid after the table's mutex is released and while the table grows.
    auto& slot = table[name];
    if (!slot) slot = std::make_unique<platform::NamedMutex>(name);
    return *slot;
}

}  // namespace

bool AppendToFile(const std::string& path, std::string_view bytes) {
    int fd = openForAppend(path);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, std::string(bytes));
    ::close(fd);
    return ok;
}

std::string SiblingPath(const std::string& path, std::string_view name) {
    auto slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + std::string(name);
}

std::string FormatCapped(size_t cap, const char* fmt, va_list ap) {
    // The extra byte holds the terminator. vsnprintf returns the length of the uncut text: with
    // cap 10 and 25 characters n is 25, and the result is resized to 10.
    std::string out(cap + 1, '\0');
    int n = std::vsnprintf(out.data(), out.size(), fmt ? fmt : "", ap);
    if (n < 0) return {};
    out.resize(std::min<size_t>(static_cast<size_t>(n), cap));
    return out;
}

std::string FormatLogStamp(const platform::SystemTime& t, LogStampYear year) {
    char buf[64];
    const bool full = year == LogStampYear::FourDigits;
    std::snprintf(buf, sizeof buf, full ? "<%04d/%02d/%02d %02d:%02d:%02d> " : "<%02d/%02d/%02d %02d:%02d:%02d> ",
                  full ? int(t.year) : t.year % 100, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

void AppendFormattedLine(const RotatingLogFile& log, const std::string& prefix, size_t cap, const char* fmt,
                         va_list ap) {
    AppendRotatingLog(log, prefix + FormatCapped(cap, fmt, ap));
}

void AppendRotatingLog(const RotatingLogFile& log, std::string_view line) {
    std::string data(line);
    data += "\r\n";

    platform::NamedMutex& m = namedLock(log.lockName);
    // After the wait the line is written anyway; only a held lock is released.
    const bool held = m.lock(log.lockWait);

    int fd = openForAppend(log.path);
    if (fd >= 0) {
        struct stat st {};
        // The size is tested before the write, so the last line may pass the limit: at limit 100,
        // a file of 95 bytes takes a 10-byte line, and the next call sees 105 and rotates.
        if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > log.limit) {
            ::close(fd);
            const std::string old = SiblingPath(log.path, log.oldName);
            ::unlink(old.c_str());
            ::rename(log.path.c_str(), old.c_str());
            // The old descriptor would follow the renamed file, so the path is opened again to
            // create the new one.
            fd = openForAppend(log.path);
        }
    }
    if (fd >= 0) {
        writeAll(fd, data);  // one append: the line stays whole even without the lock
        ::close(fd);
    }
    if (held) m.unlock();
}
