#pragma once
// Records of the recording (hour) file. Every record is stored exactly as laid
// out here: little-endian fields at fixed offsets, no padding. See FORMAT.md.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"

static_assert(std::endian::native == std::endian::little,
              "recording records are stored in host order; host must be little-endian");

// Time within the hour: minute bits 0-5, second bits 6-11, millisecond bits 12-21.
using HourStamp = uint32_t;
// Hour and channel of a file: year-2000 bits 0-6, month 7-10, day 11-15, hour 16-20,
// channel 21-25.
using ChunkDateStamp = uint32_t;

namespace storage {

inline constexpr uint32_t kFormatVersion = 0x04000003;
inline constexpr uint32_t kHeaderBytes = 240;
inline constexpr uint32_t kVideoStreamOffset = 84;
inline constexpr uint32_t kAudioStreamOffset = 136;
inline constexpr uint32_t kTextStreamOffset = 188;
inline constexpr uint32_t kVideoStreamId = 100;
inline constexpr uint32_t kAudioStreamId = 101;
inline constexpr uint32_t kTextStreamId = 102;
inline constexpr uint32_t kIndexEntries = 512;
inline constexpr uint32_t kBadSequence = 0xFFFFFFFFu;
// Offsets are 32-bit; a file never grows past this so that offsets above it
// stay free (they name blocks that exist only in a reader's memory).
inline constexpr uint64_t kMaxFileBytes = 0xFFFF0000ull;

// Chunk tags ("VIDO") and frame formats ("MP42") are four-character codes.
using platform::MakeFourCC;

}  // namespace storage

struct RecordingChunkHeader {
    uint32_t tag;  // four ASCII letters, first letter in the lowest byte
    ChunkDateStamp dateStamp;
    uint32_t sequence;  // 0xFFFFFFFF marks a record that failed to read
    uint32_t ownOffset;
    uint32_t length;
    int32_t previous;  // -1 = none
    uint32_t next;     // 0 = none
};
static_assert(sizeof(RecordingChunkHeader) == 28);

struct RecordingFileHeader {
    RecordingChunkHeader chunk;
    uint32_t version;
    char company[32];
    uint32_t hourTime;  // time_t of the hour, read unsigned
    HourStamp createdStamp;
    uint32_t videoStreamOffset;
    uint32_t audioStreamOffset;
    uint32_t textStreamOffset;
};
static_assert(sizeof(RecordingFileHeader) == 84);
static_assert(offsetof(RecordingFileHeader, hourTime) == 64);

struct StreamRecord {
    RecordingChunkHeader chunk;
    uint32_t streamId;
    uint32_t chunkCount;
    int32_t firstChunk;  // -1 = none
    uint32_t lastChunk;  // 0 = none
    int32_t firstIndex;  // -1 = none
    uint32_t lastIndex;  // 0 = none
};
static_assert(sizeof(StreamRecord) == 52);

struct VideoFrameRecord {
    RecordingChunkHeader chunk;
    uint16_t recordLength;  // 68
    uint16_t reserved0;
    HourStamp stamp;
    uint16_t width;
    uint16_t height;
    uint16_t bitsPerPixel;
    uint16_t reserved1;
    uint32_t fourcc;
    uint32_t frameBytes;
    uint32_t latestText;  // 0 = none
    uint32_t keyFrame;    // 0 = this is a key frame
    uint32_t slot;        // entry in its index block
    uint32_t reserved2;
};
static_assert(sizeof(VideoFrameRecord) == 68);
static_assert(offsetof(VideoFrameRecord, latestText) == 52);
static_assert(offsetof(VideoFrameRecord, slot) == 60);

struct AudioBlockRecord {
    RecordingChunkHeader chunk;
    uint16_t recordLength;  // 48
    uint16_t reserved0;
    HourStamp startStamp;
    HourStamp endStamp;
    uint32_t formatWord;
    uint32_t audioBytes;
};
static_assert(sizeof(AudioBlockRecord) == 48);

// The caption font in its stored (ANSI, 60-byte) form.
struct LogFont {
    int32_t height;
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;
    uint8_t pitchAndFamily;
    char faceName[32];
};
static_assert(sizeof(LogFont) == 60);

struct TextRecord {
    RecordingChunkHeader chunk;
    uint16_t recordLength;  // 108
    uint16_t reserved0;
    HourStamp stamp;
    uint32_t value36;
    LogFont font;
    uint32_t colour;  // 0x00BBGGRR
    uint16_t value104;
    uint16_t textBytes;
};
static_assert(sizeof(TextRecord) == 108);
static_assert(offsetof(TextRecord, colour) == 100);

struct IndexBlock {
    RecordingChunkHeader chunk;
    HourStamp firstStamp;
    HourStamp latestStamp;
    uint32_t count;  // 1..512
    uint32_t firstOffset;
    uint32_t latestOffset;
    HourStamp stamps[storage::kIndexEntries];
    uint32_t offsets[storage::kIndexEntries];
};
static_assert(sizeof(IndexBlock) == 4144);
static_assert(offsetof(IndexBlock, stamps) == 48);
static_assert(offsetof(IndexBlock, offsets) == 2096);

struct SideIndexEntry {
    HourStamp firstStamp;
    HourStamp lastStamp;
    uint32_t blockOffset;
};
static_assert(sizeof(SideIndexEntry) == 12);

// ---- stamps -----------------------------------------------------------------

constexpr HourStamp MakeHourStamp(unsigned minute, unsigned second, unsigned ms) {
    return (minute & 0x3F) | (second & 0x3F) << 6 | (ms & 0x3FF) << 12;
}
constexpr unsigned StampMinute(HourStamp s) { return s & 0x3F; }
constexpr unsigned StampSecond(HourStamp s) { return (s >> 6) & 0x3F; }
constexpr unsigned StampMillisecond(HourStamp s) { return (s >> 12) & 0x3FF; }
// Orders like the stamps: minute x 2^24 + second x 2^16 + millisecond.
constexpr uint32_t StampKey(HourStamp s) {
    return StampMinute(s) << 24 | StampSecond(s) << 16 | StampMillisecond(s);
}
// 1 when a is later than b, -1 when earlier, 0 when equal (bits above 21 ignored).
constexpr int CompareHourStamps(HourStamp a, HourStamp b) {
    const uint32_t ka = StampKey(a), kb = StampKey(b);
    return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

// Stamp of the clock's current local time.
HourStamp CurrentHourStamp();
// Local minute and second of t (millisecond 0); 0 when t is 0.
HourStamp HourStampFromTime(std::time_t t);
HourStamp HourStampFromSystemTime(const platform::SystemTime* st);

ChunkDateStamp MakeChunkDateStamp(std::time_t hour, int channel);
// Local time of the stamp's hour at minute 0; -1 when its fields are out of range.
std::time_t ChunkDateStampTime(ChunkDateStamp d);
// Local time of a frame: the hour of its date stamp plus the minute and second of its stamp.
std::time_t ChunkTime(const VideoFrameRecord& r);

// ChunkDateStampTime and ChunkTime for a run of records: turning a date into
// a time reads the zone file on every call, and the records of a file name
// the same hour, so the last hour is kept (by the stamp's date and hour
// bits; the channel bits do not change it). One per reader or thread.
class ChunkHourCache {
public:
    std::time_t HourOf(ChunkDateStamp d) {
        d &= 0x1FFFFF;
        if (!known_ || d != stamp_) {
            hour_ = ChunkDateStampTime(d);
            stamp_ = d;
            known_ = true;
        }
        return hour_;
    }
    std::time_t TimeOf(const VideoFrameRecord& r);

private:
    ChunkDateStamp stamp_ = 0;
    std::time_t hour_ = -1;
    bool known_ = false;
};

// The start of t's local clock hour.
std::time_t LocalHourStart(std::time_t t);

// The kind check of every chunk read: the right tag (any letter case) and a
// sequence that does not mark a failed read.
bool ChunkValid(const RecordingChunkHeader& h, uint32_t want);
