#pragma once
// The recording files of one channel (camera 1..16 or audio) that cover the
// selected range, found under every save path of the recorder (or, from
// backup media, under the program's own folder). Files are one per clock
// hour, "YYYYMMDDHH_CC.qmr" in "YYYYMMDD" day folders below "Camera<c>/" or
// "Audio/".
//
// The list is ordered by the hour a file covers; copies of one hour found
// under several save paths stand in the order they were last written,
// oldest first.

#include "playback/core/play_time.h"
#include "shared/storage/recording_names.h"

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Where an audio file's play position comes from: its start, its last
// write, and the divisor of the elapsed milliseconds.
struct AudioPosition {
    int64_t start = 0;
    int64_t lastWrite = 0;
    uint32_t reserved[3] = {0, 0, 0};
    uint32_t rateDivisor = 1;
};

struct CatalogEntry {
    int folderIndex = 0;
    AudioPosition audio;
    int64_t lastWrite = 0;
    CTimeRange playSpan;  // the file span clipped to the range (the channel fills it)
    std::string name;     // at most 35 characters
    CTimeRange fileSpan;
};

class CRecordingCatalog {
public:
    static constexpr int kMaxFolders = 26;
    static constexpr size_t kMaxNameLength = 35;
    // AddFile results.
    static constexpr int kAdded = 0;
    static constexpr int kOutOfRange = 2;
    static constexpr int kNotRecording = 3;
    static constexpr int kUnusable = 10005;

    void SetChannel(int camera, int kind);
    int Camera() const { return camera_; }
    int Kind() const { return kind_; }

    // Lists the folders and walks them for files of the range: 0, or 16
    // when the channel has no folder at all.
    int ScanSavePaths(const CTimeRange& range);
    void Clear();

    // The channel folders ("<save path>Camera3/") in the order listed.
    int ReadSavePaths();
    const std::vector<std::string>& Folders() const { return folders_; }

    std::vector<CatalogEntry>& Entries() { return entries_; }
    const std::vector<CatalogEntry>& Entries() const { return entries_; }
    int Count() const { return int(entries_.size()); }
    const CTimeRange& Range() const { return range_; }

    int AddFile(const std::string& folder, const std::string& name, int64_t lastWrite, int folderIndex);

private:
    void scanDayFolder(const std::string& folder, int index);
    bool rangeHasDate(int year, int month, int day) const;
    void addFolder(std::string path);

    int camera_ = 0;
    int kind_ = 1;
    std::vector<std::string> folders_;
    std::vector<CatalogEntry> entries_;
    CTimeRange range_;
    CFolderWalk walk_;  // folders walked this scan
};
