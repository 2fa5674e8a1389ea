/*
 * Describes the history log's files and limit to the shared rotating log, through which both
 * append functions write.
 */
#include "client/core/client_history_log.h"

#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "shared/logfile/rotating_log.h"

#include <cstdarg>

namespace fl {

namespace {

RotatingLogFile historyLog() { return {HistoryLogPath(), "FLhistory.old", "FL HistoryLog", kHistoryLogLimit}; }

}  // namespace

std::string HistoryLogPath() { return platform::appDir() + "FLhistory.log"; }

void AppendHistoryLog(std::string_view line) { AppendRotatingLog(historyLog(), line); }

void WriteHistoryLog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The stamp is taken before the call, so waiting for the log's lock does not shift it.
    AppendFormattedLine(historyLog(), FormatLogStamp(platform::clock().localNow(), LogStampYear::FourDigits),
                        kHistoryTextCap, fmt, ap);
    va_end(ap);
}

}  // namespace fl
