#pragma once
// The recording files of one playback channel (camera 1..16, or the audio
// channel 0) that overlap the player's selected range: found under the
// user's folders of every save path and of the program folder (or only in
// the download folder), one entry per file with the times of its first and
// last video frames, oldest first.

#include "client/core/time_pos.h"
#include "shared/storage/recording_names.h"
#include "shared/storage/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fl {

// What a catalogue asks of its player.
class ICatalogHost {
public:
    virtual ~ICatalogHost() = default;
    virtual std::time_t RangeBegin() const = 0;
    virtual std::time_t RangeEnd() const = 0;
    // 0 the user's own recordings, 1 the downloaded ones.
    virtual int Source() const = 0;
    // Does the calendar day lie within the local dates of the range's ends?
    virtual bool IsDateInRange(int year, int month, int day) const = 0;
    // Does [begin, end] overlap the range (ends inclusive; begin after end never does)?
    virtual bool OverlapsRange(std::time_t begin, std::time_t end) const = 0;
    // Whose folders are searched.
    virtual std::string UserName() const = 0;
};

struct CatalogEntry {
    uint32_t savePathIndex = 0;
    VideoFrameRecord firstVideo{};
    VideoFrameRecord lastVideo{};
    CTimePosSpan playSpan;  // filled by the playback channel
    std::string fileName;   // the bare name, at most 20 characters
    std::string folder;     // the (day) folder it was found in
    CTimeRange span{0, 0};
};

class CRecordingCatalog {
public:
    static constexpr int kMaxSearchPaths = 26;
    static constexpr size_t kMaxFileName = 20;
    // AddFile results besides 0 and 2.
    static constexpr int kWrongExtension = 3;

    virtual ~CRecordingCatalog() = default;

    int Init(int camera, int kind, const ICatalogHost* host);
    // Rebuilds the list: 0, or 15 when no search folder exists.
    int Scan();
    void Clear();
    int BuildSearchPaths();
    int ScanFolder(const std::string& folder, int index);
    int AddFile(const std::string& folder, const std::string& name, std::time_t lastWrite, int index);

    int Camera() const { return camera_; }
    int Kind() const { return kind_; }
    const std::vector<std::string>& SearchPaths() const { return paths_; }
    // The folder an entry was found under ("" for an index out of the table).
    std::string SearchPath(const CatalogEntry& e) const;

    // Oldest first. The playback channel moves `current` along it (-1 none).
    std::vector<CatalogEntry>& Entries() { return entries_; }
    const std::vector<CatalogEntry>& Entries() const { return entries_; }
    int Count() const { return int(entries_.size()); }
    int current = -1;
    CatalogEntry* Current() { return current >= 0 && current < Count() ? &entries_[size_t(current)] : nullptr; }

private:
    bool isNewSearchPath(const std::string& folder) const;
    void addSearchPath(const std::string& folder);

    int camera_ = 0;
    int kind_ = 1;
    const ICatalogHost* host_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<CatalogEntry> entries_;
    CFolderWalk walk_;
};

// The folder without its last two components, the separator before them
// kept ("/rec/USER/ann/Camera3/20030410/" gives "/rec/USER/ann/"); "" for a
// string without separators.
std::string GetRecordingRoot(const std::string& folder);

}  // namespace fl
