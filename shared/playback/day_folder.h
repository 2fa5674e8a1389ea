#pragma once
// The day folders of a camera's recordings ("YYYYMMDD"), as the viewer and
// the remote client list them. Names come from disks and media anyone may
// have written: only eight digits make a day.

#include <string>

struct RecordingDay {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const RecordingDay&) const = default;
};

// A folder name "YYYYMMDD" with year >= 2000, month 1..12, day 1..31.
bool ParseDayFolder(const std::string& name, RecordingDay* out);
