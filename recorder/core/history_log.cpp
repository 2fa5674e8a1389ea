/*
 * Builds log lines and hands them to the rotating log writer. The formatted writers stamp their
 * text from the shared clock, and exception reports go through LogHistory. LogGeneralError stands
 * apart: it appends to a file of the caller's choice, with local time and no rotation.
 */
#include "recorder/core/history_log.h"

#include "platform/appdir/app_dir.h"
#include "recorder/core/app_globals.h"
#include "shared/logfile/rotating_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_pathLock;
std::string g_path;  // empty: the default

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

namespace {

// Made afresh for each write, so a changed path counts from the next line on.
RotatingLogFile historyLog() { return {HistoryLogPath(), "history.old", "KX HistoryLog", kHistoryLogLimit}; }

}  // namespace

void AppendHistoryLog(std::string_view line) { AppendRotatingLog(historyLog(), line); }

void LogHistory(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    AppendFormattedLine(historyLog(), FormatLogStamp(g_sharedClock.now()), 511, fmt, ap);
    va_end(ap);
}

// Passing the text as an argument keeps percent signs in it from being read as conversions.
void LogHistoryText(const char* text) { LogHistory("%s", text ? text : ""); }

void LogDebug(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    AppendFormattedLine(historyLog(), FormatLogStamp(g_sharedClock.now()) + "[debug] ", 255, fmt, ap);
    va_end(ap);
}

void LogExceptionAtLine(const char* module, int line, std::string_view msg) {
    std::string name = module ? module : "";
    // The folder goes first, so a dot in a folder name cannot cut the module:
    // "core.d/Recorder.cpp" becomes "Recorder".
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
    // snprintf returns the length it wanted, so the count is capped at the 127 characters the
    // buffer can hold.
    AppendToFile(path, std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
}
