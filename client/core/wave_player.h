#pragma once
// CMciWavePlayer: one sound file opened under an alias through a small
// interpreter of the media-control command strings the client sends
// ("open \"<file>\" alias <a>", "set <a> time format milliseconds",
// "status <a> length", "stop <a>", "close <a>") over the platform's WAVE
// reader. The audio playback channel uses it to learn a file's length and
// to stop and close it; the sound itself goes through the channel's output.

#include <cstdint>
#include <string>

namespace fl {

// Error codes of the command interpreter (0 success).
inline constexpr uint32_t kMciUnknownCommand = 261;
inline constexpr uint32_t kMciNoDevice = 263;
inline constexpr uint32_t kMciFileNotFound = 275;
inline constexpr uint32_t kMciAliasInUse = 289;
inline constexpr uint32_t kMciBadFile = 296;
inline constexpr uint32_t kMciBadParameter = 274;
inline constexpr uint32_t kMciBufferTooSmall = 256;

// Runs one command string; the answer text goes into `ret` (retLen bytes
// with its terminating NUL) when given. Process-wide device table; GUI
// thread only.
uint32_t MciSendString(const std::string& command, char* ret, size_t retLen);
// The text of an error code.
std::string MciErrorText(uint32_t code);
// Devices open at the moment (tests).
size_t MciOpenDevices();

class CMciWavePlayer {
public:
    // Results.
    static constexpr int kOk = 0;
    static constexpr int kNoFileName = 1;
    static constexpr int kTimeFormatRefused = 2;
    static constexpr int kLengthUnreadable = 3;
    static constexpr int kOpenRefused = 4;
    static constexpr int kStopCloseRefused = 8;
    static constexpr int kNotOpen = 10;

    CMciWavePlayer();
    virtual ~CMciWavePlayer();
    CMciWavePlayer(const CMciWavePlayer&) = delete;
    CMciWavePlayer& operator=(const CMciWavePlayer&) = delete;

    int Open(const std::string& file, const char* alias = nullptr);
    int Stop();
    int Close();
    // Sends "verb rest" as "verb <alias> rest" (or "verb <alias>"): the
    // interpreter's code, or 10 when the player is not open.
    uint32_t SendCommand(const std::string& command, size_t retLen, char* ret);

    uint32_t LengthMs() const { return length_; }
    const std::string& FileName() const { return file_; }
    const std::string& Alias() const { return alias_; }
    bool Opened() const { return opened_; }
    bool Playing() const { return playing_; }
    uint32_t LastError() const { return error_; }
    // The last command sent, or after a failure the error text.
    const std::string& Text() const { return text_; }
    // The process-wide alias counter (tests).
    static void ResetAliasCounterForTesting(unsigned value);

private:
    uint32_t length_ = 0;
    std::string file_;
    bool opened_ = false;
    bool playing_ = false;
    std::string alias_;
    uint32_t error_ = 0;
    std::string text_;
};

}  // namespace fl
