/*
 * Plays the far end of a telephone call without hardware: requests become timed steps, and a
 * thread per line runs them as they fall due. A step carries the number of the call it belongs to,
 * so raising callNumber_ makes the older ones void. The provider's State is shared with its lines
 * and holds the script, the record and the open lines under its own lock, while a line keeps its
 * call flags and steps under lock_. Where both locks are needed together, the State's is taken
 * first.
 */
#include "platform/telephony/sim_line.h"

#include "platform/threads/owned_thread.h"

#include <condition_variable>
#include <functional>
#include <cctype>
#include <cstring>

namespace platform::telephony {

class SimLine;

struct SimTelephonyProvider::State {
    mutable std::mutex lock;
    std::vector<std::string> names;
    std::map<std::string, SimOutcome> script;
    SimRecord record;
    // Pointers that own nothing: a line takes itself out in its destructor.
    std::map<uint32_t, SimLine*> open;
};

namespace {

// The call's voice output: keeps the samples of each clip and ends it at once.
class SimVoice : public NullAudioOutput {
public:
    explicit SimVoice(std::shared_ptr<SimTelephonyProvider::State> s) : NullAudioOutput(true), state_(std::move(s)) {}

protected:
    bool onStart(const AudioClip& clip, std::string* error) override {
        if (!IsLineVoiceFormat(clip.format)) {
            if (error) *error = "the line takes 8 kHz mono linear PCM";
            return false;
        }
        std::lock_guard g(state_->lock);
        state_->record.voice.emplace_back(clip.pcm->begin() + ptrdiff_t(clip.offset), clip.pcm->end());
        return true;
    }

private:
    std::shared_ptr<SimTelephonyProvider::State> state_;
};

}  // namespace

// One open simulated line: a scheduler thread runs the far end's steps.
class SimLine : public ITelephonyLine {
public:
    SimLine(uint32_t id, std::shared_ptr<SimTelephonyProvider::State> s, ITelephonyEvents* events)
        : id_(id), state_(std::move(s)), events_(events), voice_(state_) {
        thread_.Start("kx-simline", [this](std::stop_token stop) { Run(stop); });
    }
    // The line first leaves the open table, which waits for an OfferCall in progress and lets no
    // later one find it. Clearing the steps under lock_ waits for a running step and drops the
    // rest, so no event reaches the receiver after the join.
    ~SimLine() override {
        {
            std::lock_guard g(state_->lock);
            state_->open.erase(id_);
        }
        voice_.stop();
        {
            std::lock_guard g(lock_);
            steps_.clear();
        }
        thread_.RequestStop();
        cv_.notify_all();
        thread_.Join();
    }

    int32_t MakeCall(const std::string& number) override {
        std::string dialable;
        if (!DialableNumber(number, &dialable) || dialable.empty()) return kErrInvalAddress;
        SimOutcome o;
        {
            // This lock is given up before lock_ is taken: OfferCall holds it while Offer takes
            // lock_, and the reverse nesting could deadlock. A number without a script keeps the
            // default SimOutcome.
            std::lock_guard g(state_->lock);
            state_->record.dialled.push_back(dialable);
            if (auto it = state_->script.find(dialable); it != state_->script.end()) o = it->second;
        }
        std::lock_guard g(lock_);
        if (call_) return kErrInvalCallState;
        call_ = true;
        const uint32_t request = ++requests_;
        const uint64_t call = ++callNumber_;
        Post(std::chrono::milliseconds(0), call, [this] { events_->OnCallState(kCallDialing); });
        switch (o.kind) {
            // Busy leaves call_ set until Drop, while a no-answer clears it in Disconnect.
            case SimOutcome::Busy: Post(o.after, call, [this] { events_->OnCallState(kCallBusy); }); break;
            case SimOutcome::NoAnswer:
                Post(o.after, call, [this] { Disconnect(); });
                break;
            case SimOutcome::Answer:
                Post(o.after, call, [this] { events_->OnCallState(kCallConnected); });
                // The extra milliseconds keep the order: with after at 20 and hangUpAfter at 0,
                // the connect comes at 20 ms, the digits at 21 and the disconnect at 22.
                for (char d : o.digits) Post(o.after + std::chrono::milliseconds(1), call, [this, d] { events_->OnDigit(d); });
                if (o.hangUpAfter.count() >= 0)
                    Post(o.after + o.hangUpAfter + std::chrono::milliseconds(2), call, [this] { Disconnect(); });
                break;
        }
        return int32_t(request);
    }
    int32_t Drop() override {
        std::lock_guard g(lock_);
        if (!call_) return kErrInvalCallHandle;
        call_ = false;
        ++callNumber_;  // the far end's pending steps of this call go
        voice_.stop();
        // Posted under the raised number; with the old one Run would discard it too.
        Post(std::chrono::milliseconds(0), callNumber_, [this] { events_->OnCallState(kCallIdle); });
        return int32_t(++requests_);
    }
    int32_t Answer() override {
        int32_t request;
        {
            std::lock_guard g(lock_);
            if (!offered_) return kErrInvalCallState;
            offered_ = false;
            call_ = true;
            Post(std::chrono::milliseconds(0), callNumber_, [this] { events_->OnCallState(kCallConnected); });
            request = int32_t(++requests_);
        }
        std::lock_guard s(state_->lock);
        ++state_->record.answered;
        return request;
    }
    bool HasCall() const override {
        std::lock_guard g(lock_);
        return call_;
    }
    int32_t GenerateDigits(const std::string& digits, int) override {
        if (!HasCall()) return kErrInvalCallHandle;
        for (char d : digits)
            if (!std::isdigit(static_cast<unsigned char>(d)) && !std::strchr("*#ABCDabcd", d)) return kErrOperationFailed;
        std::lock_guard s(state_->lock);
        // Reached once the whole string has passed the check, so a refused string leaves nothing
        // in the record.
        state_->record.digitsSent += digits;
        return 0;
    }
    int32_t SetNumRings(int rings) override {
        if (rings < 0) return kErrOperationFailed;
        std::lock_guard g(lock_);
        rings_ = rings;
        return 0;
    }
    int32_t GetNumRings(int* rings) override {
        std::lock_guard g(lock_);
        *rings = rings_;
        return 0;
    }
    IAudioOutput* VoiceOutput() override { return &voice_; }

    void Offer() {
        std::lock_guard g(lock_);
        offered_ = true;
        // A fresh number for the incoming call; Answer posts its connect step under the same one.
        ++callNumber_;
        Post(std::chrono::milliseconds(0), callNumber_, [this] { events_->OnCallState(kCallOffering); });
    }

private:
    struct Step {
        std::chrono::steady_clock::time_point at;
        uint64_t call;
        std::function<void()> run;
    };
    // Under lock_.
    void Post(std::chrono::milliseconds after, uint64_t call, std::function<void()> run) {
        steps_.push_back({std::chrono::steady_clock::now() + after, call, std::move(run)});
        cv_.notify_all();
    }
    // On the scheduler thread, lock_ held by Run.
    void Disconnect() {
        call_ = false;
        voice_.stop();
        events_->OnCallState(kCallDisconnected);
    }
    // Each pass looks for the earliest step; of two due at the same time the one posted first
    // wins, which keeps digits in their order. Steps run with lock_ held, so a step that took it
    // again, or a receiver calling back into MakeCall or Drop, would block the thread for good.
    void Run(std::stop_token stop) {
        std::unique_lock g(lock_);
        while (!stop.stop_requested()) {
            auto next = steps_.end();
            for (auto it = steps_.begin(); it != steps_.end(); ++it)
                if (next == steps_.end() || it->at < next->at) next = it;
            if (next == steps_.end()) {
                cv_.wait(g, stop, [&] { return !steps_.empty(); });
                continue;
            }
            if (next->at > std::chrono::steady_clock::now()) {
                cv_.wait_until(g, stop, next->at, [] { return false; });
                continue;
            }
            Step step = std::move(*next);
            steps_.erase(next);
            // A step of a dropped or superseded call has been taken out above but is not run.
            if (step.call == callNumber_) step.run();
        }
    }

    const uint32_t id_;
    std::shared_ptr<SimTelephonyProvider::State> state_;
    ITelephonyEvents* events_;
    SimVoice voice_;
    mutable std::mutex lock_;
    std::condition_variable_any cv_;
    std::vector<Step> steps_;
    bool call_ = false;
    bool offered_ = false;
    int rings_ = 0;
    uint32_t requests_ = 0;
    uint64_t callNumber_ = 0;
    OwnedThread thread_;  // last: it runs on the members above
};

SimTelephonyProvider::SimTelephonyProvider(std::vector<std::string> lineNames) : state_(std::make_shared<State>()) {
    state_->names = std::move(lineNames);
}

SimTelephonyProvider::~SimTelephonyProvider() = default;

std::vector<LineInfo> SimTelephonyProvider::Lines() {
    std::lock_guard g(state_->lock);
    std::vector<LineInfo> out;
    for (size_t i = 0; i < state_->names.size(); ++i) out.push_back({uint32_t(i), state_->names[i], false, true});
    return out;
}

std::unique_ptr<ITelephonyLine> SimTelephonyProvider::Open(uint32_t id, bool data, ITelephonyEvents* events,
                                                           int32_t* error) {
    std::lock_guard g(state_->lock);
    if (id >= state_->names.size() || !events) {
        *error = kErrBadDeviceId;
        return nullptr;
    }
    if (data) {  // the simulated line carries voice only
        *error = kErrOperationUnavail;
        return nullptr;
    }
    // A line can be open once at a time; destroying it frees the id.
    if (state_->open.count(id)) {
        *error = kErrResourceUnavail;
        return nullptr;
    }
    // The line gets its own share of the State, so the State lasts even if the provider goes
    // first.
    auto line = std::make_unique<SimLine>(id, state_, events);
    state_->open[id] = line.get();
    ++state_->record.opens;
    *error = 0;
    return line;
}

void SimTelephonyProvider::Script(const std::string& number, SimOutcome outcome) {
    std::lock_guard g(state_->lock);
    // The key is compared with the cleaned number, so it must be written that way: dialling 12-34w
    // looks for 1234W.
    state_->script[number] = std::move(outcome);
}

bool SimTelephonyProvider::OfferCall(uint32_t id) {
    std::lock_guard g(state_->lock);
    auto it = state_->open.find(id);
    if (it == state_->open.end()) return false;
    // Called with the State's lock held, which keeps the line from being destroyed meanwhile, as
    // its destructor needs this lock first.
    it->second->Offer();
    return true;
}

SimRecord SimTelephonyProvider::Record() const {
    std::lock_guard g(state_->lock);
    // A copy, so the caller can read it while the lines go on.
    return state_->record;
}

}  // namespace platform::telephony
