/*
 * Turns an eight-digit folder name into a year, month and day, leaving the output untouched when
 * the name is refused.
 */
#include "shared/playback/day_folder.h"

#include <algorithm>

bool ParseDayFolder(const std::string& name, RecordingDay* out) {
    if (name.size() != 8 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The digit check above keeps std::stoi from throwing.
    const int y = std::stoi(name.substr(0, 4)), m = std::stoi(name.substr(4, 2)), d = std::stoi(name.substr(6, 2));
    if (y < 2000 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    if (out) *out = {y, m, d};
    return true;
}
