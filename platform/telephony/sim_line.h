#pragma once
// The simulated telephone line: each number's outcome comes from a script
// (answered, busy, no answer; a remote hang-up and digits pressed after the
// answer), an incoming call can be offered, and everything the line was
// asked to do is kept for a test to read: the numbers dialled, the digits
// sent, the voice bytes played into each call.

#include "platform/telephony/telephony.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::telephony {

struct SimOutcome {
    enum Kind { Answer, Busy, NoAnswer };
    Kind kind = Answer;
    std::chrono::milliseconds after{20};         // from the dial to the outcome
    std::chrono::milliseconds hangUpAfter{-1};   // after the answer; negative: never
    std::string digits{};                        // pressed by the far end after the answer
};

// What happened on the simulated lines.
struct SimRecord {
    std::vector<std::string> dialled;
    std::string digitsSent;
    std::vector<std::vector<uint8_t>> voice;  // per clip played
    int answered = 0;                         // incoming calls answered
    int opens = 0;
};

class SimTelephonyProvider : public ITelephonyProvider {
public:
    explicit SimTelephonyProvider(std::vector<std::string> lineNames);
    ~SimTelephonyProvider() override;

    std::vector<LineInfo> Lines() override;
    std::unique_ptr<ITelephonyLine> Open(uint32_t id, bool data, ITelephonyEvents* events, int32_t* error) override;

    // Numbers without a script are answered.
    void Script(const std::string& number, SimOutcome outcome);
    // Offers an incoming call on the open line `id`; false when it is not open.
    bool OfferCall(uint32_t id);
    SimRecord Record() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::telephony
