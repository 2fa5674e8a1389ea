/*
 * Plays one clip held in memory on a device looked up by number. Play opens the device and arms a
 * completion that posts a notice to a hidden window, so the end of a clip is handled in
 * OnCallbackMessage and not inside the output's own callback. A device is let go in one place,
 * Stop, which a failed start, a clip's end, a new load and the destructor all pass through. The
 * device table is shared by all players and has its own lock.
 */
#include "recorder/alarms/wave_player.h"

#include "platform/messages/message_target.h"
#include "recorder/core/history_log.h"

#include <fstream>
#include <map>

namespace {

// The lock covers the table and the making of own, not the use of an output: findDevice hands out
// a plain pointer, so a registered output must outlive any play on it.
struct Devices {
    std::mutex lock;
    std::map<int, WaveDevice> byId;
    std::unique_ptr<platform::IAudioOutput> own;  // device -1 unless replaced
};

Devices& devices() {
    static Devices d;
    return d;
}

// The device's output and format check; output null when there is no such device.
WaveDevice findDevice(int id) {
    Devices& d = devices();
    std::lock_guard g(d.lock);
    if (auto it = d.byId.find(id); it != d.byId.end()) return it->second;
    if (id != -1) return {};
    if (!d.own) d.own = platform::makeAudioOutput();
    return {d.own.get(), {}};
}

}  // namespace

void RegisterWaveDevice(int id, WaveDevice device) {
    Devices& d = devices();
    std::lock_guard g(d.lock);
    if (device.output)
        d.byId[id] = std::move(device);
    else
        d.byId.erase(id);
}

CWavePlayer::CWavePlayer(platform::MessageTarget* owner) : owner_(owner), link_(std::make_shared<Link>()) {}

CWavePlayer::~CWavePlayer() {
    Free();
    {
        std::lock_guard g(link_->lock);
        link_->window = nullptr;
    }
    if (window_) window_->Destroy();
}

bool CWavePlayer::LoadFile(const std::string& path) {
    Free();
    std::error_code ec;
    // This overload sets ec where the other would throw.
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        LogDebug("mmioOpen() -- Failed to open file: %s", path.c_str());
        return false;
    }
    // Tested before the vector is made, so a huge file costs no allocation.
    if (size > platform::kMaxSoundFileSize) {
        LogDebug("new[] -- Out of memory");
        return false;
    }
    std::vector<uint8_t> image(size);
    if (!in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size))) {
        LogDebug("mmioRead() -- Failed to read FMT chunk");
        return false;
    }
    // Every chunk size is checked against the file: a chunk that claims more
    // than the file holds is refused, never read past the end.
    platform::AudioClip clip;
    std::string error;
    if (!platform::clipFromWave(image.data(), image.size(), clip, &error)) {
        LogDebug("mmioRead() -- Failed to read waveform data subchunk: %s", error.c_str());
        return false;
    }
    // Loaded() tests just the pointer, so a clip without samples must not get that far.
    if (!clip.pcm || clip.pcm->empty()) {
        LogDebug("Data chunk actually has no data");
        return false;
    }
    clip_ = std::move(clip);
    return true;
}

bool CWavePlayer::Play(int device, bool loop) {
    if (!Loaded()) return false;
    Stop();
    const WaveDevice dev = findDevice(device);
    if (!dev.output) return false;
    // The format query: nothing is opened for a format the device refuses.
    if (dev.accepts && !dev.accepts(clip_.format)) return false;
    if (!window_) {
        window_ = std::make_unique<CCallbackWindow>();
        window_->Create(this);
        std::lock_guard g(link_->lock);
        link_->window = window_.get();
    }
    output_ = dev.output;
    // When clip 1 ends just as clip 2 starts, the queued notice carries 1 while generation_ is 2,
    // and it is dropped.
    const uint64_t generation = ++generation_;
    std::weak_ptr<Link> link = link_;
    output_->setCompletion([link, generation] {
        if (auto l = link.lock()) {
            std::lock_guard g(l->lock);
            if (l->window) l->window->post(kWomDone, uintptr_t(generation));
        }
    });
    // Sent before play() is tried: a start that fails gives the owner opened, then closed from
    // Stop below.
    OnCallbackMessage(window_.get(), kWomOpen, 0, 0);
    std::string error;
    if (!output_->play(clip_, loop, &error)) {
        LogDebug("waveOutWrite() -- %s", error.c_str());
        Stop();
        return false;
    }
    return true;
}

bool CWavePlayer::Stop() {
    // A call made while a stop runs, or after it, returns here, so closed is sent once for each
    // play.
    if (!output_ || stopping_) return true;
    stopping_ = true;
    output_->setCompletion(nullptr);
    output_->stop();
    // Cleared before the closed notice, so an owner that asks Playing() in its handler gets false.
    output_ = nullptr;
    if (window_) OnCallbackMessage(window_.get(), kWomClose, 0, 0);
    stopping_ = false;
    return true;
}

void CWavePlayer::Free() {
    Stop();
    clip_ = platform::AudioClip{};
}

intptr_t CWavePlayer::OnCallbackMessage(CCallbackWindow*, unsigned message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kWomOpen:
            if (owner_) owner_->send(kWaveNoticeOpened);
            return 0;
        case kWomClose:
            if (owner_) owner_->send(kWaveNoticeClosed);
            return 0;
        case kWomDone:
            // A done notice that arrives while a stop runs is dropped there.
            if (!output_ || stopping_ || wParam != uintptr_t(generation_)) return 0;
            // Closed is sent from here and done is posted after it, so the owner sees them in that
            // order.
            Stop();
            if (owner_) owner_->post(kWaveNoticeDone);
            return 0;
        default: return 0;
    }
}
