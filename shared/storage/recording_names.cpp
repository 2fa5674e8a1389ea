/*
 * Reads the hour from a recording's name, checks a file's four-byte tag, and lists folders in
 * sorted order for a catalogue scan that remembers which folders it has entered.
 */
#include "shared/storage/recording_names.h"

#include "platform/clock/clock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

std::time_t ParseFileNameTime(const std::string& name) {
    uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        v = v * 10 + uint64_t(c - '0');
        // Stops long digit runs before they can overflow; a value this large gives a year beyond
        // 9999 and so falls back to the current time.
        if (v > 99999999999ull) break;
    }
    // 2024031507 splits into year 2024, month 3, day 15 and hour 7.
    const uint64_t year = v / 1000000, month = v / 10000 % 100, day = v / 100 % 100, hour = v % 100;
    if (year > 2000 && year < 10000 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24) {
        std::tm tm{};
        tm.tm_year = int(year) - 1900;
        tm.tm_mon = int(month) - 1;
        tm.tm_mday = int(day);
        tm.tm_hour = int(hour);
        // Leaves it to mktime to decide whether daylight saving applies at that hour.
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }
    return platform::clock().nowTimeT();
}

bool IsRecordingFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char tag[4];
    return in && in.read(tag, 4) && std::memcmp(tag, "QMDB", 4) == 0;
}

bool CFolderWalk::List(const std::string& folder, std::vector<Item>& out) {
    out.clear();
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // Device and inode identify the folder, so a second path or a link to it is recognised.
    if (!entered_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second) return false;
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (std::string& name : names) {
        Item item{std::move(name), {}};
        if (::stat((base + item.name).c_str(), &item.st) == 0) out.push_back(std::move(item));
    }
    return true;
}
