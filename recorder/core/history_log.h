#pragma once
// The history log: "history.log" in the program folder, one event per line
// ended by CR LF, stamped "<yy/mm/dd hh:mm:ss> " from g_sharedClock. Beyond
// 0xA00000 bytes the file becomes "history.old" and a new one starts. The
// named lock "KX HistoryLog" orders writers of all threads and processes; a
// writer that waited 500 ms for it goes on without it (each line is still
// written in one append, so lines never mix).

#include "platform/clock/clock.h"
#include "shared/logfile/rotating_log.h"

#include <string>
#include <string_view>

inline constexpr unsigned long long kHistoryLogLimit = 0xA00000;

// Default: platform::appDir() + "history.log". Set at start-up.
void SetHistoryLogPath(const std::string& path);
std::string HistoryLogPath();


// Formats at most 511 characters (longer text is cut), stamps and appends it.
void LogHistory(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with at most 255 characters and "[debug] " after the stamp.
// Always writes; callers test g_debugLog for verbose lines themselves.
void LogDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One event text as it stands (the shared periodic threads' writer).
void LogHistoryText(const char* text);

// Appends one finished line (without its line end).
void AppendHistoryLog(std::string_view line);

// A guarded step that failed writes
//   "Exception Caught @<module>#<number> (<build date>), msg=<msg>".
// The catch sites below keep fixed numbers, which readers of the log know
// them by, whatever happens to the source around them; a site without one
// gives its source line. The module is given without folder and extension
// (either is stripped when present).
struct CatchSite {
    const char* module;
    int code;
};

namespace catch_site {
inline constexpr CatchSite kShieldPaste{"VideoChannel", 30};
inline constexpr CatchSite kSaveFrame{"Recorder", 75};
inline constexpr CatchSite kViewPaint{"VideoView", 122};
inline constexpr CatchSite kViewPaintUnknown{"VideoView", 123};
inline constexpr CatchSite kChannelPumper{"VideoChannel", 197};
inline constexpr CatchSite kDrawFrame{"VideoView", 227};
inline constexpr CatchSite kDrawFrameUnknown{"VideoView", 228};
inline constexpr CatchSite kChannelRedraw{"VideoChannel", 245};
inline constexpr CatchSite kRecordFrame{"Recorder", 269};
inline constexpr CatchSite kRecorderThread{"Recorder", 327};
inline constexpr CatchSite kCloseRecording{"Recorder", 335};
inline constexpr CatchSite kMotionCompare{"MotionDetector", 362};
inline constexpr CatchSite kEncodeFrame{"Recorder", 448};
inline constexpr CatchSite kUpdateCaption{"VideoView", 542};
inline constexpr CatchSite kUpdateCaptionUnknown{"VideoView", 543};
}  // namespace catch_site

void LogException(const CatchSite& site, std::string_view msg);
// A catch site without a fixed number: pass __LINE__.
void LogExceptionAtLine(const char* module, int line, std::string_view msg);

// Appends "General error [code] at [Y.M.D h:m:s]\r\n" (local time) to `path`;
// file errors are ignored.
void LogGeneralError(const std::string& path, int code);
