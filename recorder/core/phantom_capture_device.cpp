/*
 * Stands in for a capture card by playing the frames of a video file into the channels. The
 * constructor fills the lists of channels, decoders, cards, inputs and outputs and then starts one
 * feeder thread, which serves one channel per timer tick. The configuration calls do not touch
 * that thread directly: SetCaptureConfig stores a size, StartCapture hands its width to the
 * feeder, and StopCapture pauses it, all through atomics the feeder reads on its ticks. The
 * destructor joins the thread before the lists go away.
 */
#include "recorder/core/phantom_capture_device.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "recorder/core/history_log.h"

CPhantomCaptureDevice::CPhantomCaptureDevice(Options options) : options_(std::move(options)) {
    if (options_.videoPath.empty())
        options_.videoPath = platform::resolveNoCase(platform::appDirPath() / "kxe.avi").string();
    for (int i = 0; i < kChannels; ++i) {
        auto ch = std::make_unique<CCaptureChannel>(uint32_t(i));
        ch->config.enabled = 1;
        ch->config.brightness = ch->config.contrast = ch->config.saturation = ch->config.hue = 5000;
        ch->config.card = 0;
        ch->config.indexOnCard = uint32_t(i);
        ch->config.device = 0;
        ch->config.port = uint32_t(i);
        channels.push_back(std::move(ch));
    }
    CCaptureDecoder decoder(0);
    decoder.config.name = "Phantom";
    decoder.config.videoStandard = kVideoNtscM;
    decoder.config.pixelFormat = kPixelRGB555;
    decoder.config.channels = kChannels;
    decoder.config.frameRate = 30;
    decoder.config.width = 320;
    decoder.config.height = 240;
    decoder.config.bitCount = 15;
    decoders.push_back(decoder);
    CCaptureCard card(0);
    card.info.devices = 1;
    card.info.channels = kChannels;
    card.info.inputs = kInputs;
    card.info.outputs = kOutputs;
    cards.push_back(card);
    for (int i = 0; i < kInputs; ++i) {
        CCaptureInput in{uint32_t(i)};
        in.info.card = 0;
        in.info.indexOnCard = uint32_t(i);
        inputs.push_back(in);
    }
    for (int i = 0; i < kOutputs; ++i) {
        CCaptureOutput out{uint32_t(i)};
        out.info.card = 0;
        out.info.indexOnCard = uint32_t(i);
        outputs.push_back(out);
    }
    g_captureDevice = this;
    random_.seed(uint32_t(platform::clock().tickMs()) | 1u);
    // Started last, since the feeder uses the channel list and the options filled in above. An
    // exception leaves r at 1, so result_ tells a failed run from an ordinary stop, which gives 0.
    thread_.Start("kx-capture", [this](std::stop_token stop) {
        int r = 1;
        try {
            r = PhantomFeedThread(stop);
        } catch (const std::exception& e) {
            LogExceptionAtLine("PhantomCaptureDevice", __LINE__, e.what());
        } catch (...) {
            LogHistory("Failed in the phantom feeder thread");
        }
        result_.store(r);
    });
}

CPhantomCaptureDevice::~CPhantomCaptureDevice() {
    if (!thread_.StopFor(kStopBound)) LogHistory("Phantom capture: feeder thread slow to stop");
    // The thread uses this object; it must be gone before the lists are
    // (its frame waits end on the stop, so it cannot stay stuck).
    thread_.Join();
}

// Spreads the channels over the clip, 16 frames apart, starting over at 0 when the end is reached.
// With 40 frames, channels 0 to 4 start at 0, 16, 32, 0 and 16. With no frames the result is 0.
int CPhantomCaptureDevice::StartPosition(int channel, int frameCount) {
    int pos = 0;
    for (int i = 1; i <= channel; ++i) {
        pos += 16;
        if (pos >= frameCount) pos = 0;
    }
    return pos;
}

int CPhantomCaptureDevice::StartCapture() {
    // Width 0 means no size has been configured: nothing changes then, and the call still returns
    // 0.
    const int w = configuredWidth_.load();
    if (w != 0) {
        // Stored before the pause is lifted, so the first tick after it already uses the new
        // width.
        feedWidth_.store(w);
        paused_.store(false);
    }
    return 0;
}

int CPhantomCaptureDevice::StopCapture() {
    // The thread goes on ticking but skips its work, so turn and positions stay put and playback
    // resumes where it was.
    paused_.store(true);
    return 0;
}

int CPhantomCaptureDevice::GetCaptureConfig(CCaptureDecoder& decoder) {
    CaptureConfig& c = decoder.config;
    // Only the fields whose flags the caller set are filled in; the others keep what the caller
    // had.
    if (c.flags & kCaptureSize) {
        c.width = configuredWidth_.load();
        c.height = configuredHeight_.load();
    }
    if (c.flags & kCapturePixelFormat) c.pixelFormat = kPixelRGB555;
    if (c.flags & kCaptureStandard) c.videoStandard = kVideoNtscM;
    if (c.flags & kCaptureFrameRate) c.frameRate = 30;
    return 0;
}

int CPhantomCaptureDevice::GetChannelConfig(CCaptureChannel& channel) {
    ChannelConfig& c = channel.config;
    c.brightness = c.contrast = c.saturation = c.hue = 5000;
    return 0;
}

int CPhantomCaptureDevice::SetCaptureConfig(CCaptureDecoder& decoder) {
    if (decoder.config.flags & kCaptureSize) {
        // Takes effect on the feeder at the next StartCapture. The height is just reported back by
        // GetCaptureConfig, as the fed pictures are always PhantomFrames::kHeight lines high.
        configuredHeight_.store(decoder.config.height);
        configuredWidth_.store(decoder.config.width);
    }
    return 0;
}

int CPhantomCaptureDevice::SetChannelConfig(CCaptureChannel&) { return 0; }

int CPhantomCaptureDevice::GetInput(const CCaptureInput&, uint32_t& cell) {
    // The generator changes its state on each draw, so concurrent callers must take turns. An
    // input reads 1 for 600 of 32,768 values, about 1.8 % of the calls.
    std::lock_guard<std::mutex> g(randomLock_);
    std::uniform_int_distribution<int> draw(0, 32767);
    cell = draw(random_) < 600 ? 1 : 0;
    return 0;
}

int CPhantomCaptureDevice::SetOutput(const CCaptureOutput&, uint8_t) { return kRefused; }
int CPhantomCaptureDevice::WriteEeprom(const CCaptureCard&, uint8_t, int) { return kRefused; }
int CPhantomCaptureDevice::ReadEeprom(const CCaptureCard&, uint8_t, uint8_t&) { return kRefused; }

void CPhantomCaptureDevice::FeedChannel(CCaptureChannel& ch, const uint8_t* picture, int feedWidth) {
    if (ch.state.load() < 0) return;
    auto fill = ch.pool.FillScope();
    CFrameBuffer* frame = nullptr;
    // Without a free frame this picture is skipped; the feeder still moves the channel's position
    // on.
    if (ch.pool.AllocFrame(&frame) != CFramePool::kOk) return;
    // Any width but the picture's own gets the doubled picture, so the bytes written and the size
    // claimed by the header are worked out separately and both checked below.
    const bool doubled = feedWidth != PhantomFrames::kWidth;
    const uint64_t imageSize = uint64_t(feedWidth > 0 ? feedWidth : 0) * PhantomFrames::kHeight * 2;
    const size_t written = doubled ? 2 * PhantomFrames::kFrameBytes : PhantomFrames::kFrameBytes;
    // A frame too small for the picture (or for what its header claims) is
    // not filled.
    if (frame->size < imageSize || frame->size < written) {
        // A frame that is not delivered has to be given back here.
        frame->Free();
        return;
    }
    BitmapInfoHeader& h = frame->header;
    h = BitmapInfoHeader{};
    h.width = feedWidth;
    h.height = PhantomFrames::kHeight;
    h.bitCount = 16;
    h.compression = kFourCC_YUY2;
    h.sizeImage = uint32_t(imageSize);
    h.xPelsPerMeter = h.yPelsPerMeter = 10000;
    frame->flags = 0;
    uint8_t* dst = frame->data;
    if (!doubled) {
        std::memcpy(dst, picture, PhantomFrames::kFrameBytes);
    } else {
        // Every pixel pair (Y0 U Y1 V) becomes (Y0 U Y0 V) (Y1 U Y1 V).
        for (size_t i = 0; i < PhantomFrames::kFrameBytes; i += 4) {
            // Four source bytes become eight, hence the offset 2 x i: the pair at byte 4 fills
            // bytes 8 to 15.
            const uint8_t y0 = picture[i], u = picture[i + 1], y1 = picture[i + 2], v = picture[i + 3];
            uint8_t* d = dst + 2 * i;
            d[0] = y0, d[1] = u, d[2] = y0, d[3] = v;
            d[4] = y1, d[5] = u, d[6] = y1, d[7] = v;
        }
    }
    // Covers taking and filling the frame; Deliver runs outside it.
    fill.unlock();
    ch.Deliver(frame);
}

int CPhantomCaptureDevice::PhantomFeedThread(std::stop_token stop) {
    std::string error;
    // Loaded on this thread, so the constructor does not wait for it, and with the stop token, so
    // that shutdown can reach it. If no frames come back, the loop below idles until the stop.
    const PhantomFrames frames = platform::LoadVideoFrames(options_.videoPath, kMaxFrames, &error, stop);
    if (!error.empty()) LogHistory("Phantom capture: %s", error.c_str());
    loaded_.store(frames.count);
    int positions[kChannels];
    for (int i = 0; i < kChannels; ++i) positions[i] = StartPosition(i, frames.count);

    // Local to this thread: they serve just to make the timed wait end early on a stop request.
    std::mutex m;
    std::condition_variable_any cv;
    using clock = std::chrono::steady_clock;
    auto due = clock::now() + options_.firstDelay;
    // At least one microsecond, as a zero period would make the loop spin.
    const auto period = std::max(options_.period, std::chrono::microseconds(1));
    int turn = 0;
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
        // A periodic timer: ticks missed while a pass ran late fold into one.
        cv.wait_until(lk, stop, due, [] { return false; });
        if (stop.stop_requested()) break;
        due += period;
        // With a period of 10 ms, a pass begun at 100 and ending at 135 finds the tick of 110
        // overdue; due becomes 120, which is past, so the next tick is set to 145.
        if (const auto now = clock::now(); due < now) due = now + period;
        if (paused_.load() || frames.count == 0) continue;
        const int n = turn;
        turn = (turn + 1) % kChannels;
        CCaptureChannel* ch = Channel(n);
        if (ch) FeedChannel(*ch, frames.Frame(positions[n]), feedWidth_.load());
        // Moves on even when the channel took no picture, so playback keeps its pace. The count
        // cannot be 0 here because of the test above.
        positions[n] = (positions[n] + 1) % frames.count;
    }
    return 0;
}
