/*
 * Answers text commands from a process-wide table of open sound files and wraps them in a player
 * that holds one alias. Opening parses the WAVE file and stores its duration; no sound is played,
 * so stop only checks the command and its alias. A player's Open sends open, set and status in
 * that order, the last two through SendCommand, which puts the alias behind the verb. The table
 * outlives the players, so an alias stays taken until its close command.
 */
#include "client/core/wave_player.h"

#include "platform/audio/audio_output.h"
#include "platform/audio/wave_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace fl {

namespace {

struct Device {
    std::string file;
    uint64_t lengthMs = 0;
    bool milliseconds = false;
};

// Keys are lower-case aliases; each lookup has to lower its alias first, or Alias_1 would miss
// alias_1.
std::map<std::string, Device>& devices() {
    static std::map<std::string, Device> d;
    return d;
}

unsigned g_aliasCounter = 0;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Room for the NUL counts: "1500" needs 5 bytes, and with retLen 4 the buffer is left untouched. A
// null ret drops the answer and succeeds.
uint32_t answer(const std::string& text, char* ret, size_t retLen) {
    if (!ret) return 0;
    if (text.size() + 1 > retLen) return kMciBufferTooSmall;
    std::memcpy(ret, text.c_str(), text.size() + 1);
    return 0;
}

// rest keeps its case, since file names need it; only the keyword and alias are lowered. The
// quotes let the name hold blanks: "/a b.wav" alias Alias_1 gives file /a b.wav and key alias_1.
uint32_t openDevice(const std::string& rest) {
    // "<quoted file>" alias <name>
    if (rest.empty() || rest[0] != '"') return kMciBadParameter;
    const size_t close = rest.find('"', 1);
    if (close == std::string::npos) return kMciBadParameter;
    const std::string file = rest.substr(1, close - 1);
    std::istringstream in(rest.substr(close + 1));
    std::string word, alias, extra;
    in >> word >> alias;
    if (lower(word) != "alias" || alias.empty() || (in >> extra)) return kMciBadParameter;
    const std::string key = lower(alias);
    if (devices().count(key)) return kMciAliasInUse;

    std::ifstream f(file, std::ios::binary | std::ios::ate);
    if (!f) return kMciFileNotFound;
    const std::streamoff size = f.tellg();
    // Catches an empty file, a failed tellg (-1) and an oversized file before memory is allocated.
    if (size <= 0 || uintmax_t(size) > platform::kMaxSoundFileSize) return kMciBadFile;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(image.data()), size)) return kMciFileNotFound;
    platform::WaveView view;
    if (!platform::parseWave(image.data(), image.size(), view)) return kMciBadFile;
    devices()[key] = Device{file, platform::waveDurationMs(view.format, view.size), false};
    return 0;
}

}  // namespace

std::string MciErrorText(uint32_t code) {
    switch (code) {
    case 0: return "The command was carried out.";
    case kMciBufferTooSmall: return "The answer does not fit the buffer given.";
    case kMciUnknownCommand: return "The command is not known.";
    case kMciNoDevice: return "No device is open under that alias.";
    case kMciBadParameter: return "A parameter of the command is missing or not understood.";
    case kMciFileNotFound: return "The file cannot be found or read.";
    case kMciAliasInUse: return "The alias is already in use.";
    case kMciBadFile: return "The file is not a sound file that can be played.";
    default: return "Unknown error.";
    }
}

size_t MciOpenDevices() { return devices().size(); }

uint32_t MciSendString(const std::string& command, char* ret, size_t retLen) {
    const size_t blank = command.find(' ');
    const std::string verb = lower(command.substr(0, blank));
    std::string rest = blank == std::string::npos ? std::string() : command.substr(blank + 1);
    if (verb == "open") return openDevice(rest);

    std::istringstream in(rest);
    std::string alias;
    in >> alias;
    std::string tail;
    std::getline(in, tail);
    tail = lower(tail);
    // For "status Alias_1 length" the tail arrives as " length" and becomes "length". A tail of
    // blanks alone gives npos, which erases it all.
    tail.erase(0, tail.find_first_not_of(' '));
    if (verb != "set" && verb != "status" && verb != "stop" && verb != "close") return kMciUnknownCommand;
    auto it = devices().find(lower(alias));
    if (it == devices().end()) return kMciNoDevice;
    Device& d = it->second;
    if (verb == "set") {
        if (tail != "time format milliseconds") return kMciBadParameter;
        d.milliseconds = true;
        return 0;
    }
    if (verb == "status") {
        if (tail != "length") return kMciBadParameter;
        // Without the time format asked for the length is in bytes' time
        // anyway; the client always asks for milliseconds first.
        return answer(std::to_string(d.lengthMs), ret, retLen);
    }
    if (!tail.empty()) return kMciBadParameter;
    if (verb == "stop") return 0;
    devices().erase(it);
    return 0;
}

CMciWavePlayer::CMciWavePlayer() {
    // Numbers run from 1 to 999, then start over: the thousandth player is Alias_1 again, and its
    // Open is refused if that alias is still open.
    if (++g_aliasCounter > 999) g_aliasCounter = 1;
    alias_ = "Alias_" + std::to_string(g_aliasCounter);
}

CMciWavePlayer::~CMciWavePlayer() {
    Stop();
    Close();
}

void CMciWavePlayer::ResetAliasCounterForTesting(unsigned value) { g_aliasCounter = value; }

int CMciWavePlayer::Open(const std::string& file, const char* alias) {
    // An open player answers kOk without looking at file; Close has to come first to change files.
    if (opened_) return kOk;
    if (file.empty()) return kNoFileName;
    file_ = file;
    if (alias) alias_ = alias;
    text_ = "open \"" + file + "\" alias " + alias_;
    error_ = MciSendString(text_, nullptr, 0);
    if (error_ != 0) {
        text_ = MciErrorText(error_);
        return kOpenRefused;
    }
    // Set before the commands below, since SendCommand answers kNotOpen otherwise. Each failure
    // after this point calls Close to free the alias.
    opened_ = true;
    if (SendCommand("set time format milliseconds", 0, nullptr) != 0) {
        Close();
        return kTimeFormatRefused;
    }
    char buf[40] = {};
    if (SendCommand("status length", 39, buf) != 0) {
        Close();
        return kLengthUnreadable;
    }
    length_ = uint32_t(std::strtoul(buf, nullptr, 10));
    if (length_ == 0) {
        Close();
        return kLengthUnreadable;
    }
    return kOk;
}

int CMciWavePlayer::Stop() {
    if (!opened_ || !playing_) return kOk;
    if (SendCommand("stop", 0, nullptr) != 0) return kStopCloseRefused;
    playing_ = false;
    return kOk;
}

// A refused stop or close leaves opened_ set, so Close can be tried again.
int CMciWavePlayer::Close() {
    if (!opened_) return kOk;
    if (playing_) {
        if (const int r = Stop(); r != kOk) return r;
    }
    if (SendCommand("close", 0, nullptr) != 0) return kStopCloseRefused;
    opened_ = false;
    return kOk;
}

// "set time format milliseconds" goes out as "set Alias_1 time format milliseconds", "stop" as
// "stop Alias_1". A closed player returns early and leaves error_ and text_ as they were.
uint32_t CMciWavePlayer::SendCommand(const std::string& command, size_t retLen, char* ret) {
    if (!opened_) return kNotOpen;
    const size_t blank = command.find(' ');
    text_ = blank == std::string::npos ? command + " " + alias_
                                       : command.substr(0, blank + 1) + alias_ + " " + command.substr(blank + 1);
    error_ = MciSendString(text_, ret, retLen);
    if (error_ != 0) text_ = MciErrorText(error_).substr(0, 1024);
    return error_;
}

}  // namespace fl
