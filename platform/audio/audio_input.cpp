/*
 * Cuts sound into numbered buffers of fixed size and hands them to the owner's thread. In a
 * fixture, a timed thread asks the generator for samples, InputBuffers fills the queued buffers,
 * and InputDelivery posts each full one to the context object. A generation count shared with the
 * posted calls lets a reset or close cancel those that have not run yet. The rest converts WAVE
 * data for the file fixture and picks the back end.
 */
#include "platform/audio/audio_input.h"

#include "platform/audio/qt_audio_input.h"
#include "platform/audio/wave_file.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform {

// ---- delivery and buffers ---------------------------------------------------------

void InputDelivery::set(QObject* context, IAudioInput::Filled filled) {
    std::lock_guard g(state_->lock);
    context_ = context;
    state_->filled = std::move(filled);
    // Calls posted for an earlier receiver carry the old number and so never reach the new one.
    ++state_->generation;
}

void InputDelivery::clear() {
    std::lock_guard g(state_->lock);
    state_->filled = {};
    ++state_->generation;
}

void InputDelivery::invalidate() {
    std::lock_guard g(state_->lock);
    ++state_->generation;
}

void InputDelivery::post(int index, std::vector<uint8_t> data) {
    uint64_t generation;
    QObject* context;
    {
        std::lock_guard g(state_->lock);
        if (!state_->filled) return;
        generation = state_->generation;
        context = context_;
    }
    if (!context) return;
    QMetaObject::invokeMethod(
        context,
        [state = state_, generation, index, data = std::move(data)] {
            IAudioInput::Filled fn;
            {
                std::lock_guard g(state->lock);
                if (state->generation != generation) return;
                // The callback is copied and run with the lock released, so it may itself reset or
                // close the input, which takes this lock.
                fn = state->filled;
            }
            if (fn) fn(index, data);
        },
        Qt::QueuedConnection);
}

// Buffers fill in the order they were added; a number still waiting is not queued twice.
void InputBuffers::add(int index) {
    if (std::find(queued_.begin(), queued_.end(), index) == queued_.end()) queued_.push_back(index);
}

void InputBuffers::clear() {
    queued_.clear();
    filling_.clear();
}

// Samples that find no queued buffer are dropped, while a partly filled buffer is kept for the
// next call. With one buffer queued and 1500 bytes given, 1100 go to ready and 400 are lost; with
// two queued, those 400 start the second.
void InputBuffers::push(const uint8_t* data, size_t size, const std::function<void(int, std::vector<uint8_t>)>& ready) {
    while (size > 0 && !queued_.empty()) {
        const size_t n = std::min(size, kInputBufferBytes - filling_.size());
        filling_.insert(filling_.end(), data, data + n);
        data += n;
        size -= n;
        if (filling_.size() == kInputBufferBytes) {
            const int index = queued_.front();
            queued_.erase(queued_.begin());
            ready(index, std::move(filling_));
            // A moved-from vector has no specified content, so it is emptied before the next
            // buffer starts.
            filling_.clear();
        }
    }
}

// ---- fixtures -----------------------------------------------------------------------

FixtureAudioInput::FixtureAudioInput(std::string name, Generator generator)
    : name_(std::move(name)), generator_(std::move(generator)) {}

// Joins the thread before the members it uses are destroyed.
FixtureAudioInput::~FixtureAudioInput() { close(); }

bool FixtureAudioInput::open(QObject* context, Filled filled, std::string* error) {
    std::lock_guard g(lock_);
    if (!context) {
        if (error) *error = "no receiver";
        return false;
    }
    open_ = true;
    buffers_.clear();
    delivery_.set(context, std::move(filled));
    return true;
}

bool FixtureAudioInput::isOpen() const {
    std::lock_guard g(lock_);
    return open_;
}

bool FixtureAudioInput::addBuffer(int index) {
    std::lock_guard g(lock_);
    if (!open_) return false;
    buffers_.add(index);
    return true;
}

// Buffers may be added before or after this. Starting an input that already runs changes nothing
// and succeeds.
bool FixtureAudioInput::start() {
    {
        std::lock_guard g(lock_);
        if (!open_) return false;
    }
    if (thread_.Running()) return true;
    return thread_.Start("kx-audio-in", [this](std::stop_token stop) { run(stop); });
}

// Must be called without lock_ held: the thread needs that lock to leave its wait, so joining
// under it would deadlock. The input stays open and can be started again once it has new buffers.
void FixtureAudioInput::reset() {
    thread_.RequestStop();
    cv_.notify_all();
    thread_.Join();
    std::lock_guard g(lock_);
    buffers_.clear();
    // Comes after the join, so that the last buffer the thread posted is cancelled too.
    delivery_.invalidate();
}

void FixtureAudioInput::close() {
    reset();
    std::lock_guard g(lock_);
    open_ = false;
    delivery_.clear();
}

void FixtureAudioInput::run(std::stop_token stop) {
    // One buffer's worth of samples each 137.5 ms, on the steady clock.
    using namespace std::chrono;
    // 1,000,000 * 1100 / 8000 = 137,500 microseconds.
    const auto period = microseconds(1'000'000 * kInputBufferBytes / kInputRate);
    auto next = steady_clock::now() + period;
    std::vector<uint8_t> samples(kInputBufferBytes);
    // Released only while waiting, so the generator and the filling run under it, and addBuffer
    // waits for them.
    std::unique_lock l(lock_);
    while (!stop.stop_requested()) {
        // The predicate is always false, so a notification alone does not end the wait. Only the
        // deadline or a stop does, and the next check tells which.
        if (cv_.wait_until(l, stop, next, [] { return false; })) break;
        if (stop.stop_requested()) break;
        // Counted from the previous deadline and not from now, so late wake-ups do not add up.
        next += period;
        generator_(samples.data(), samples.size());
        buffers_.push(samples.data(), samples.size(),
                      [this](int index, std::vector<uint8_t> data) { delivery_.post(index, std::move(data)); });
    }
}

bool NoAudioInput::open(QObject*, Filled, std::string* error) {
    if (error) *error = "no sound input device";
    return false;
}

std::vector<uint8_t> waveTo8kMono(const uint8_t* image, size_t size, std::string* error) {
    WaveView view;
    if (!parseWave(image, size, view, error)) return {};
    const WaveFormat& f = view.format;
    const size_t block = f.blockAlign();
    const size_t frames = block ? view.size / block : 0;
    if (frames == 0 || f.sampleRate == 0) {
        if (error) *error = "no samples";
        return {};
    }
    const uint64_t outFrames = uint64_t(frames) * kInputRate / f.sampleRate;
    std::vector<uint8_t> out;
    out.reserve(size_t(outFrames));
    for (uint64_t i = 0; i < outFrames; ++i) {
        // Rounds down to a source frame: at 22050 Hz, output sample 1 reads frame 22050 / 8000 =
        // 2. As outFrames is rounded down too, the index stays below frames.
        const size_t at = size_t(i * f.sampleRate / kInputRate) * block;
        if (f.bitsPerSample == 8) {
            out.push_back(view.data[at]);
        } else {
            // Anything but 8 bits is read as signed 16-bit little-endian. The high byte is kept
            // and moved to the unsigned range: -32768 gives 0, 0 gives 128 and 32767 gives 255.
            const int16_t s = int16_t(uint16_t(view.data[at]) | uint16_t(view.data[at + 1]) << 8);
            out.push_back(uint8_t((s >> 8) + 128));
        }
    }
    return out;
}

namespace {

std::unique_ptr<IAudioInput> fileInput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> image;
    if (in) {
        in.seekg(0, std::ios::end);
        const auto size = in.tellg();
        // A missing, empty or larger file leaves the image empty.
        if (size > 0 && uint64_t(size) <= 64ull * 1024 * 1024) {
            image.resize(size_t(size));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(image.data()), size);
        }
    }
    auto samples = std::make_shared<std::vector<uint8_t>>(waveTo8kMono(image.data(), image.size()));
    // A file that cannot be played plays silence: the device stays.
    if (samples->empty()) samples->assign(kInputBufferBytes, 128);
    auto pos = std::make_shared<size_t>(0);
    // The samples and the position are shared, so copies of the generator go on from the same
    // place. The silence put in above also keeps the wrap-around from dividing by zero.
    return std::make_unique<FixtureAudioInput>("Fixture: " + path, [samples, pos](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = (*samples)[*pos];
            *pos = (*pos + 1) % samples->size();
        }
    });
}

}  // namespace

std::unique_ptr<IAudioInput> makeAudioInput(std::string_view setting) {
    std::string choice(setting);
    if (const char* env = std::getenv("KX_AUDIO_SOURCE"); env && *env) choice = env;
    if (choice == "none") return std::make_unique<NoAudioInput>();
    if (choice == "silence")
        return std::make_unique<FixtureAudioInput>("Fixture: silence",
                                                   [](uint8_t* out, size_t n) { std::fill(out, out + n, 128); });
    if (choice == "tone" || choice.starts_with("tone:")) {
        int level = 64;
        // A bare "tone:" keeps level 64, "tone:200" is capped at 127, and text that is no number
        // gives 0, which is silence.
        if (choice.size() > 5) level = std::clamp(std::atoi(choice.c_str() + 5), 0, 127);
        auto phase = std::make_shared<uint32_t>(0);
        // A square wave of 400 Hz: 10 samples high, 10 low.
        return std::make_unique<FixtureAudioInput>("Fixture: tone", [level, phase](uint8_t* out, size_t n) {
            for (size_t i = 0; i < n; ++i, ++*phase)
                out[i] = uint8_t(128 + ((*phase / 10) % 2 ? -level : level));
        });
    }
    // "file:" without a path falls through to the default sound input.
    if (choice.starts_with("file:") && choice.size() > 5) return fileInput(choice.substr(5));
    return std::make_unique<QtAudioInput>();
}

}  // namespace platform
