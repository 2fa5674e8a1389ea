/*
 * Takes one camera's frames in and spreads settings, commands and edits over the parts that hold
 * them. OnFrame runs on the capture thread: a frame passes the privacy shield, then enters the
 * frame list. ApplySettings fills every part in a fixed order, and later changes go through the
 * small setters, many of which store the value first and then post a message to the views.
 * Flushing the file, emptying the ring and resetting the path are requests to the recorder side,
 * not done in place. The free functions at the top hold the hooks and the shared logo pictures.
 */
#include "recorder/core/video_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The built-in logo pictures and the weave drawn on them.
constexpr int kLogoWidth = 160, kLogoHeight = 120;
constexpr int kWeaveCell = 8, kWeavePeriod = 4;
// The longest branding picture name read from the branding file.
constexpr size_t kBrandingNameMax = 260;

// Guards both hooks below. It is held only to replace or copy one, not while a hook runs.
std::mutex g_hookLock;
std::function<void(unsigned)> g_alertHook;
std::function<void(const std::string&)> g_compactorHook;

// Our own pictures for cameras without video: dark, with a lighter diagonal
// weave; the hidden-camera picture is the lighter of the two.
QImage BuiltInLogo(bool light, bool branded) {
    QImage img(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    const int base = light ? 0x50 : 0x20;
    // The dark picture has base 0x20, so its stripe is 0x30, 0x50, 0x90 (bluish), or 0x60 in all
    // three parts (grey) when branded. The largest sum, 0x50 + 0x70 = 0xC0, still fits a colour
    // byte.
    const QRgb stripe =
        branded ? qRgb(base + 0x40, base + 0x40, base + 0x40) : qRgb(base + 0x10, base + 0x30, base + 0x70);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Pixels with equal x + y share a diagonal. Sums 0 to 7 are stripe, 8 to 31 background,
        // and 32 to 39 stripe again.
        for (int x = 0; x < img.width(); ++x)
            line[x] = ((x + y) / kWeaveCell) % kWeavePeriod == 0 ? stripe : qRgb(base, base, base);
    }
    return img;
}

// A branding picture: a plain file name of the program folder only.
QImage BrandingPicture(const std::string& name) {
    // A separator or a dot name could lead out of the program folder, so these give a null
    // picture, as an empty name does. The caller takes null as "keep the built-in one".
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return {};
    const auto path = platform::resolveNoCase(platform::appDirPath() / name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    CDibImage dib;
    if (!dib.LoadPath(path)) return {};
    return dib.ToQImage();
}

}  // namespace

// A RequestAlertSound that copied the old hook just before may still run it after this returns, so
// what a hook refers to must outlive such a call.
void SetAlertSoundHook(std::function<void(unsigned)> hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_alertHook = std::move(hook);
}

// The hook is copied under the lock and called after its release. It may therefore take its time
// or set a new hook itself; with the lock held, the latter would deadlock.
void RequestAlertSound(unsigned bits) {
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_alertHook;
    }
    if (hook) hook(bits);
}

void SetCompactorQueueHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_compactorHook = std::move(hook);
}

void QueueForCompactor(const std::string& path) {
    if (path.empty()) return;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_compactorHook;
    }
    if (hook) hook(path);
}

// Only a weak reference stays here, so the pictures go with their last holder and the next call
// loads them afresh, branding included. The lock is held during the load, so two first callers end
// up with the same set.
std::shared_ptr<const ChannelLogos> AcquireChannelLogos() {
    static std::mutex lock;
    static std::weak_ptr<const ChannelLogos> current;
    std::lock_guard<std::mutex> g(lock);
    if (auto logos = current.lock()) return logos;
    auto logos = std::make_shared<ChannelLogos>();
    const auto brand = platform::resolveNoCase(platform::appDirPath() / "kxm.ini");
    std::error_code ec;
    const bool branded = std::filesystem::exists(brand, ec);
    logos->pictures[0] = BuiltInLogo(false, branded);
    logos->pictures[1] = BuiltInLogo(true, branded);
    if (branded) {
        QImage a = BrandingPicture(platform::ini::getString(brand, "OEM", "LOGO", "", kBrandingNameMax));
        QImage b = BrandingPicture(platform::ini::getString(brand, "OEM", "LightLOGO", "", kBrandingNameMax));
        // Each picture is replaced on its own: if one branding file is missing or unreadable, its
        // built-in picture stays and the other can still be used.
        if (!a.isNull()) logos->pictures[0] = a;
        if (!b.isNull()) logos->pictures[1] = b;
    }
    current = logos;
    return logos;
}

// ---- construction --------------------------------------------------------------------

VideoChannel::VideoChannel()
    : stats_(platform::clock().tickMs()),
      logos_(AcquireChannelLogos()),
      recorder_(state_, frames_, captions_, stats_),
      pump_(*this) {}

// The pump goes first because its thread works on this channel's parts. Only then are the handler,
// the views and the frames taken away.
VideoChannel::~VideoChannel() {
    pump_.Stop();
    // No frame may reach a channel that is gone.
    if (handlerInstalled_.load())
        if (CCaptureChannel* ch = GetCaptureChannel()) ch->SetFrameHandler(nullptr, nullptr);
    views_.Clear();
    ReleaseFrames();
}

// The binding is stored before Bind, because GetChannelNumber reads it from there. With a null
// channel no handler is set and the recorder is bound to -1.
bool VideoChannel::AttachCapture(CCaptureChannel* channel) {
    state_.SetCapture(channel);
    if (channel) {
        channel->SetFrameHandler(&VideoChannel::OnFrame, this);
        handlerInstalled_.store(true);
    }
    recorder_.Bind(GetChannelNumber());
    return true;
}

// The handler has to come off while the binding still exists, as GetCaptureChannel returns null
// afterwards. The exchange clears the flag in the same step, so a second call does not remove it
// again.
void VideoChannel::DetachCapture() {
    if (CCaptureChannel* ch = GetCaptureChannel())
        if (handlerInstalled_.exchange(false)) ch->SetFrameHandler(nullptr, nullptr);
    state_.SetCapture(nullptr);
}

// Gives -1 while no capture is bound; ApplySettings and the mask and shield paths turn that into
// camera 0.
int VideoChannel::GetChannelNumber() {
    CCaptureChannel* ch = GetCaptureChannel();
    return ch ? int(ch->index) : -1;
}

bool VideoChannel::LoadSettings() {
    const int number = GetChannelNumber();
    CCaptureDevice* dev = g_captureDevice;
    return ApplySettings(ReadCameraSettings(number, dev ? dev->decoders.size() : 0));
}

// The order matters: captions, detection and mask first, then the capture device, the encoders,
// and last what depends on them. When the encoders cannot be had, everything before them stays
// applied, while the storage path, shield, rates, PTZ number and pump schedule are left as they
// were.
bool VideoChannel::ApplySettings(const CameraSettings& s) {
    const int number = GetChannelNumber();
    const std::string cam = CamKey(number < 0 ? 0 : number);
    // A default name is written to the registry, so the camera has a stored name from then on.
    if (s.nameIsDefault) RegSetString(cam.c_str(), "name", s.name);
    captions_.SetName(s.name);
    PostToViews(WM_VIEW_CAPTION, 0, 0);
    captions_.SetColour(s.captionColour, false);
    // This copy is filled in steps and each SetApplied below stores it whole. A new field must be
    // set in it before the call that is to publish it.
    ChannelState::Applied applied = state_.GetApplied();
    applied.sensitivity = s.sensitivity;
    applied.alarmSound = s.alarmSound;
    applied.postRecordMs = s.postRecordMs;
    applied.preRecordSec = s.preRecordSec;
    state_.SetApplied(applied);
    SetRecordMode(s.recordMode);
    EnableMask(s.mask);
    SetMaskColor(s.maskColour, false);
    applied.showMask = s.showMask;
    state_.SetApplied(applied);
    PostToViews(WM_VIEW_SHOW_MASK, s.showMask ? 1 : 0, 0);

    CCaptureChannel* ch = GetCaptureChannel();
    CCaptureDevice* dev = g_captureDevice;
    if (ch && dev) {
        ch->SetBrightness(*dev, s.brightness);
        ch->SetContrast(*dev, s.contrast);
        ch->SetHue(*dev, s.hue);
        ch->SetSaturation(*dev, s.saturation);
        ch->SetFormat(s.width, camdefaults::kCaptureLines, uint32_t(s.colourFormat));
        // The device index comes from the channel's configuration and may lie beyond the decoders
        // present; then the decoder part is skipped. The entry is changed in place, and its flags
        // name the groups of fields filled in after them.
        if (ch->config.device < dev->decoders.size()) {
            CCaptureDecoder& decoder = dev->decoders[ch->config.device];
            decoder.config.flags = kCaptureStandard | kCapturePixelFormat | kCaptureSize;
            decoder.config.videoStandard = uint32_t(s.videoStandard);
            decoder.config.pixelFormat = uint32_t(s.colourFormat);
            decoder.config.width = s.width;
            decoder.config.height = camdefaults::kCaptureLines;
            dev->SetCaptureConfig(decoder);
        }
    }
    SetLibraryState(s.libraryState);

    if (!recorder_.AcquireEncoders(s.recordingCodec, !s.quickCompression, s.width, camdefaults::kCaptureLines,
                                   s.quality))
        return false;
    ResetStoragePath();
    EnableShield(s.shield);
    // Each rate goes into two settings with the same value, so any difference between the live and
    // the configured one ends with a load.
    SetSetting(kDisplayRate, s.displayRate);
    SetSetting(kConfiguredDisplayRate, s.displayRate);
    SetSetting(kRecordRate, s.recordRate);
    SetSetting(kConfiguredRecordRate, s.recordRate);
    applied.ptzNumber = s.ptzNumber;
    state_.SetApplied(applied);
    pump_.ScheduleFrom(platform::clock().tickMs() + ChannelPump::kSettledDelayMs);
    return true;
}

// Installs the handler again because Stop removes it. State and handler are set before the pump
// thread begins.
void VideoChannel::Start() {
    if (CCaptureChannel* ch = GetCaptureChannel()) {
        ch->SetFrameHandler(&VideoChannel::OnFrame, this);
        handlerInstalled_.store(true);
    }
    state_.OnStart();
    pump_.Start(GetChannelNumber());
}

// Frames are cut off before the pump is stopped. Without killPump the pump is not touched and the
// result is true; OnStop runs even when the pump did not end.
bool VideoChannel::Stop(bool killPump) {
    if (CCaptureChannel* ch = GetCaptureChannel()) {
        ch->SetFrameHandler(nullptr, nullptr);
        handlerInstalled_.store(false);
    }
    const bool stopped = !killPump || pump_.Stop();
    state_.OnStop();
    return stopped;
}

// A negative state is only stored. Zero or above also enables the channel on the device, if there
// is one.
void VideoChannel::SetLibraryState(int state) {
    CCaptureChannel* ch = GetCaptureChannel();
    if (!ch) return;
    ch->state.store(state);
    if (state >= 0 && g_captureDevice) ch->SetEnabled(*g_captureDevice, 1);
}

void VideoChannel::Recorder() {
    if (!g_running.load()) return;
    CCaptureChannel* ch = GetCaptureChannel();
    if (ch && ch->state.load() == CCaptureChannel::kDisabled) return;
    recorder_.Step();
}

// ---- frames ------------------------------------------------------------------------------

void VideoChannel::OnFrame(CFrameBuffer* frame, void* user) {
    auto* self = static_cast<VideoChannel*>(user);
    // Raised before the frame is handled and lowered as the last step, so a tear-down waiting for
    // 0 does not pull the channel away in between. Exceptions from the shield are caught below so
    // that they cannot skip the lowering.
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
        // Counts all three causes alike: Paste returning false, a standard exception and any other
        // one.
        if (!keep) self->stats_.CountShieldDrop();
    }
    // Pruned after the add, the list never holds more than the pool has.
    if (keep && g_running.load()) {
        self->frames_.AddPruning(frame);
    } else {
        // A frame that does not enter the list is freed here, as no one else holds it for release.
        // The list is still pruned, which the add would otherwise have done.
        frame->Free();
        self->PruneFrames();
    }
    // Frames that arrive while g_running is clear count as captured too; only those dropped by the
    // shield do not.
    if (keep) self->CountFrame(kCapture);
    g_framesInFlight.fetch_sub(1);
}

// False means the frame was not taken and remains the caller's. The pruning at pool size happens
// even then.
bool VideoChannel::AddFrame(CFrameBuffer* frame) {
    if (frames_.Count() >= CFramePool::kFrameCount) frames_.Prune();
    if (!g_running.load()) return false;
    frames_.Add(frame);
    return true;
}

void VideoChannel::ReleaseFrames() {
    // The reference frame goes back before the pool frames are freed.
    pump_.ReleaseReference();
    frames_.FreeAll();
    recorder_.Request(RecorderSide::kResetRing);
}

// ---- settings and state ------------------------------------------------------------------

void VideoChannel::SetMotion(bool motion) {
    state_.motion.store(motion);
    PostToViews(WM_VIEW_MOTION, motion ? 1 : 0, 0);
    if (!g_monitoring.load() || !motion) return;
    if (GetSetting(kRecordMode) != kRecordOnMotion) return;
    const ChannelState::Applied applied = state_.GetApplied();
    if (applied.alarmSound) RequestAlertSound(kMotionSound);
    // With postRecordMs at 2500 the end set below is now + 2 + 1 = 3 seconds, with 5000 it is now
    // + 6. Each further motion report moves it on.
    SetRecording(true);
    // Whole seconds, rounded up by one: the recording never ends early.
    SetRecordUntil(int64_t(platform::clock().nowTimeT()) + applied.postRecordMs / 1000 + 1);
}

// A flush is requested only when SetRecordingFlag accepts the switch to off; if it returns false,
// nothing else happens.
void VideoChannel::SetRecording(bool on) {
    if (!state_.SetRecordingFlag(on)) return;
    if (!on) recorder_.Request(RecorderSide::kFlush);
}

// On-motion only gives permission and leaves the start to SetMotion, while always starts at once.
// An unknown mode is stored but changes neither permission nor recording.
void VideoChannel::SetRecordMode(int mode) {
    SetSetting(kRecordMode, mode);
    switch (mode) {
        case kRecordNever: SetRecordingAllowed(false); break;
        case kRecordOnMotion: SetRecordingAllowed(true); break;
        case kRecordAlways:
            SetRecordingAllowed(true);
            SetRecording(true);
            break;
        default: break;
    }
}

int VideoChannel::KeepNetworkEncoding(CRingReader& reader) {
    // A viewer keeps the encoder going this long after its last request.
    constexpr int64_t kViewerHoldSeconds = 3;
    // A request at second 100 sets the end to 103, so a viewer that asks more often than that
    // keeps the encoder running.
    state_.KeepNetworkEncoding(int64_t(platform::clock().nowTimeT()) + kViewerHoldSeconds);
    return recorder_.Ring().CatchUp(reader);
}

void VideoChannel::GetCaptureSize(int& width, int& height, bool fullHeight) {
    // These defaults stand whenever the channel, the device or its answer is missing or unusable.
    width = camdefaults::kNarrowWidth;
    height = camdefaults::kCaptureLines;
    CCaptureChannel* ch = GetCaptureChannel();
    CCaptureDevice* dev = g_captureDevice;
    if (ch && dev && ch->config.device < dev->decoders.size()) {
        // Asks through a copy, so the query leaves the stored decoder configuration alone, unlike
        // ApplySettings, which means to change it.
        CCaptureDecoder copy = dev->decoders[ch->config.device];
        copy.config.flags = kCaptureSize;
        // The mask and shield arithmetic divides by these: nothing below 1.
        if (dev->GetCaptureConfig(copy) == 0 && copy.config.width > 0 && copy.config.height > 0) {
            width = copy.config.width;
            height = copy.config.height;
        }
    }
    if (fullHeight && width == camdefaults::kWideWidth) height = 2 * camdefaults::kCaptureLines;
}

std::string VideoChannel::GetRecordPath() { return RegString(CamKey(GetChannelNumber()).c_str(), "path"); }

void VideoChannel::SaveVideoSize(int value) {
    RegSetInt(CamKey(GetChannelNumber()).c_str(), "VideoSize", value);
}

// ---- captions and statistics --------------------------------------------------------------

void VideoChannel::SetCaptionColor(uint32_t colour) {
    captions_.SetColour(colour);
    RegSetInt(CamKey(GetChannelNumber()).c_str(), "CapColor", int(colour));
}

std::string VideoChannel::UpdateStatistics(bool measure) {
    std::vector<std::string> lines = stats_.Update(platform::clock().tickMs(), measure);
    std::string joined;
    // Joined before the lines are moved into the captions below, since they must not be read after
    // that. Two lines "a" and "b" give "a, b".
    for (const std::string& line : lines) joined += (joined.empty() ? "" : ", ") + line;
    if (measure) captions_.ReplaceLines(std::move(lines));
    PostToViews(WM_VIEW_CAPTION, 0, 0);
    return joined;
}

// ---- mask and shield --------------------------------------------------------------------------------

std::string VideoChannel::GetMaskPath() { return MotionMaskPath(std::max(0, GetChannelNumber())); }
std::string VideoChannel::GetShieldPath() { return ShieldPath(std::max(0, GetChannelNumber())); }

void VideoChannel::EnableMask(bool enabled) {
    mask_.Enable(enabled, GetMaskPath());
    PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
}

// MarkChanged raises the flag that TakeMaskChanged clears. Loading passes save as false, so
// applying settings does not write the mask file.
void VideoChannel::SetMaskColor(int index, bool save) {
    mask_.SetColorIndex(index);
    mask_.MarkChanged();
    if (save) mask_.Save(GetMaskPath());
    PostToViews(WM_VIEW_MASK_CHANGED, 0, 0);
}

void VideoChannel::SetMaskRect(uint8_t value, int left, int top, int right, int bottom) {
    int w = 0, h = 0;
    // Asks for the captured lines, not the doubled height, so the rectangle is placed against the
    // capture's own size.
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

// Enabling a shield that is already on builds it anew for the present capture size. ApplySettings
// therefore calls this after the decoder has its new width.
void VideoChannel::EnableShield(bool enabled) {
    const std::string path = GetShieldPath();
    if (!enabled) {
        if (shield_.Enabled()) shield_.Disable(path);
        return;
    }
    // Saved first, then replaced in one step: no frame passes unshielded in between.
    if (shield_.Enabled()) shield_.Save(path);
    int w = 0, h = 0;
    GetCaptureSize(w, h, false);
    shield_.Enable(w, h, path);
}

// Does not save; the change reaches the file through SaveShield or another call that saves the
// shield.
void VideoChannel::FillShieldRect(uint8_t value, int left, int top, int right, int bottom) {
    shield_.FillRect(value, left, top, right, bottom);
}

void VideoChannel::SaveShield() {
    // While the shield is off, its file is left untouched.
    if (shield_.Enabled()) shield_.Save(GetShieldPath());
}
