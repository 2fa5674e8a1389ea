#pragma once
// One PTZ camera on one serial port, driven by the scripts of its protocol
// file (format in PTZ_FILES.md beside this file). Each Execute re-reads and
// re-parses its script; variables live in the protocol file's [Globals].

#include "recorder/devices/com_port.h"

#include <functional>
#include <string>
#include <string_view>

namespace ptz {

// Result codes of parsing and running a script (0 success).
enum Result : int {
    kOk = 0,
    kMissingArgument = 2,   // set without name or value; goto/call without a label
    kSyntax = 3,            // set without "="; a function outside a send; a bad group operand
    kArgumentCount = 4,     // a function without two arguments; group without six operands
    kUnknownFunction = 5,
    kNoDevice = 6,          // a variable read before any device ran a script
    kTooDeep = 7,           // goto, call and group nested deeper than kMaxDepth
    kChecksumRange = 8,     // a checksum over bytes of its send not yet built
    kUnclosedFunction = 9,  // a function operand without "(" or ")"
    kRunCapped = 10,        // more than kMaxSteps commands or kMaxRunDelayMs of delays in one run
};

inline constexpr size_t kMaxScriptChars = 259;
inline constexpr int kMaxDepth = 8;
inline constexpr int kMaxSteps = 512;
inline constexpr int kDefaultDelayMs = 50;
inline constexpr int kMaxDelayMs = 10000;     // one delay waits at most this long
inline constexpr int kMaxRunDelayMs = 30000;  // all delays of one run together

// Decimal, "0x" hexadecimal or "0b" binary, leading digits only.
int ParsePtzNumber(std::string_view text);
// Dwell index to seconds and speed index to speed value (0 outside the tables).
int PtzDwellTable(int index);
int PtzSpeedTable(int index);

// Tests and benches: replaces the wait of <delay> (empty: sleep).
void SetDelayForTesting(std::function<void(int ms)> wait);

}  // namespace ptz

// WritePrivateProfileString of value as "%d"; false when the file cannot be written.
bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file);

class CPtzDevice {
public:
    // portIndex 0 = COM1, 1 = COM2. Reads [CommDCB] and opens the port; a
    // port that cannot be opened leaves a device whose sends go nowhere.
    CPtzDevice(int portIndex, std::string protocolPath, std::string presetSection, std::string presetFile,
               ComOpenReport report = ComOpenReport::MessageBox);
    ~CPtzDevice();
    CPtzDevice(const CPtzDevice&) = delete;
    CPtzDevice& operator=(const CPtzDevice&) = delete;

    // 1 when the file has no non-empty script under [command] event, else 0
    // whatever the script then did (LastResult tells).
    int Execute(const std::string& command, const std::string& event);
    int LastResult() const { return lastResult_; }

    int GetGlobal(const std::string& name) const;
    bool SetGlobal(const std::string& name, int value) const;
    // [preset section] "%d%c" of the preset file, 0 when absent.
    int GetPresetValue(int preset, char letter) const;

    // [CommDCB] of a protocol file, defaults for what is missing or unknown.
    static platform::serial::LineSettings ReadCommDcb(const std::string& protocolPath);

    const std::string& ProtocolPath() const { return path_; }
    const std::string& CurrentCommand() const { return command_; }
    const std::string& CurrentEvent() const { return event_; }
    bool PortOpen() const { return port_.IsOpen(); }

    // The script machinery's access (ptz_script.cpp).
    void SetCurrent(const std::string& command, const std::string& event) { command_ = command, event_ = event; }
    void WriteBytes(const uint8_t* bytes, int count) { port_.Write(bytes, count); }

private:
    std::string path_, presetSection_, presetFile_;
    std::string command_, event_;
    int lastResult_ = 0;
    CComPort port_;
};
