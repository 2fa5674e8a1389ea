#pragma once
// The recorder's event log: one file of 12-byte records per day in the
// folder "EventLog" of the program folder, named "%02d%02d%02d.log" (year
// modulo 100, month, day). A record is written whenever one of the eight
// observed bit sets changes; the playback viewer's event search reads these
// files. Record and names: shared/eventlog (FORMAT.md there).
//
// GUI thread only (the alarm scan, the call-out, the audio recorder).

#include "platform/clock/clock.h"
#include "shared/eventlog/event_record.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
