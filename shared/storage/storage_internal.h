#pragma once
// Helpers shared by the CStorage sources.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "shared/storage/storage.h"

namespace storage {

// 0 video, 1 audio, 2 text.
inline int StreamIndex(uint32_t streamId) {
    return streamId == kVideoStreamId ? 0 : (streamId == kTextStreamId ? 2 : 1);
}

// YYYYMMDDHH of t's local time; -1 when it cannot be had.
int HourKey(std::time_t t);
std::string DayFolderName(std::time_t t);
std::string HourFileName(std::time_t t, int channel, const char* ext);

}  // namespace storage

// Index chains of a file whose last writes were cut short, rebuilt from the
// chunks themselves and served in place of the disk until the next append
// writes them back. Blocks at offsets >= kMaxFileBytes exist only here.
struct CStorage::Recovery {
    std::map<uint32_t, IndexBlock> blocks;                   // rebuilt blocks that differ from the disk
    std::vector<uint32_t> chain[2];                          // video and audio block offsets in chain order
    std::map<uint32_t, std::pair<int32_t, uint32_t>> links;  // data chunk -> previous, next
    std::map<uint32_t, uint32_t> slots;                      // video chunk -> its entry in the rebuilt block
    uint64_t scannedEnd = 0;
    uint64_t wholeEnd = 0;  // end of the last whole chunk or block found
    StreamRecord diskStreams[3];  // the stream records as found on disk
    uint64_t diskSize = 0;
};

// Marks the reads of a walking call: one that misses the block may read the
// next one (forward from the chunk it reads, or back from `from`).
class CStorage::Walking {
public:
    Walking(const CStorage& s, Walk walk, uint32_t from = 0) : s_(s) {
        s.m_walk = walk;
        s.m_walkFrom = from;
    }
    ~Walking() { s_.m_walk = Walk::None; }
    Walking(const Walking&) = delete;
    Walking& operator=(const Walking&) = delete;

private:
    const CStorage& s_;
};
