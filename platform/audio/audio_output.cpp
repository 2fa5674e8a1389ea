/*
 * Loads sound clips and plays them on sinks that need no sound device. Every play call ends in
 * play() with an AudioClip. The null sink's thread sleeps until the clip's end time and then
 * reports the end, while the file sink adds writing the clip before it starts. A generation count,
 * changed by each play and stop under the shared mutex, tells the thread that the clip it was
 * timing no longer counts.
 */
#include "platform/audio/audio_output.h"

#include "platform/audio/qt_audio_output.h"
#include "platform/files/replace_file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace platform {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

void AudioClip::startAt(size_t byte) {
    const size_t size = pcm ? pcm->size() : 0;
    const size_t block = std::max<size_t>(1, format.blockAlign());
    // With 4-byte frames, byte 10 becomes 8. A block size of 0 counts as 1, which avoids a
    // division by zero.
    offset = std::min(byte, size) / block * block;
}

size_t AudioClip::remaining() const {
    const size_t size = pcm ? pcm->size() : 0;
    // The offset is a public field and may lie past the end; the check keeps the subtraction from
    // wrapping.
    return offset < size ? size - offset : 0;
}

// On a refusal out is left untouched. On success its offset is kept, so a new clip plays from 0.
bool clipFromWave(const uint8_t* image, size_t size, AudioClip& out, std::string* error) {
    WaveView v;
    if (!parseWave(image, size, v, error)) return false;
    out.format = v.format;
    out.pcm = std::make_shared<const std::vector<uint8_t>>(v.data, v.data + v.size);
    return true;
}

bool clipFromFile(const fs::path& path, AudioClip& out, std::string* error) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(error, "cannot read " + path.string());
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxSoundFileSize) return fail(error, "sound file too large: " + path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> image(size);
    if (!in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size))) {
        return fail(error, "cannot read " + path.string());
    }
    return clipFromWave(image.data(), image.size(), out, error);
}

bool IAudioOutput::playWave(const uint8_t* image, size_t size, bool loop, std::string* error) {
    AudioClip clip;
    return clipFromWave(image, size, clip, error) && play(clip, loop, error);
}

bool IAudioOutput::playFile(const fs::path& path, bool loop, std::string* error) {
    AudioClip clip;
    return clipFromFile(path, clip, error) && play(clip, loop, error);
}

std::unique_ptr<IAudioOutput> makeAudioOutput(std::string_view setting) {
    std::string choice(setting);
    if (const char* env = std::getenv("KX_AUDIO_SINK"); env && *env) choice = env;
    if (choice == "null") return std::make_unique<NullAudioOutput>(false);
    if (choice == "null:instant") return std::make_unique<NullAudioOutput>(true);
    if (choice.starts_with("file:") && choice.size() > 5) {
        return std::make_unique<FileAudioOutput>(choice.substr(5));
    }
    return std::make_unique<QtAudioOutput>();
}

// --- state shared by the back ends ---------------------------------------------

bool AudioOutputBase::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool AudioOutputBase::waitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // playing_ is already false while the completion runs, so inCallback_ is needed as well.
    // Called from inside the completion, this could only time out.
    return cv_.wait_for(lock, timeout, [&] { return !playing_ && !inCallback_; });
}

void AudioOutputBase::setCompletion(Completion done) {
    std::lock_guard lock(mutex_);
    done_ = std::move(done);
}

void AudioOutputBase::setPlaying(bool playing) {
    {
        std::lock_guard lock(mutex_);
        playing_ = playing;
    }
    cv_.notify_all();
}

void AudioOutputBase::clipEnded(std::unique_lock<std::mutex>& lock) {
    playing_ = false;
    // Waiters wake only once the completion has run.
    inCallback_ = true;
    // Copied under the lock, since setCompletion may replace it while the copy runs.
    Completion done = done_;
    lock.unlock();
    if (done) done();
    lock.lock();
    // playing_ is not touched again here: a play made while the lock was free may have set it.
    inCallback_ = false;
    cv_.notify_all();
}

// --- null sink ---------------------------------------------------------------

NullAudioOutput::NullAudioOutput(bool instant) : instant_(instant) {
    // run calls no virtual method, so it does not matter that a derived class is still being built
    // when the thread starts.
    thread_.Start("kx-audio", [this](std::stop_token st) { run(st); });
}

NullAudioOutput::~NullAudioOutput() {
    // Its waits end on the stop: it cannot stay stuck.
    thread_.RequestStop();
    thread_.Join();
}

bool NullAudioOutput::play(const AudioClip& clip, bool loop, std::string* error) {
    if (!clip.pcm) return fail(error, "empty clip");
    // Runs before any state changes, so a refused clip leaves the one now playing alone. It is
    // outside the mutex, so a slow file write does not hold up the other calls.
    if (!onStart(clip, error)) return false;
    {
        std::lock_guard lock(mutex_);
        clip_ = clip;
        loop_ = loop;
        playing_ = true;
        ++generation_;
        ++started_;
        // The first pass lasts only from the offset to the end; run adds whole lengths for the
        // passes after it.
        const auto ms = instant_ ? 0 : waveDurationMs(clip.format, clip.remaining());
        ends_ = Clock::now() + std::chrono::milliseconds(ms);
    }
    cv_.notify_all();
    return true;
}

void NullAudioOutput::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!playing_) return;
        playing_ = false;
        // Ends the thread's wait as a change and not as a time-out, so no completion runs for a
        // stopped clip.
        ++generation_;
    }
    cv_.notify_all();
}

size_t NullAudioOutput::clipsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Holds the mutex except while waiting and while the completion runs. After each wake it goes back
// to the top and reads the state afresh.
void NullAudioOutput::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!playing_) {
            cv_.wait(lock, stop, [&] { return playing_; });
            continue;
        }
        const uint64_t gen = generation_;
        const auto length =
            std::chrono::milliseconds(instant_ ? 0 : waveDurationMs(clip_.format, clip_.pcm->size()));
        // Adding a length of 0 to the end time would make the loop below spin without pause.
        if (loop_ && length.count() == 0) {
            // A loop of nothing plays until it is stopped or replaced.
            cv_.wait(lock, stop, [&] { return generation_ != gen; });
            continue;
        }
        const bool changed = cv_.wait_until(lock, stop, ends_, [&] { return generation_ != gen; });
        if (changed || stop.stop_requested()) continue;
        if (loop_) {
            // Added to the planned end and not to the present time, so loops do not drift. A 2000
            // ms clip started 500 ms in ends its passes at 1500, 3500 and 5500 ms.
            ends_ += length;
            continue;
        }
        clipEnded(lock);
    }
}

// --- file sink ---------------------------------------------------------------

FileAudioOutput::FileAudioOutput(std::string pathPattern) : pattern_(std::move(pathPattern)) {}

// Replaces the first "%d" only: "out%d.wav" gives "out3.wav" for clip 3. Without one, each clip
// overwrites the last.
fs::path FileAudioOutput::pathFor(size_t n) const {
    std::string p = pattern_;
    if (const auto at = p.find("%d"); at != std::string::npos) p.replace(at, 2, std::to_string(n));
    return p;
}

bool FileAudioOutput::onStart(const AudioClip& clip, std::string* error) {
    // Held from choosing the number to counting it, so two plays at once cannot write to the same
    // numbered file.
    std::lock_guard lock(fileMutex_);
    const fs::path path = pathFor(written_ + 1);
    // Size less remaining is the start offset, capped at the end, so the file holds just what the
    // first pass plays.
    const auto image = makeWave(clip.format, clip.pcm->data() + (clip.pcm->size() - clip.remaining()),
                                clip.remaining());
    if (image.empty()) return fail(error, "clip too large for a WAVE file");
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    if (!replaceFile(path, bytes)) return fail(error, "cannot write " + path.string());
    // Counted only after a successful write, so a failed clip's number goes to the next one.
    ++written_;
    return true;
}

}  // namespace platform
