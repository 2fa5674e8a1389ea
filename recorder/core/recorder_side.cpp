// The recorder side of a channel: encoding its newest frames into the
// encoded-frame ring, storing ring entries into the camera's hour files, and
// the thread that does both at the channel's record rate.

#include "recorder/core/recorder_side.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "recorder/core/capture_device.h"
#include "recorder/core/channel_captions.h"
#include "recorder/core/channel_state.h"
#include "recorder/core/frame_list.h"
#include "recorder/core/history_log.h"
#include "recorder/core/video_channel.h"

namespace {

// The text record's value at offset 36, as recordings carry it for captions.
constexpr uint32_t kCaptionTextValue = 200;
// Nice value of recorder threads: capture and display go first.
constexpr int kRecorderNice = 5;
// The first step comes this long after the thread starts, a step after a
// rate change this soon; a wait never lasts longer than the cap, so a
// changed rate is seen within it.
constexpr auto kFirstStepDelay = std::chrono::seconds(2);
constexpr auto kRateChangeDelay = std::chrono::milliseconds(5);
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
constexpr int kExitCodeBase = 0x10;

// Counts the step's use of pool frames, which the tear-down waits for
// before it gives the frames back.
class FramesInFlight {
public:
    FramesInFlight() { g_framesInFlight.fetch_add(1); }
    ~FramesInFlight() { g_framesInFlight.fetch_sub(1); }
};

}  // namespace

RecorderSide::RecorderSide(ChannelState& state, FrameList& frames, ChannelCaptions& captions,
                           ChannelStatistics& stats)
    : state_(state), frames_(frames), captions_(captions), stats_(stats) {
    ring_.SetGuardedReader(&reader_);
}

RecorderSide::~RecorderSide() { ring_.SetGuardedReader(nullptr); }

void RecorderSide::Bind(int number) {
    number_.store(number);
    std::lock_guard l(lock_);
    storage_.Init(number + 1, 0, "", true);
    writeLog_.SetCamera(number);
}

bool RecorderSide::AcquireEncoders(uint32_t recordingCodec, bool withRecording, int width, int lines,
                                   int quality) {
    std::lock_guard l(lock_);
    recEncoder_.Release();
    netEncoder_.Release();
    if (withRecording && !recEncoder_.Acquire(recordingCodec, width, lines, kFourCC_YUY2, quality))
        return false;
    if (!netEncoder_.Acquire(platform::MakeFourCC("MJPG"), width, lines, kFourCC_YUY2, quality)) return false;
    ForgetRun();
    sinceKey_ = 0;
    encodedHour_ = kNoHour;
    return true;
}

void RecorderSide::ReleaseEncoders() {
    std::lock_guard l(lock_);
    recEncoder_.Release();
    netEncoder_.Release();
}

void RecorderSide::Request(unsigned work) {
    pending_.fetch_or(work);
    std::unique_lock<RankedMutex> l(lock_, std::try_to_lock);
    if (l.owns_lock()) ApplyPendingAndUnlock(l);
}

void RecorderSide::ApplyPending() {
    // Read before it is cleared: most steps find nothing asked.
    if (pending_.load(std::memory_order_relaxed) == 0) return;
    const unsigned work = pending_.exchange(0);
    if (work & kFlush) {
        storage_.Flush(false);
        storage_.WriteSideIndex(false);
    }
    if (work & kResetRing) ForgetRun();
    if (work & kResetPath) storage_.GetSavePath("", true);
}

void RecorderSide::ApplyPendingAndUnlock(std::unique_lock<RankedMutex>& lock) {
    // Work asked while this thread held the lock is done before anyone waits
    // a whole step for it.
    for (;;) {
        try {
            ApplyPending();
        } catch (const std::exception& e) {
            LogExceptionAtLine("Recorder", __LINE__, e.what());
        }
        lock.unlock();
        if (pending_.load() == 0 || !lock.try_lock()) return;
    }
}

void RecorderSide::ForgetRun() {
    ring_.Reset();  // resets the recorder's reader with it
    stopStamp_ = 0;
    lastStoredStamp_ = 0;
}

void RecorderSide::StartEncoders() { StartEncoders(state_.Get(ChannelIds::kEncodeState)); }

void RecorderSide::StartEncoders(int64_t state) {
    if (state > 0) recEncoder_.Start();
    if (state >= 0) netEncoder_.Start();
}

void RecorderSide::EndEncoders() {
    recEncoder_.End();
    netEncoder_.End();
}

bool RecorderSide::EncodeFrame(CFrameBuffer* frame) {
    bool written = false;
    if (const uint8_t* data = frame->data) {
        bool key = true;
        CFrameEncoder* enc = &netEncoder_;
        if (recEncoder_.Started() && recEncoder_.HasCodec()) {
            enc = &recEncoder_;
            if (frame->time.hour != encodedHour_) {
                encodedHour_ = frame->time.hour;
                sinceKey_ = 0;
            } else {
                key = sinceKey_++ == 0;
            }
            if (sinceKey_ >= keyInterval_) {
                keyInterval_ = g_networkServing.load() ? kNetworkKeyInterval : kKeyInterval;
                sinceKey_ = 0;
            }
        } else {
            sinceKey_ = 0;
            encodedHour_ = frame->time.hour;
        }
        int r = 1;
        if (failEncodes_ > 0)
            --failEncodes_;
        else
            r = enc->Encode(data, frame->header, key);
        if (r != 0) {
            LogDebug("Frame encoding failed (%d) err=%d", number_.load(), r);
            sinceKey_ = 0;
        } else {
            BitmapInfoHeader header = frame->header;
            header.compression = enc->FourCC();
            header.sizeImage = enc->Size();
            // The key flag the codec reports: a reader may start only there.
            // Copies of a recorded frame's bytes after the pool frame: the
            // 4:2:0 conversion writes a picture the encoder reads in place or
            // (small ones) copies; then packet -> encoder output, output ->
            // ring slots (here), and the file write takes the slots as they
            // are (StoreEncodedFrames).
            const int w = ring_.Write(header, enc->Output(), frame->time, enc->Flags() & 1u);
            if (w == CEncodedFrameRing::kOk) {
                stats_.Count(ChannelIds::kEncode);
                written = true;
            } else {
                LogDebug("Out of memory in Recorder (%d) size=%d", number_.load(), int(enc->Size()));
                dropped_.fetch_add(1, std::memory_order_relaxed);
                sinceKey_ = 0;  // the next frame starts a new group of pictures
            }
        }
    }
    frame->Release();
    return written;
}

static_assert(size_t(EncodedFrameEntry::kMaxSlots) <= CStorage::kMaxPayloadPieces, "a frame's slots in one write");

uint64_t RecorderSide::StoreEncodedFrames() {
    if (!reader_.Positioned()) ring_.Rewind(reader_, state_.GetApplied().preRecordSec);
    // The frame's bytes go from the ring's slots to the file; the ring keeps
    // them until the reader moves on, on every way out of here.
    EncodedFrameSpans spans;
    const uint64_t s = ring_.PinNextUnless(reader_, lastStoredStamp_, spans);
    struct Unpin {
        CEncodedFrameRing& ring;
        CRingReader& reader;
        ~Unpin() { ring.Unpin(reader); }
    } unpin{ring_, reader_};
    if (s == 0 || s == lastStoredStamp_) return s;
    lastStoredStamp_ = s;
    if (!reader_.Valid() || !storage_.IsOpen()) return s;
    // After a refused write, the next tries wait (the frame is not written).
    // The clock is read only while writes fail.
    if (writeLog_.Failing() && !writeLog_.MayTry(WriteFailureLog::Clock::now())) return s;
    try {
        const platform::SystemTime& t = reader_.frame.time;
        const BitmapInfoHeader& h = reader_.frame.header;
        HourStamp stamp = MakeHourStamp(t.minute, t.second, t.milliseconds);
        const uint32_t hourKey = ((uint32_t(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour;
        if (hourKey != hourBaseKey_) {
            platform::SystemTime start = t;
            start.minute = start.second = start.milliseconds = 0;
            hourBase_ = platform::Clock::fromLocal(start);
            hourBaseKey_ = hourKey;
        }
        const std::time_t time = hourBase_ + t.minute * 60 + t.second;
        ChannelCaptions::Text caption;
        if (captions_.TakeChangedText(caption) && !caption.text.empty())
            storage_.AppendText(caption.text, caption.font, caption.colour, 0, kCaptionTextValue, time,
                                &stamp, true);
        if (t.hour != storedHour_) {
            // The file of the hour before is done (none before the first frame).
            if (storedHour_ != kNoHour) QueueForCompactor(storage_.GetFilePath());
            storedHour_ = t.hour;
        }
        storage_.AppendVideoFrame(spans.Pieces(), uint16_t(h.width), uint16_t(h.height), h.bitCount,
                                  h.compression, reader_.frame.IsKeyFrame(), time, &stamp, true);
        stats_.Count(ChannelIds::kRecord);
        if (writeLog_.Failing())
            if (const auto line = writeLog_.Worked(WriteFailureLog::Clock::now())) LogHistory("%s", line->c_str());
    } catch (const CStorageFileException& e) {
        // The disk refused it: told once, then counted (a full disk refuses every frame).
        if (const auto line = writeLog_.Failed(WriteFailureLog::Clock::now(), e.what()))
            LogHistory("%s", line->c_str());
    } catch (const std::exception& e) {
        LogException(catch_site::kSaveFrame, e.what());
    } catch (...) {
        LogHistory("Failed to save frame");
    }
    return s;
}

void RecorderSide::Step() {
    std::unique_lock<RankedMutex> l(lock_);
    try {
        ApplyPending();
        StepLocked();
    } catch (const std::exception& e) {
        LogException(catch_site::kRecordFrame, e.what());
    } catch (...) {
        LogHistory("Exception Caught in Recorder (%d)", number_.load());
    }
    ApplyPendingAndUnlock(l);
}

void RecorderSide::StepLocked() {
    const int64_t state = state_.Get(ChannelIds::kEncodeState);
    if (state == ChannelIds::kDisabled) {
        if (storage_.IsOpen()) QueueForCompactor(storage_.GetFilePath());
        storage_.Close();
        EndEncoders();
        ForgetRun();
        return;
    }
    const std::time_t now = platform::clock().nowTimeT();
    bool newFrame = false;
    bool written = false;
    uint64_t b = 0;
    {
        FramesInFlight inFlight;
        CFrameBuffer* frame = frames_.Latest();
        b = frame ? FrameStamp(frame->time) : 0;
        if (b == lastSourceStamp_) {
            if (frame) frame->Release();
        } else {
            newFrame = true;
            lastSourceStamp_ = b;
            StartEncoders(state);
            const bool due = state >= ChannelIds::kNetworkOnly
                                 ? state_.motion.load() || now != lastEncodedSecond_
                                 : now != lastEncodedSecond_;
            if (frame && due) {
                lastEncodedSecond_ = now;
                written = EncodeFrame(frame);
            } else if (frame) {
                frame->Release();
            }
        }
    }
    if (!newFrame) return;
    if (state >= ChannelIds::kNetworkOnly) {
        // The run ends at the last frame that really went into the ring.
        if (written && state == ChannelIds::kRecording) stopStamp_ = b;
        if (!storage_.IsOpen()) {
            storage_.SwitchToHour(now);
            if (!storage_.IsOpen()) LogHistory("Recorder (%d) : create Storage failed", number_.load());
        }
        if (state == ChannelIds::kRecording) StoreEncodedFrames();
    } else if (stopStamp_ != 0) {
        // Stored up to the last frame of the run, or nothing left to store:
        // the run is complete.
        const uint64_t s = StoreEncodedFrames();
        if (s == stopStamp_ || s == 0) {
            storage_.Flush(true);
            EndEncoders();
            ForgetRun();
        }
    }
}

void RecorderSide::CloseRecording() {
    std::unique_lock<RankedMutex> l(lock_);
    ApplyPending();
    if (storage_.IsOpen()) QueueForCompactor(storage_.GetFilePath());
    storage_.Close();
    ApplyPendingAndUnlock(l);
}

int RecorderThread(VideoChannel* channel, std::stop_token stop) {
    g_recorderThreads.fetch_add(1);
    const int number = channel->GetChannelNumber();
    int result = 0;
    setpriority(PRIO_PROCESS, id_t(gettid()), kRecorderNice);
    try {
        using clock = std::chrono::steady_clock;
        auto periodOf = [](int64_t rate) {
            return std::chrono::milliseconds(1000 / std::max<int64_t>(1, rate));
        };
        int64_t rate = channel->GetSetting(VideoChannel::kRecordRate);
        auto period = periodOf(rate);
        auto due = clock::now() + kFirstStepDelay;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> lk(m);
        while (g_running.load() && !stop.stop_requested()) {
            channel->Recorder();
            const int64_t nowRate = channel->GetSetting(VideoChannel::kRecordRate);
            if (nowRate != rate) {
                rate = nowRate;
                period = periodOf(rate);
                due = clock::now() + kRateChangeDelay;
            }
            cv.wait_until(lk, stop, std::min(due, clock::now() + kLongestWait), [] { return false; });
            if (clock::now() >= due) {
                due += period;
                if (due < clock::now()) due = clock::now() + period;  // missed periods fold into one
            }
        }
    } catch (const std::exception& e) {
        LogException(catch_site::kRecorderThread, e.what());
    } catch (...) {
        LogHistory("Unknown fault in Recorder");
    }
    try {
        channel->Recording().CloseRecording();
    } catch (const std::exception& e) {
        LogException(catch_site::kCloseRecording, e.what());
    } catch (...) {
        LogHistory("Error closing CStorage");
    }
    g_recorderThreads.fetch_sub(1);
    return number | ((result | kExitCodeBase) << 4);
}
