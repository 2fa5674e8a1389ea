#include "recorder/core/history_log.h"

#include "platform/appdir/app_dir.h"
#include "platform/locks/named_mutex.h"
#include "recorder/core/app_globals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_pathLock;
std::string g_path;  // empty: the default

std::string vformatCapped(size_t cap, const char* fmt, va_list ap) {
    std::string out(cap + 1, '\0');
    int n = std::vsnprintf(out.data(), out.size(), fmt ? fmt : "", ap);
    if (n < 0) return {};
    out.resize(std::min<size_t>(static_cast<size_t>(n), cap));
    return out;
}

std::string siblingPath(const std::string& path, const char* name) {
    auto slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

int openForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

platform::NamedMutex& historyMutex() {
    static platform::NamedMutex m("KX HistoryLog");
    return m;
}

}  // namespace

void SetHistoryLogPath(const std::string& path) {
    std::lock_guard g(g_pathLock);
    g_path = path;
}

std::string HistoryLogPath() {
    {
        std::lock_guard g(g_pathLock);
        if (!g_path.empty()) return g_path;
    }
    return platform::appDir() + "history.log";
}

std::string FormatLogStamp(const platform::SystemTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%02d/%02d/%02d %02d:%02d:%02d> ", t.year % 100, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

void AppendHistoryLog(std::string_view line) {
    const std::string path = HistoryLogPath();
    std::string data(line);
    data += "\r\n";

    platform::NamedMutex& m = historyMutex();
    // After the wait the line is written anyway; only a held lock is released.
    const bool held = m.lock(std::chrono::milliseconds(500));

    int fd = openForAppend(path);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > kHistoryLogLimit) {
            ::close(fd);
            const std::string old = siblingPath(path, "history.old");
            ::unlink(old.c_str());
            ::rename(path.c_str(), old.c_str());
            fd = openForAppend(path);
        }
    }
    if (fd >= 0) {
        writeAll(fd, data);  // one append: the line stays whole even without the lock
        ::close(fd);
    }
    if (held) m.unlock();
}

void LogHistory(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformatCapped(511, fmt, ap);
    va_end(ap);
    AppendHistoryLog(FormatLogStamp(g_sharedClock.now()) + text);
}

void LogDebug(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformatCapped(255, fmt, ap);
    va_end(ap);
    AppendHistoryLog(FormatLogStamp(g_sharedClock.now()) + "[debug] " + text);
}

void LogExceptionAtLine(const char* module, int line, std::string_view msg) {
    std::string name = module ? module : "";
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    std::string text(msg);
    LogHistory("Exception Caught @%s#%d (%s), msg=%s", name.c_str(), line, __DATE__, text.c_str());
}

void LogException(const CatchSite& site, std::string_view msg) {
    LogExceptionAtLine(site.module, site.code, msg);
}

void LogGeneralError(const std::string& path, int code) {
    const platform::SystemTime t = platform::clock().localNow();
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, "General error [%d] at [%d.%d.%d %d:%d:%d]\r\n", code, t.year,
                          t.month, t.day, t.hour, t.minute, t.second);
    if (n <= 0) return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::lseek(fd, 0, SEEK_END) >= 0) writeAll(fd, std::string(buf, std::min<size_t>(n, sizeof buf - 1)));
    ::close(fd);
}
