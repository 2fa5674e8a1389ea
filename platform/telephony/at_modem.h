#pragma once
// The AT voice modem line: a modem on a serial port (COMn, platform/serial)
// driven in voice mode. Its command and reply exchange is written down in
// MODEM.md beside this file. One worker thread ("kx-modem") owns the port:
// it runs the line's requests one after the other and, between them,
// reads what the modem reports (result lines, DLE-shielded events).

#include "platform/telephony/telephony.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::telephony {

struct ModemTimeouts {
    std::chrono::milliseconds command{3000};   // a plain command's final result
    std::chrono::milliseconds dial{90000};     // ATD to its outcome
    std::chrono::milliseconds write{5000};     // one block of voice data
};

// Opens the modem on COM<port> ("COM1" ...) and readies it for voice
// (ATZ, AT+FCLASS=8). Null with the error in *error when the port does not
// open or the modem refuses voice.
std::unique_ptr<ITelephonyLine> OpenAtModemLine(const std::string& port, ITelephonyEvents* events, int32_t* error,
                                               ModemTimeouts timeouts = {});

// One decoded piece of what a modem sends: a result line or a DLE event.
struct ModemInput {
    enum Kind { Line, Event };
    Kind kind = Line;
    std::string line;  // Line: without its CR LF
    char event = 0;    // Event: the character after DLE
};
// Decodes a modem's bytes as they come; a piece split across reads is kept
// until it completes. Lines longer than kMaxLine are cut into pieces.
class ModemDecoder {
public:
    static constexpr size_t kMaxLine = 256;
    std::vector<ModemInput> Feed(const uint8_t* data, size_t size);

private:
    std::string line_;
    bool dle_ = false;
};

// Voice samples shielded for AT+VTX: every DLE doubled. (The end mark
// DLE ETX is the sender's.)
std::vector<uint8_t> ShieldVoiceData(const uint8_t* data, size_t size);

}  // namespace platform::telephony
