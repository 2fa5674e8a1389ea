/*
 * Drives the playback channels from one clock. The facade functions at the end forward to a single
 * CPlayer, which needs Init and then Open before Command accepts anything. Commands set the mode,
 * direction and position and start the timers; each timer event reaches Tick, which moves
 * position_ and clock_ together and updates the channels. stepState_ links the ticks: 0 after a
 * fresh start or when a channel answered an update with 0, 1 while none has, 2 while a stretch
 * without recordings is crossed towards gapTarget_. The mode then decides whether Tick goes on or
 * pauses.
 */
#include "client/core/player.h"

#include "client/core/client_history_log.h"
#include "client/core/print_image.h"
#include "platform/clock/clock.h"

#include <QObject>
#include <QPainter>

#include <chrono>

namespace fl {

namespace {

bool isVideo(const SChannel& c) { return c.kind == 1; }

// Packs the local date into one number that sorts in calendar order: 5 March 2024 gives 20240305.
int dateKey(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Built on the first call, and held by pointer so that ResetPlayerForTesting can put another
// engine in its place.
std::unique_ptr<CPlayer>& playerHolder() {
    static std::unique_ptr<CPlayer> p = std::make_unique<CPlayer>();
    return p;
}

// Kept outside CPlayer, so one adjustment serves all channels and survives a replaced engine.
ImageAdjustment g_adjustment;

// Borrows the object, which must outlive the host. With a null object a start returns 0, which
// StartTimers counts as a refusal.
class ObjectTimerHost : public ITimerHost {
public:
    explicit ObjectTimerHost(QObject* o) : object_(o) {}
    int StartTimer(int periodMs) override { return object_ ? object_->startTimer(periodMs) : 0; }
    void KillTimer(int id) override {
        if (object_ && id != 0) object_->killTimer(id);
    }

private:
    QObject* object_;
};

}  // namespace

// The steady clock ignores changes of the system time. Cut to 32 bits, the count wraps about every
// 49.7 days, which Tick allows for.
TickSource SteadyTickSource() {
    return [] {
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
}

std::unique_ptr<ITimerHost> MakeObjectTimerHost(QObject* target) { return std::make_unique<ObjectTimerHost>(target); }

CPlayer::CPlayer() : ticks_(SteadyTickSource()) {
    clock_.Reset();
    // All 17 channels exist from here on, whatever the channel count, so Channel(i) can be
    // dereferenced before Init.
    for (auto& c : channels_) c = std::make_unique<SChannel>();
}

CPlayer::~CPlayer() = default;

// Needs SetChannelCount first, since only that many channels are initialised. The target is
// borrowed; when it is null, StartTimers does nothing and ticks must come from direct calls. The
// last minute serves as the range until SetRange replaces it.
int CPlayer::Init(ITimerHost* target) {
    target_ = target;
    const std::time_t now = platform::clock().nowTimeT();
    range_.Set(now - 60, now);
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) channels_[size_t(i)]->Init(this, i, i == 0 ? 0 : 1);
    initialised_ = true;
    return 0;
}

int CPlayer::SetRange(std::time_t begin, std::time_t end) {
    if (const int r = range_.Set(begin, end); r != 0) return r;
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) channels_[size_t(i)]->Rescan();
    if (channelCount_ == 0) return kPlayNoChannel;
    length_.Set(begin, end);
    if (length_ == CTimePos{}) return kPlayNoRecording;
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) channels_[size_t(i)]->PreparePlaySpans();
    return 0;
}

// Opens paused at the start of the range. A failing SetRange returns before the state becomes
// paused; after that point the player is open even when the result is kPlayNoRecording.
int CPlayer::Open(std::time_t begin, std::time_t end, int source) {
    source_ = source;
    if (state_ != kPlayerClosed) Close();
    if (const int r = SetRange(begin, end); r != 0) return r;
    state_ = kPlayerPaused;
    position_ = {};
    clock_.SetRange(begin, end);
    clock_.SetPosition(0, 0);
    // A channel without recordings is passed over, while another failure ends the opening at once.
    // One opened channel is enough for success.
    int ready = 0;
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) {
        SChannel& c = *channels_[size_t(i)];
        // The audio channel is opened here only when forward play is set.
        if (!isVideo(c) && !(direction_ == 1 && mode_ == kPlay)) continue;
        const int r = c.OpenEntry(-1);
        if (r == 0)
            ++ready;
        else if (r != kPlayNoRecording)
            return r;
    }
    return ready == 0 ? kPlayNoRecording : 0;
}

int CPlayer::Close() {
    // Pausing first stops the timers, so no timer tick reaches a channel that has been closed.
    if (state_ == kPlayerRunning) {
        if (const int r = Pause(); r != 0) return r;
    }
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) {
        if (const int r = channels_[size_t(i)]->Close(); r != 0) return r;
        channels_[size_t(i)]->mci.Close();
    }
    state_ = kPlayerClosed;
    return 0;
}

// Brings a position into 0..length_, both ends included. With a length of 1 day and 500 ms, 1 day
// and 900 ms becomes 1 day and 500 ms.
void CPlayer::ClampPosition(int32_t& days, int32_t& ms) const {
    if (length_.Compare(days, ms) < 0) {
        days = length_.days;
        ms = length_.milliseconds;
    } else if (CTimePos{}.Compare(days, ms) > 0) {
        days = 0;
        ms = 0;
    }
}

// The loop does not stop at the first success, because the remaining channels must be brought to
// the same clock too.
void CPlayer::updateAll(bool redraw) {
    for (int i = 0; i < channelCount_ && i < kChannels; ++i)
        if (channels_[size_t(i)]->Update(redraw) == 0) stepState_ = 0;
}

void CPlayer::Tick() {
    if (state_ != kPlayerRunning) return;
    const uint32_t now = this->now();
    // Gap crossing and frame stepping keep the step that FindNextRecording or Command computed.
    // Otherwise the step is the time since the last tick, so three timers play no faster than one.
    if (!(stepState_ == 2 || mode_ == kPrevFrame || mode_ == kNextFrame)) {
        // A wrap of the tick count gives a small step, never a huge one.
        step_ = now >= lastTick_ ? now - lastTick_ : now - lastTick_ - 1;
        if (step_ == 0) step_ = 1;
        // A jump to either end must first try that exact position, so its tick moves nothing.
        if (mode_ >= kPlayFromBegin && mode_ <= kToEnd) step_ = 0;
    }
    // The sum needs 64 bits, since the step is an unsigned 32-bit value and the result may fall
    // below zero. The loops carry into days: day 2 at 10 ms less 40 ms becomes day 1 at 86399970
    // ms.
    int64_t ms = int64_t(position_.milliseconds) + int64_t(step_) * direction_;
    int32_t days = position_.days;
    lastTick_ = now;
    while (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    while (ms < 0) {
        ms += 86400000;
        --days;
    }
    int32_t m = int32_t(ms);
    ClampPosition(days, m);
    position_ = {days, m};
    clock_.SetPosition(days, m);

    // The channels are left alone until the clock reaches or passes the target. An overshoot is
    // pulled back to it, so the large step skips no part of the next recording.
    if (stepState_ == 2) {
        const int c = position_.Compare(gapTarget_);
        if (direction_ == 1 ? c < 0 : c > 0) return;
        int32_t d = gapTarget_.days, g = gapTarget_.milliseconds;
        ClampPosition(d, g);
        position_ = {d, g};
        clock_.SetPosition(d, g);
    }
    stepState_ = 1;
    updateAll(false);
    if (stepState_ == 0) {
        // Continuous play goes on, while a frame step or a jump to an end has done its work once a
        // channel has answered.
        if (mode_ != kPlay && mode_ != kPlayFromBegin && mode_ != kPlayFromEnd) Pause();
    } else if (mode_ == kSeek) {
        Pause();
    } else {
        // Later ticks run towards the nearest recording, for a frame step or a jump as well as for
        // play.
        FindNextRecording();
        stepState_ = 2;
    }
}

// Takes the nearest recording edge in the current direction among the selected video channels, or
// that end of the range when there is none. The early breaks rely on entries sorted by time: going
// forward from 150 with begins at 100, 200 and 300, the target becomes 300, then 200, and the loop
// stops at 100.
void CPlayer::FindNextRecording() {
    gapTarget_ = direction_ == 1 ? length_ : CTimePos{};
    for (int i = 0; i < channelCount_ && i < kChannels; ++i) {
        SChannel& c = *channels_[size_t(i)];
        if (!c.selected || !isVideo(c)) continue;
        auto& entries = c.catalog.Entries();
        if (direction_ == 1) {
            for (int k = int(entries.size()) - 1; k >= 0; --k) {
                const CTimePos& b = entries[size_t(k)].playSpan.begin;
                if (b.Compare(position_) < 0) break;
                if (b.Compare(gapTarget_) < 0) gapTarget_ = b;
            }
        } else {
            for (size_t k = 0; k < entries.size(); ++k) {
                const CTimePos& e = entries[k].playSpan.end;
                if (e.Compare(position_) > 0) break;
                if (e.Compare(gapTarget_) > 0) gapTarget_ = e;
            }
        }
    }
    const int64_t dd = std::abs(int64_t(gapTarget_.days) - position_.days);
    uint64_t step = 0;
    // From 48 days up the step is taken from whole days, because the other branch keeps the
    // distance in 32 bits; below 48 days it stays under 4,147,200,000 ms and fits. Gaps of 48 to
    // 50 days move 12 hours per tick, 51 to 100 days a hundredth of the gap, and longer ones one
    // day through the clamp below.
    if (dd >= 48) {
        step = dd <= 50 ? 43200000ull : (dd < 4800 ? uint64_t(dd) * 864000ull : 86400000ull);
    } else {
        const int64_t diff = (int64_t(gapTarget_.days) - position_.days) * 86400000 +
                             (int64_t(gapTarget_.milliseconds) - position_.milliseconds);
        const uint32_t d = uint32_t(diff < 0 ? -diff : diff);
        // A gap of 600,000 ms is crossed in steps of 6,000, one of 60,000 in steps of 1,200 and
        // one of 40,000 in steps of 4,000.
        step = d > 100000 ? d / 100 : (d > 50000 ? d / 50 : d / 10);
    }
    // Below 10 ms the division gives 0; the lower bound of 1 keeps the clock from standing still.
    step_ = uint32_t(std::clamp<uint64_t>(step, 1, 86400000));
}

// Renewing lastTick_ keeps the time spent paused from counting as played time. A seek gets no
// timers and so rests at its position, though the state says running.
void CPlayer::commonEnd() {
    stepState_ = 0;
    lastTick_ = now();
    state_ = kPlayerRunning;
    if (mode_ != kSeek) StartTimers();
}

int CPlayer::Command(int c) {
    if (!initialised_ || state_ == kPlayerClosed) return kPlayRefused;
    switch (c) {
    case kPlay:
        mode_ = kPlay;
        if (state_ == kPlayerRunning) return 0;
        lastTick_ = now();
        // Leaving state 2 drops an interrupted gap crossing, so the next tick measures real time
        // instead of reusing its large step.
        stepState_ = 1;
        updateAll(false);
        state_ = kPlayerRunning;
        StartTimers();
        return 0;
    case kPrevFrame:
    case kNextFrame: {
        Pause();
        mode_ = c;
        uint32_t best = 0;
        for (int i = 0; i < channelCount_ && i < kChannels; ++i) {
            SChannel& ch = *channels_[size_t(i)];
            if (!ch.selected || !isVideo(ch)) continue;
            const uint32_t v = c == kPrevFrame ? ch.MsToPrevFrame() : ch.MsToNextFrame();
            // The smallest non-zero distance wins, so the camera with the nearest frame sets the
            // step: 40, 0 and 25 give 25. If all are zero, the tick first updates in place.
            if (v != 0 && (best == 0 || v < best)) best = v;
        }
        step_ = best;
        direction_ = c == kPrevFrame ? -1 : 1;
        commonEnd();
        return 0;
    }
    case kPlayFromBegin:
    case kToBegin:
        mode_ = c;
        Pause();
        position_ = {};
        clock_.SetPosition(0, 0);
        // Facing forward lets the gap search run from an empty start to the first recording.
        direction_ = 1;
        if (c == kPlayFromBegin) mode_ = kPlay;
        commonEnd();
        return 0;
    case kPlayFromEnd:
    case kToEnd:
        mode_ = c;
        Pause();
        position_ = length_;
        clock_.SetPosition(length_.days, length_.milliseconds);
        // Facing backward lets the gap search run from an empty end to the last recording before
        // it.
        direction_ = -1;
        if (c == kPlayFromEnd) mode_ = kPlay;
        commonEnd();
        return 0;
    case kSeek:
        mode_ = kSeek;
        Pause();
        clock_.SetPosition(position_.days, position_.milliseconds);
        commonEnd();
        return 0;
    case kRedraw:
    case kRedrawAfterPrint:
    case kRedraw9: {
        // The mode is kPlay only during these updates and is then put back, so a redraw changes
        // neither the mode nor the position. Calling Update directly also leaves stepState_ alone.
        const int saved = mode_;
        mode_ = kPlay;
        for (int i = 0; i < channelCount_ && i < kChannels; ++i)
            if (isVideo(*channels_[size_t(i)])) channels_[size_t(i)]->Update(true);
        mode_ = saved;
        return 0;
    }
    default:
        return 0;
    }
}

int CPlayer::PlayForward() {
    if (state_ == kPlayerClosed) return kPlayRefused;
    // After a seek the engine is running without timers: play starts there
    // in the asked direction.
    if (state_ == kPlayerRunning && mode_ == kSeek) Pause();
    if (state_ == kPlayerRunning) {
        if (direction_ == 1) {
            // Command(kPlay) returns early while the engine runs, so a restart has to pause first.
            Pause();
            return Command(kPlay);
        }
        SetDirection(1);
        return 0;
    }
    direction_ = 1;
    return Command(kPlay);
}

int CPlayer::PlayBackward() {
    if (state_ == kPlayerClosed) return kPlayRefused;
    if (state_ == kPlayerRunning && mode_ == kSeek) Pause();
    if (state_ == kPlayerRunning) {
        if (direction_ == -1) {
            Pause();
            return Command(kPlay);
        }
        SetDirection(-1);
        return 0;
    }
    direction_ = -1;
    return Command(kPlay);
}

int CPlayer::Pause() {
    if (state_ == kPlayerRunning) {
        StopTimers();
        for (int i = 0; i < channelCount_ && i < kChannels; ++i) channels_[size_t(i)]->StopAudio();
        state_ = kPlayerPaused;
    }
    return 0;
}

// Turning backward silences and closes channel 0. Position and timers stay as they are, so a
// running player simply turns round where it is.
void CPlayer::SetDirection(int d) {
    if (d == direction_) return;
    if (d == 1) {
        direction_ = 1;
        return;
    }
    direction_ = -1;
    if (channelCount_ > 0) {
        channels_[0]->StopAudio();
        channels_[0]->Close();
    }
}

void CPlayer::StartTimers() {
    if (!target_) return;
    for (size_t i = 0; i < timerIds_.size(); ++i) {
        // A live timer is kept, so a second call does not double it; a slot left at 0 is tried
        // again at the next start.
        if (timerIds_[i] != 0) continue;
        // A refused timer is asked for again, a bounded number of times.
        int id = 0;
        for (int n = 0; n < kTimerRequests && id == 0; ++n) id = target_->StartTimer(kTimerPeriods[i]);
        if (id == 0) WriteHistoryLog("Playback timer %d refused", int(i + 1));
        timerIds_[i] = id;
    }
}

void CPlayer::StopTimers() {
    // Clearing the ids makes OnTimer reject a late event and lets StartTimers fill the slots
    // again.
    for (int& id : timerIds_) {
        if (id != 0 && target_) target_->KillTimer(id);
        id = 0;
    }
}

bool CPlayer::OnTimer(int id) {
    // Unused slots hold 0, so an id of 0 would otherwise match one.
    if (id == 0) return false;
    for (int t : timerIds_)
        if (t == id) {
            Tick();
            return true;
        }
    return false;
}

int CPlayer::Seek(int32_t days, int32_t ms) {
    ClampPosition(days, ms);
    position_ = {days, ms};
    clock_.SetPosition(days, ms);
    return Command(kSeek);
}

int CPlayer::SeekPercent(uint32_t p) {
    // Checked before the clock moves, since Command would refuse only after SetPercent had changed
    // it.
    if (!initialised_ || state_ == kPlayerClosed) return kPlayRefused;
    clock_.SetPercent(p);
    const CTimePos pos = clock_.GetPosition();
    return Seek(pos.days, pos.milliseconds);
}

// Pausing holds the pictures still while they are printed. Neither the pause nor the redraw
// changes direction_, so kPlay goes on the same way.
int CPlayer::Print(int copies, IPrintJobs* printer) {
    if (state_ == kPlayerClosed) return kPlayRefused;
    const bool wasRunning = state_ == kPlayerRunning;
    if (wasRunning) Pause();
    const bool ok = CPrintImageWnd().Print(*this, copies, printer);
    Command(kRedrawAfterPrint);
    if (wasRunning) Command(kPlay);
    return ok ? 0 : kPlayPrintFailed;
}

int CPlayer::Save(int count, const std::string& folder) {
    if (state_ == kPlayerClosed) return kPlayRefused;
    const bool wasRunning = state_ == kPlayerRunning;
    if (wasRunning) Pause();
    const bool ok = CSnapshotSaver().Save(*this, count, folder);
    Command(kRedrawAfterPrint);
    if (wasRunning) Command(kPlay);
    return ok ? 0 : kPlaySaveFailed;
}

// Compares whole local days, so a range from 22:00 to 02:00 covers both of its dates.
bool CPlayer::IsDateInRange(int year, int month, int day) const {
    const int key = year * 10000 + month * 100 + day;
    return key >= dateKey(range_.GetBegin()) && key <= dateKey(range_.GetEnd());
}

// Touching ends count as overlap: 10..20 and 20..30 do.
bool CPlayer::Overlaps(std::time_t begin, std::time_t end) const {
    return range_.GetBegin() <= end && range_.GetEnd() >= begin;
}

bool CPlayer::OverlapsRange(std::time_t begin, std::time_t end) const {
    // A reversed interval could pass the test below: 15..12 against a range of 10..20 would.
    if (begin > end) return false;
    return Overlaps(begin, end);
}

// ---- the facade ---------------------------------------------------------------------------

CPlayer& ThePlayer() { return *playerHolder(); }

// The new engine starts closed and uninitialised; references taken earlier from ThePlayer()
// dangle.
void ResetPlayerForTesting() { playerHolder() = std::make_unique<CPlayer>(); }

int PlayerInit(ITimerHost* target, int channelCount, int, int, int, int) {
    CPlayer& p = ThePlayer();
    // The count includes the audio channel, so four cameras need 5.
    p.SetChannelCount(std::min(channelCount, CPlayer::kChannels));
    return p.Init(target);
}

int PlayerOpen(std::time_t begin, std::time_t end, int source) { return ThePlayer().Open(begin, end, source); }

int PlayerClose() {
    if (ThePlayer().State() != kPlayerClosed) ThePlayer().Close();
    return 0;
}

// Closing comes first, so the timers are stopped before the decoders go. All 17 channels are
// released, whatever the channel count.
void PlayerRelease() {
    CPlayer& p = ThePlayer();
    PlayerClose();
    for (int i = 0; i < CPlayer::kChannels; ++i) p.Channel(i).decoder.Release();
}

int PlayerRefresh() { return ThePlayer().Command(kRedraw); }

bool PlayerOnTimer(int id) { return ThePlayer().OnTimer(id); }

void PlayerGetRangeBegin(std::time_t& out) { out = ThePlayer().Range().GetBegin(); }
void PlayerGetRangeEnd(std::time_t& out) { out = ThePlayer().Range().GetEnd(); }

int PlayerPrint(int copies, IPrintJobs* printer) { return ThePlayer().Print(copies, printer); }
int PlayerSave(int count, const std::string& folder) { return ThePlayer().Save(count, folder); }

bool PlayerIsPlaying() { return ThePlayer().State() == kPlayerRunning; }

// These numbers are not those of PlayerInternalCommand: 2 is the previous frame here but
// kNextFrame there. Pause itself never refuses, so case 6 makes the check that Command makes for
// the others.
int PlayerCommand(int c) {
    CPlayer& p = ThePlayer();
    switch (c) {
    case 0: return p.PlayForward();
    case 1: return p.PlayBackward();
    case 2: return p.Command(kPrevFrame);
    case 3: return p.Command(kNextFrame);
    case 4: return p.Command(kToBegin);
    case 5: return p.Command(kToEnd);
    case 6: return p.Initialised() && p.State() != kPlayerClosed ? p.Pause() : kPlayRefused;
    case 7: return p.Command(kPlay);
    default: return 0;
    }
}

void PlayerGetTime(std::time_t& out) { out = std::time_t(ThePlayer().Clock().CurrentTime()); }

uint32_t PlayerGetPercent() { return ThePlayer().Clock().Percent(); }

int PlayerSeekPercent(uint32_t p) { return ThePlayer().SeekPercent(p); }

int PlayerDrawChannel(int index, QPainter& painter, int x, int y, int width, int height) {
    // The index counts cameras from 0 and channel 0 is audio, so 0..15 map to channels 1..16.
    if (index < 0 || index + 1 >= CPlayer::kChannels) return kPlayNoPicture;
    SChannel& c = ThePlayer().Channel(index + 1);
    if (!c.selected || !c.pictureValid || c.image.isNull()) return kPlayNoPicture;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (g_adjustment.Neutral()) {
        painter.drawImage(QRect(x, y, width, height), c.image);
    } else {
        // Adjusting a copy leaves the image that prints take unchanged and keeps repeated draws
        // from adding up.
        QImage adjusted = c.image.copy();
        ApplyImageAdjustment(adjusted, adjusted.rect(), g_adjustment);
        painter.drawImage(QRect(x, y, width, height), adjusted);
    }
    return 0;
}

// A deselected channel is no longer drawn or printed, and no longer counts in frame steps and gap
// searches.
void PlayerSelectChannel(int index, bool selected) {
    if (index < 0 || index + 1 >= CPlayer::kChannels) return;
    SChannel& c = ThePlayer().Channel(index + 1);
    if (c.kind == 1 && c.selected != selected) c.selected = selected;
}

void PlayerSetImageAdjustment(const ImageAdjustment& a) { g_adjustment = a; }
ImageAdjustment PlayerImageAdjustment() { return g_adjustment; }

}  // namespace fl
