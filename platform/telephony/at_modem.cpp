/*
 * Drives a voice modem by text commands from one worker thread, while callers on other threads
 * queue jobs and set flags. A request such as MakeCall checks the state under lock_, queues a job
 * and returns; the job then sends its commands and pumps the port until a final result arrives.
 * What the port delivers passes through ModemDecoder and is sorted into awaited results, events
 * and unsolicited lines, and the last two may become calls on ITelephonyEvents. Voice clips take
 * the same queue, tagged with a generation number by which stop() outdates them.
 */
#include "platform/telephony/at_modem.h"

#include "platform/serial/serial_port.h"
#include "platform/threads/owned_thread.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace platform::telephony {

namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;
using Ms = std::chrono::milliseconds;

bool IsFinal(const std::string& l) {
    static const char* const finals[] = {"OK", "ERROR", "CONNECT", "VCON", "BUSY", "NO ANSWER", "NO CARRIER",
                                         "NO DIALTONE"};
    for (const char* f : finals)
        if (l == f || (std::strcmp(f, "CONNECT") == 0 && l.rfind("CONNECT ", 0) == 0)) return true;
    return false;
}

bool IsDtmf(char c) { return std::isdigit(static_cast<unsigned char>(c)) || std::strchr("*#ABCD", c); }

// Gives 0 for a name that is no usable port. The bound on n is tested before the next digit is
// added, so a long run of digits is refused before n can overflow. COM3 gives 3; COM, COM0 and
// COM3x give 0.
int PortNumber(const std::string& name) {
    if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > serial::kMaxPort) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= serial::kMaxPort ? n : 0;
}

}  // namespace

// Both dle_ and line_ outlive the call, so a DLE pair or a line may be split between two reads.
// The bytes O K CR LF give a single OK: CR completes the line and LF then finds line_ empty.
std::vector<ModemInput> ModemDecoder::Feed(const uint8_t* data, size_t size) {
    std::vector<ModemInput> out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (dle_) {
            dle_ = false;
            if (b != kDle) out.push_back({ModemInput::Event, {}, char(b)});
            continue;  // DLE DLE: a shielded data byte, nothing to report here
        }
        if (b == kDle) {
            dle_ = true;
            continue;
        }
        if (b == '\r' || b == '\n') {
            if (!line_.empty()) out.push_back({ModemInput::Line, std::move(line_), 0});
            line_.clear();
            continue;
        }
        line_ += char(b);
        if (line_.size() >= kMaxLine) {
            out.push_back({ModemInput::Line, std::move(line_), 0});
            line_.clear();
        }
    }
    return out;
}

std::vector<uint8_t> ShieldVoiceData(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + size / 64 + 4);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == kDle) out.push_back(kDle);
    }
    return out;
}

namespace {

class AtModemLine;

// The call's voice output: clips go to the modem thread as AT+VTX data.
class ModemVoice : public AudioOutputBase {
public:
    explicit ModemVoice(AtModemLine* line) : line_(line) {}
    const char* name() const override { return "modem"; }
    bool play(const AudioClip& clip, bool loop, std::string* error) override;
    void stop() override {
        // Outdates the clip that is queued or being sent; SendVoice notices this between two
        // blocks.
        ++generation_;
        setPlaying(false);
    }
    // The modem thread: is clip `gen` still wanted?
    bool Current(uint64_t gen) { return gen == generation_ && isPlaying(); }
    // A clip that was stopped or replaced has an older generation, and its late end must not end
    // the clip that plays now.
    void Ended(uint64_t gen) {
        std::unique_lock l(mutex_);
        if (gen != generation_ || !playing_) return;
        clipEnded(l);
    }

private:
    AtModemLine* line_;
    std::atomic<uint64_t> generation_{0};
};

class AtModemLine : public ITelephonyLine {
public:
    AtModemLine(int port, ITelephonyEvents* events, ModemTimeouts t)
        : portNumber_(port), events_(events), timeouts_(t), voice_(this) {}

    ~AtModemLine() override {
        // The order matters: stopping the voice lets SendVoice leave its block loop, and abort_
        // ends a dial in progress, so the thread soon gets to the jobs queued below.
        voice_.stop();
        abort_ = true;
        Queue([this] {
            if (call_) Hangup();
        });
        // closing_ is set by a job, not directly, since Run could otherwise leave before the
        // hang-up ahead of it was sent.
        Queue([this] { closing_ = true; });
        // Every wait of the thread is bounded; the queue above runs first.
        const auto bound = timeouts_.command * 3 + timeouts_.write + Ms(1000);
        // With the default time-outs the bound is 3 * 3000 + 5000 + 1000 = 15000 ms; after that
        // the stop request cuts the waits short.
        if (!thread_.JoinUntil(std::chrono::steady_clock::now() + bound)) {
            thread_.RequestStop();
            thread_.Join();
        }
    }

    // Blocks until the thread has reported through opened, which is why that local can be captured
    // by reference. Each path of the thread must set it once, or the caller would wait for good.
    int32_t Start() {
        std::promise<int32_t> opened;
        auto result = opened.get_future();
        thread_.Start("kx-modem", [this, &opened](std::stop_token stop) {
            stop_ = stop;
            std::string why;
            serial::LineSettings s;
            s.baudRate = 115200;
            if (!port_.open(portNumber_, s, &why)) {
                opened.set_value(kErrResourceUnavail);
                return;
            }
            // A modem that does not take voice mode is no line for the call-out.
            if (Command("ATZ") != "OK" || Command("AT+FCLASS=8") != "OK") {
                port_.close();
                opened.set_value(kErrOperationUnavail);
                return;
            }
            opened.set_value(0);
            Run();
            port_.close();
        });
        const int32_t r = result.get();
        if (r != 0) thread_.Join();
        return r;
    }

    int32_t MakeCall(const std::string& number) override {
        std::string dialable;
        if (!DialableNumber(number, &dialable) || dialable.empty()) return kErrInvalAddress;
        std::lock_guard g(lock_);
        if (call_ || dialing_) return kErrInvalCallState;
        // Set before the job runs, so that a second call is refused at once. abort_ is cleared
        // here and not in Dial, or a Drop made while the job still waits in the queue would be
        // forgotten. The job is pushed directly because Queue would take lock_ a second time.
        dialing_ = true;
        abort_ = false;
        const uint32_t request = ++requests_;
        jobs_.push_back([this, dialable, request] { Dial(dialable, request); });
        return int32_t(request);
    }
    int32_t Drop() override {
        std::lock_guard g(lock_);
        if (!call_ && !dialing_) return kErrInvalCallHandle;
        // Ends the wait of a dial in progress; the job queued next then hangs up and reports idle,
        // which is why Dial reports no state for an aborted call.
        abort_ = true;
        jobs_.push_back([this] {
            Hangup();
            events_->OnCallState(kCallIdle);
        });
        return int32_t(++requests_);
    }
    int32_t Answer() override {
        std::lock_guard g(lock_);
        if (!offered_) return kErrInvalCallState;
        offered_ = false;
        const uint32_t request = ++requests_;
        jobs_.push_back([this, request] {
            const std::string r = Command("ATA", timeouts_.dial);
            if (r == "VCON" || r == "OK" || r.rfind("CONNECT", 0) == 0) {
                call_ = true;
                events_->OnCallState(kCallConnected);
            } else {
                events_->OnReply(request, kErrOperationFailed);
            }
        });
        return int32_t(request);
    }
    bool HasCall() const override { return call_ || dialing_; }
    int32_t GenerateDigits(const std::string& digits, int durationMs) override {
        if (!call_) return kErrInvalCallHandle;
        std::string list;
        for (char c : digits) {
            if (!IsDtmf(c)) return kErrOperationFailed;
            if (!list.empty()) list += ',';
            list += c;
        }
        if (list.empty()) return 0;
        // Tone length goes out in units of 10 ms: 100 ms gives 10, 5 ms is raised to 1 and 5000 ms
        // is cut to 255.
        const int tens = std::clamp(durationMs / 10, 1, 255);
        const uint32_t request = ++requests_;
        Queue([this, list, tens, request] {
            // The tones take time to play, so their length is added to the wait. The list's size
            // includes its commas: digits 123 at 100 ms make 1,2,3, which adds 10 * 10 * 5 = 500
            // ms.
            if (Command("AT+VTD=" + std::to_string(tens)) != "OK" ||
                Command("AT+VTS=" + list, timeouts_.command + Ms(int64_t(tens) * 10 * int64_t(list.size()))) != "OK")
                events_->OnReply(request, kErrOperationFailed);
        });
        return 0;
    }
    int32_t SetNumRings(int rings) override {
        if (rings < 0) return kErrOperationFailed;
        rings_ = rings;
        return 0;
    }
    int32_t GetNumRings(int* rings) override {
        *rings = rings_;
        return 0;
    }
    IAudioOutput* VoiceOutput() override { return &voice_; }

    void QueueVoice(std::vector<uint8_t> samples, uint64_t gen) {
        Queue([this, samples = std::move(samples), gen] { SendVoice(samples, gen); });
    }

    int portNumber_ = 0;

private:
    void Queue(std::function<void()> job) {
        std::lock_guard g(lock_);
        jobs_.push_back(std::move(job));
    }

    // A job runs with lock_ released, since jobs such as Dial take it themselves and callers must
    // be able to queue meanwhile. Queue does not wake the idle read, so a new job may wait about
    // 20 ms.
    void Run() {
        while (!stop_.stop_requested() && !closing_) {
            std::function<void()> job;
            {
                std::lock_guard g(lock_);
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            if (job) {
                job();
                continue;
            }
            ReadAndHandle(Ms(20), nullptr);
        }
    }

    // Reads once; result lines go to *final when one is awaited, the rest
    // is handled here. Modem text is data: it is compared, never formatted.
    void ReadAndHandle(Ms wait, std::string* final) {
        uint8_t buf[512];
        const size_t n = port_.read(buf, sizeof buf, wait);
        for (const ModemInput& in : decoder_.Feed(buf, n)) {
            if (in.kind == ModemInput::Event) {
                HandleEvent(in.event);
                continue;
            }
            if (in.line.rfind("AT", 0) == 0) continue;  // the modem's echo
            // The first final result answers the command; a second one in the same read, such as
            // NO CARRIER after OK, goes on to HandleUnsolicited.
            if (final && final->empty() && IsFinal(in.line)) {
                *final = in.line;
                continue;
            }
            HandleUnsolicited(in.line);
        }
    }

    void HandleEvent(char e) {
        // Case matters: B and D are DTMF digits, while b and d are tone events.
        if (IsDtmf(e)) {
            events_->OnDigit(e);
        } else if ((e == 'b' || e == 'd') && call_) {
            // Busy or dial tone on an answered call: the far end has gone.
            call_ = false;
            events_->OnCallState(kCallDisconnected);
        }
    }

    void HandleUnsolicited(const std::string& line) {
        if (line == "RING") {
            if (call_ || dialing_) return;
            ++ringsHeard_;
            // With rings_ at 3 the third RING offers the call and the count starts again; 0 counts
            // as 1, so the first RING offers it.
            if (ringsHeard_ >= std::max(1, rings_.load())) {
                ringsHeard_ = 0;
                {
                    std::lock_guard g(lock_);
                    offered_ = true;
                }
                events_->OnCallState(kCallOffering);
            }
        } else if ((line == "NO CARRIER" || line == "BUSY") && call_) {
            call_ = false;
            events_->OnCallState(kCallDisconnected);
        }
    }

    // Sends a command and waits for its final result ("" on time-out, on a
    // port failure or when asked to stop).
    std::string Command(const std::string& command, Ms timeout = Ms(0)) {
        if (timeout.count() == 0) timeout = timeouts_.command;
        const std::string wire = command + "\r";
        if (port_.write(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), timeouts_.command) != wire.size())
            return {};
        std::string final;
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Other input is handled while the command waits, so digits still get through. abort_ is
        // looked at before each read of about 20 ms, which keeps a long dial quick to cancel.
        while (final.empty() && !stop_.stop_requested() && std::chrono::steady_clock::now() < end) {
            if (abortable_ && abort_) {
                // Any character ends a dial in progress.
                const uint8_t cr = '\r';
                port_.write(&cr, 1, timeouts_.command);
                return "ABORTED";
            }
            ReadAndHandle(Ms(20), &final);
        }
        return final;
    }

    void Dial(const std::string& number, uint32_t request) {
        ringsHeard_ = 0;
        events_->OnCallState(kCallDialing);
        const std::string vls = Command("AT+VLS=1");
        if (vls != "OK" && vls != "VCON") {
            Finish(false);
            events_->OnReply(request, kErrOperationFailed);
            events_->OnCallState(kCallDisconnected);
            return;
        }
        // Set around the dial alone: abort_ stays set after a Drop, and the ATH in Hangup would
        // otherwise be broken off as well.
        abortable_ = true;
        const std::string r = Command("ATD" + number, timeouts_.dial);
        abortable_ = false;
        if (r == "VCON" || r == "OK" || r.rfind("CONNECT", 0) == 0) {
            Finish(true);
            events_->OnCallState(kCallConnected);
        } else if (r == "ABORTED") {
            Finish(false);
            Hangup();
        } else if (r == "BUSY") {
            Finish(false);
            Hangup();
            events_->OnCallState(kCallBusy);
        } else {
            // NO ANSWER, NO CARRIER, NO DIALTONE, ERROR or nothing in time.
            Finish(false);
            Hangup();
            if (r == "ERROR" || r.empty()) events_->OnReply(request, kErrOperationFailed);
            events_->OnCallState(kCallDisconnected);
        }
    }
    void Finish(bool connected) {
        // Both flags change under lock_, or MakeCall could find neither set in the moment between
        // them.
        std::lock_guard g(lock_);
        dialing_ = false;
        call_ = connected;
    }

    void Hangup() {
        // Cleared first, so that a tone event read while ATH is waiting is not reported as a
        // disconnect.
        call_ = false;
        Command("ATH");
    }

    void SendVoice(const std::vector<uint8_t>& samples, uint64_t gen) {
        // The clip may have been stopped or the call lost while the job waited, so both are
        // checked here and again before each block. A block of 1024 samples lasts 128 ms, and a
        // stop takes effect at such a border.
        if (!call_ || !voice_.Current(gen)) return;
        if (Command("AT+VSM=1,8000") != "OK" || Command("AT+VTX") != "CONNECT") {
            voice_.Ended(gen);
            return;
        }
        constexpr size_t kBlock = 1024;
        for (size_t at = 0; at < samples.size() && call_ && voice_.Current(gen) && !stop_.stop_requested();
             at += kBlock) {
            const auto block = ShieldVoiceData(samples.data() + at, std::min(kBlock, samples.size() - at));
            if (port_.write(block.data(), block.size(), timeouts_.write) != block.size()) break;
            ReadAndHandle(Ms(0), nullptr);  // digits and hang-ups while talking
        }
        // Sent on every way out of the loop, since the modem takes what follows as voice until it
        // sees this mark. The result is then awaited, or it could pass for the answer to the next
        // command.
        const uint8_t end[] = {kDle, kEtx};
        port_.write(end, 2, timeouts_.write);
        std::string final;
        const auto until = std::chrono::steady_clock::now() + timeouts_.command;
        while (final.empty() && std::chrono::steady_clock::now() < until && !stop_.stop_requested())
            ReadAndHandle(Ms(20), &final);
        voice_.Ended(gen);
    }

    serial::SerialPort port_;
    ITelephonyEvents* events_;
    ModemTimeouts timeouts_;
    ModemVoice voice_;
    ModemDecoder decoder_;
    // Guards jobs_ and offered_, and makes the test and the change of the call flags in MakeCall
    // one step.
    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> call_{false}, dialing_{false}, abort_{false}, closing_{false};
    bool offered_ = false;
    bool abortable_ = false;
    std::atomic<int> rings_{0};
    int ringsHeard_ = 0;
    std::atomic<uint32_t> requests_{0};
    std::stop_token stop_;
    OwnedThread thread_;  // last: it runs on the members above
};

bool ModemVoice::play(const AudioClip& clip, bool, std::string* error) {
    if (!clip.pcm || !IsLineVoiceFormat(clip.format)) {
        if (error) *error = "the line takes 8 kHz mono linear PCM";
        return false;
    }
    // The modem takes 8-bit unsigned samples (AT+VSM=1).
    std::vector<uint8_t> samples;
    const uint8_t* p = clip.pcm->data() + clip.offset;
    const size_t n = clip.remaining();
    if (clip.format.bitsPerSample == 8) {
        samples.assign(p, p + n);
    } else {
        samples.reserve(n / 2);
        // Takes the high byte of a little-endian sample and moves it from signed to unsigned: 0x40
        // gives 192, 0 (silence) gives 128 and 0x80 gives 0. An odd last byte is left out.
        for (size_t i = 0; i + 1 < n; i += 2) samples.push_back(uint8_t((int8_t(p[i + 1])) + 128));
    }
    const uint64_t gen = ++generation_;
    // Must come before the queueing: SendVoice drops a clip when isPlaying() is false.
    setPlaying(true);
    line_->QueueVoice(std::move(samples), gen);
    return true;
}

}  // namespace

std::unique_ptr<ITelephonyLine> OpenAtModemLine(const std::string& port, ITelephonyEvents* events, int32_t* error,
                                               ModemTimeouts timeouts) {
    const int n = PortNumber(port);
    if (n == 0 || !events) {
        *error = kErrBadDeviceId;
        return nullptr;
    }
    auto line = std::make_unique<AtModemLine>(n, events, timeouts);
    *error = line->Start();
    if (*error != 0) return nullptr;
    return line;
}

}  // namespace platform::telephony
