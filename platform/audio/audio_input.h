#pragma once
// Sound input: 8000 Hz, 8-bit unsigned, mono samples in buffers of 1100
// bytes, the way a wave-in device hands them out. The owner gives the input
// numbered buffers (addBuffer); each one is filled and comes back through the
// Filled callback, run on the thread of the context object given to open()
// (the GUI thread), never on the input's own thread. A buffer that is not
// given back is not filled again; while no buffer is given, sound is lost.
//
// Back ends, chosen by setting or $KX_AUDIO_SOURCE (which wins):
//   "none"              no input device (open fails, nothing is supported)
//   "silence"           a fixture device playing silence in real time
//   "tone[:<level>]"    a fixture playing a square wave of amplitude <level>
//                       (0-127 around 128, default 64) in real time
//   "file:<path>"       a fixture playing a WAVE file in real time, again
//                       and again (converted to 8 kHz 8-bit mono)
//   anything else       the default sound input through Qt Multimedia

#include "platform/threads/owned_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace platform {

inline constexpr uint32_t kInputRate = 8000;
inline constexpr size_t kInputBufferBytes = 1100;

class IAudioInput {
public:
    // A filled buffer: its number and its bytes.
    using Filled = std::function<void(int index, const std::vector<uint8_t>& data)>;

    virtual ~IAudioInput() = default;
    virtual const char* name() const = 0;
    // A device exists and takes 8 kHz 8-bit mono.
    virtual bool formatSupported() const = 0;
    virtual std::string deviceName() const = 0;

    // Opens the device; `filled` runs on `context`'s thread. False with a
    // reason when there is no device or it refuses.
    virtual bool open(QObject* context, Filled filled, std::string* error = nullptr) = 0;
    // Hands buffer `index` to the device; false when not open.
    virtual bool addBuffer(int index) = 0;
    // Starts capturing; false when not open or the device refuses.
    virtual bool start() = 0;
    // Stops capturing and takes every buffer back unfilled.
    virtual void reset() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

std::unique_ptr<IAudioInput> makeAudioInput(std::string_view setting = {});

// Hands filled buffers to the owner's thread. Buffers filled before a reset
// or close are dropped there, and nothing runs after the input has gone.
class InputDelivery {
public:
    void set(QObject* context, IAudioInput::Filled filled);
    void clear();
    // Drops whatever is still on its way (reset).
    void invalidate();
    void post(int index, std::vector<uint8_t> data);

private:
    struct State {
        std::mutex lock;
        IAudioInput::Filled filled;
        uint64_t generation = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    QObject* context_ = nullptr;
};

// Buffers handed to an input and the bytes of the one being filled: what
// every back end keeps.
class InputBuffers {
public:
    void add(int index);
    void clear();
    // Appends samples; each buffer that fills is passed to `ready`.
    void push(const uint8_t* data, size_t size, const std::function<void(int, std::vector<uint8_t>)>& ready);

private:
    std::vector<int> queued_;
    std::vector<uint8_t> filling_;
};

// The fixture devices ("silence", "tone", "file"): a named thread that makes
// samples at 8000 a second on the steady clock.
class FixtureAudioInput : public IAudioInput {
public:
    // The sample source: fills `out` with the next samples.
    using Generator = std::function<void(uint8_t* out, size_t n)>;
    FixtureAudioInput(std::string name, Generator generator);
    ~FixtureAudioInput() override;

    const char* name() const override { return "fixture"; }
    bool formatSupported() const override { return true; }
    std::string deviceName() const override { return name_; }
    bool open(QObject* context, Filled filled, std::string* error = nullptr) override;
    bool addBuffer(int index) override;
    bool start() override;
    void reset() override;
    void close() override;
    bool isOpen() const override;

private:
    void run(std::stop_token stop);

    const std::string name_;
    Generator generator_;
    mutable std::mutex lock_;
    std::condition_variable_any cv_;
    bool open_ = false;
    InputDelivery delivery_;
    InputBuffers buffers_;
    platform::OwnedThread thread_;  // "kx-audio-in" while started
};

class NoAudioInput : public IAudioInput {
public:
    const char* name() const override { return "none"; }
    bool formatSupported() const override { return false; }
    std::string deviceName() const override { return {}; }
    bool open(QObject*, Filled, std::string* error = nullptr) override;
    bool addBuffer(int) override { return false; }
    bool start() override { return false; }
    void reset() override {}
    void close() override {}
    bool isOpen() const override { return false; }
};

// Samples of a WAVE image as 8 kHz 8-bit mono (first channel, nearest
// sample); empty with a reason when the image is refused.
std::vector<uint8_t> waveTo8kMono(const uint8_t* image, size_t size, std::string* error = nullptr);

}  // namespace platform
