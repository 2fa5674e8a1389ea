#pragma once
// The recorder side of a camera channel: its two encoders, the encoded-frame
// ring with the recorder's reader, and the camera's recording file. The
// recorder thread runs one step at the channel's record rate: encode the
// newest frame into the ring, store ring entries into the hour file.
//
// The recorder lock guards everything here and is held across a step,
// storage writes included, so a step on a slow disk holds it long. Callers
// other than the recorder never wait for it where they need not: flushes,
// ring resets and save-path resets they ask for run at once when the lock is
// free, else by the recorder right after its step (Request).

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <stop_token>

#include "recorder/core/encoded_frame_ring.h"
#include "recorder/core/frame_encoder.h"
#include "recorder/core/lock_rank.h"
#include "recorder/core/write_failure_log.h"
#include "shared/storage/storage.h"

class ChannelState;
class FrameList;
class ChannelCaptions;
class ChannelStatistics;
class VideoChannel;

class RecorderSide {
public:
    // Key-frame intervals: every 10th frame, every 5th while network services run.
    static constexpr int kKeyInterval = 10;
    static constexpr int kNetworkKeyInterval = 5;
    // Work other threads ask of the recorder (bits of Request).
    enum Work : unsigned {
        kFlush = 1,      // the open file flushed, its side index written
        kResetRing = 2,  // the ring emptied, the run forgotten
        kResetPath = 4,  // the save path looked up again
    };

    RecorderSide(ChannelState& state, FrameList& frames, ChannelCaptions& captions, ChannelStatistics& stats);
    ~RecorderSide();
    RecorderSide(const RecorderSide&) = delete;
    RecorderSide& operator=(const RecorderSide&) = delete;

    // Binds the recording file to camera `number` (0-based).
    void Bind(int number);
    // Acquires the encoders for pictures `width` x lines; without
    // `recordingCodec` the network encoder only. False when one cannot be
    // had. Empties the ring.
    bool AcquireEncoders(uint32_t recordingCodec, bool withRecording, int width, int lines, int quality);
    void ReleaseEncoders();
    void Request(unsigned work);

    // One recorder step (the recorder thread).
    void Step();
    // Hands the open hour file to the compactor's queue and closes it.
    void CloseRecording();

    // Parts of a step, for tests; the caller is the only user of the side.
    // Encodes one frame into the ring; true when the ring took it. Gives the
    // frame back.
    bool EncodeFrame(CFrameBuffer* frame);
    // Stores the next ring entry; returns the stamp it looked at (0: none).
    uint64_t StoreEncodedFrames();
    void StartEncoders();
    void EndEncoders();

    int KeyFrameInterval() const { return keyInterval_; }
    CEncodedFrameRing& Ring() { return ring_; }
    CStorage& Storage() { return storage_; }
    CFrameEncoder& RecordingEncoder() { return recEncoder_; }
    CFrameEncoder& NetworkEncoder() { return netEncoder_; }
    uint64_t StopStamp() const { return stopStamp_; }
    // Frames the encoder made that the ring could not take.
    uint64_t DroppedFrames() const { return dropped_.load(); }
    // Tests: forces the encoder failure path for the next n encodes.
    void FailNextEncodesForTesting(int n) { failEncodes_ = n; }

private:
    void StartEncoders(int64_t encodeState);
    void StepLocked();
    void ForgetRun();  // ring emptied, no run in progress
    void ApplyPendingAndUnlock(std::unique_lock<RankedMutex>& lock);
    void ApplyPending();

    ChannelState& state_;
    FrameList& frames_;
    ChannelCaptions& captions_;
    ChannelStatistics& stats_;
    std::atomic<int> number_{-1};
    std::atomic<unsigned> pending_{0};
    std::atomic<uint64_t> dropped_{0};

    // Everything below belongs to whoever holds the recorder lock.
    RankedMutex lock_{LockRank::kRecorder};
    int keyInterval_ = kKeyInterval;
    int sinceKey_ = 0;
    uint16_t encodedHour_ = kNoHour;
    uint16_t storedHour_ = kNoHour;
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
    CStorage storage_;
    WriteFailureLog writeLog_;

    static constexpr uint16_t kNoHour = 0xFFFF;
};

// The recorder thread's body for one channel; returns the thread's exit
// code: channel number | ((result | 0x10) << 4). Runs while g_running is
// set and no stop is requested, then closes the recording.
int RecorderThread(VideoChannel* channel, std::stop_token stop = {});
