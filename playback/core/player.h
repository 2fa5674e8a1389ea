#pragma once
// CPlayer: the program's one player. It keeps up to 17 slots (0 audio, 1..16
// cameras) in step with one clock over the selected range: every tick moves
// the clock by the real time passed times the speed, lets every slot catch
// up, and jumps over stretches without recordings with a step that grows
// with the gap. Commands step frames, jump to the ends, seek and change
// speed and direction.
//
// One lock covers the player: the playback timer's ticks, the GUI thread's
// commands and drawing all go through the free functions below, which take
// it, so a tick never sees a command half done. CPlayer's own methods expect
// the caller to hold it (tests drive one player from one thread).

#include "playback/core/channel.h"
#include "playback/core/play_time.h"
#include "playback/core/search_navigator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QPainter;

// Internal command codes.
enum PlayerCommandCode {
    kCmdPlay = 0,
    kCmdPrevFrame = 1,
    kCmdNextFrame = 2,
    kCmdPlayFromStart = 3,
    kCmdPlayFromEnd = 4,
    kCmdToStart = 5,
    kCmdToEnd = 6,
    kCmdRefresh = 7,
    kCmdRefreshAfterSnapshot = 8,
    kCmdRefresh9 = 9,
    kCmdSeekRefresh = 10,
};

enum PlayState { kClosed = 0, kPlaying = 1, kPaused = 2 };

class CPlayer {
public:
    static constexpr int kSlots = 17;
    CPlayer();
    virtual ~CPlayer();

    int Create(int slotCount = kSlots);
    int SetRange(const PlayTime& start, const PlayTime& end);
    int OpenRange(const PlayTime& start, const PlayTime& end);
    int Stop();
    void Tick();
    bool TickIfActive();
    int PlayForward();
    int PlayBackward();
    int Command(int code);
    int Pause();
    int SetSpeed(float factor);
    // The date form captions are written in; read once for all the cameras
    // that step together (their captions turn to the next second at once).
    int CaptionDateForm();
    int DoubleSpeed() { return SetSpeed(speed_ * 2); }
    int HalveSpeed() { return SetSpeed(speed_ * 0.5f); }
    int SetDirection(int d);
    int Seek(const PlayTime& t);
    int SetPosition(uint32_t p);
    PlayTime ClampToRange(const PlayTime& t) const;
    void SetAudioEnabled(bool on);
    void SelectCamera(int index, bool on);
    int SetTileSize(int width, int height);
    bool RangeOverlaps(const PlayTime& a, const PlayTime& b) const;
    bool RangeHasDate(int year, int month, int day) const;

    // Reads for the slots and the dialogs.
    int State() const { return state_; }
    int Direction() const { return direction_; }
    float Speed() const { return speed_; }
    int GapState() const { return gapState_; }
    int LastCommand() const { return lastCommand_; }
    bool RenderingSuspended() const { return suspended_.load(); }
    int SearchMode() const { return searchMode_; }
    void SetSearchMode(int m) { searchMode_ = m; }
    const CTimeRange& Range() const { return range_; }
    const PlayTime& Clock() const { return clock_; }
    const PlayTime& GapTarget() const { return gapTarget_; }
    int64_t Advance() const { return advance_; }
    CTimeline& Timeline() { return timeline_; }
    int SlotCount() const { return slotCount_; }
    SChannel& Slot(int i) { return *slots_[size_t(i)]; }
    // Speeds above 2 show key frames only.
    bool Hurry() const { return speed_ > 2.0f; }
    // The slot plays sound: forward, at speed 1, after a plain play command.
    bool AudioMayPlay() const { return direction_ > 0 && speed_ == 1.0f && lastCommand_ == kCmdPlay; }
    // The video-search mode's folder (empty when off): the slots read from
    // the folder above it instead of their catalogue's.
    void SetVideoSearchRoot(const std::string& root) { videoSearchRoot_ = root; }
    const std::string& VideoSearchRoot() const { return videoSearchRoot_; }
    // Milliseconds of the tick clock (the program's steady clock).
    static uint64_t Now();
    // The result of the last search, asked in result playback.
    CSearchNavigator& Navigator() { return navigator_; }
    // Result playback is off, or the clock lies inside a result span.
    bool InsideResult();

private:
    void computeGapStep(bool inside);
    void stepAll(bool& anyShown);
    void commonEnd(int code);

    int state_ = kClosed;
    int direction_ = 1;
    CTimeline timeline_;
    bool opened_ = false;
    int gapState_ = 0;
    int slotCount_ = kSlots;
    std::atomic<bool> suspended_{true};
    int searchMode_ = 0;
    bool steppingAll_ = false;
    int stepDateForm_ = -1;  // read in this step of all slots; -1 not yet
    uint64_t lastAdvance_ = 0;
    int64_t advance_ = 0;
    float speed_ = 1.0f;
    CTimeRange range_;
    PlayTime clock_;
    PlayTime gapTarget_;
    int lastCommand_ = 0;
    std::string videoSearchRoot_;
    CSearchNavigator navigator_;
    std::array<std::unique_ptr<SChannel>, kSlots> slots_;
};

// ---- the player interface: the one player, under its lock ----------------------

CPlayer& ThePlayer();
std::recursive_mutex& PlayerLock();

int PlayerInit(int slotCount);
// The window is gone: every slot's file closed and its decoder released.
void PlayerRelease();
void PlayerSetSearchMode(int mode);
int PlayerOpenRange(int64_t startSeconds, int64_t endSeconds);
// User codes: 0 forward, 1 backward, 2 previous frame, 3 next frame, 4 to
// start, 5 to end, 6 pause, 7 play.
int PlayerCommand(int code);
int PlayerRefresh();
int PlayerFaster();
int PlayerSlower();
float PlayerSpeed();
bool PlayerTick();
int PlayerSeek(const PlayTime& t);
int PlayerSetPosition(uint32_t position);
PlayTime PlayerRangeStart();
PlayTime PlayerRangeEnd();
int64_t PlayerClockSeconds();
uint32_t PlayerPosition();
bool PlayerIsPlaying();
int PlayerGapState();
bool PlayerRenderingSuspended();
int PlayerPictureWidth(int camera);
int PlayerPictureHeight(int camera);
int PlayerLoadFrameAt(int camera, const PlayTime& t);
void PlayerSetAudio(bool on);
void PlayerSelectCamera(int camera, bool on);
int PlayerSetTileSize(int width, int height);
// The recording file the camera's shown frame came from ("" when none).
std::string PlayerChannelFilePath(int camera);
// The navigator's cursor before the first span.
void PlayerResetNavigator();

// Draws camera index i (0..15) into its tile at (x, y) on the painter (none
// with noBlit): 0, 14 (not selected, or no picture this tick) or 15
// (nothing presented yet). GUI thread.
int DrawChannel(int i, QPainter* screen, int x, int y, int width, int height, bool noBlit = false);
// The camera's picture as 24-bit blue, green, red rows, bottom-up, in a copy
// of its own (640 x 240 pictures become 640 x 480), with its header; empty
// when the slot has no picture.
std::vector<uint8_t> GetChannelPicture(int i, BitmapInfoHeader* info = nullptr);
// The caption stamp of snapshots and printouts: "[camera] time" in the date
// form, outlined, at (25, 4).
void DrawSnapshotCaption(QPainter& painter, int camera, std::time_t t, uint32_t gdiColour);
