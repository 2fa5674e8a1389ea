#pragma once
// What the playback programs read from a recording file's name and first
// bytes, without opening it as a recording: the hour a name stands for and
// whether a file carries the recording tag.

#include <ctime>
#include <string>

// Start of the local hour named by a file name's leading digits
// (YYYYMMDDHH); the current time when the name holds no date after the year
// 2000 or no hour of the day.
std::time_t ParseFileNameTime(const std::string& name);

// Whether the file opens for reading and begins with "QMDB"; false when it
// cannot be opened or is shorter.
bool IsRecordingFile(const std::string& path);
