#pragma once
// Sound output: plays one clip at a time (a WAVE image, a file or bare PCM),
// once or in a loop, and says when a clip has played to its end.
//
// Back ends: the sound device through Qt Multimedia; a null sink that only
// keeps the clip's time; a file sink that also writes every clip it starts
// as a WAVE file. makeAudioOutput() chooses by setting or $KX_AUDIO_SINK:
//   "null"           time passes as if the clip played
//   "null:instant"   every clip ends at once
//   "file:<path>"    as "null", and each clip is written to <path>; a "%d"
//                    in the path becomes the clip's number (1, 2, ...)
//   anything else    the sound device
//
// All calls are safe from any thread. The completion callback runs on the
// output's own thread, only for a clip that ended by itself (not after
// stop() or a newer play), and must not call back into the output.

#include "platform/audio/wave_file.h"
#include "platform/threads/owned_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform {

// One clip: samples with their format, shared so a queued clip stays alive
// however its owner changes.
struct AudioClip {
    WaveFormat format;
    std::shared_ptr<const std::vector<uint8_t>> pcm;
    // Byte where the first play starts (a loop goes round from 0); set it
    // with startAt, which keeps it on a sample frame.
    size_t offset = 0;
    // The offset rounded down to the format's block size and capped at the
    // clip's end.
    void startAt(size_t byte);
    // Bytes that play from the offset.
    size_t remaining() const;
};

// A clip from a WAVE image (the samples are copied out); false with a reason
// when the image is refused.
bool clipFromWave(const uint8_t* image, size_t size, AudioClip& out, std::string* error = nullptr);
// The largest sound file that is read.
inline constexpr uintmax_t kMaxSoundFileSize = 64ull * 1024 * 1024;
bool clipFromFile(const std::filesystem::path& path, AudioClip& out, std::string* error = nullptr);

class IAudioOutput {
public:
    using Completion = std::function<void()>;

    virtual ~IAudioOutput() = default;
    virtual const char* name() const = 0;

    // Stops what plays and starts the clip; false (with a reason) when it
    // cannot be played.
    virtual bool play(const AudioClip& clip, bool loop = false, std::string* error = nullptr) = 0;
    bool playWave(const uint8_t* image, size_t size, bool loop = false, std::string* error = nullptr);
    bool playFile(const std::filesystem::path& path, bool loop = false, std::string* error = nullptr);

    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Waits until nothing plays and the completion of a clip that ended has
    // run; false on time-out.
    virtual bool waitFinished(std::chrono::milliseconds timeout) = 0;
    virtual void setCompletion(Completion done) = 0;
};

std::unique_ptr<IAudioOutput> makeAudioOutput(std::string_view setting = {});

// The playing state every back end keeps, and its waiters.
class AudioOutputBase : public IAudioOutput {
public:
    bool isPlaying() const override;
    bool waitFinished(std::chrono::milliseconds timeout) override;
    void setCompletion(Completion done) override;

protected:
    // Sets the state and wakes the waiters.
    void setPlaying(bool playing);
    // A clip ended by itself: runs the completion with `lock` (on mutex_)
    // released, then wakes the waiters. Returns with the lock held.
    void clipEnded(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    bool playing_ = false;

private:
    bool inCallback_ = false;
    Completion done_;
};

// The sink that plays nothing but keeps time (see above). Also the base of
// the file sink.
class NullAudioOutput : public AudioOutputBase {
public:
    explicit NullAudioOutput(bool instant = false);
    ~NullAudioOutput() override;

    const char* name() const override { return "null"; }
    bool play(const AudioClip& clip, bool loop = false, std::string* error = nullptr) override;
    void stop() override;

    // Clips started so far (tests).
    size_t clipsStarted() const;

protected:
    // Called under no lock before a clip starts; false refuses it.
    virtual bool onStart(const AudioClip&, std::string*) { return true; }

private:
    void run(std::stop_token stop);

    const bool instant_;
    AudioClip clip_;
    bool loop_ = false;
    uint64_t generation_ = 0;
    size_t started_ = 0;
    std::chrono::steady_clock::time_point ends_;
    platform::OwnedThread thread_;  // "kx-audio"
};

class FileAudioOutput : public NullAudioOutput {
public:
    explicit FileAudioOutput(std::string pathPattern);
    const char* name() const override { return "file"; }
    // The file the n-th clip (from 1) goes to.
    std::filesystem::path pathFor(size_t n) const;

protected:
    bool onStart(const AudioClip& clip, std::string* error) override;

private:
    std::string pattern_;
    std::mutex fileMutex_;
    size_t written_ = 0;
};

}  // namespace platform
