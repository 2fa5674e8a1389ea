#include "recorder/core/video_channel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"
#include "shared/image/dib_image.h"

VideoChannel* g_channels[kMaxChannels] = {};
std::atomic<int> g_channelCount{0};
std::atomic<bool> g_running{false};
std::atomic<int> g_framesInFlight{0};
std::atomic<int> g_recorderThreads{0};
std::atomic<bool> g_monitoring{false};
std::atomic<bool> g_networkServing{false};

namespace {

std::mutex g_hookLock;
std::function<void(unsigned)> g_alertHook;
std::function<void(const std::string&)> g_compactorHook;

std::string CamKey(int number) { return "cam" + std::to_string(number); }

// Our own pictures for cameras without video: dark, with a lighter diagonal
// weave; the hidden-camera picture is the lighter of the two.
QImage BuiltInLogo(bool light, bool branded) {
    QImage img(160, 120, QImage::Format_RGB32);
    const int base = light ? 0x50 : 0x20;
    const QRgb stripe = branded ? qRgb(base + 0x40, base + 0x40, base + 0x40)
                                : qRgb(base + 0x10, base + 0x30, base + 0x70);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = ((x + y) / 8) % 4 == 0 ? stripe : qRgb(base, base, base);
    }
    return img;
}

// A branding picture: a plain file name of the program folder only.
QImage BrandingPicture(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return {};
    const auto path = platform::resolveNoCase(platform::appDirPath() / name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    CDibImage dib;
    if (!dib.LoadPath(path))
        return {};
    return dib.ToQImage();
}

}  // namespace

void SetAlertSoundHook(std::function<void(unsigned)> hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_alertHook = std::move(hook);
}

void RequestAlertSound(unsigned bits) {
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_alertHook;
    }
    if (hook)
        hook(bits);
}

void SetCompactorQueueHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_compactorHook = std::move(hook);
}

void QueueForCompactor(const std::string& path) {
    if (path.empty())
        return;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_compactorHook;
    }
    if (hook)
        hook(path);
}

std::shared_ptr<const ChannelLogos> AcquireChannelLogos() {
    static std::mutex lock;
    static std::weak_ptr<const ChannelLogos> current;
    std::lock_guard<std::mutex> g(lock);
    if (auto logos = current.lock())
        return logos;
    auto logos = std::make_shared<ChannelLogos>();
    const auto brand = platform::resolveNoCase(platform::appDirPath() / "kxm.ini");
    std::error_code ec;
    const bool branded = std::filesystem::exists(brand, ec);
    logos->pictures[0] = BuiltInLogo(false, branded);
    logos->pictures[1] = BuiltInLogo(true, branded);
    if (branded) {
        QImage a = BrandingPicture(platform::ini::getString(brand, "OEM", "LOGO", "", 260));
        QImage b = BrandingPicture(platform::ini::getString(brand, "OEM", "LightLOGO", "", 260));
        if (!a.isNull())
            logos->pictures[0] = a;
        if (!b.isNull())
            logos->pictures[1] = b;
    }
    current = logos;
    return logos;
}

// ---- construction --------------------------------------------------------------------

VideoChannel::VideoChannel() {
    settings_[kDisplayRate] = 30;
    settings_[kRecordRate] = 10;
    settings_[kDetectionRate] = 8;
    settings_[kRecordUntil] = kNoDeadline;
    settings_[kEncodeState] = kDisabled;
    settings_[kRecordMode] = 1;
    frames_.reserve(CFramePool::kFrameCount * 2);
    captions_.reserve(8);
    captionFont_.height = 16;
    captionFont_.weight = 700;
    captionFont_.charSet = 1;
    std::strncpy(captionFont_.faceName, "System", sizeof captionFont_.faceName - 1);
    const uint64_t now = platform::clock().tickMs();
    nextDisplay_.store(now + 10000);
    pendingCheck_.store(now + 10000);
    startTick_ = lastStatsTick_ = now;
    ring_.SetGuardedReader(&reader_);
    logos_ = AcquireChannelLogos();
}

VideoChannel::~VideoChannel() {
    StopPump();
    // No frame may reach a channel that is gone.
    if (handlerInstalled_.load() && capture_)
        capture_->SetFrameHandler(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(lock_);
        views_.clear();
    }
    ring_.SetGuardedReader(nullptr);
    ReleaseFrames();
}

bool VideoChannel::AttachCapture(CCaptureChannel* channel) {
    {
        std::lock_guard<std::mutex> g(lock_);
        capture_ = channel;
        settings_[kCaptureChannel] = int64_t(reinterpret_cast<intptr_t>(channel));
    }
    if (channel) {
        channel->SetFrameHandler(&VideoChannel::OnFrame, this);
        handlerInstalled_.store(true);
    }
    std::lock_guard<std::mutex> r(recorderLock_);
    storage_.Init(GetChannelNumber() + 1, 0, "", true);
    return true;
}

CCaptureChannel* VideoChannel::GetCaptureChannel() {
    std::lock_guard<std::mutex> g(lock_);
    return capture_;
}

int VideoChannel::GetChannelNumber() {
    CCaptureChannel* ch = GetCaptureChannel();
    return ch ? int(ch->index) : -1;
}

bool VideoChannel::CaptureState(int& state) {
    CCaptureChannel* ch = GetCaptureChannel();
    if (!ch)
        return false;
    state = ch->state.load();
    return true;
}

bool VideoChannel::LoadSettings() {
    const int number = GetChannelNumber();
    const std::string camKey = CamKey(number < 0 ? 0 : number);
    const char* cam = camKey.c_str();

    std::string name = RegString(cam, "name");
    if (name.empty()) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%s%d", GetLangString(37).c_str(), number + 1);
        name = buf;
        RegSetString(cam, "name", name);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        name_ = name;
    }
    PostToViews(WM_VIEW_CAPTION, 0, 0);
    {
        std::lock_guard<std::mutex> g(lock_);
        captionColor_ = uint32_t(RegInt(cam, "CapColor", 0xFFFFFF));
    }
    sensitivity_.store(RegInt(cam, "sensitivity", 70));
    SetAlarmSound(RegInt(cam, "AlarmSound", 0) != 0);
    postRecordMs_.store(RegInt(cam, "PostRecord", 2000));
    preRecordSec_.store(RegInt(cam, "PreRecord", 5000) / 1000);
    SetRecordMode(RegInt(cam, "record", 1));
    EnableMask(RegInt(cam, "mask", 0) == 1);
    SetMaskColor(RegInt(cam, "maskcolor", 0), false);
    const bool show = RegInt(cam, "showmask", 0) == 1;
    showMask_.store(show);
    PostToViews(WM_VIEW_SHOW_MASK, show ? 1 : 0, 0);

    CCaptureChannel* ch = GetCaptureChannel();
    CCaptureDevice* dev = g_captureDevice;
    const int b = RegInt(cam, "B", 6500), c = RegInt(cam, "C", 4500), h = RegInt(cam, "H", 5000),
              s = RegInt(cam, "S", 5000);
    if (ch && dev) {
        ch->SetBrightness(*dev, b);
        ch->SetContrast(*dev, c);
        ch->SetHue(*dev, h);
        ch->SetSaturation(*dev, s);
    }
    const int status = RegInt(cam, "status", 1);
    const int display = RegInt(cam, "display", 1);
    const int standard = RegInt("system", "format", 1);
    const int width = RegInt(cam, "VideoSize", 0) != 0 ? 640 : 320;
    const size_t decoders = dev ? dev->decoders.size() : 0;
    const int colorFormat = RegInt("system", "ColorFormat", width == 640 && decoders > 4 ? 1 : 2);
    if (ch && dev) {
        ch->SetFormat(width, 240, uint32_t(colorFormat));
        if (ch->config.device < dev->decoders.size()) {
            CCaptureDecoder& decoder = dev->decoders[ch->config.device];
            decoder.config.flags = kCaptureStandard | kCapturePixelFormat | kCaptureSize;
            decoder.config.videoStandard = uint32_t(standard);
            decoder.config.pixelFormat = uint32_t(colorFormat);
            decoder.config.width = width;
            decoder.config.height = 240;
            dev->SetCaptureConfig(decoder);
        }
    }
    SetLibraryState(status == 0 ? -1 : display == 0 ? 1 : 0);

    int quality = RegInt(cam, "quality", 70);
    if (quality > 100)
        quality = 100;
    const int quick = RegInt(cam, "QuickCompression", 0);
    const uint32_t high = uint32_t(RegInt("system", "HighCompression", MakeFourCC('M', 'P', '4', '2')));
    {
        std::lock_guard<std::mutex> r(recorderLock_);
        quality_ = quality;
        recEncoder_.Release();
        netEncoder_.Release();
        if (quick == 0 && !recEncoder_.Acquire(high, width, 240, kFourCC_YUY2, quality))
            return false;
        if (!netEncoder_.Acquire(MakeFourCC('M', 'J', 'P', 'G'), width, 240, kFourCC_YUY2, quality))
            return false;
        ring_.Reset();  // resets the recorder's reader with it
        stopStamp_ = 0;
        lastStoredStamp_ = 0;
        sinceKey_ = 0;
        encodedHour_ = 0xFFFF;
    }
    ResetStoragePath();
    EnableShield(RegInt(cam, "shield", 0) != 0);
    const int displayRate = std::max(1, RegInt(cam, "DisplayRate", 25));
    const int recordRate = std::max(1, RegInt(cam, "RecordRate", 10));
    SetSetting(kDisplayRate, displayRate);
    SetSetting(kConfiguredDisplayRate, displayRate);
    SetSetting(kRecordRate, recordRate);
    SetSetting(kConfiguredRecordRate, recordRate);
    const auto ptzMap = platform::resolveNoCase(platform::appDirPath() / "ptz" / "ztmap.ini");
    const std::string ptz = platform::ini::getString(ptzMap, "ini_camname",
                                                     std::to_string(number + 21) + "use", "", 10);
    ptzNumber_.store(std::atoi(ptz.c_str()));
    const uint64_t now = platform::clock().tickMs();
    nextDisplay_.store(now + 300);
    pendingCheck_.store(now + 300);
    return true;
}

void VideoChannel::Start() {
    if (CCaptureChannel* ch = GetCaptureChannel()) {
        ch->SetFrameHandler(&VideoChannel::OnFrame, this);
        handlerInstalled_.store(true);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        if (settings_[kRecordMode] != 0)
            settings_[kEncodeState] = kIdle;
        running_.store(true);
    }
    StartPump();
}

void VideoChannel::Stop(bool killTimer) {
    if (CCaptureChannel* ch = GetCaptureChannel()) {
        ch->SetFrameHandler(nullptr, nullptr);
        handlerInstalled_.store(false);
    }
    if (killTimer)
        StopPump();
    std::lock_guard<std::mutex> g(lock_);
    settings_[kEncodeState] = kDisabled;
    running_.store(false);
}

void VideoChannel::SetLibraryState(int state) {
    CCaptureChannel* ch = GetCaptureChannel();
    if (!ch)
        return;
    ch->state.store(state);
    if (state >= 0 && g_captureDevice)
        ch->SetEnabled(*g_captureDevice, 1);
}

// ---- pump ------------------------------------------------------------------------------

void VideoChannel::StartPump() {
    std::lock_guard<std::mutex> g(pumpLock_);
    if (pump_.joinable())
        return;
    pump_ = std::jthread([this](std::stop_token stop) { PumpLoop(stop); });
    SetSetting(kPumpTimer, 1);
}

void VideoChannel::StopPump() {
    std::lock_guard<std::mutex> g(pumpLock_);
    if (!pump_.joinable())
        return;
    pump_.request_stop();
    pump_.join();
    pump_ = std::jthread();
    SetSetting(kPumpTimer, 0);
}

void VideoChannel::PumpLoop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(m);
    while (!stop.stop_requested()) {
        due += std::chrono::milliseconds(8);
        const auto now = std::chrono::steady_clock::now();
        if (due < now)
            due = now;  // a late pass does not make up for the missed ones
        cv.wait_until(lk, stop, due, [] { return false; });
        if (stop.stop_requested())
            break;
        ChannelPumper(platform::clock().tickMs());
    }
}

void VideoChannel::ChannelPumper(uint64_t now) {
    try {
        Pumper(now);
        std::lock_guard<std::mutex> d(detectorLock_);
        if (const uint64_t check = pendingCheck_.exchange(0))
            detector_.SetNextCheck(check);
        detector_.MotionDetectStep(*this, now);
    } catch (const std::exception& e) {
        LogException(catch_site::kChannelPumper, e.what());
    } catch (...) {
        LogHistory("Failed in VideoChannel::ChannelPumper");
    }
}

void VideoChannel::Pumper(uint64_t now) {
    if (!g_running.load() || !running_.load() || now < nextDisplay_.load())
        return;
    const int rate = std::max<int>(1, motion_.load() ? int(GetSetting(kDisplayRate)) : 3);
    uint64_t next = nextDisplay_.load() + uint64_t(1000 / rate);
    if (next + 1000 < now)
        next = now + uint64_t(1000 / rate);  // after a long pause, no burst of redraws
    nextDisplay_.store(next);

    int state = 0;
    CaptureState(state);
    CCaptureChannel* ch = GetCaptureChannel();
    bool redraw = false;
    if (state != 0) {
        const int c = displaySkip_;
        displaySkip_ = c - 1;
        if (c < 0) {
            redraw = true;
            displaySkip_ = rate;
        }
    } else if (ch && ch->NoSignal()) {
        if (displaySkip_ < 0) {
            displaySkip_ = rate;
        } else if (--displaySkip_ <= 0) {
            displaySkip_ = rate;
            redraw = true;
        }
    } else {
        displaySkip_ = -1;
        redraw = true;
    }
    if (redraw) {
        try {
            std::lock_guard<std::mutex> g(lock_);
            for (auto& v : views_) v->Redraw();
        } catch (const std::exception& e) {
            LogException(catch_site::kChannelRedraw, e.what());
        } catch (...) {
            LogHistory("VideoChannel::Pumper");
        }
    }
    if (platform::clock().nowTimeT() >= GetSetting(kRecordUntil)) {
        SetSetting(kRecordUntil, kNoDeadline);
        SetRecording(false);
    }
}

// ---- frames ------------------------------------------------------------------------------

void VideoChannel::OnFrame(CFrameBuffer* frame, void* user) {
    auto* self = static_cast<VideoChannel*>(user);
    g_framesInFlight.fetch_add(1);
    bool keep = true;
    if (self->shield_.Enabled()) {
        // A frame whose shield cannot be applied never goes further.
        try {
            keep = self->shield_.Paste(*frame);
        } catch (const std::exception& e) {
            LogException(catch_site::kShieldPaste, e.what());
            keep = false;
        } catch (...) {
            LogHistory("In Pasting Shield");
            keep = false;
        }
        if (!keep)
            self->shieldDrops_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!keep || !self->AddFrame(frame))
        frame->Free();
    self->PruneFrames();
    if (keep)
        self->CountFrame(kCapture);
    g_framesInFlight.fetch_sub(1);
}

bool VideoChannel::AddFrame(CFrameBuffer* frame) {
    if (FrameCount() >= CFramePool::kFrameCount)
        PruneFrames();
    if (!g_running.load())
        return false;
    std::lock_guard<std::mutex> g(lock_);
    frames_.insert(frames_.begin(), frame);
    return true;
}

void VideoChannel::PruneFrames() {
    std::lock_guard<std::mutex> g(lock_);
    if (frames_.size() <= 1)
        return;
    // Oldest first; the newest (index 0) is the one readers take, never pruned.
    for (size_t i = frames_.size() - 1; i >= 1; --i) {
        CFrameBuffer* f = frames_[i];
        if (f->RefCount() <= 0) {
            f->Free();
            frames_.erase(frames_.begin() + std::ptrdiff_t(i));
        }
    }
}

CFrameBuffer* VideoChannel::GetLatestFrame() {
    std::lock_guard<std::mutex> g(lock_);
    if (frames_.empty())
        return nullptr;
    frames_.front()->AddRef();
    return frames_.front();
}

int VideoChannel::FrameCount() {
    std::lock_guard<std::mutex> g(lock_);
    return int(frames_.size());
}

void VideoChannel::ReleaseFrames() {
    {
        // The reference frame goes back before the pool frames are freed.
        std::lock_guard<std::mutex> d(detectorLock_);
        detector_.ReleaseReference();
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        for (CFrameBuffer* f : frames_) f->Free();
        frames_.clear();
    }
    std::lock_guard<std::mutex> r(recorderLock_);
    ring_.Reset();
    stopStamp_ = 0;
    lastStoredStamp_ = 0;
}

// ---- settings and state ------------------------------------------------------------------

int64_t VideoChannel::GetSetting(int index) {
    if (index < 0 || index >= kSettingCount)
        return 0;
    std::lock_guard<std::mutex> g(lock_);
    return settings_[index];
}

void VideoChannel::SetSetting(int index, int64_t value) {
    if (index < 0 || index >= kSettingCount)
        return;
    std::lock_guard<std::mutex> g(lock_);
    settings_[index] = value;
}

void VideoChannel::SetMotion(bool motion) {
    {
        std::lock_guard<std::mutex> g(lock_);
        motion_.store(motion);
    }
    PostToViews(WM_VIEW_MOTION, motion ? 1 : 0, 0);
    if (!g_monitoring.load() || !motion)
        return;
    if (GetSetting(kRecordMode) != 1)
        return;
    if (alarmSound_.load())
        RequestAlertSound(2);
    SetRecording(true);
    SetRecordUntil(int64_t(platform::clock().nowTimeT()) + postRecordMs_.load() / 1000 + 1);
}

void VideoChannel::SetRecording(bool on) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (settings_[kEncodeState] == kDisabled)
            return;
        settings_[kEncodeState] = on ? kRecording : kIdle;
    }
    if (!on) {
        std::lock_guard<std::mutex> r(recorderLock_);
        storage_.Flush(false);
        storage_.WriteSideIndex(false);
    }
}

void VideoChannel::SetRecordingAllowed(bool allowed) {
    std::lock_guard<std::mutex> g(lock_);
    settings_[kEncodeState] = allowed ? kIdle : kDisabled;
}

void VideoChannel::SetNetworkEncoding() {
    std::lock_guard<std::mutex> g(lock_);
    if (settings_[kEncodeState] == kIdle)
        settings_[kEncodeState] = kNetworkOnly;
}

void VideoChannel::SetRecordMode(int mode) {
    SetSetting(kRecordMode, mode);
    switch (mode) {
    case 0:
        SetRecordingAllowed(false);
        break;
    case 1:
        SetRecordingAllowed(true);
        break;
    case 2:
        SetRecordingAllowed(true);
        SetRecording(true);
        break;
    default:
        break;
    }
}

void VideoChannel::SetRecordUntil(int64_t time) {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t cur = settings_[kRecordUntil];
    if (time > cur || cur == kNoDeadline)
        settings_[kRecordUntil] = time;
}

int VideoChannel::KeepNetworkEncoding(CRingReader& reader) {
    const int64_t until = int64_t(platform::clock().nowTimeT()) + 3;
    {
        std::lock_guard<std::mutex> g(lock_);
        int64_t& state = settings_[kEncodeState];
        if (state != kRecording) {
            const int64_t cur = settings_[kRecordUntil];
            if (until > cur || cur == kNoDeadline)
                settings_[kRecordUntil] = until;
        }
        if (state == kDisabled)
            state = kIdle;
        if (state == kIdle)
            state = kNetworkOnly;
    }
    return ring_.CatchUp(reader);
}

void VideoChannel::SetAlarmSound(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    alarmSound_.store(on);
}

bool VideoChannel::AlarmSound() { return alarmSound_.load(); }

int VideoChannel::Sensitivity() { return sensitivity_.load(); }
int VideoChannel::PostRecordMs() { return postRecordMs_.load(); }
int VideoChannel::PreRecordSeconds() { return preRecordSec_.load(); }

void VideoChannel::GetCaptureSize(int& width, int& height, bool fullHeight) {
    width = 320;
    height = 240;
    CCaptureChannel* ch = GetCaptureChannel();
    CCaptureDevice* dev = g_captureDevice;
    if (ch && dev && ch->config.device < dev->decoders.size()) {
        CCaptureDecoder copy = dev->decoders[ch->config.device];
        copy.config.flags = kCaptureSize;
        // The mask and shield arithmetic divides by these: nothing below 1.
        if (dev->GetCaptureConfig(copy) == 0 && copy.config.width > 0 && copy.config.height > 0) {
            width = copy.config.width;
            height = copy.config.height;
        }
    }
    if (fullHeight && width == 640)
        height = 480;
}

std::string VideoChannel::GetRecordPath() { return RegString(CamKey(GetChannelNumber()).c_str(), "path"); }

void VideoChannel::SaveVideoSize(int value) {
    RegSetInt(CamKey(GetChannelNumber()).c_str(), "VideoSize", value);
}

void VideoChannel::ResetStoragePath() {
    std::lock_guard<std::mutex> r(recorderLock_);
    storage_.GetSavePath("", true);
}

void VideoChannel::ReleaseEncoders() {
    std::lock_guard<std::mutex> r(recorderLock_);
    recEncoder_.Release();
    netEncoder_.Release();
}

std::string VideoChannel::CameraName() {
    std::lock_guard<std::mutex> g(lock_);
    return name_;
}

// ---- views and captions ----------------------------------------------------------------------

void VideoChannel::AttachView(std::unique_ptr<IVideoView> view) {
    if (!view)
        return;
    std::lock_guard<std::mutex> g(lock_);
    views_.push_back(std::move(view));
}

std::unique_ptr<IVideoView> VideoChannel::DetachView(IVideoView* view) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = views_.begin(); it != views_.end(); ++it)
        if (it->get() == view) {
            std::unique_ptr<IVideoView> out = std::move(*it);
            views_.erase(it);
            return out;
        }
    return nullptr;
}

IVideoView* VideoChannel::GetMainWindow() {
    std::lock_guard<std::mutex> g(lock_);
    return views_.empty() ? nullptr : views_.front().get();
}

void VideoChannel::PostToViews(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& v : views_) v->PostViewMessage(message, wParam, lParam);
}

void VideoChannel::InvalidateViews() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& v : views_) v->Invalidate();
}

void VideoChannel::SetCaption(int line, const std::string& text) {
    if (line < 0 || line > 255)
        return;
    std::lock_guard<std::mutex> g(lock_);
    if (size_t(line) >= captions_.size())
        captions_.resize(size_t(line) + 1);
    captions_[size_t(line)] = text;
    captionChanged_.store(true);
}

void VideoChannel::InsertCaptionLine(int position, int last) {
    std::lock_guard<std::mutex> g(lock_);
    if (position < 0 || last < position || size_t(last) >= captions_.size())
        return;
    for (int i = last; i > position; --i) captions_[size_t(i)] = captions_[size_t(i - 1)];
    captions_[size_t(position)].clear();
    captionChanged_.store(true);
}

void VideoChannel::SetCaptionFont(const LogFont& font) {
    std::lock_guard<std::mutex> g(lock_);
    captionFont_ = font;
    captionFont_.faceName[sizeof captionFont_.faceName - 1] = 0;
    captionChanged_.store(true);
}

void VideoChannel::SetCaptionColor(uint32_t colour) {
    {
        std::lock_guard<std::mutex> g(lock_);
        captionColor_ = colour;
    }
    RegSetInt(CamKey(GetChannelNumber()).c_str(), "CapColor", int(colour));
    captionChanged_.store(true);
}

std::vector<std::string> VideoChannel::CaptionLines() {
    std::lock_guard<std::mutex> g(lock_);
    return captions_;
}

LogFont VideoChannel::CaptionFont() {
    std::lock_guard<std::mutex> g(lock_);
    return captionFont_;
}

uint32_t VideoChannel::CaptionColor() {
    std::lock_guard<std::mutex> g(lock_);
    return captionColor_;
}

// ---- statistics ----------------------------------------------------------------------------------

std::string VideoChannel::UpdateStatistics(bool measure) {
    const uint64_t t = platform::clock().tickMs();
    std::string joined;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (measure)
            captions_.clear();
        for (int i = 0; i < 4; ++i) {
            Counter& c = counters_[i];
            const int count = c.count.exchange(0);
            c.total += count;
            int64_t rate = -1, average = -1;
            if (t != lastStatsTick_) {
                rate = int64_t(count * 100 / (double(t - lastStatsTick_) * 0.001));
                average = t != startTick_ ? int64_t(double(c.total) * 100 / (double(t - startTick_) * 0.001)) : -1;
            }
            c.packedRate = int32_t(((rate % 100) << 16) | ((rate / 100) & 0xFFFF));
            if (measure) {
                char buf[64];
                std::snprintf(buf, sizeof buf, c.format, int(rate / 100), int(rate % 100),
                              int(average / 100), int(average % 100));
                captions_.push_back(buf);
                joined += (joined.empty() ? "" : ", ") + std::string(buf);
            }
        }
        if (measure)
            captionChanged_.store(true);
        lastStatsTick_ = t;
    }
    PostToViews(WM_VIEW_CAPTION, 0, 0);
    return joined;
}

int32_t VideoChannel::PackedRate(CounterId id) {
    std::lock_guard<std::mutex> g(lock_);
    return counters_[id].packedRate;
}

int64_t VideoChannel::Total(CounterId id) {
    std::lock_guard<std::mutex> g(lock_);
    return counters_[id].total + counters_[id].count.load();
}

// ---- mask and shield --------------------------------------------------------------------------------

std::string VideoChannel::GetMaskPath() { return MotionMaskPath(std::max(0, GetChannelNumber())); }
std::string VideoChannel::GetShieldPath() { return ShieldPath(std::max(0, GetChannelNumber())); }

void VideoChannel::EnableMask(bool enabled) {
    mask_.Enable(enabled, GetMaskPath());
    PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
}

void VideoChannel::SetMaskColor(int index, bool save) {
    mask_.SetColorIndex(index);
    mask_.MarkChanged();
    if (save)
        mask_.Save(GetMaskPath());
    PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
}

void VideoChannel::SetMaskRect(uint8_t value, int left, int top, int right, int bottom) {
    int w = 0, h = 0;
    GetCaptureSize(w, h, false);
    mask_.SetRect(value, left, top, right, bottom, w, h);
    mask_.MarkChanged();
    mask_.Save(GetMaskPath());
    PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
}

void VideoChannel::InvertMask(bool mask) {
    if (mask) {
        mask_.Invert();
        mask_.MarkChanged();
        mask_.Save(GetMaskPath());
        PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
    } else if (shield_.Enabled()) {
        shield_.Invert();
        shield_.Save(GetShieldPath());
    }
}

void VideoChannel::EnableShield(bool enabled) {
    const std::string path = GetShieldPath();
    if (!enabled) {
        if (shield_.Enabled())
            shield_.Disable(path);
        return;
    }
    // Saved first, then replaced in one step: no frame passes unshielded in between.
    if (shield_.Enabled())
        shield_.Save(path);
    int w = 0, h = 0;
    GetCaptureSize(w, h, false);
    shield_.Enable(w, h, path);
}

void VideoChannel::FillShieldRect(uint8_t value, int left, int top, int right, int bottom) {
    shield_.FillRect(value, left, top, right, bottom);
}

void VideoChannel::SaveShield() {
    if (shield_.Enabled())
        shield_.Save(GetShieldPath());
}
