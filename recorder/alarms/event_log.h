#pragma once
// The recorder's event log: one file of 12-byte records per day in the
// folder "EventLog" of the program folder, named "%02d%02d%02d.log" (year
// modulo 100, month, day). A record is written whenever one of the eight
// observed bit sets changes; the playback viewer's event search reads these
// files. Format and invariants: EVENT_LOG_FORMAT.md beside this file.
//
// GUI thread only (the alarm scan, the call-out, the audio recorder).

#include "platform/clock/clock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
std::string EventLogFileName(const platform::SystemTime& t);

class CEventLogFile {
public:
    CEventLogFile() = default;
    ~CEventLogFile();
    CEventLogFile(const CEventLogFile&) = delete;
    CEventLogFile& operator=(const CEventLogFile&) = delete;

    // Tests and other installations: the folder of the files (default: the
    // program folder's "EventLog").
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    const std::filesystem::path& Folder() const { return folder_; }

    // Settings applied: the folder (made when missing), then codes 1-8 with 0.
    void Init();
    // Makes today's file the open one; true when a file is open afterwards.
    bool EnsureOpen();
    void Write(EventCode code, uint32_t value);
    void Write(uint32_t code, uint32_t value) { Write(EventCode(code), value); }
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& Path() const { return path_; }

private:
    int fd_ = -1;
    // The whole date of the file the path names (year x 10000 + month x 100 + day).
    int date_ = 0;
    int minute_ = -1;
    std::filesystem::path path_;
    std::filesystem::path folder_;
};
