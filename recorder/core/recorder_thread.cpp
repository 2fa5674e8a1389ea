// The recorder side of a channel: encoding its newest frames into the
// encoded-frame ring, storing ring entries into the camera's hour files, and
// the thread that does both at the channel's record rate.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <exception>

#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/video_channel.h"

// Takes a channel's newest camera frame, encodes it into a ring of encoded frames and, while
// recording, moves ring entries into the hour file, all from one loop per channel. The encode
// state is read again at each step and decides which encoders start, whether entries are stored,
// and whether a finished run is still drained. Stamps carry the control flow: one skips a source
// frame already seen, one skips a ring entry already stored, and one marks where a run ends. The
// step and the closing of the file share the recorder lock.
void VideoChannel::StartEncoders() {
    const int64_t state = GetSetting(kEncodeState);
    if (state > 0)
        recEncoder_.Start();
    if (state >= 0)
        netEncoder_.Start();
}

void VideoChannel::EndEncoders() {
    recEncoder_.End();
    netEncoder_.End();
}

// Gives the frame back whether or not the encode worked, so the caller must not release it again.
// The result is true only when the ring took the encoded frame.
bool VideoChannel::EncodeFrame(CFrameBuffer* frame) {
    bool written = false;
    const uint8_t* data = frame->Lock();
    if (data) {
        bool key = true;
        CFrameEncoder* enc = &netEncoder_;
        if (recEncoder_.Started() && recEncoder_.HasCodec()) {
            enc = &recEncoder_;
            if (frame->time.hour != encodedHour_) {
                encodedHour_ = frame->time.hour;
                sinceKey_ = 0;
            } else {
                // With an interval of 10, count 0 asks for a key frame and counts 1 to 9 do not;
                // the tenth increment resets the count, so the next frame is a key again.
                key = sinceKey_++ == 0;
            }
            if (sinceKey_ >= keyInterval_) {
                // Looked up only when a group ends, so a change in network serving never alters
                // the length of the group in progress.
                keyInterval_ = g_networkServing.load() ? 5 : 10;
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
            LogDebug("Frame encoding failed (%d) err=%d", GetChannelNumber(), r);
            sinceKey_ = 0;
        } else {
            BitmapInfoHeader header = frame->header;
            header.compression = enc->FourCC();
            header.sizeImage = enc->Size();
            // The key flag the codec reports: a reader may start only there.
            const int w = ring_.Write(header, enc->Output(), frame->time, enc->Flags() & 1u);
            if (w == CEncodedFrameRing::kOk) {
                CountFrame(kEncode);
                written = true;
            } else {
                LogDebug("Out of memory in Recorder (%d) size=%d", GetChannelNumber(), int(enc->Size()));
                dropped_.fetch_add(1, std::memory_order_relaxed);
                sinceKey_ = 0;  // the next frame starts a new group of pictures
            }
        }
    }
    frame->Unlock();
    frame->Release();
    return written;
}

// Handles at most one ring entry per call and returns its stamp, or 0 when there is none.
uint64_t VideoChannel::StoreEncodedFrames() {
    if (!reader_.Positioned())
        ring_.Rewind(reader_, preRecordSec_.load());
    const uint64_t s = ring_.Peek(reader_);
    if (s == 0 || s == lastStoredStamp_)
        return s;
    // Marked before the write, so an entry whose write throws is passed over, not tried again, and
    // the caller still sees its stamp and can recognise the end of a run.
    lastStoredStamp_ = s;
    ring_.ReadNext(reader_);
    if (!reader_.Valid())
        return s;
    const uint8_t* data = reader_.frame.Lock();
    if (storage_.IsOpen()) {
        try {
            const platform::SystemTime& t = reader_.frame.time;
            const BitmapInfoHeader& h = reader_.frame.header;
            HourStamp stamp = MakeHourStamp(t.minute, t.second, t.milliseconds);
            // Month stays below 13, day below 32 and hour below 24, so each hour gets its own key:
            // 5 March 2024, 14h gives ((2024 * 13 + 3) * 32 + 5) * 24 + 14 = 20210054. The local
            // time conversion then runs once per hour, not per frame.
            const uint32_t hourKey = ((uint32_t(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour;
            if (hourKey != hourBaseKey_) {
                platform::SystemTime start = t;
                start.minute = start.second = start.milliseconds = 0;
                hourBase_ = platform::Clock::fromLocal(start);
                hourBaseKey_ = hourKey;
            }
            const std::time_t time = hourBase_ + t.minute * 60 + t.second;
            if (TakeCaptionChanged()) {
                std::string text;
                for (const std::string& line : CaptionLines()) text += line + "\n";
                // Lines "A" and "B" become "A\nB". The check is needed because pop_back on an
                // empty string is undefined; an empty caption is still written, which records that
                // the text was cleared.
                if (!text.empty())
                    text.pop_back();
                storage_.AppendText(text, CaptionFont(), CaptionColor(), 0, 200, time, &stamp, true);
            }
            if (t.hour != storedHour_) {
                // The file of the hour before is done (none before the first frame).
                if (storedHour_ != 0xFFFF)
                    QueueForCompactor(storage_.GetFilePath());
                // Set before the append, so a write that throws does not queue the same finished
                // file again at the next frame.
                storedHour_ = t.hour;
            }
            storage_.AppendVideoFrame(data, uint16_t(h.width), uint16_t(h.height), h.bitCount,
                                      h.compression, h.sizeImage, reader_.frame.IsKeyFrame(), time,
                                      &stamp, true);
            CountFrame(kRecord);
        } catch (const std::exception& e) {
            LogException(catch_site::kSaveFrame, e.what());
        } catch (...) {
            LogHistory("Failed to save frame");
        }
    }
    reader_.frame.Unlock();
    return s;
}

void VideoChannel::Recorder() {
    if (!g_running.load())
        return;
    int captureState = 0;
    if (CaptureState(captureState) && captureState == CCaptureChannel::kDisabled)
        return;
    // Raised before the frame is fetched and lowered after both catch blocks, so the count covers
    // the whole use of the frame even when the step throws.
    g_framesInFlight.fetch_add(1);
    try {
        std::lock_guard<std::mutex> r(recorderLock_);
        const int64_t state = GetSetting(kEncodeState);
        if (state == kDisabled) {
            if (storage_.IsOpen())
                QueueForCompactor(storage_.GetFilePath());
            storage_.Close();
            EndEncoders();
            ring_.Reset();
            stopStamp_ = 0;
            lastStoredStamp_ = 0;
        } else {
            CFrameBuffer* frame = GetLatestFrame();
            // No frame counts as stamp 0, so losing the picture passes once as a change; that is
            // why the branches below still test the pointer.
            const uint64_t b = frame ? FrameStamp(frame->time) : 0;
            if (b == lastSourceStamp_) {
                if (frame)
                    frame->Release();
            } else {
                lastSourceStamp_ = b;
                const std::time_t now = platform::clock().nowTimeT();
                StartEncoders();
                if (state >= kNetworkOnly) {
                    if (frame) {
                        // With motion each new frame is encoded; without it, only the first one in
                        // each clock second, so 25 new frames within one second give one encode.
                        if (motion_.load() || now != lastEncodedSecond_) {
                            lastEncodedSecond_ = now;
                            // The run ends at the last frame that really went into the ring.
                            if (EncodeFrame(frame) && state == kRecording)
                                stopStamp_ = b;
                        } else {
                            frame->Release();
                        }
                    }
                    if (!storage_.IsOpen()) {
                        storage_.SwitchToHour(now);
                        if (!storage_.IsOpen())
                            LogHistory("Recorder (%d) : create Storage failed", GetChannelNumber());
                    }
                    if (state == kRecording)
                        StoreEncodedFrames();
                } else {
                    if (frame && now != lastEncodedSecond_) {
                        lastEncodedSecond_ = now;
                        EncodeFrame(frame);
                    } else if (frame) {
                        frame->Release();
                    }
                    if (stopStamp_ != 0) {
                        // Stored up to the last frame of the run, or nothing
                        // left to store: the run is complete.
                        const uint64_t s = StoreEncodedFrames();
                        // If the last stored frame was 47 and the run ends at 50, three steps
                        // store 48, 49 and 50, and the third closes the run. Each of these steps
                        // needs a new source frame to get here.
                        if (s == stopStamp_ || s == 0) {
                            stopStamp_ = 0;
                            storage_.Flush(true);
                            EndEncoders();
                            ring_.Reset();
                            lastStoredStamp_ = 0;
                        }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        LogException(catch_site::kRecordFrame, e.what());
    } catch (...) {
        LogHistory("Exception Caught in Recorder (%d)", GetChannelNumber());
    }
    g_framesInFlight.fetch_sub(1);
}

int RecorderThread(VideoChannel* channel, std::stop_token stop) {
    g_recorderThreads.fetch_add(1);
    const int number = channel->GetChannelNumber();
    int result = 0;
    // Capture and display go first.
    setpriority(PRIO_PROCESS, id_t(gettid()), 5);
    try {
        using clock = std::chrono::steady_clock;
        // Rate 30 gives 33 ms; zero or a negative rate counts as 1, which avoids a division by
        // zero and gives 1000 ms.
        auto periodOf = [](int64_t rate) { return std::chrono::milliseconds(1000 / std::max<int64_t>(1, rate)); };
        int64_t rate = channel->GetSetting(VideoChannel::kRecordRate);
        auto period = periodOf(rate);
        // The loop steps before it waits, so this does not delay the first step. With the 1000 ms
        // cap, steps come at about 0, 1 and 2 seconds, and the period applies from then on.
        auto due = clock::now() + std::chrono::seconds(2);
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> lk(m);
        while (g_running.load() && !stop.stop_requested()) {
            channel->Recorder();
            const int64_t now_rate = channel->GetSetting(VideoChannel::kRecordRate);
            if (now_rate != rate) {
                rate = now_rate;
                period = periodOf(rate);
                due = clock::now() + std::chrono::milliseconds(5);
            }
            const auto now = clock::now();
            const auto limit = now + std::chrono::milliseconds(1000);
            // Nothing notifies this variable and the predicate stays false, so only the deadline
            // or a stop request ends the wait. The cap bounds how long a cleared g_running or a
            // new rate goes unnoticed.
            cv.wait_until(lk, stop, std::min(due, limit), [] { return false; });
            if (clock::now() >= due) {
                // Counting from the old due time keeps the time spent in a step from slowing the
                // rate. With a 40 ms period and due at 100, waking at 110 gives 140; waking at 250
                // gives 290.
                due += period;
                if (due < clock::now())
                    due = clock::now() + period;  // missed periods fold into one
            }
        }
    } catch (const std::exception& e) {
        LogException(catch_site::kRecorderThread, e.what());
    } catch (...) {
        LogHistory("Unknown fault in Recorder");
    }
    // Has its own try block, so the file is closed even after the loop threw, and a failed close
    // still reaches the count below.
    try {
        channel->CloseRecording();
    } catch (const std::exception& e) {
        LogException(catch_site::kCloseRecording, e.what());
    } catch (...) {
        LogHistory("Error closing CStorage");
    }
    g_recorderThreads.fetch_sub(1);
    // Channel 3 with result 0 gives 0x103.
    return number | ((result | 0x10) << 4);
}

// Waits for a step in progress. The lock is not recursive, so this must not be called from inside
// a step. The path is read while the file is still open.
void VideoChannel::CloseRecording() {
    std::lock_guard<std::mutex> r(recorderLock_);
    if (storage_.IsOpen())
        QueueForCompactor(storage_.GetFilePath());
    storage_.Close();
}

void StartRecorderThread(VideoChannel* channel) {
    // Counted before the thread runs, so a tear-down that starts at once
    // still waits for it.
    g_recorderThreads.fetch_add(1);
    // The thread is detached and holds a bare pointer, so the channel must outlive it. No stop
    // token is passed, which leaves g_running as the way to end the loop.
    std::thread([channel] {
        RecorderThread(channel);
        g_recorderThreads.fetch_sub(1);
    }).detach();
}
