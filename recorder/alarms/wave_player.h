#pragma once
// CWavePlayer: plays a WAVE file on a wave output device, once or in a
// loop, from one buffer held in memory. The call-out plays an alarm's voice
// message with it into the answered call.
//
// Devices: -1 is the program's sound output (the sound device, or the null
// or file sink by setting); other ids are voice outputs that a telephony
// provider registers with the format it takes.
//
// The owner gets 5152 when the device opened and 5153 when it closed (both
// sent), and 5154 posted when a clip played to its end and the device was
// stopped. GUI thread; the end of a clip arrives through the player's hidden
// callback window.

#include "platform/audio/audio_output.h"
#include "recorder/core/callback_window.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class MessageTarget;
}

inline constexpr uint32_t kWaveNoticeOpened = 5152;
inline constexpr uint32_t kWaveNoticeClosed = 5153;
inline constexpr uint32_t kWaveNoticeDone = 5154;
// The device's notices to the callback window.
inline constexpr uint32_t kWomOpen = 0x3BB;
inline constexpr uint32_t kWomClose = 0x3BC;
inline constexpr uint32_t kWomDone = 0x3BD;

// A wave output device: the output and the formats it takes.
struct WaveDevice {
    platform::IAudioOutput* output = nullptr;
    std::function<bool(const platform::WaveFormat&)> accepts;  // empty: any
};
// Registers (or with output null, removes) device `id`; -1 replaces the
// program's own output.
void RegisterWaveDevice(int id, WaveDevice device);

class CWavePlayer : public CCallbackOwner {
public:
    explicit CWavePlayer(platform::MessageTarget* owner = nullptr);
    ~CWavePlayer() override;
    CWavePlayer(const CWavePlayer&) = delete;
    CWavePlayer& operator=(const CWavePlayer&) = delete;

    void SetOwner(platform::MessageTarget* owner) { owner_ = owner; }
    // Frees what is loaded and reads the file; true when format and samples were read.
    bool LoadFile(const std::string& path);
    // True when playback started.
    bool Play(int device, bool loop);
    // Stops playback and closes the device; true.
    bool Stop();
    // Stop, then the loaded file goes.
    void Free();

    bool Loaded() const { return clip_.pcm != nullptr; }
    bool Playing() const { return output_ != nullptr; }
    const platform::WaveFormat& Format() const { return clip_.format; }

    intptr_t OnCallbackMessage(CCallbackWindow* window, unsigned message, uintptr_t wParam,
                               intptr_t lParam) override;

private:
    // The completion's way back to this player's window, cut when the player goes.
    struct Link {
        std::mutex lock;
        CCallbackWindow* window = nullptr;
    };

    platform::MessageTarget* owner_;
    platform::AudioClip clip_;
    platform::IAudioOutput* output_ = nullptr;  // while playing
    std::unique_ptr<CCallbackWindow> window_;
    std::shared_ptr<Link> link_;
    bool stopping_ = false;
    // Each play has its number: a done notice of an earlier clip that is
    // still queued never stops a later one.
    uint64_t generation_ = 0;
};
