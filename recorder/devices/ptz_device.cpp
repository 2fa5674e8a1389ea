/*
 * Runs the small command scripts of a PTZ protocol file and sends the bytes they build to the
 * camera's serial port. Execute looks a script up by command and event, and runScript parses it
 * completely before running its commands in order. The commands goto, call and group enter further
 * scripts through runLabel, with one Run carrying the limits through all levels. Script variables
 * live in the file's [Globals] section: set and group write them there, and operands read them
 * through g_current, which Execute must set first.
 */
#include "recorder/devices/ptz_device.h"

#include "platform/ini/ini.h"

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ptz {

namespace {

// A function-local static is built at first use, so the order in which source files are
// initialised does not matter.
std::function<void(int)>& delayHook() {
    static std::function<void(int)> hook;
    return hook;
}

// The device that last began running a script: variables come from its file.
CPtzDevice* g_current = nullptr;

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one.
std::vector<std::string_view> splitCommas(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t comma = s.find(',');
        out.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// One operand of a send, set or group, or one argument of a function.
struct Operand {
    // The first character of the text decides the kind. Other stands for an empty text or a first
    // character that starts none of the kinds.
    enum Kind { Variable, Number, Char, Function, Other } kind = Other;
    std::string text;  // variable name, function name (lower case)
    int value = 0;     // number or character
    // Filled by parseFunction with exactly two entries, which lets sendValue use both without a
    // size check.
    std::vector<Operand> args;
};

Operand makeOperand(std::string_view text) {
    Operand o;
    text = trim(text);
    if (text.empty()) return o;
    const char c = text.front();
    if (isLetter(c)) {
        o.kind = Operand::Variable;
        o.text = std::string(text);
    } else if (isDigit(c)) {
        o.kind = Operand::Number;
        o.value = ParsePtzNumber(text);
    } else if (c == '\'') {
        o.kind = Operand::Char;
        // The character after the quote gives the value, so 'A' is 65.
        o.value = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
    } else if (c == '$') {
        o.kind = Operand::Function;
        o.text = std::string(text);  // parsed by parseFunction
    }
    return o;
}

// "$name(a, b)": the name and exactly two arguments.
int parseFunction(Operand& f) {
    const std::string_view text = f.text;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return kUnclosedFunction;
    // For "$Or(1, 2)" the bracket is at 3, so the name is the two characters after "$", in lower
    // case "or".
    const std::string name = lower(trim(text.substr(1, open - 1)));
    const auto parts = splitCommas(text.substr(open + 1, close - open - 1));
    if (parts.size() != 2) return kArgumentCount;
    f.text = name;
    // An argument that starts with "$" stays an unparsed function, and simpleValue refuses it when
    // the send runs.
    for (auto p : parts) f.args.push_back(makeOperand(p));
    return kOk;
}

// Splits at commas; a function takes further pieces until its ")" came.
int parseOperandList(std::string_view text, std::vector<Operand>& out, bool keepOther) {
    const auto pieces = splitCommas(text);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = trim(pieces[i]);
        if (!piece.empty() && piece.front() == '$') {
            std::string joined(piece);
            // The comma split has cut "$or(1, 2)" into "$or(1" and " 2)". The pieces are joined
            // again here, and the shared index moves on so that the outer loop does not read them
            // twice.
            while (joined.find(')') == std::string::npos) {
                if (++i == pieces.size()) return kUnclosedFunction;
                joined += ',';
                joined += pieces[i];
            }
            Operand f;
            f.kind = Operand::Function;
            f.text = std::string(trim(joined));
            if (const int r = parseFunction(f)) return r;
            out.push_back(std::move(f));
            continue;
        }
        Operand o = makeOperand(piece);
        // A send drops empty pieces, so a trailing comma adds no byte. A group keeps them, because
        // there the position and number of operands count.
        if (o.kind != Operand::Other || keepOther) out.push_back(std::move(o));
    }
    return kOk;
}

// A run of one Execute with its nesting and its budget.
struct Run {
    CPtzDevice& device;
    // Depth falls again when a label returns; steps and delayedMs only grow during one Execute,
    // nested scripts included.
    int depth = 0;
    int steps = 0;
    int delayedMs = 0;
};

// Declared ahead because runLabel needs it, while its own commands lead back to runLabel.
int runScript(Run& run, const std::string& script);

// Value of a variable, number or character (a function here is an argument
// or a group number: not allowed).
int simpleValue(const Operand& o, int* out) {
    switch (o.kind) {
        case Operand::Variable:
            if (!g_current) return kNoDevice;
            *out = g_current->GetGlobal(o.text);
            return kOk;
        case Operand::Number:
        case Operand::Char: *out = o.value; return kOk;
        default: return kSyntax;
    }
}

// An operand of a send at position `pos`; `built` holds the bytes before it.
int sendValue(const Operand& o, const std::vector<uint8_t>& built, int* out) {
    if (o.kind != Operand::Function) return simpleValue(o, out);
    int a = 0, b = 0;
    if (const int r = simpleValue(o.args[0], &a)) return r;
    if (const int r = simpleValue(o.args[1], &b)) return r;
    if (o.text == "or") {
        *out = a | b;
        return kOk;
    }
    const bool sum = o.text == "checksum", x = o.text == "checksumx", c = o.text == "checksumc";
    if (!sum && !x && !c) return kUnknownFunction;
    // Only bytes this send has already built may be summed.
    if (a < 0 || b < 0 || static_cast<size_t>(a) + static_cast<size_t>(b) > built.size()) return kChecksumRange;
    // The arguments are a start index and a count. With 0xFF, 1 and 3 already built, (1, 2) covers
    // the last two bytes: checksum gives 4, checksumx 2 and checksumc 251.
    unsigned acc = 0;
    for (int i = a; i < a + b; ++i) acc = x ? (acc ^ built[size_t(i)]) : (acc + built[size_t(i)]);
    acc &= 0xFF;
    *out = static_cast<int>(c ? 255 - acc : acc);
    return kOk;
}

// A command works in two steps: Parse checks the text and stores what is needed, and Execute acts
// on the stored values. Execute may run only after Parse returned kOk; group, for one, indexes six
// operands without checking again.
class Command {
public:
    explicit Command(std::string_view args) : args_(args) {}
    virtual ~Command() = default;
    virtual int Parse() = 0;
    virtual int Execute(Run& run) = 0;

protected:
    // A view into the script text, which must stay alive until Parse is done.
    std::string_view args_;
};

class SendCommand : public Command {
public:
    using Command::Command;
    int Parse() override { return parseOperandList(args_, ops_, false); }
    int Execute(Run& run) override {
        std::vector<uint8_t> bytes;
        bytes.reserve(ops_.size());
        for (const Operand& o : ops_) {
            int v = 0;
            if (const int r = sendValue(o, bytes, &v)) return r;  // nothing is sent
            // Only the low byte goes out: 0x1FF is sent as 0xFF.
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        }
        if (!bytes.empty()) run.device.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        return kOk;
    }

private:
    std::vector<Operand> ops_;
};

class SetCommand : public Command {
public:
    using Command::Command;
    int Parse() override {
        const size_t eq = args_.find('=');
        if (eq == std::string_view::npos) return kSyntax;
        name_ = std::string(trim(args_.substr(0, eq)));
        const std::string_view value = trim(args_.substr(eq + 1));
        if (name_.empty() || value.empty()) return kMissingArgument;
        // The right side is read as a number, not looked up as a variable.
        value_ = ParsePtzNumber(value);
        return kOk;
    }
    int Execute(Run& run) override {
        // The value goes into the protocol file, so it outlasts this run.
        run.device.SetGlobal(name_, value_);
        return kOk;
    }

private:
    std::string name_;
    int value_ = 0;
};

// Runs key `label` of the current command's section, else of [Globals].
int runLabel(Run& run, const std::string& label, bool restore) {
    // Stops scripts that keep calling themselves before they use up the stack.
    if (run.depth >= kMaxDepth) return kTooDeep;
    CPtzDevice& d = run.device;
    // Saved before SetCurrent replaces them below.
    const std::string savedCommand = d.CurrentCommand(), savedEvent = d.CurrentEvent();
    // Used as the default value, so that an absent key can be told from a script text.
    static constexpr const char* kAbsent = "\x01";
    std::string section = savedCommand;
    std::string script = platform::ini::getString(d.ProtocolPath(), section, label, kAbsent, kMaxScriptChars);
    if (script == kAbsent) {
        section = "Globals";
        script = platform::ini::getString(d.ProtocolPath(), section, label, "", kMaxScriptChars);
    }
    // Set before the script runs, because labels inside it are looked up in this section first.
    // Once a label was found in [Globals], its own labels are searched there too.
    d.SetCurrent(section, label);
    ++run.depth;
    const int r = runScript(run, script);
    --run.depth;
    // Done after a failed script as well, so a call leaves the caller's section in place either
    // way.
    if (restore) d.SetCurrent(savedCommand, savedEvent);
    return r;
}

// Serves both goto and call. Either one returns to the command after it; they differ in whether
// the former command and event are restored.
class GotoCommand : public Command {
public:
    GotoCommand(std::string_view args, bool restore) : Command(args), restore_(restore) {}
    int Parse() override {
        label_ = std::string(trim(args_));
        return label_.empty() ? kMissingArgument : kOk;
    }
    int Execute(Run& run) override { return runLabel(run, label_, restore_); }

private:
    std::string label_;
    bool restore_;
};

class GroupCommand : public Command {
public:
    using Command::Command;
    int Parse() override {
        if (const int r = parseOperandList(args_, ops_, true)) return r;
        // Six operands: the group number, the label to run, and four variables that each round
        // fills.
        return ops_.size() == 6 ? kOk : kArgumentCount;
    }
    int Execute(Run& run) override {
        int g = 0;
        if (simpleValue(ops_[0], &g) != kOk) return kSyntax;
        for (size_t i = 1; i < 6; ++i)
            if (ops_[i].kind != Operand::Variable) return kSyntax;
        const std::string& label = ops_[1].text;
        CPtzDevice& d = run.device;
        int r = kOk;
        // The first round that fails ends the group, and its result is passed on.
        for (int i = 0; i < 4 && r == kOk; ++i) {
            // Presets count from 1, while the number given to the script counts from 0. Group 1
            // covers presets 5 to 8 and hands over 4 to 7.
            const int n = 4 * g + i + 1;
            d.SetGlobal(ops_[2].text, i);
            d.SetGlobal(ops_[3].text, 4 * g + i);
            d.SetGlobal(ops_[4].text, PtzDwellTable(d.GetPresetValue(n, 't')));
            d.SetGlobal(ops_[5].text, PtzSpeedTable(d.GetPresetValue(n, 'a')));
            // Restoring after each round makes the next one look the label up from the same
            // section.
            r = runLabel(run, label, true);
        }
        return r;
    }

private:
    std::vector<Operand> ops_;
};

class DelayCommand : public Command {
public:
    using Command::Command;
    int Parse() override {
        const std::string_view t = trim(args_);
        ms_ = kDefaultDelayMs;
        if (!t.empty()) {
            long v = 0;
            // Reading stops once the value passes the limit, so a long row of digits cannot
            // overflow; the next line then cuts it to the limit. A text without leading digits
            // gives 0, not the default.
            for (size_t i = 0; i < t.size() && isDigit(t[i]) && v <= kMaxDelayMs; ++i) v = v * 10 + (t[i] - '0');
            ms_ = static_cast<int>(std::min<long>(v, kMaxDelayMs));
        }
        return kOk;
    }
    int Execute(Run& run) override {
        // Tested before the wait, so a delay that would pass the total is not begun.
        if (run.delayedMs + ms_ > kMaxRunDelayMs) return kRunCapped;
        run.delayedMs += ms_;
        // A hook takes the place of the sleep, but the time still counts towards the run's limit.
        if (auto& hook = delayHook()) {
            hook(ms_);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        }
        return kOk;
    }

private:
    int ms_ = kDefaultDelayMs;
};

std::unique_ptr<Command> makeCommand(const std::string& keyword, std::string_view args) {
    if (keyword == "send") return std::make_unique<SendCommand>(args);
    if (keyword == "set") return std::make_unique<SetCommand>(args);
    if (keyword == "goto") return std::make_unique<GotoCommand>(args, false);
    if (keyword == "call") return std::make_unique<GotoCommand>(args, true);
    if (keyword == "group") return std::make_unique<GroupCommand>(args);
    if (keyword == "delay") return std::make_unique<DelayCommand>(args);
    return nullptr;  // unknown keywords are skipped
}

// Parses the whole script first: a script that does not parse runs nothing.
int parseScript(std::string_view text, std::vector<std::unique_ptr<Command>>& out) {
    text = trim(text);
    while (!text.empty() && text.front() == '<') {
        const size_t close = text.find('>');
        // A "<" without its ">" ends the reading; commands found before it are kept.
        if (close == std::string_view::npos) break;
        const std::string_view inner = text.substr(1, close - 1);
        const size_t sep = inner.find_first_of(" \t");
        // Without a blank the whole inner text is the keyword, so "<delay>" gets empty arguments.
        const std::string keyword = lower(inner.substr(0, sep));
        const std::string_view args = sep == std::string_view::npos ? std::string_view() : trim(inner.substr(sep + 1));
        if (auto c = makeCommand(keyword, args)) out.push_back(std::move(c));
        text.remove_prefix(close + 1);
        // Text between a ">" and the next "<" is skipped.
        const size_t next = text.find('<');
        text = next == std::string_view::npos ? std::string_view() : text.substr(next);
    }
    for (auto& c : out)
        if (const int r = c->Parse()) return r;
    return kOk;
}

int runScript(Run& run, const std::string& script) {
    std::vector<std::unique_ptr<Command>> commands;
    if (const int r = parseScript(script, commands)) return r;
    for (auto& c : commands) {
        // Counts commands over all nested scripts, so short labels called again and again reach
        // the limit too.
        if (++run.steps > kMaxSteps) return kRunCapped;
        // The first failure ends this script and, passed up through runLabel, the scripts that
        // called it. Bytes sent earlier stay sent.
        if (const int r = c->Execute(run)) return r;
    }
    return kOk;
}

}  // namespace

// Reads hexadecimal after "0x", binary after "0b" and decimal otherwise: "0x1F" is 31, "0b101" is
// 5 and "12abc" is 12. Text without a leading digit gives 0.
int ParsePtzNumber(std::string_view text) {
    const std::string t = lower(text);
    unsigned long v = 0;
    auto digits = [&](size_t from, int base) {
        for (size_t i = from; i < t.size(); ++i) {
            const char c = t[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            // The first character that is no digit of the base ends the number; what was read so
            // far counts.
            if (d < 0 || d >= base) break;
            v = (v * unsigned(base) + unsigned(d)) & 0xFFFFFFFFul;  // wraps like a 32-bit reader
        }
    };
    if (t.size() > 1 && t[0] == '0' && t[1] == 'x') {
        digits(2, 16);
    } else if (t.size() > 1 && t[0] == '0' && t[1] == 'b') {
        digits(2, 2);
    } else {
        digits(0, 10);
    }
    // Values above the signed range come out negative: "0xFFFFFFFF" gives -1.
    return static_cast<int>(static_cast<uint32_t>(v));
}

int PtzDwellTable(int index) {
    if (index >= 1 && index <= 10) return index;
    switch (index) {
        case 11: return 20;
        case 12: return 30;
        case 13: return 60;
        default: return 0;
    }
}

int PtzSpeedTable(int index) {
    static constexpr int kSpeeds[] = {5, 10, 15, 30, 60, 90, 120, 150, 180, 210, 255};
    // Indexes count from 1: 1 gives 5 and 11 gives 255. An absent preset reads as 0 and so gives
    // 0.
    return index >= 1 && index <= 11 ? kSpeeds[index - 1] : 0;
}

// An empty function brings the real sleep back.
void SetDelayForTesting(std::function<void(int ms)> wait) { delayHook() = std::move(wait); }

}  // namespace ptz

bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file) {
    return platform::ini::writeString(file, section, key, std::to_string(value));
}

namespace {

// The position found is cast to an enum by ReadCommDcb, so the names must stand in the order of
// the enumerators.
int pick(const std::string& text, std::initializer_list<const char*> names, int def) {
    int i = 0;
    for (const char* n : names) {
        if (text == n) return i;  // exact, case included
        ++i;
    }
    return def;
}

}  // namespace

platform::serial::LineSettings CPtzDevice::ReadCommDcb(const std::string& path) {
    namespace ps = platform::serial;
    ps::LineSettings s;
    s.baudRate = static_cast<uint32_t>(platform::ini::getInt(path, "CommDCB", "BaudRate", 2400));
    s.byteSize = platform::ini::getInt(path, "CommDCB", "ByteSize", 8);
    s.stopBits = static_cast<ps::StopBits>(pick(platform::ini::getString(path, "CommDCB", "StopBits", ""),
                                                {"ONESTOPBIT", "ONE5STOPBITS", "TWOSTOPBITS"}, 0));
    s.parity = static_cast<ps::Parity>(pick(platform::ini::getString(path, "CommDCB", "Parity", ""),
                                            {"NOPARITY", "ODDPARITY", "EVENPARITY", "MARKPARITY"}, 0));
    return s;
}

CPtzDevice::CPtzDevice(int portIndex, std::string protocolPath, std::string presetSection, std::string presetFile,
                       ComOpenReport report)
    : path_(std::move(protocolPath)), presetSection_(std::move(presetSection)), presetFile_(std::move(presetFile)) {
    // Index 0 is COM1. A failed open is reported but does not stop construction.
    port_.Open(portIndex + 1, ReadCommDcb(path_), report);
}

CPtzDevice::~CPtzDevice() {
    // Clears the pointer so that it does not outlive the object; a pointer to another device is
    // left alone.
    if (ptz::g_current == this) ptz::g_current = nullptr;
}

// Returns 1 when there is no script and 0 when one was started, even if it failed; its outcome is
// kept in lastResult_. With no script, lastResult_ keeps the value of an earlier run.
int CPtzDevice::Execute(const std::string& command, const std::string& event) {
    ptz::g_current = this;
    command_ = command;
    event_ = event;
    const std::string script = platform::ini::getString(path_, command, event, "", ptz::kMaxScriptChars);
    if (script.empty()) return 1;
    ptz::Run run{*this};
    lastResult_ = ptz::runScript(run, script);
    return 0;
}

int CPtzDevice::GetGlobal(const std::string& name) const {
    // Read from the file at each call, with 0 for a missing name.
    return platform::ini::getInt(path_, "Globals", name, 0);
}

bool CPtzDevice::SetGlobal(const std::string& name, int value) const {
    return WriteIniInt("Globals", name, value, path_);
}

int CPtzDevice::GetPresetValue(int preset, char letter) const {
    // The key is the number followed by the letter, such as "5t" for preset 5.
    return platform::ini::getInt(presetFile_, presetSection_, std::to_string(preset) + letter, 0);
}
