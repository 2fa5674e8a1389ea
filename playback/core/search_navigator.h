#pragma once
// What a finished search hands to playback: the spans found (in order of
// start), and the navigator the player asks whether its clock lies inside a
// span and where the next one begins, so that result playback shows only
// the spans and jumps over what lies between them.

#include "playback/core/play_time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct ResultSpan {
    PlayTime start;
    PlayTime end;
};

struct SearchResultSet {
    // 0: spans chosen; 1: nothing chosen (cancelled, or no result).
    int status = 1;
    PlayTime firstStart;
    std::vector<ResultSpan> spans;
};

class CSearchNavigator {
public:
    enum { kMotion = 0, kEvents = 1 };
    // The searches themselves belong to the windows: a run (with a new search
    // over the range) and a continue (the result table shown again) per mode.
    using Runner = std::function<SearchResultSet(int mode, const CTimeRange& range)>;
    using Continuer = std::function<SearchResultSet(int mode)>;
    void SetSearches(Runner run, Continuer cont) {
        run_ = std::move(run);
        continue_ = std::move(cont);
    }

    // Mode 0 motion, 1 events: the returned set replaces the navigator's
    // state; another mode leaves everything as it is. The status.
    int Run(int mode, const CTimeRange& range);
    int Continue(int mode);
    // The same without taking the set over (the caller takes it under the
    // player's lock: the searches wait for the operator).
    std::optional<SearchResultSet> Search(int mode, const CTimeRange& range) const;
    std::optional<SearchResultSet> Reopen(int mode) const;
    // Takes a set over (a search window closed with it).
    void Set(SearchResultSet set);

    // Inside a span (both ends included), moving the cursor. Entering a span
    // from outside answers no once: the next call in that span answers yes.
    bool IsInResult(const PlayTime& t);
    // Where playback goes from t outside every span.
    PlayTime GapTarget(const PlayTime& t, const CTimeRange& range, bool forward) const;
    void ResetCursor() { cursor_ = -1; }

    int Status() const { return status_; }
    const PlayTime& FirstStart() const { return firstStart_; }
    const std::vector<ResultSpan>& Spans() const { return spans_; }

private:
    int status_ = 1;
    PlayTime firstStart_;
    std::vector<ResultSpan> spans_;
    int cursor_ = -1;  // -1: before the first span
    Runner run_;
    Continuer continue_;
};

// Set when a result table closes with spans chosen; cleared when a piece
// played from the Video Table is closed, and by the player. While set, the
// player's gap step considers every selected camera.
std::atomic<bool>& SearchResultFlag();

// The decoded picture of one camera (0..15) at t, for the searches: the
// camera becomes the only one selected when it differs from the last one
// fetched, the player goes into result playback (mode 1) and the camera's
// slot steps to t. 24-bit blue, green, red rows, bottom-up (640 x 240
// fields doubled to 640 x 480); empty when it has no picture at t.
struct BitmapInfoHeader;
std::vector<uint8_t> FetchSearchFrame(int camera, const PlayTime& t, BitmapInfoHeader* info);
// The main window's Search and Search Result: the search (or the result
// table again) and, when spans were chosen, the player at the first start.
// The status (1 also when the mode has no search).
int RunSearchAndSeek(int mode, const CTimeRange& range);
int ContinueAndSeek(int mode);

// The last camera fetched (-1 before the first fetch; a new range resets it).
int LastSearchedCamera();
void ResetLastSearchedCamera();
