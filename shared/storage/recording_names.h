#pragma once
// What the playback programs read from a recording file's name and first
// bytes, without opening it as a recording: the hour a name stands for and
// whether a file carries the recording tag.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Start of the local hour named by a file name's leading digits
// (YYYYMMDDHH); the current time when the name holds no date after the year
// 2000 or no hour of the day.
std::time_t ParseFileNameTime(const std::string& name);

// Whether the file opens for reading and begins with "QMDB"; false when it
// cannot be opened or is shorter.
bool IsRecordingFile(const std::string& path);

// The folders of one catalogue scan: each folder's names in ascending
// order (the order the catalogues' insert rules rely on; the file system's
// own order is any), each with what stat says of it (names that vanished
// are left out), and every folder listed once per scan (a link back up the
// tree is not followed twice).
class CFolderWalk {
public:
    struct Item {
        std::string name;
        struct stat st;
    };
    void Reset() { entered_.clear(); }
    // False, and nothing listed, when the folder cannot be read or was
    // listed before in this scan.
    bool List(const std::string& folder, std::vector<Item>& out);

private:
    std::set<std::pair<uint64_t, uint64_t>> entered_;  // (device, inode)
};
