#include "recorder/alarms/event_log.h"

#include "platform/appdir/app_dir.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
constexpr int kLangSaveFileError = 76;  // IDS_SaveFileError
}

CEventLogFile::~CEventLogFile() { Close(); }

void CEventLogFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void CEventLogFile::Init() {
    if (folder_.empty()) folder_ = platform::appDirPath() / "EventLog";
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);  // a failure shows at the writes
    for (uint32_t code = 1; code <= uint32_t(kEventCodeCount); ++code) Write(code, 0);
}

bool CEventLogFile::EnsureOpen() {
    const platform::SystemTime t = platform::clock().localNow();
    // The whole date, not the day of the month alone: a file never stays in
    // use across a month without a record on another day number.
    const int date = t.year * 10000 + t.month * 100 + t.day;
    if (date != date_) {
        Close();
        path_ = folder_ / EventLogFileName(t);
        date_ = date;
    }
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        std::string text = GetLangString(kLangSaveFileError);
        if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, path_.string());
        LogHistory("%s", text.c_str());
        return false;
    }
    minute_ = t.minute;
    return true;
}

void CEventLogFile::Write(EventCode code, uint32_t value) {
    if (!EnsureOpen()) return;
    const uint32_t now = uint32_t(platform::clock().nowTimeT());
    const auto bytes = EncodeEventRecord({now, uint32_t(code), value});
    // One write of the whole record onto the end: a record is never torn
    // between two writers' records.
    ssize_t n;
    do {
        n = ::write(fd_, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(bytes.size())) {
        LogHistory("Event log %s: record not written", path_.string().c_str());
        Close();
        return;
    }
    const int minute = platform::clock().localNow().minute;
    if (minute != minute_) {
        // The first record of a later minute closes the file.
        minute_ = minute;
        Close();
    }
}
