/*
 * Builds activity intervals from daily event logs, condenses them into a 320-slot bar, and
 * converts them to and from table rows. A search walks the day files in date order, keeps one
 * level state per code and bit, and hands each finished interval to a list sorted by start. The
 * bar runs two such searches, one for the wanted events and one for recording. A worker thread
 * repeats that for the newest posted request, with the waiting request and the stop flag guarded
 * by one mutex. Row text is parsed at fixed positions before rows are merged into playback spans.
 */
#include "playback/core/event_search.h"

#include "playback/core/search_navigator.h"
#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "shared/eventlog/event_record.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace fs = std::filesystem;

// Bits are clamped to 0..15, so firstBit 2 and endBit 5 give 0x1C. A code outside 0..8 selects
// nothing.
EventSelection MakeEventSelection(int code, int firstBit, int endBit) {
    EventSelection sel{};
    uint16_t bits = 0;
    for (int b = std::max(0, firstBit); b < std::min(16, endBit); ++b) bits = uint16_t(bits | (1u << b));
    for (int c = 1; c <= 8; ++c)
        if (code == 0 || code == c) sel[size_t(c)] = bits;
    return sel;
}

// Results and counters are reset before the range check, so a reversed range returns 0 with an
// empty list, not the previous result.
int CEventLogSearch::Search(int64_t start, int64_t end, const EventSelection& selection) {
    list_.clear();
    cursor_ = 0;
    skipped_ = tail_ = 0;
    start_ = start;
    end_ = end;
    struct State {
        bool known = false;
        int level = 0;
        int64_t since = 0;
    };
    // Kept outside the day loop so that a level set before midnight carries on into the next day's
    // file.
    std::array<std::array<State, 16>, 9> states{};
    const fs::path folder = folder_.empty() ? platform::resolveNoCase(platform::appDirPath() / "EventLog") : folder_;
    if (end < start) return 0;
    std::time_t t0 = std::time_t(start), t1 = std::time_t(end);
    std::tm day{}, last{};
    localtime_r(&t0, &day);
    localtime_r(&t1, &last);
    day.tm_hour = 12, day.tm_min = day.tm_sec = 0;  // noon: daylight saving never skips the date
    // Bounded by the range's days (plus one for a short last day).
    for (int64_t guard = (end - start) / 86400 + 2; guard >= 0; --guard) {
        // With -1, mktime works out daylight saving for each date itself. It also normalises the
        // day count, turning 32 January into 1 February.
        day.tm_isdst = -1;
        std::mktime(&day);
        const auto log = ReadEventLogDay(platform::resolveNoCase(folder / EventLogFileName(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday)));
        skipped_ += log.skipped;
        tail_ += log.tailBytes;
        // Records outside the range are read too: one from earlier on the first day may set a
        // level that still holds at the start. AddInterval does the clipping.
        for (const EventLogRecord& r : log.records) {
            const int code = int(r.code);
            for (int bit = 0; bit < 16; ++bit) {
                if (!(selection[size_t(code)] >> bit & 1)) continue;
                State& s = states[size_t(code)][size_t(bit)];
                const int v = int(r.value >> bit & 1);
                const int64_t t = int64_t(r.time);
                // The first record seen for a bit only sets its baseline: a pulse there adds
                // nothing, and a level already at 1 counts from that record's time.
                if (!s.known) {
                    s = {true, v, t};
                    continue;
                }
                if (IsPulse(code)) {
                    if (v) AddInterval(t - 5, t + 5, code, bit);
                } else if (s.level == 1 && v == 0) {
                    AddInterval(s.since, t, code, bit);
                }
                // The start time moves only on a change, so repeated records with the bit set
                // don't shorten the interval.
                if (v != s.level) s.level = v, s.since = t;
            }
        }
        // Dates are compared, not times, because `day` stands at noon and the end may lie earlier
        // in its day.
        if (day.tm_year == last.tm_year && day.tm_mon == last.tm_mon && day.tm_mday == last.tm_mday) break;
        ++day.tm_mday;
    }
    // Levels still on after the last record are closed at the range end. One that rose later that
    // day starts after the end, and AddInterval drops it.
    for (int code = 1; code <= 8; ++code)
        for (int bit = 0; bit < 16; ++bit) {
            const State& s = states[size_t(code)][size_t(bit)];
            if (s.known && s.level == 1 && !IsPulse(code)) AddInterval(s.since, end, code, bit);
        }
    return int(list_.size());
}

void CEventLogSearch::AddInterval(int64_t s, int64_t e, int code, int bit) {
    if (e < start_ || s > end_) return;
    // Clipping comes before the insertion, so the list is ordered by clipped starts. With a range
    // from 1000, a pulse at 998 spans 993..1003 and is stored as 1000..1003.
    s = std::max(s, start_);
    e = std::min(e, end_);
    // Equal starts: the one added later comes first.
    const auto at = std::lower_bound(list_.begin(), list_.end(), s,
                                     [](const EventInterval& a, int64_t v) { return a.start < v; });
    list_.insert(at, EventInterval{true, s, e, code, bit});
}

EventInterval CEventLogSearch::First() {
    cursor_ = 0;
    return Next();
}

// Past the last interval this returns a default one whose `valid` is false, which ends a
// First/Next loop.
EventInterval CEventLogSearch::Next() {
    if (cursor_ >= list_.size()) return {};
    return list_[cursor_++];
}

void CEventIndicator::Compute(int type, int64_t r0, int64_t rangeEnd) {
    counts_.fill(0);
    recording_.fill(0);
    greatest_ = 0;
    const int64_t length = rangeEnd - r0;
    if (length <= 0) return;
    CEventLogSearch a, b;
    a.SetFolder(folder_);
    b.SetFolder(folder_);
    a.Search(r0, rangeEnd, MakeEventSelection(type, firstBit_, endBit_));
    // Recording (code 6) needs its own search because `type` may leave it out. Both searches use
    // the same bits.
    b.Search(r0, rangeEnd, MakeEventSelection(6, firstBit_, endBit_));
    const float h = float(length) / kSlots;
    auto recordingAt = [&](int64_t t) {
        for (const EventInterval& i : b.Intervals())
            if (i.code == 6 && i.start <= t && t <= i.end) return true;
        return false;
    };
    for (const EventInterval& i : a.Intervals()) {
        if (type != 0 && i.code != type) continue;
        int64_t f = 0, n = 0;
        // Ranges over 320 s round to the nearest slot. For 3200 s a slot is 10 s, so an event at
        // offset 47 lasting 20 s fills slots 5 to 7.
        if (length > kSlots) {
            f = std::min<int64_t>(std::lround(float(i.start - r0) / h), kSlots - 1);
            n = std::min<int64_t>(std::lround(float(i.end - i.start) / h), kSlots - 1);
        } else {
            // In short ranges a slot is at most 1 s and positions round up. For 160 s, offset 3
            // gives slot 6. The 1e-4 keeps float error from pushing an exact quotient into the
            // next slot.
            f = i.start <= r0 ? 0 : int64_t(std::ceil(float(i.start - r0) / h - 1e-4f));
            n = i.end <= i.start ? 0 : std::min<int64_t>(int64_t(std::ceil(float(i.end - i.start) / h - 1e-4f)), kSlots - 1);
        }
        for (int64_t k = 0; k <= n; ++k) {
            const int64_t slot = f + k;
            // An event at the very end of a short range yields slot 320, and long ones can run
            // past the bar.
            if (slot < 0 || slot >= kSlots) continue;
            // The first event to reach a slot decides its recording flag, tested at that event's
            // start plus k slots.
            if (counts_[size_t(slot)]++ == 0)
                recording_[size_t(slot)] = recordingAt(i.start + std::lround(float(k) * h)) ? 1 : 0;
        }
    }
    greatest_ = *std::max_element(counts_.begin(), counts_.end());
    // Integer scaling to the peak: with a peak of 3, a count of 1 becomes 5 and 3 becomes 16.
    // greatest_ keeps the unscaled peak.
    if (greatest_ != 0)
        for (int& c : counts_) c = c * 16 / greatest_;
}

bool EventBarWorker::Start(Done done) {
    // Set before the thread starts, since the loop reads it without the lock.
    done_ = std::move(done);
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = false;
    }
    return thread_.Start("rw-eventbar", [this](std::stop_token) {
        for (;;) {
            Request r;
            {
                std::unique_lock<std::mutex> g(lock_);
                // The predicate also catches a request posted before the wait began, and it
                // ignores spurious wake-ups.
                wake_.wait(g, [this] { return stop_ || pending_.has_value(); });
                if (stop_) return;
                r = std::move(*pending_);
                pending_.reset();
            }
            // Computed with the lock released, so Post needn't wait for a search and the callback
            // may itself call Post.
            CEventIndicator bar;
            bar.SetChannels(r.firstBit, r.endBit);
            bar.SetFolder(r.folder);
            bar.Compute(r.type, r.start, r.end);
            ++computed_;
            if (done_) done_(r, bar.Counts(), bar.Recording());
        }
    });
}

// Three posts made during one computation lead to a single further run, for the last of them.
void EventBarWorker::Post(Request r) {
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_ = std::move(r);
    }
    wake_.notify_one();
}

void EventBarWorker::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The loop ignores its stop token, so this flag and the notification must come before the
        // join. Setting it under the lock keeps the worker from missing it just before it sleeps.
        stop_ = true;
        pending_.reset();
    }
    wake_.notify_all();
    thread_.StopFor(std::chrono::milliseconds(1000));
}

// ---- the Event Table's rows ------------------------------------------------------

std::string EventRowTimes(const EventInterval& i) {
    auto stamp = [](int64_t s) {
        const std::time_t t = std::time_t(s);
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
        return std::string(text);
    };
    // ParseEventRowTimes relies on exactly one space after the tilde.
    return stamp(i.start) + " ~ " + stamp(i.end);
}

const char* EventCodeName(int code) {
    static const char* const kNames[8] = {"Alarm", "Sensor", "Relay", "Video Loss", "Motion", "Recording", "Audio",
                                          "Call Out"};
    return code >= 1 && code <= 8 ? kNames[code - 1] : "";
}

namespace {

// "YYYY/MM/DD hh:mm:ss" at `at`: digits at 0-3, 5-6, 8-9, 11-12, 14-15, 17-18.
bool TimeAt(const std::string& text, size_t at, int64_t* out) {
    if (text.size() < at + 19) return false;
    auto num = [&](size_t from, size_t n, int* v) {
        *v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = text[at + from + k];
            if (c < '0' || c > '9') return false;
            *v = *v * 10 + (c - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!num(0, 4, &y) || !num(5, 2, &mo) || !num(8, 2, &d) || !num(11, 2, &h) || !num(14, 2, &mi) || !num(17, 2, &s))
        return false;
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    *out = int64_t(platform::Clock::fromLocal(y, mo, d, h, mi, s));
    return true;
}

}  // namespace

bool ParseEventRowTimes(const std::string& text, int64_t* start, int64_t* end) {
    const size_t tilde = text.find('~');
    int64_t a = 0, b = 0;
    // The second time starts two characters after the tilde. The outputs are written only when
    // both times parse.
    if (tilde == std::string::npos || !TimeAt(text, 0, &a) || !TimeAt(text, tilde + 2, &b)) return false;
    if (start) *start = a;
    if (end) *end = b;
    return true;
}

// Rows 10-20, 15-30 and 40-50 become spans 10-30 and 40-50. A row that starts exactly at the
// current end still joins.
SearchResultSet MergeEventRows(const std::vector<std::string>& rows, const std::vector<int>& chosen) {
    SearchResultSet set;
    std::vector<int> take = chosen;
    if (take.empty())
        for (int i = 0; i < int(rows.size()); ++i) take.push_back(i);
    bool open = false;
    ResultSpan cur;
    for (int i : take) {
        int64_t a = 0, b = 0;
        if (i < 0 || i >= int(rows.size()) || !ParseEventRowTimes(rows[size_t(i)], &a, &b)) continue;
        const PlayTime s(a, 0), e(b, 0);
        if (!open) {
            // This is the first usable row in the order given, which need not be the earliest.
            set.firstStart = s;
            cur = {s, e};
            open = true;
        } else if (s < cur.start || s > cur.end) {
            set.spans.push_back(cur);
            cur = {s, e};
        } else if (e > cur.end) {
            cur.end = e;
        }
    }
    if (open) {
        set.spans.push_back(cur);
        set.status = 0;
    }
    return set;
}
