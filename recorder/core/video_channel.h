#pragma once
// VideoChannel: the recorder's object for one camera, a front over parts
// that each keep one piece of shared state under a lock of their own:
//   ChannelState       settings, encode state, applied camera settings, capture binding
//   FrameList          the capture's frames, newest first
//   ChannelViews       the views it draws on
//   ChannelCaptions    name and caption lines; ChannelStatistics, the frame counters
//   RecorderSide       encoders, encoded-frame ring, recording file (recorder thread)
//   ChannelPump        the pump thread: display and motion detection
// plus the motion mask and privacy shield, which lock themselves. The order
// of the locks, where one is held while another is taken, is in lock_rank.h.
//
// Threads: the capture thread (OnFrame), the pump, the recorder thread, the
// GUI thread (settings, views, mask and shield editing) and the network
// senders (GetLatestFrame, KeepNetworkEncoding). A ChannelSet owns the
// channels of the running recorder and their recorder threads.

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recorder/core/camera_settings.h"
#include "recorder/core/channel_captions.h"
#include "recorder/core/channel_pump.h"
#include "recorder/core/channel_state.h"
#include "recorder/core/channel_views.h"
#include "recorder/core/frame_list.h"
#include "recorder/core/motion_detector.h"
#include "recorder/core/motion_mask.h"
#include "recorder/core/recorder_side.h"

class CCaptureChannel;
class CFrameBuffer;
class VideoChannel;

// The two pictures views show without video: [0] a disabled camera, [1] a
// hidden one. Shared by all channels, freed with the last of them.
struct ChannelLogos {
    QImage pictures[2];
};
// The logos in use, loaded when the first channel needs them.
std::shared_ptr<const ChannelLogos> AcquireChannelLogos();

// ---- program-wide state ------------------------------------------------------------

inline constexpr int kMaxChannels = 16;
// By channel number: the channels of the running ChannelSet.
extern VideoChannel* g_channels[kMaxChannels];
extern std::atomic<int> g_channelCount;
// Set while the operator view runs the channels: frame delivery, pumps and
// recorder threads stop when it is clear.
extern std::atomic<bool> g_running;
// Frames being handled by OnFrame and recorder steps; the tear-down waits for 0.
extern std::atomic<int> g_framesInFlight;
// Recorder threads alive.
extern std::atomic<int> g_recorderThreads;
// The operator view's state that the channels read: monitoring (motion starts
// recordings) and network services running (key frames every 5 frames).
extern std::atomic<bool> g_monitoring;
extern std::atomic<bool> g_networkServing;

// Hooks to parts of the program above the core; empty hooks do nothing.
// Alert sound request with the sound's bits (2: motion).
void SetAlertSoundHook(std::function<void(unsigned)> hook);
void RequestAlertSound(unsigned bits);
// Receives every hour file the recorder is done with, for the compactor's
// queue (the compactor itself skips the hour still being recorded).
void SetCompactorQueueHook(std::function<void(const std::string&)> hook);
void QueueForCompactor(const std::string& path);

class VideoChannel : public IMotionSource, public ChannelIds {
public:
    // Alert sound bit of a motion report.
    static constexpr unsigned kMotionSound = 2;

    VideoChannel();
    ~VideoChannel() override;
    VideoChannel(const VideoChannel&) = delete;
    VideoChannel& operator=(const VideoChannel&) = delete;

    // ---- binding and life ----
    bool AttachCapture(CCaptureChannel* channel);
    // Unbinds from the capture channel: no frame arrives, nothing reaches
    // the capture device through this channel any more.
    void DetachCapture();
    // Reads the camera's settings from the registry and applies them; false
    // when an encoder cannot be acquired. Run with capture stopped.
    bool LoadSettings();
    void Start();
    // Frames stop arriving; with killPump the pump is stopped too. False when
    // the pump did not end within its bound (it keeps the channel in use).
    bool Stop(bool killPump);
    void SetLibraryState(int state);
    bool PumpRunning() { return pump_.Running(); }

    // ---- frames ----
    // Frame handler of the capture channel (capture thread).
    static void OnFrame(CFrameBuffer* frame, void* user);
    bool AddFrame(CFrameBuffer* frame);
    void PruneFrames() { frames_.Prune(); }
    // The newest frame with a reference taken (give it back with Release),
    // or nullptr.
    CFrameBuffer* GetLatestFrame() override { return frames_.Latest(); }
    // Every frame back to the pool, the detector's reference first; the
    // ring emptied (by the recorder after its step when one is running).
    void ReleaseFrames();
    int FrameCount() { return frames_.Count(); }

    // ---- settings and state ----
    int64_t GetSetting(int index) { return state_.Get(index); }
    void SetSetting(int index, int64_t value) { state_.Set(index, value); }
    void SetMotion(bool motion) override;
    bool Motion() { return state_.motion.load(); }
    bool IsRunning() override { return state_.running.load(); }
    // Tests: the running flag without the pump thread and frame handler.
    void SetRunningForTesting(bool running) { state_.running.store(running); }
    // Recording on or off; off flushes the file (by the recorder after its
    // step when one is running).
    void SetRecording(bool on);
    void SetRecordingAllowed(bool allowed) { state_.SetAllowed(allowed); }
    void SetRecordMode(int mode);
    int GetRecordMode() { return int(GetSetting(kRecordMode)); }
    void SetRecordUntil(int64_t time) { state_.ExtendRecordUntil(time); }
    int64_t GetRecordUntil() { return GetSetting(kRecordUntil); }
    int KeepNetworkEncoding(CRingReader& reader);
    void SetAlarmSound(bool on) { state_.SetAlarmSound(on); }
    // The live detection sensitivity (the setup page's slider).
    void SetSensitivity(int value) { state_.SetSensitivity(value); }
    bool AlarmSound() { return state_.GetApplied().alarmSound; }
    // Width and height of the capture; with fullHeight a 640-wide capture
    // reports 480 lines. 320 x 240 when the device cannot tell.
    void GetCaptureSize(int& width, int& height, bool fullHeight);
    int GetChannelNumber();
    CCaptureChannel* GetCaptureChannel() { return state_.Capture(); }
    std::string GetRecordPath();
    void SaveVideoSize(int value);
    void ResetStoragePath() { recorder_.Request(RecorderSide::kResetPath); }
    void ReleaseEncoders() { recorder_.ReleaseEncoders(); }
    std::string CameraName() { return captions_.Name(); }
    int Sensitivity() override { return state_.GetApplied().sensitivity; }
    int DetectionRate() override { return int(GetSetting(kDetectionRate)); }
    int PostRecordMs() { return state_.GetApplied().postRecordMs; }
    int PreRecordSeconds() { return state_.GetApplied().preRecordSec; }
    int PtzNumber() { return state_.GetApplied().ptzNumber; }

    // ---- views and captions ----
    // The channel owns its views from here on and deletes them when it goes.
    void AttachView(std::unique_ptr<IVideoView> view) { views_.Attach(std::move(view)); }
    // Removes the view from the list; the caller owns it again.
    std::unique_ptr<IVideoView> DetachView(IVideoView* view) { return views_.Detach(view); }
    IVideoView* GetMainWindow() { return views_.Main(); }
    void PostToViews(uint32_t message, uintptr_t wParam, intptr_t lParam) {
        views_.Post(message, wParam, lParam);
    }
    void InvalidateViews() { views_.Invalidate(); }
    void RedrawViews() { views_.Redraw(); }
    void SetCaption(int line, const std::string& text) { captions_.SetLine(line, text); }
    void InsertCaptionLine(int position, int last) { captions_.InsertLine(position, last); }
    void SetCaptionFont(const LogFont& font) { captions_.SetFont(font); }
    // Also stored as the camera's caption colour.
    void SetCaptionColor(uint32_t colour);
    std::vector<std::string> CaptionLines() { return captions_.Lines(); }
    LogFont CaptionFont() { return captions_.Font(); }
    uint32_t CaptionColor() { return captions_.Colour(); }
    bool TakeCaptionChanged() { return captions_.TakeChanged(); }
    std::shared_ptr<const ChannelLogos> Logos() const { return logos_; }

    // ---- statistics ----
    void CountFrame(CounterId id) { stats_.Count(id); }
    // The statistics pass: totals, rates and, with `measure`, the counters as
    // caption lines. Returns the joined texts (empty without `measure`).
    std::string UpdateStatistics(bool measure);
    int32_t PackedRate(CounterId id) { return stats_.PackedRate(id); }
    int64_t Total(CounterId id) { return stats_.Total(id); }
    uint64_t DroppedFrames() const { return recorder_.DroppedFrames(); }
    uint64_t ShieldDrops() const { return stats_.ShieldDrops(); }

    // ---- mask and shield ----
    CMotionMask& MotionMask() override { return mask_; }
    CPrivacyShield& Shield() { return shield_; }
    std::string GetMaskPath();
    std::string GetShieldPath();
    void EnableMask(bool enabled);
    void SetMaskColor(int index, bool save);
    void SetMaskRect(uint8_t value, int left, int top, int right, int bottom);
    void InvertMask(bool mask);
    void EnableShield(bool enabled);
    void FillShieldRect(uint8_t value, int left, int top, int right, int bottom);
    void SaveShield();
    bool MaskEnabled() { return mask_.Enabled(); }
    // Returns and clears the mask-changed flag (the setup saved the mask).
    bool TakeMaskChanged() { return mask_.TakeChanged(); }
    bool ShowMask() { return state_.GetApplied().showMask; }

    // ---- the threads' parts ----
    ChannelPump& Pump() { return pump_; }
    RecorderSide& Recording() { return recorder_; }
    // One recorder step (recorder thread): nothing while stopped or while
    // the camera is disabled in the capture library.
    void Recorder();

private:
    bool ApplySettings(const CameraSettings& s);

    ChannelState state_;
    FrameList frames_;
    ChannelViews views_;
    ChannelCaptions captions_;
    ChannelStatistics stats_;
    CMotionMask mask_;
    CPrivacyShield shield_;
    std::atomic<bool> handlerInstalled_{false};  // OnFrame is the capture channel's handler
    std::shared_ptr<const ChannelLogos> logos_;
    RecorderSide recorder_;
    ChannelPump pump_;  // last: stopped before the members above go
};
