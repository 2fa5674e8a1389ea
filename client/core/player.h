#pragma once
// CPlayer: Farlook's one playback engine. It keeps a selected range, a clock
// inside it (days and milliseconds from the range's begin), a direction and
// a small state machine, and 17 playback channels (0 audio, 1..16 cameras).
// Three timers on the playback panel drive it; each tick advances the clock
// by the real time elapsed (from an injectable millisecond tick source) and
// lets every channel bring its picture to the clock. Stretches without
// recordings are crossed in a few large steps; the end of the range pauses.
//
// Everything runs on the GUI thread: the facade below is called by the
// playback panel, the Video Table, the downloaded-file browser and the
// control panel, and the ticks come from the panel's timer events. No lock.

#include "client/core/playback_channel.h"
#include "client/core/recording_catalog.h"
#include "client/core/time_pos.h"
#include "shared/playback/image_adjust.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QPainter;

namespace fl {

class IPrintJobs;

// The window the three timers are set on: starts a timer of the period and
// returns its id (0 when refused), kills one.
class ITimerHost {
public:
    virtual ~ITimerHost() = default;
    virtual int StartTimer(int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
};

// Milliseconds that wrap at 2^32 (the engine measures every step itself).
using TickSource = std::function<uint32_t()>;
TickSource SteadyTickSource();

// States, modes and internal commands.
enum PlayerState { kPlayerClosed = 0, kPlayerRunning = 1, kPlayerPaused = 2 };
enum PlayerInternalCommand {
    kPlay = 0,
    kPrevFrame = 1,
    kNextFrame = 2,
    kPlayFromBegin = 3,
    kPlayFromEnd = 4,
    kToBegin = 5,
    kToEnd = 6,
    kRedraw = 7,
    kRedrawAfterPrint = 8,
    kRedraw9 = 9,
    kSeek = 10,
};

class CPlayer : public ICatalogHost {
public:
    static constexpr int kChannels = 17;
    static constexpr int kTimerPeriods[3] = {58, 62, 66};  // 1000 / 17, / 16, / 15
    // A timer the host refuses is asked for again this many times in all.
    static constexpr int kTimerRequests = 8;

    CPlayer();
    ~CPlayer() override;

    int Init(ITimerHost* target);
    int Open(std::time_t begin, std::time_t end, int source);
    int Close();
    int SetRange(std::time_t begin, std::time_t end);
    void Tick();
    int Command(int c);
    int PlayForward();
    int PlayBackward();
    int Pause();
    void SetDirection(int d);
    void StartTimers();
    void StopTimers();
    void FindNextRecording();
    void ClampPosition(int32_t& days, int32_t& ms) const;
    int Seek(int32_t days, int32_t ms);
    int SeekPercent(uint32_t p);
    int Print(int copies, IPrintJobs* printer);
    int Save(int count, const std::string& folder);
    bool OnTimer(int id);
    bool Overlaps(std::time_t begin, std::time_t end) const;

    // ICatalogHost.
    std::time_t RangeBegin() const override { return range_.GetBegin(); }
    std::time_t RangeEnd() const override { return range_.GetEnd(); }
    int Source() const override { return source_; }
    bool IsDateInRange(int year, int month, int day) const override;
    bool OverlapsRange(std::time_t begin, std::time_t end) const override;
    std::string UserName() const override { return userName_; }

    // Settings the program gives before Init.
    void SetChannelCount(int n) { channelCount_ = n; }
    void SetTickSource(TickSource t) { ticks_ = std::move(t); }
    void SetUserName(const std::string& name) { userName_ = name; }

    // Reads.
    int State() const { return state_; }
    int Direction() const { return direction_; }
    int Mode() const { return mode_; }
    int StepState() const { return stepState_; }
    uint32_t Step() const { return step_; }
    bool Initialised() const { return initialised_; }
    int ChannelCount() const { return channelCount_; }
    const CPlaybackClock& Clock() const { return clock_; }
    const CTimePos& Position() const { return position_; }
    const CTimePos& Length() const { return length_; }
    const CTimePos& GapTarget() const { return gapTarget_; }
    const CTimeRange& Range() const { return range_; }
    SChannel& Channel(int i) { return *channels_[size_t(i)]; }
    const std::array<int, 3>& TimerIds() const { return timerIds_; }
    ITimerHost* Target() const { return target_; }

private:
    void updateAll(bool redraw);
    void commonEnd();
    uint32_t now() const { return ticks_ ? ticks_() : 0; }

    int state_ = kPlayerClosed;
    int direction_ = 1;
    CPlaybackClock clock_;
    bool initialised_ = false;
    int stepState_ = 0;
    ITimerHost* target_ = nullptr;
    int channelCount_ = 0;
    uint32_t lastTick_ = 0;
    uint32_t step_ = 0;
    std::array<int, 3> timerIds_{0, 0, 0};
    int mode_ = 0;
    int source_ = 0;
    CTimeRange range_;
    CTimePos length_;
    CTimePos position_;
    CTimePos gapTarget_;
    std::array<std::unique_ptr<SChannel>, kChannels> channels_;
    TickSource ticks_;
    std::string userName_;
};

// ---- the facade: plain functions on the one engine ----------------------------------

CPlayer& ThePlayer();

// The panel passes its dialog rectangle (kept, not used). 0, or 1 when the
// engine cannot be initialised.
int PlayerInit(ITimerHost* target, int channelCount, int x = 0, int y = 0, int width = 0, int height = 0);
int PlayerOpen(std::time_t begin, std::time_t end, int source);
int PlayerClose();
// The panel is going: the range closed and every channel's decoder released
// (before the codec library closes); the next picture opens them again.
void PlayerRelease();
int PlayerRefresh();
bool PlayerOnTimer(int id);
void PlayerGetRangeBegin(std::time_t& out);
void PlayerGetRangeEnd(std::time_t& out);
int PlayerPrint(int copies, IPrintJobs* printer);
int PlayerSave(int count, const std::string& folder);
bool PlayerIsPlaying();
// User commands: 0 play, 1 backward, 2 previous frame, 3 next frame, 4 to
// the start (first picture, paused), 5 to the end, 6 pause, 7 resume.
int PlayerCommand(int c);
void PlayerGetTime(std::time_t& out);
uint32_t PlayerGetPercent();
int PlayerSeekPercent(uint32_t p);
// Draws channel index + 1 into the rectangle: 0, or 14 when it is not
// selected or has no picture.
int PlayerDrawChannel(int index, QPainter& painter, int x, int y, int width, int height);
void PlayerSelectChannel(int index, bool selected);
// The image adjust panel's values, applied when pictures are drawn.
void PlayerSetImageAdjustment(const ImageAdjustment& a);
ImageAdjustment PlayerImageAdjustment();
// A fresh engine in place of the one (tests).
void ResetPlayerForTesting();

// A timer host over a QObject's own timers (QObject::startTimer); the
// object's timerEvent hands the id to PlayerOnTimer.
std::unique_ptr<ITimerHost> MakeObjectTimerHost(QObject* target);

}  // namespace fl
