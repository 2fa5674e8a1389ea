#pragma once
// A line log that several threads and programs append to: one event per
// line ended by CR LF. Beyond `limit` bytes the file is renamed to its "old"
// sibling and a new one starts. A named lock orders the writers; a writer
// that waited `lockWait` for it goes on without it (each line is still one
// append, so lines never mix). The history logs of the programs and the
// viewer's debug log are all this one log with their own names.

#include "platform/clock/clock.h"

#include <chrono>
#include <cstdarg>
#include <string>
#include <string_view>

struct RotatingLogFile {
    std::string path;     // the log itself
    std::string oldName;  // name of the rotated file beside it
    std::string lockName; // named lock shared by every writer
    unsigned long long limit = 0xA00000;
    std::chrono::milliseconds lockWait{500};
};

// Appends one finished line (without its line end); file errors are ignored.
void AppendRotatingLog(const RotatingLogFile& log, std::string_view line);

// How a program stamps its lines: the recorder's year has two digits
// ("<%02d/%02d/%02d %02d:%02d:%02d> ", year modulo 100), the client's four
// ("<%Y/%m/%d %H:%M:%S> ").
enum class LogStampYear { TwoDigits, FourDigits };
std::string FormatLogStamp(const platform::SystemTime& t, LogStampYear year = LogStampYear::TwoDigits);

// Formats the event text into at most `cap` characters (longer text is cut),
// puts `prefix` (stamp and marks) before it and appends the line.
void AppendFormattedLine(const RotatingLogFile& log, const std::string& prefix, size_t cap, const char* fmt,
                         va_list ap);

// printf into at most `cap` characters (longer text is cut).
std::string FormatCapped(size_t cap, const char* fmt, va_list ap);

// Appends bytes to the end of a file (created when missing); false on failure.
bool AppendToFile(const std::string& path, std::string_view bytes);

// The sibling `name` in the folder of `path`.
std::string SiblingPath(const std::string& path, std::string_view name);
