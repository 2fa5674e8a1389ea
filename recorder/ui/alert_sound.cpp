#include "recorder/ui/alert_sound.h"

#include "recorder/core/history_log.h"

#include <cmath>
#include <exception>

namespace {

std::mutex g_requestLock;
unsigned g_requestBits = 0;
SoundImage g_pendingImage;

// Clears the bit and returns whether it was set, in one step.
bool takeBit(unsigned bit) {
    std::lock_guard g(g_requestLock);
    const bool set = (g_requestBits & bit) != 0;
    g_requestBits &= ~bit;
    return set;
}

// Bit 0 and the pending image are taken together: an image queued while
// this one plays becomes the next pending one and plays on the next tick.
bool takeImageRequest(SoundImage* image) {
    std::lock_guard g(g_requestLock);
    const bool set = (g_requestBits & kAlertPlayImage) != 0;
    g_requestBits &= ~kAlertPlayImage;
    if (set) *image = std::move(g_pendingImage);
    return set;
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}
void putTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

// A short 8-bit mono 11025 Hz beep: tone bursts with soft edges.
std::vector<uint8_t> makeBeep(double hz, int bursts, int burstMs, int gapMs) {
    constexpr int kRate = 11025;
    std::vector<uint8_t> pcm;
    for (int b = 0; b < bursts; ++b) {
        const int n = kRate * burstMs / 1000;
        for (int i = 0; i < n; ++i) {
            const double edge = std::min(1.0, std::min(i, n - 1 - i) / 80.0);
            const double s = std::sin(2.0 * M_PI * hz * i / kRate) * 90.0 * edge;
            pcm.push_back(static_cast<uint8_t>(128 + std::lround(s)));
        }
        pcm.insert(pcm.end(), static_cast<size_t>(kRate * gapMs / 1000), 128);
    }
    std::vector<uint8_t> wav;
    putTag(wav, "RIFF");
    put32(wav, static_cast<uint32_t>(36 + pcm.size()));
    putTag(wav, "WAVE");
    putTag(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, kRate);
    put32(wav, kRate);  // bytes per second
    put16(wav, 1);      // block align
    put16(wav, 8);      // bits per sample
    putTag(wav, "data");
    put32(wav, static_cast<uint32_t>(pcm.size()));
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

}  // namespace

SoundImage QueueAlertSound(unsigned bits, SoundImage image) {
    std::lock_guard g(g_requestLock);
    g_requestBits = (g_requestBits | bits) & 0xFFFFu;
    if (image && !g_pendingImage) g_pendingImage = image;
    return image;
}

unsigned PendingAlertBits() {
    std::lock_guard g(g_requestLock);
    return g_requestBits;
}

void ClearAlertRequests() {
    std::lock_guard g(g_requestLock);
    g_requestBits = 0;
    g_pendingImage.reset();
}

const std::vector<uint8_t>& BuiltInSound(int id) {
    static const std::vector<uint8_t> motion = makeBeep(1320.0, 2, 90, 60);
    static const std::vector<uint8_t> videoLoss = makeBeep(660.0, 3, 110, 70);
    static const std::vector<uint8_t> none;
    if (id == kMotionBeepId) return motion;
    if (id == kVideoLossBeepId) return videoLoss;
    return none;
}

int PlayResourceSound(IAlertSoundPlayer& player, int id) {
    const auto& wav = BuiltInSound(id);
    if (!wav.empty()) player.PlaySync(wav.data(), wav.size());
    return 0;
}

void ServeAlertRequests(IAlertSoundPlayer& player, const std::function<bool(std::chrono::milliseconds)>& wait) {
    SoundImage image;
    if (takeImageRequest(&image)) {
        if (image && !image->empty()) {
            player.StartLoop(image);
            wait(AlertSoundThread::kAlarmSoundTime);
            player.StopAll();
        }
    }
    if (takeBit(kAlertVideoLossBeep)) PlayResourceSound(player, kVideoLossBeepId);
    if (takeBit(kAlertMotionBeep)) PlayResourceSound(player, kMotionBeepId);
}

AlertSoundThread::~AlertSoundThread() { Stop(); }

void AlertSoundThread::Start(IAlertSoundPlayer* player, std::chrono::milliseconds firstWake,
                             std::chrono::milliseconds period) {
    if (thread_.joinable() || !player) return;
    {
        std::lock_guard g(lock_);
        ended_ = false;
    }
    exitCode_.store(0);
    thread_ = std::jthread([this, player, firstWake, period](std::stop_token st) { Run(st, player, firstWake, period); });
}

bool AlertSoundThread::Stop(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    bool ended;
    {
        std::unique_lock g(lock_);
        ended = wake_.wait_for(g, timeout, [this] { return ended_; });
    }
    if (!ended) LogHistory("Alert sound thread did not end within %d ms", static_cast<int>(timeout.count()));
    thread_.join();
    return ended;
}

void AlertSoundThread::Run(std::stop_token stop, IAlertSoundPlayer* player, std::chrono::milliseconds firstWake,
                           std::chrono::milliseconds period) {
    auto due = std::chrono::steady_clock::now() + firstWake;
    std::unique_lock g(lock_);
    auto wait = [&](std::chrono::milliseconds d) {
        // Called with the lock released; takes it for the wait only.
        std::unique_lock w(lock_);
        wake_.wait_for(w, stop, d, [] { return false; });
        return !stop.stop_requested();
    };
    while (!stop.stop_requested()) {
        wake_.wait_until(g, stop, due, [] { return false; });
        if (stop.stop_requested()) break;
        due += period;
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now + period;
        g.unlock();
        try {
            ServeAlertRequests(*player, wait);
        } catch (const std::exception& e) {
            LogException("alert_sound", __LINE__, e.what());
        } catch (...) {
            LogException("alert_sound", __LINE__, "unknown");
        }
        g.lock();
    }
    ended_ = true;
    exitCode_.store(47);
    g.unlock();
    wake_.notify_all();
}
