#pragma once
// VideoChannel: the recorder's object for one camera. It takes the frames of
// its capture channel (newest first), drives its views and the motion
// detector from a pump thread, keeps the camera's settings and its motion and
// recording state, and owns the encoders, the encoded-frame ring and the
// recording file that the channel's recorder thread works with.
//
// Threads: the capture thread (OnFrame), the pump thread (display and motion
// detection), the recorder thread, the GUI thread (settings, views, mask and
// shield editing) and the network senders (GetLatestFrame,
// KeepNetworkEncoding). The channel lock guards the settings, the frame list,
// the capture binding, the view list and the captions.

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "recorder/core/encoded_frame_ring.h"
#include "recorder/core/frame_encoder.h"
#include "recorder/core/motion_detector.h"
#include "recorder/core/motion_mask.h"
#include "shared/storage/records.h"
#include "shared/storage/storage.h"

class CCaptureChannel;
class CFrameBuffer;
class VideoChannel;

// Messages a channel posts to its views (wParam as given, lParam 0).
enum : uint32_t {
    WM_VIEW_PRUNE = 0x23A4,
    WM_VIEW_INVALIDATE = 0x23A5,
    WM_VIEW_MOTION = 0x23A6,  // wParam: motion 0/1
    WM_VIEW_RECORD = 0x23A7,
    WM_VIEW_NO_DEADLINE = 0x23A8,
    WM_VIEW_NOP = 0x23A9,
    WM_VIEW_SHOW_MASK = 0x23AA,  // wParam: show 0/1
    WM_VIEW_STATISTICS = 0x23AB,
    WM_VIEW_REDRAW = 0x23AC,
    WM_VIEW_CAPTION = 0x23AD,
    WM_VIEW_PAUSE = 0x23AE,
    WM_VIEW_MASK_CHANGED = 0x23AF,
};

// What the channel needs of a camera view. Views live on the GUI thread;
// the channel reaches them from other threads only through these calls,
// which queue work for the GUI thread and return at once. They are called
// with the channel lock held, so they must not call back into the channel.
class IVideoView {
public:
    virtual ~IVideoView() = default;
    virtual void PostViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Repaint from the channel's newest frame (unless paused).
    virtual void Redraw() = 0;
    // Repaint with the background erased, when visible.
    virtual void Invalidate() = 0;
};

// The two pictures views show without video: [0] a disabled camera, [1] a
// hidden one. Shared by all channels, freed with the last of them.
struct ChannelLogos {
    QImage pictures[2];
};
// The logos in use, loaded when the first channel needs them.
std::shared_ptr<const ChannelLogos> AcquireChannelLogos();

// ---- program-wide state ------------------------------------------------------------

inline constexpr int kMaxChannels = 16;
// By channel number; filled by the operator view.
extern VideoChannel* g_channels[kMaxChannels];
extern std::atomic<int> g_channelCount;
// Set while the operator view runs the channels: frame delivery, pumps and
// recorder threads stop when it is clear.
extern std::atomic<bool> g_running;
// Frames being handled by OnFrame and recorder steps; the tear-down waits for 0.
extern std::atomic<int> g_framesInFlight;
// Recorder threads alive; the tear-down waits for 0.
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

class VideoChannel : public IMotionSource {
public:
    // Settings indexes.
    enum Setting {
        kDisplayRate = 0,
        kRecordRate = 1,
        kDetectionRate = 2,
        kConfiguredDisplayRate = 3,
        kConfiguredRecordRate = 4,
        kRecordUntil = 6,
        kEncodeState = 7,
        kRecordMode = 8,
        kSavedRecordMode = 9,
        kCaptureChannel = 10,
        kPumpTimer = 15,
        kSettingCount = 16,
    };
    enum EncodeState { kDisabled = -1, kIdle = 0, kNetworkOnly = 1, kRecording = 2 };
    // A record-until time that never passes.
    static constexpr int64_t kNoDeadline = INT64_MAX;

    struct Counter {
        const char* format;
        std::atomic<int> count{0};
        int64_t total = 0;
        int32_t packedRate = 0;  // (hundredths << 16) | whole frames per second
    };
    enum CounterId { kCapture = 0, kDisplay = 1, kEncode = 2, kRecord = 3 };

    VideoChannel();
    ~VideoChannel() override;
    VideoChannel(const VideoChannel&) = delete;
    VideoChannel& operator=(const VideoChannel&) = delete;

    // ---- binding and life ----
    bool AttachCapture(CCaptureChannel* channel);
    // Reads the camera's settings from the registry and applies them; false
    // when an encoder cannot be acquired. Run with capture stopped.
    bool LoadSettings();
    void Start();
    void Stop(bool killTimer);
    void SetLibraryState(int state);

    // ---- frames ----
    // Frame handler of the capture channel (capture thread).
    static void OnFrame(CFrameBuffer* frame, void* user);
    bool AddFrame(CFrameBuffer* frame);
    void PruneFrames();
    // The newest frame with a reference taken (give it back with Release),
    // or nullptr.
    CFrameBuffer* GetLatestFrame() override;
    void ReleaseFrames();
    int FrameCount();

    // ---- settings and state ----
    int64_t GetSetting(int index);
    void SetSetting(int index, int64_t value);
    void SetMotion(bool motion) override;
    bool Motion() { return motion_.load(); }
    bool IsRunning() override { return running_.load(); }
    // Tests: the running flag without the pump thread and frame handler.
    void SetRunningForTesting(bool running) { running_.store(running); }
    void SetRecording(bool on);
    void SetRecordingAllowed(bool allowed);
    void SetNetworkEncoding();
    void SetRecordMode(int mode);
    int GetRecordMode() { return int(GetSetting(kRecordMode)); }
    void SetRecordUntil(int64_t time);
    int64_t GetRecordUntil() { return GetSetting(kRecordUntil); }
    int KeepNetworkEncoding(CRingReader& reader);
    void SetAlarmSound(bool on);
    bool AlarmSound();
    // Width and height of the capture; with fullHeight a 640-wide capture
    // reports 480 lines. 320 x 240 when the device cannot tell.
    void GetCaptureSize(int& width, int& height, bool fullHeight);
    int GetChannelNumber();
    CCaptureChannel* GetCaptureChannel();
    std::string GetRecordPath();
    void SaveVideoSize(int value);
    void ResetStoragePath();
    void ReleaseEncoders();
    std::string CameraName();
    int Sensitivity() override;
    int DetectionRate() override { return int(GetSetting(kDetectionRate)); }
    int PostRecordMs();
    int PreRecordSeconds();
    int PtzNumber() { return ptzNumber_.load(); }

    // ---- views and captions ----
    // The channel owns its views from here on and deletes them when it goes.
    void AttachView(std::unique_ptr<IVideoView> view);
    // Removes the view from the list; the caller owns it again.
    std::unique_ptr<IVideoView> DetachView(IVideoView* view);
    IVideoView* GetMainWindow();
    void PostToViews(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void InvalidateViews();
    void SetCaption(int line, const std::string& text);
    void InsertCaptionLine(int position, int last);
    void SetCaptionFont(const LogFont& font);
    void SetCaptionColor(uint32_t colour);
    std::vector<std::string> CaptionLines();
    LogFont CaptionFont();
    uint32_t CaptionColor();
    bool TakeCaptionChanged() { return captionChanged_.exchange(false); }
    std::shared_ptr<const ChannelLogos> Logos() const { return logos_; }

    // ---- statistics ----
    void CountFrame(CounterId id) { counters_[id].count.fetch_add(1, std::memory_order_relaxed); }
    // The statistics pass: totals, rates and, with `measure`, the counters as
    // caption lines. Returns the joined texts (empty without `measure`).
    std::string UpdateStatistics(bool measure);
    int32_t PackedRate(CounterId id);
    int64_t Total(CounterId id);
    // Frames the encoder made that the ring could not take.
    uint64_t DroppedFrames() const { return dropped_.load(); }
    // Frames refused because the shield could not be applied to them.
    uint64_t ShieldDrops() const { return shieldDrops_.load(); }

    // ---- mask and shield ----
    CMotionMask& MotionMask() override { return mask_; }
    CPrivacyShield& Shield() { return shield_; }
    std::string GetMaskPath();
    std::string GetShieldPath();
    void EnableMask(bool enabled);
    void SetMaskColor(int index, bool save);
    void SetMaskRect(uint8_t value, int left, int top, int right, int bottom);
    void InvertMask(bool mask);
    bool TakeMaskChanged() { return mask_.TakeChanged(); }
    void EnableShield(bool enabled);
    void FillShieldRect(uint8_t value, int left, int top, int right, int bottom);
    void SaveShield();
    bool MaskEnabled() { return mask_.Enabled(); }
    bool ShowMask() { return showMask_.load(); }

    // ---- pump (display and motion) ----
    // One pump pass at `now` (steady milliseconds): Pumper then the motion step.
    void ChannelPumper(uint64_t now);
    void Pumper(uint64_t now);

    // ---- recorder (encoding and recording) ----
    // Encodes one frame into the ring; true when the ring took it. Gives the
    // frame back.
    bool EncodeFrame(CFrameBuffer* frame);
    // Stores the next ring entry; returns the stamp it looked at (0: none).
    uint64_t StoreEncodedFrames();
    void StartEncoders();
    void EndEncoders();
    // One recorder step (recorder thread).
    void Recorder();
    // Hands the open hour file to the compactor's queue and closes it.
    void CloseRecording();
    // Interval 10, or 5 while network services run.
    int KeyFrameInterval() const { return keyInterval_; }
    CEncodedFrameRing& Ring() { return ring_; }
    CRingReader& RecorderReader() { return reader_; }
    CStorage& Storage() { return storage_; }
    CFrameEncoder& RecordingEncoder() { return recEncoder_; }
    CFrameEncoder& NetworkEncoder() { return netEncoder_; }
    // Tests: forces the encoder failure path for the next n encodes.
    void FailNextEncodesForTesting(int n) { failEncodes_ = n; }
    uint64_t StopStamp() const { return stopStamp_; }

private:
    void StartPump();
    void StopPump();
    void PumpLoop(std::stop_token stop);
    bool CaptureState(int& state);

    std::mutex lock_;  // the channel lock
    std::vector<std::unique_ptr<IVideoView>> views_;
    std::atomic<bool> alarmSound_{false};
    std::atomic<bool> motion_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> postRecordMs_{2000};
    std::atomic<int> preRecordSec_{5};
    std::atomic<int> sensitivity_{70};
    std::atomic<bool> showMask_{false};
    CMotionMask mask_;
    CPrivacyShield shield_;
    std::atomic<int> ptzNumber_{0};
    int64_t settings_[kSettingCount] = {};
    CCaptureChannel* capture_ = nullptr;
    std::atomic<bool> handlerInstalled_{false};  // OnFrame is the capture channel's handler
    std::atomic<uint64_t> nextDisplay_{0};
    std::atomic<uint64_t> pendingCheck_{0};  // next motion check, handed to the pump
    std::mutex detectorLock_;  // the pump's detector against ReleaseFrames
    CMotionDetector detector_;
    int displaySkip_ = -1;  // pump thread only
    std::vector<CFrameBuffer*> frames_;  // newest first
    CStorage storage_;

    // Recorder state: the encoders, the recorder's reader, the recording file
    // and the fields below belong to whoever holds the recorder lock (the
    // recorder thread during a step; settings and stops otherwise). Taken
    // before the channel lock, never while holding it.
    std::mutex recorderLock_;
    int keyInterval_ = 10;
    int sinceKey_ = 0;
    uint16_t encodedHour_ = 0xFFFF;
    uint16_t storedHour_ = 0xFFFF;
    // time_t of the start of the hour last stored, so a frame's time needs no
    // time-zone lookup of its own.
    uint32_t hourBaseKey_ = 0;
    std::time_t hourBase_ = 0;
    uint64_t lastSourceStamp_ = 0;
    uint64_t lastStoredStamp_ = 0;
    uint64_t stopStamp_ = 0;
    std::time_t lastEncodedSecond_ = -1;
    int failEncodes_ = 0;
    CEncodedFrameRing ring_;
    CFrameEncoder recEncoder_;
    CFrameEncoder netEncoder_;
    CRingReader reader_;
    int quality_ = 70;

    // Captions.
    LogFont captionFont_{};
    std::string name_;
    std::vector<std::string> captions_;
    uint32_t captionColor_ = 0xFFFF00;
    std::atomic<bool> captionChanged_{true};

    // Statistics.
    uint64_t startTick_ = 0;
    uint64_t lastStatsTick_ = 0;
    Counter counters_[4] = {{"Cap:%3d.%02d /%3d.%02d"},
                            {"Dsp:%3d.%02d /%3d.%02d"},
                            {"Pck:%3d.%02d /%3d.%02d"},
                            {"Rec:%3d.%02d /%3d.%02d"}};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> shieldDrops_{0};

    std::shared_ptr<const ChannelLogos> logos_;
    std::mutex pumpLock_;
    std::jthread pump_;  // last: stopped before the members above go
};

// The recorder thread of one channel; returns the thread's exit code:
// channel number | ((result | 0x10) << 4).
// The loop runs while g_running is set and no stop is requested.
int RecorderThread(VideoChannel* channel, std::stop_token stop = {});
// RecorderThread on a detached thread of its own: it ends once g_running is
// clear, and the tear-down waits for g_recorderThreads to reach 0 before it
// deletes the channel.
void StartRecorderThread(VideoChannel* channel);
