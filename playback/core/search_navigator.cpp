/*
 * Keeps the spans a search found and tells the player whether its clock is inside one and where to
 * jump when it is not. The search functions come from outside; they run without the player's lock,
 * and their result is then stored under it before playback seeks to the first span. A non-zero
 * status means there is no result to follow, and then every time counts as inside. The file also
 * fetches single decoded frames for the searches, using the player's own slots.
 */
#include "playback/core/search_navigator.h"

#include "playback/core/player.h"

#include <mutex>

#include "shared/storage/storage.h"

std::optional<SearchResultSet> CSearchNavigator::Search(int mode, const CTimeRange& range) const {
    if ((mode != kMotion && mode != kEvents) || !run_) return std::nullopt;
    return run_(mode, range);
}

std::optional<SearchResultSet> CSearchNavigator::Reopen(int mode) const {
    if ((mode != kMotion && mode != kEvents) || !continue_) return std::nullopt;
    return continue_(mode);
}

// When the mode is unknown or has no search set, nothing is replaced and the status of the earlier
// result is returned.
int CSearchNavigator::Run(int mode, const CTimeRange& range) {
    if (auto set = Search(mode, range)) Set(std::move(*set));
    return status_;
}

int CSearchNavigator::Continue(int mode) {
    if (auto set = Reopen(mode)) Set(std::move(*set));
    return status_;
}

namespace {

int TakeAndSeek(std::optional<SearchResultSet> set) {
    if (!set) return 1;
    PlayTime first;
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        CSearchNavigator& n = ThePlayer().Navigator();
        // The set is stored even when its status is not 0, so a cancelled search also replaces the
        // earlier result.
        n.Set(std::move(*set));
        if (n.Status() != 0) return n.Status();
        first = n.FirstStart();
    }
    // The start was copied under the lock, which is free again here; PlayerSeek takes it for
    // itself.
    PlayerSeek(first);
    return 0;
}

}  // namespace

// The searchers are set once, by the window before its first search; the
// search itself runs without the player's lock (it waits for the operator).
int RunSearchAndSeek(int mode, const CTimeRange& range) {
    return TakeAndSeek(ThePlayer().Navigator().Search(mode, range));
}

int ContinueAndSeek(int mode) { return TakeAndSeek(ThePlayer().Navigator().Reopen(mode)); }

void CSearchNavigator::Set(SearchResultSet set) {
    status_ = set.status;
    firstStart_ = set.firstStart;
    spans_ = std::move(set.spans);
    cursor_ = -1;
}

// The cursor remembers the span last entered and stays put while t is in a gap. With spans 10-20
// and 30-40 and the cursor on the first, t = 35 moves the cursor and answers no, and the next call
// answers yes. After a reset the cursor starts at span 0, so a time in that span answers yes at
// once.
bool CSearchNavigator::IsInResult(const PlayTime& t) {
    if (status_ != 0) return true;
    if (spans_.empty()) return false;
    if (cursor_ < 0) cursor_ = 0;
    const int n = int(spans_.size());
    auto contains = [&](int i) { return spans_[size_t(i)].start <= t && t <= spans_[size_t(i)].end; };
    if (contains(cursor_)) return true;
    if (t < spans_[size_t(cursor_)].start) {
        for (int i = cursor_ - 1; i >= 0; --i) {
            if (contains(i)) {
                cursor_ = i;
                return false;
            }
            if (t > spans_[size_t(i)].end) return false;  // in the gap before the cursor's span
        }
        return false;
    }
    for (int i = cursor_ + 1; i < n; ++i) {
        if (contains(i)) {
            cursor_ = i;
            return false;
        }
        // The spans are in order of start, so no later one can contain t.
        if (t < spans_[size_t(i)].start) return false;
    }
    return false;
}

// With spans 10-20 and 30-40 and t = 25, forward gives 30, the nearest start at or after t, and
// backward gives 20, the nearest end at or before t. Only starts before the range's end, or ends
// after its start, are taken. When no span qualifies t comes back unchanged, so the caller must
// not count on progress.
PlayTime CSearchNavigator::GapTarget(const PlayTime& t, const CTimeRange& range, bool forward) const {
    if (status_ != 0) return t;
    if (forward) {
        if (t >= range.End()) return range.End();
        if (spans_.empty()) return range.Start();
        const PlayTime* best = nullptr;
        for (auto it = spans_.rbegin(); it != spans_.rend() && it->start >= t; ++it)
            if (it->start < range.End() && (!best || it->start < *best)) best = &it->start;
        return best ? *best : t;
    }
    if (t <= range.Start() || spans_.empty()) return range.Start();
    const PlayTime* best = nullptr;
    for (auto it = spans_.begin(); it != spans_.end() && it->end <= t; ++it)
        if (it->end > range.Start() && (!best || it->end > *best)) best = &it->end;
    return best ? *best : t;
}

std::atomic<bool>& SearchResultFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
// Atomic because it is read and reset without the player's lock.
std::atomic<int> g_lastSearched{-1};
}

int LastSearchedCamera() { return g_lastSearched.load(); }
void ResetLastSearchedCamera() { g_lastSearched = -1; }

std::vector<uint8_t> FetchSearchFrame(int camera, const PlayTime& t, BitmapInfoHeader* info) {
    if (camera < 0 || camera > 15) return {};
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        CPlayer& p = ThePlayer();
        // Slot 0 is audio, so camera 0 is slot 1.
        if (camera + 1 >= p.SlotCount()) return {};
        // The selection is touched only when the camera changes, so repeated fetches from one
        // camera skip this work.
        if (camera != g_lastSearched.load()) {
            for (int i = 0; i < 16; ++i) p.SelectCamera(i, false);
            p.SelectCamera(camera, true);
            g_lastSearched = camera;
        }
        p.SetSearchMode(1);
        // The slot is positioned at t and shows the frame found there when it
        // lies within a second of t (a plain step would show the frame that
        // became due at the previous sample, an interval late).
        SChannel& s = p.Slot(camera + 1);
        if (!s.selected || s.catalog.Count() == 0) return {};
        s.SeekTo(t);
        // Both limits are excluded: for t = 10:00:05.000 a frame at 10:00:05.999 is accepted and
        // one at 10:00:06.000 is not.
        const int64_t off = (s.nextTime - t).TotalMs();
        if (s.next.chunk.sequence == storage::kBadSequence || off <= -1000 || off >= 1000) return {};
        if (s.StepAt(t, 2) != kStepShown) return {};
    }
    return GetChannelPicture(camera, info);
}
