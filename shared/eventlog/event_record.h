#pragma once
// The event log's 12-byte record and the name of a day's file. The recorder
// writes the files, the viewer reads them; both use this codec so the bytes
// agree. Format and invariants: FORMAT.md beside this file.

#include "platform/clock/clock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class EventCode : uint32_t {
    Alarm = 1,
    Sensor = 2,
    Relay = 3,
    VideoLoss = 4,
    Motion = 5,
    Recording = 6,
    Audio = 7,
    CallOut = 8,
};
inline constexpr int kEventCodeCount = 8;

// One record as stored: little-endian time (seconds since 1970), code, value.
struct EventLogRecord {
    uint32_t time = 0;
    uint32_t code = 0;
    uint32_t value = 0;
    bool operator==(const EventLogRecord&) const = default;
};
inline constexpr size_t kEventRecordSize = 12;
std::array<uint8_t, kEventRecordSize> EncodeEventRecord(const EventLogRecord& r);
// nullopt for fewer than 12 bytes or a code outside 1-8.
std::optional<EventLogRecord> DecodeEventRecord(const uint8_t* bytes, size_t size);

// The file name of a day: "031224.log" for 24 December 2003.
std::string EventLogFileName(int year, int month, int day);
inline std::string EventLogFileName(const platform::SystemTime& t) {
    return EventLogFileName(t.year, t.month, t.day);
}

// A day file read whole: the records in file order, without a short tail
// and without records whose code is unknown (counted in `skipped`). A
// missing or unreadable file gives no records and `ok` false.
struct EventLogDay {
    bool ok = false;
    size_t skipped = 0;
    size_t tailBytes = 0;
    std::vector<EventLogRecord> records;
};
EventLogDay ReadEventLogDay(const std::filesystem::path& file);
