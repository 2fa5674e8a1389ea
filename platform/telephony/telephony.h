#pragma once
// Telephone lines for the call-out: a provider lists its lines (name, id,
// data-modem and voice flags) and opens one; an open line places, drops and
// answers calls, sends DTMF digits, takes the ring count and offers a voice
// output for the call. Back ends: a simulated line run by a script
// (sim_line.h) and an AT voice modem on a serial port (at_modem.h).
//
// Results follow the telephony codes the recorder has always handled: 0 or
// a positive request id for success, a negative LINEERR value for failure.
// Events arrive on the provider's own thread through ITelephonyEvents; the
// receiver must not call back into the line from there.

#include "platform/audio/audio_output.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::telephony {

// Call states.
inline constexpr uint32_t kCallIdle = 0x1;
inline constexpr uint32_t kCallOffering = 0x2;
inline constexpr uint32_t kCallAccepted = 0x4;
inline constexpr uint32_t kCallDialing = 0x10;
inline constexpr uint32_t kCallBusy = 0x40;
inline constexpr uint32_t kCallConnected = 0x100;
inline constexpr uint32_t kCallProceeding = 0x200;
inline constexpr uint32_t kCallDisconnected = 0x4000;

// Errors (negative as 32-bit values).
inline constexpr int32_t kErrBadDeviceId = int32_t(0x80000002);
inline constexpr int32_t kErrInvalAddress = int32_t(0x80000007);
inline constexpr int32_t kErrInvalCallHandle = int32_t(0x80000018);
inline constexpr int32_t kErrInvalCallState = int32_t(0x8000001C);
inline constexpr int32_t kErrInvalLineHandle = int32_t(0x8000002B);
inline constexpr int32_t kErrOperationFailed = int32_t(0x80000048);
inline constexpr int32_t kErrOperationUnavail = int32_t(0x80000049);
inline constexpr int32_t kErrResourceUnavail = int32_t(0x8000004B);

// The voice format every line takes: 8 kHz mono linear PCM (8 or 16 bits).
bool IsLineVoiceFormat(const WaveFormat& format);

struct LineInfo {
    uint32_t id = 0;
    std::string name;
    bool dataModem = false;
    bool voice = false;
};

class ITelephonyEvents {
public:
    virtual ~ITelephonyEvents() = default;
    virtual void OnCallState(uint32_t state) = 0;
    // A request (a call placed, a drop) failed later; result negative.
    virtual void OnReply(uint32_t requestId, int32_t result) = 0;
    virtual void OnDigit(char digit) = 0;
};

class ITelephonyLine {
public:
    virtual ~ITelephonyLine() = default;  // closes the line, dropping any call
    // A request id (> 0), or an error. The call's progress arrives as events.
    virtual int32_t MakeCall(const std::string& number) = 0;
    virtual int32_t Drop() = 0;
    // Answers the offered call.
    virtual int32_t Answer() = 0;
    virtual bool HasCall() const = 0;
    // DTMF digits on the call, each sounding durationMs.
    virtual int32_t GenerateDigits(const std::string& digits, int durationMs) = 0;
    virtual int32_t SetNumRings(int rings) = 0;
    virtual int32_t GetNumRings(int* rings) = 0;
    // The call's voice output (8 kHz mono linear PCM); null when the line has none.
    virtual IAudioOutput* VoiceOutput() = 0;
};

class ITelephonyProvider {
public:
    virtual ~ITelephonyProvider() = default;
    virtual std::vector<LineInfo> Lines() = 0;
    // The open line, or null with the error in *error. events outlives the line.
    virtual std::unique_ptr<ITelephonyLine> Open(uint32_t id, bool data, ITelephonyEvents* events,
                                                 int32_t* error) = 0;
};

// A line as the settings name it: kind "sim" (a simulated line) or "modem"
// (an AT voice modem on the serial port `port`, "COM1" ...).
struct LineConfig {
    std::string name;
    std::string port;
    std::string kind;
};
// A provider over configured lines; lines of an unknown kind are left out.
std::unique_ptr<ITelephonyProvider> MakeTelephonyProvider(const std::vector<LineConfig>& lines);

// A dialable number: digits, "*#+,ABCDPTW!@" and blanks ("-().  " are
// dropped). Anything else (a line break, ";", letters the modem would
// obey) refuses the number: false.
bool DialableNumber(const std::string& number, std::string* dialable);

}  // namespace platform::telephony
