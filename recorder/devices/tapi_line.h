#pragma once
// CTapiLine: one telephone line of the call-out over the program's
// telephony provider. It opens a line, places and drops voice calls,
// answers an offered call, sends DTMF digits and names the call's voice
// output; the line's events reach the owner as window messages:
//   5124 call state (lParam: the state; 1 after an open, -1 after a close)
//   5125 a failed request (wParam: request id or 0, lParam: the error; 0 after an open)
//   5126 a digit detected (wParam: the digit)
// Events come from the provider's thread; they are turned into messages on
// the thread that made the line (the GUI thread), where an offered call is
// answered and a call that ended is dropped before the owner hears of it.
//
// Without a provider every operation gives kErrOperationUnavail.

#include "platform/telephony/telephony.h"
#include "recorder/core/window_messages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MessageTarget;
class ForwardingTarget;
}  // namespace platform

using kxmsg::WM_LINE_CALLSTATE;
using kxmsg::WM_LINE_DIGIT;
using kxmsg::WM_LINE_REPLY;
inline constexpr int32_t kLineErrOperationUnavail = platform::telephony::kErrOperationUnavail;
// Wave device ids of the lines' voice outputs: the base plus the line's id.
inline constexpr int kLineWaveDeviceBase = 1000;

// The program's provider: from the settings (`Telephony` `n`, and per line
// `Telephony\Line%d` `name`, `port`, `kind`), or what a test installs.
// Null when no line is configured.
std::shared_ptr<platform::telephony::ITelephonyProvider> TelephonyProvider();
void SetTelephonyProvider(std::shared_ptr<platform::telephony::ITelephonyProvider> provider);
// Reads the settings again at the next TelephonyProvider().
void ResetTelephonyProvider();

class CTapiLine : private platform::telephony::ITelephonyEvents {
public:
    explicit CTapiLine(platform::MessageTarget* owner);
    virtual ~CTapiLine();
    CTapiLine(const CTapiLine&) = delete;
    CTapiLine& operator=(const CTapiLine&) = delete;

    bool Initialised() const { return provider_ != nullptr; }
    int32_t Open(uint32_t deviceId, bool data);
    int32_t Close();
    int32_t MakeCall(const std::string& number, bool data);
    int32_t Drop();
    bool HasCall() const;
    // The call's wave output id, 0 when the line has none.
    int GetWaveOutId() const;
    platform::IAudioOutput* VoiceOutput() const;
    // The ring count the line took, or its error.
    int32_t SetRings(int rings);
    int32_t GenerateDigits(const std::string& digits, int durationMs);
    uint32_t LastCallState() const { return callState_; }

    // The line events as the provider reports them (the GUI thread).
    void LineCallback(uint32_t kind, uintptr_t a, intptr_t b);

private:
    void OnCallState(uint32_t state) override;
    void OnReply(uint32_t requestId, int32_t result) override;
    void OnDigit(char digit) override;
    void Notify(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    platform::MessageTarget* owner_;
    std::shared_ptr<platform::telephony::ITelephonyProvider> provider_;
    std::unique_ptr<platform::ForwardingTarget> events_;  // provider events to the GUI thread
    std::unique_ptr<platform::telephony::ITelephonyLine> line_;
    int64_t deviceId_ = -1;
    uint32_t callState_ = 0;
};

// The lines of the provider as the call-out lists them; -301 without a provider.
int EnumTapiLines(std::vector<platform::telephony::LineInfo>* lines);
