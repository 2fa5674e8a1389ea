#pragma once
// Event search over the recorder's daily event logs: the intervals in which
// the selected alarms, sensors, relays, video loss, motion, recording, audio
// or call-outs were active, clipped to a range and ordered by start; and the
// event bar's 320 slot counts made from them.

#include "platform/threads/owned_thread.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct EventInterval {
    bool valid = false;
    int64_t start = 0;
    int64_t end = 0;
    int code = 0;
    int bit = 0;
};

// Row = code 0..8 (row 0 is never read from a log), bit i = camera, input,
// output or rule i.
using EventSelection = std::array<uint16_t, 9>;
// The rows of one code (0: codes 1..8) over bits first..end-1.
EventSelection MakeEventSelection(int code, int firstBit, int endBit);

class CEventLogSearch {
public:
    // Levels last from the record that sets their bit to the one that clears
    // it; pulses stand for 5 s either side of their record.
    static bool IsPulse(int code) { return code == 3 || code == 7 || code == 8; }

    // The folder of the day files (default: the program folder's "EventLog").
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    // Reads every day file from the start's date to the end's date (local).
    // Returns the number of intervals.
    int Search(int64_t start, int64_t end, const EventSelection& selection);
    EventInterval First();
    EventInterval Next();
    const std::vector<EventInterval>& Intervals() const { return list_; }
    // Damaged input seen by the last search: records with unknown codes and
    // bytes of short tails, both skipped.
    size_t SkippedRecords() const { return skipped_; }
    size_t TailBytes() const { return tail_; }

private:
    void AddInterval(int64_t s, int64_t e, int code, int bit);
    std::filesystem::path folder_;
    int64_t start_ = 0, end_ = 0;
    std::vector<EventInterval> list_;
    size_t cursor_ = 0;
    size_t skipped_ = 0, tail_ = 0;
};

class CEventIndicator {
public:
    static constexpr int kSlots = 320;
    void SetChannels(int firstBit, int endBit) {
        firstBit_ = firstBit;
        endBit_ = endBit;
    }
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    // Counts (scaled to 0..16) and recording flags per slot over the range
    // for the code (0 = all).
    void Compute(int type, int64_t rangeStart, int64_t rangeEnd);
    const std::array<int, kSlots>& Counts() const { return counts_; }
    const std::array<int, kSlots>& Recording() const { return recording_; }
    int Greatest() const { return greatest_; }

private:
    int firstBit_ = 0, endBit_ = 16;
    std::filesystem::path folder_;
    std::array<int, kSlots> counts_{}, recording_{};
    int greatest_ = 0;
};

// The event bar's worker ("rw-eventbar"): one thread computes the bar for
// the newest request (an older one still waiting is replaced) and reports
// the counts through `done` on its own thread; the caller posts them to
// the GUI thread, which alone paints.
class EventBarWorker {
public:
    struct Request {
        int type = 0;
        int64_t start = 0, end = 0;
        int firstBit = 0, endBit = 16;
        std::filesystem::path folder;  // empty: the program folder's EventLog
    };
    using Counts = std::array<int, CEventIndicator::kSlots>;
    using Done = std::function<void(const Request&, const Counts& counts, const Counts& recording)>;
    ~EventBarWorker() { Stop(); }
    bool Start(Done done);
    void Post(Request r);
    // Bounded join (the computation of one request ends first).
    void Stop();
    int Computed() const { return computed_; }

private:
    Done done_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    bool stop_ = false;
    std::atomic<int> computed_{0};
    platform::OwnedThread thread_;
};

// ---- the Event Table's rows ------------------------------------------------------

// Column 0 of a row: "%Y/%m/%d %H:%M:%S ~ %Y/%m/%d %H:%M:%S" (local time).
std::string EventRowTimes(const EventInterval& i);
// Column 1: the English name of the code (1..8), "" for others.
const char* EventCodeName(int code);
// The two times read back from a row's column 0 at their fixed places;
// false when the text is no such row.
bool ParseEventRowTimes(const std::string& text, int64_t* start, int64_t* end);

struct SearchResultSet;
// The chosen rows (all rows when none is chosen), in row order, merged into
// spans: a row starting before the current span's start or after its end
// closes that span and opens a new one; otherwise a later end extends it.
// Status 1 without rows.
SearchResultSet MergeEventRows(const std::vector<std::string>& rows, const std::vector<int>& chosen);
