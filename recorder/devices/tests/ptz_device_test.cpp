// The PTZ script interpreter: commands, operands, functions, result codes,
// the bounds on nesting, checksums and delays, and damaged protocol files.

#include "recorder/devices/tests/ptz_fixture.h"

#include "platform/ini/ini.h"


namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes a small protocol file and preset map afresh for each test. In the map a key is the preset
// number followed by t for the dwell index or a for the speed index, so "5t=11" gives preset 5 the
// dwell at index 11.
class PtzDeviceTest : public PtzFixture {
protected:
    void SetUp() override {
        PtzFixture::SetUp();
        proto_ = (dir_.path() / "ptz" / "test.ini").string();
        map_ = (dir_.path() / "ptz" / "ztmap.ini").string();
        WriteFile(proto_, "[CommDCB]\nBaudRate=2400\n[Globals]\nAddress=2\n");
        WriteFile(map_, "[ini_AddString1]\n5t=11\n5a=3\n6t=13\n6a=11\n8t=-1\n8a=12\n");
    }
    // Runs `script` as [Test] Down on a fresh device; returns the bytes sent.
    Bytes Run(const std::string& script, int* result = nullptr) {
        // Only this one key is replaced, so variables set by an earlier Run() in the same test
        // stay in the file.
        EXPECT_TRUE(platform::ini::writeString(proto_, "Test", "Down", script));
        CPtzDevice d(0, proto_, "ini_AddString1", map_, ComOpenReport::HistoryLog);
        EXPECT_TRUE(d.PortOpen());
        EXPECT_EQ(d.Execute("Test", "Down"), 0);
        if (result) *result = d.LastResult();
        return Received(com1_);
    }
    // The default of -999 tells a missing variable from one that holds 0.
    int Global(const std::string& name) { return platform::ini::getInt(proto_, "Globals", name, -999); }
    std::string proto_, map_;
};

// Shows when a fault takes effect. A malformed command such as "<goto>" is found before anything
// runs, so the <send 1> ahead of it sends nothing. A bad operand is found only when its command
// runs, so "<send 9>" has already gone out. Unknown commands, text between commands and an
// unclosed last command are skipped without an error.
TEST_F(PtzDeviceTest, ScriptsSendTheirBytesOrTheirResultCode) {
    struct Case {
        const char* script;
        // All bytes the script put on the line. Checksum arguments are a first index and a count
        // within the current send: after 1, 2, $checksum(0,2) adds both to 3 and $checksumc(0,2)
        // gives its complement, 0xFC. An earlier send does not count, so $checksum(0,1) at the
        // start of a second one is out of range. Values keep their low byte: 300 is sent as 44.
        Bytes sent;
        int result;
    } cases[] = {
        {"<send 0xA0, Address, 0x00, 0x04, $checksumx(1,3)>", {0xA0, 0x02, 0x00, 0x04, 0x06}, 0},
        {"<SEND 1, 2><bogus 9><send 3>", {1, 2, 3}, 0},
        {"  \t<send 1>", {1}, 0},
        {"x<send 1>", {}, 0},
        {"<send 1> text between <send 2", {1}, 0},
        {"<send 'A, 'z, 0b1010, 0X1f, 300, Unknown>", {'A', 'z', 10, 31, 44, 0}, 0},
        {"<send 1, , #, 2>", {1, 2}, 0},
        {"<send 1, 2, $checksum(0,2), $checksumc(0,2)>", {1, 2, 3, 0xFC}, 0},
        {"<set Address = 3><send $Or(0x80, Address)>", {0x83}, 0},
        {"<send 1><send $checksum(0,1)>", {1}, ptz::kChecksumRange},
        {"<send 1, $checksum(0,2)>", {}, ptz::kChecksumRange},
        {"<send 1, $checksum(1,1)>", {}, ptz::kChecksumRange},
        {"<send 1, $checksumx(5,1)>", {}, ptz::kChecksumRange},
        {"<send 1, $checksum(0,1>", {}, ptz::kUnclosedFunction},
        {"<send 1, $checksum 0 1>", {}, ptz::kUnclosedFunction},
        {"<send 1, $sum(0,1)>", {}, ptz::kUnknownFunction},
        {"<send $or(1)>", {}, ptz::kArgumentCount},
        {"<send $or(1,2,3)>", {}, ptz::kArgumentCount},
        {"<send 9><send $or($or(1,2),3)>", {9}, ptz::kSyntax},
        {"<set Speed><send 1>", {}, ptz::kSyntax},
        {"<set = 5><send 1>", {}, ptz::kMissingArgument},
        {"<set X = ><send 1>", {}, ptz::kMissingArgument},
        {"<send 1><goto>", {}, ptz::kMissingArgument},
        {"<call  ><send 1>", {}, ptz::kMissingArgument},
        {"<group 1, L, A, B, C>", {}, ptz::kArgumentCount},
        {"<send 4><group $or(1,2), L, A, B, C, D>", {4}, ptz::kSyntax},
        {"<group 0, 5, A, B, C, D>", {}, ptz::kSyntax},
        {"<group 0, L, A, 'B, C, D>", {}, ptz::kSyntax},
    };
    for (const Case& c : cases) {
        int result = -1;
        EXPECT_EQ(Run(c.script, &result), c.sent) << c.script;
        EXPECT_EQ(result, c.result) << c.script;
    }
}

TEST_F(PtzDeviceTest, SetWritesTheVariableIntoTheProtocolFile) {
    int result = -1;
    Run("<set Speed = 0b101><set Tilt=0x3F><send Speed, Tilt>", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Global("Speed"), 5);
    EXPECT_EQ(Global("Tilt"), 63);
    // A script that does not parse runs nothing, not even its first set.
    Run("<set Speed = 7><set Broken>", &result);
    EXPECT_EQ(result, ptz::kSyntax);
    // Still 5 from the first script: a 7 would mean that the leading set ran before the fault
    // behind it was found.
    EXPECT_EQ(Global("Speed"), 5);
}

// The result is 0 for a script that is there and 1 for an empty or missing key, section or file;
// errors inside a script show in LastResult() instead.
TEST_F(PtzDeviceTest, ExecuteTellsOnlyWhetherTheScriptExists) {
    WriteFile(proto_, "[Globals]\nAddress=1\n[Tilt Up]\nDown=<send 1>\nUp=\n");
    CPtzDevice d(0, proto_, "ini_AddString1", map_);
    EXPECT_EQ(d.Execute("tilt up", "DOWN"), 0) << "sections and keys ignore case";
    EXPECT_EQ(d.Execute("Tilt Up", "Up"), 1) << "empty";
    EXPECT_EQ(d.Execute("Tilt Up", "Hold"), 1);
    EXPECT_EQ(d.Execute("Pan Left", "Down"), 1);
    // The single byte comes from the first call; the three that returned 1 sent nothing.
    EXPECT_EQ(Received(com1_), Bytes{1});
    CPtzDevice missing(0, (dir_.path() / "none.ini").string(), "x", map_, ComOpenReport::HistoryLog);
    EXPECT_EQ(missing.Execute("Tilt Up", "Down"), 1);
}

// Traces Move: call runs Stop from the command's own section and sends 0x55, goto runs Here and
// sends 0xAA, and then the rest of Down still runs and sends 0xCC. So goto also comes back to its
// script; it differs from call in leaving the current command and event changed.
TEST_F(PtzDeviceTest, GotoAndCallFindTheirLabelAndCallRestoresTheCommand) {
    WriteFile(proto_,
              "[Globals]\nAddress=1\nStop=<send 0xEE>\nBack=<send 0xBB>\n"
              "[Move]\nDown=<call Stop><goto Here><send 0xCC>\nHere=<send 0xAA>\nStop=<send 0x55>\n"
              "[Other]\nDown=<goto Back>\n");
    CPtzDevice d(0, proto_, "ini_AddString1", map_);
    d.Execute("Move", "Down");
    EXPECT_EQ(Received(com1_), (Bytes{0x55, 0xAA, 0xCC})) << "the command's own Stop before Globals'";
    EXPECT_EQ(d.CurrentCommand(), "Move");
    EXPECT_EQ(d.CurrentEvent(), "Here") << "goto does not restore";
    d.Execute("Other", "Down");
    EXPECT_EQ(Received(com1_), Bytes{0xBB}) << "Globals when the section has no such key";
    // Back was found in Globals, and goto leaves that section as the current command.
    EXPECT_EQ(d.CurrentCommand(), "Globals");
}

// Group numbers count from 0, so group 1 covers presets 5 to 8. Step runs once for each preset,
// with A to D set to the place in the group, the preset number less one, the dwell and the speed:
// preset 5 sends 0, 4, 20, 15.
TEST_F(PtzDeviceTest, GroupWalksTheFourPresetsOfItsGroup) {
    WriteFile(proto_, "[Globals]\nAddress=1\nStep=<send A, B, C, D>\n[Group 2]\nDown=<group 1, Step, A, B, C, D>\n");
    CPtzDevice d(0, proto_, "ini_AddString1", map_);
    d.Execute("Group 2", "Down");
    EXPECT_EQ(d.LastResult(), 0);
    // Presets 5-8: dwell 11 -> 20 s, speed 3 -> 15; 13 -> 60, 11 -> 255;
    // preset 7 absent; preset 8 has a negative dwell and an unknown speed.
    EXPECT_EQ(Received(com1_), (Bytes{0, 4, 20, 15, 1, 5, 60, 255, 2, 6, 0, 0, 3, 7, 0, 0}));
    // Step was found in Globals, yet the command is restored after the group, unlike after a goto.
    EXPECT_EQ(d.CurrentCommand(), "Group 2");
}

TEST_F(PtzDeviceTest, DelaysAreCappedOneByOneAndPerRun) {
    Run("<delay><delay 200><delay   7x><delay 999999999>");
    // A missing number means 50 ms, "7x" is read as 7, and a value that is too large is cut to the
    // cap and not refused.
    EXPECT_EQ(delays_, (std::vector<int>{50, 200, 7, ptz::kMaxDelayMs}));
    delays_.clear();
    int result = -1;
    Run("<delay 10000><delay 10000><delay 10000><send 1><delay 1><send 2>", &result);
    // The first three delays use up what one run may wait, so even <delay 1> ends the run with
    // kRunCapped and is not carried out.
    EXPECT_EQ(result, ptz::kRunCapped);
    EXPECT_EQ(delays_.size(), 3u);
}

TEST_F(PtzDeviceTest, ScriptsThatReachThemselvesStopAtTheBound) {
    WriteFile(proto_,
              "[Globals]\nAddress=1\nLoop=<send 7><goto Loop>\nTour=<group 0, Tour, A, B, C, D>\n"
              "[A]\nDown=<goto Loop>\n[B]\nDown=<call Tour>\n");
    CPtzDevice d(0, proto_, "ini_AddString1", map_);
    d.Execute("A", "Down");
    EXPECT_EQ(d.LastResult(), ptz::kTooDeep);
    // Each pass through Loop sends one 7 and goes one level deeper, so the number of bytes equals
    // the depth that was allowed.
    EXPECT_EQ(Received(com1_), Bytes(ptz::kMaxDepth, 7));
    d.Execute("B", "Down");
    // Tour starts itself for each of four presets, so the work grows fourfold with every level;
    // either the depth bound or the limit on the whole run may end it, and both are accepted.
    EXPECT_TRUE(d.LastResult() == ptz::kTooDeep || d.LastResult() == ptz::kRunCapped) << d.LastResult();
}

TEST_F(PtzDeviceTest, AScriptIsCutAtItsLength) {
    // Leaves only four characters of the second send within the limit: the first command takes 8
    // and the padding kMaxScriptChars - 12. What remains is "<sen", an unclosed command that is
    // skipped.
    const std::string pad(ptz::kMaxScriptChars - 8 - 4, ' ');
    Run("<send 1>" + pad + "<send 2>");
    EXPECT_EQ(Received(com1_), Bytes{}) << "Run already read the line";
    int result = -1;
    EXPECT_EQ(Run("<send 1>" + pad + "<send 2>", &result), Bytes{1});
}

// Missing keys fall back to 2400 baud, 8 bits, no parity and one stop bit. Parity and stop bit
// names must match in case, so "evenparity" counts as None. A baud rate that is present but not a
// number gives 0 and not the default.
TEST_F(PtzDeviceTest, LineSettingsComeFromCommDcbExactlyAsWritten) {
    namespace ps = platform::serial;
    struct Case {
        const char* section;
        uint32_t baud;
        int size;
        ps::Parity parity;
        ps::StopBits stop;
    } cases[] = {
        {"", 2400, 8, ps::Parity::None, ps::StopBits::One},
        {"BaudRate=4800\nByteSize=7\nParity=EVENPARITY\nStopBits=TWOSTOPBITS\n", 4800, 7, ps::Parity::Even,
         ps::StopBits::Two},
        {"Parity=MARKPARITY\nStopBits=ONE5STOPBITS\n", 2400, 8, ps::Parity::Mark, ps::StopBits::OneAndHalf},
        {"Parity=ODDPARITY\n", 2400, 8, ps::Parity::Odd, ps::StopBits::One},
        {"Parity=evenparity\nStopBits=TwoStopBits\n", 2400, 8, ps::Parity::None, ps::StopBits::One},
        {"BaudRate=fast\n", 0, 8, ps::Parity::None, ps::StopBits::One},
    };
    for (const Case& c : cases) {
        WriteFile(proto_, std::string("[CommDCB]\n") + c.section);
        const auto s = CPtzDevice::ReadCommDcb(proto_);
        EXPECT_EQ(s.baudRate, c.baud) << c.section;
        EXPECT_EQ(s.byteSize, c.size) << c.section;
        EXPECT_EQ(s.parity, c.parity) << c.section;
        EXPECT_EQ(s.stopBits, c.stop) << c.section;
    }
}

TEST_F(PtzDeviceTest, LineSettingsThePortRefusesLeaveADeviceWithoutPort) {
    WriteFile(proto_, "[CommDCB]\nStopBits=ONE5STOPBITS\n[Move]\nDown=<send 1>\n");
    CPtzDevice d(0, proto_, "ini_AddString1", map_);
    EXPECT_FALSE(d.PortOpen());
    // No report mode is passed here, so the failure is shown in a box. The cause is the 1.5 stop
    // bits together with the default of 8 bits.
    EXPECT_EQ(boxes_, std::vector<std::string>{CComPort::kOpenFailedText});
    // Still 0, because the script exists; without a port its bytes go nowhere.
    EXPECT_EQ(d.Execute("Move", "Down"), 0);
    EXPECT_EQ(Received(com1_), Bytes{});
}

TEST_F(PtzDeviceTest, NumbersAndTables) {
    // Reading stops at the first character that is no digit of the base: "0b102" gives binary 10,
    // which is 2, and a bare prefix gives 0. A leading zero does not mean octal, and 0xFFFFFFFF
    // wraps to -1.
    const std::pair<const char*, int> numbers[] = {
        {"0x1F", 31}, {"0X1f", 31}, {"0b101", 5}, {"0B11", 3}, {"0x", 0},  {"0b", 0},  {"12abc", 12},
        {"0", 0},     {"007", 7},   {"0b102", 2}, {"0xG", 0},  {"255", 255}, {"0xFFFFFFFF", -1},
    };
    for (auto [text, value] : numbers) EXPECT_EQ(ptz::ParsePtzNumber(text), value) << text;
    // The closing 0 here and in speed expects an index past the last value to give 0, as a
    // negative index does.
    const int dwell[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 60, 0};
    const int speed[] = {0, 5, 10, 15, 30, 60, 90, 120, 150, 180, 210, 255, 0};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ptz::PtzDwellTable(i), dwell[i]) << i;
    for (int i = 0; i < 13; ++i) EXPECT_EQ(ptz::PtzSpeedTable(i), speed[i]) << i;
    EXPECT_EQ(ptz::PtzDwellTable(-1), 0);
    EXPECT_EQ(ptz::PtzSpeedTable(-1), 0);
}

// Every prefix of a protocol file and every byte of it damaged: each script
// still ends in a result code, nothing reads outside its buffers.
TEST_F(PtzDeviceTest, DamagedProtocolFilesEndInResultCodes) {
    const std::string good =
        "[CommDCB]\nBaudRate=2400\n[Globals]\nAddress=1\nStep=<send 0xFF, Address, 0, 0x07, 0, B, "
        "$checksum(1,5)>\n[Move]\nDown=<send 0xFF, Address, 0x00, 0x08, 0x00, 0x20, $checksum(1,5)><call Step>"
        "<group 0, Step, A, B, C, D><set X = 0b11><delay 1>\n";
    const char damage[] = {'\0', '<', '>', '$', ',', '(', ')', '\n', '=', '[', ']', '\xFF'};
    CPtzDevice d(0, proto_, "ini_AddString1", map_, ComOpenReport::HistoryLog);
    // The result of Execute() is ignored, since damage may remove the Move section or its key;
    // only the range of the result code is checked, with kRunCapped as its upper end.
    auto exercise = [&](const std::string& text) {
        WriteFile(proto_, text);
        d.Execute("Move", "Down");
        EXPECT_GE(d.LastResult(), 0);
        EXPECT_LE(d.LastResult(), ptz::kRunCapped);
    };
    // The bound includes good.size(), so the undamaged file is run as well as the empty one.
    for (size_t cut = 0; cut <= good.size(); ++cut) exercise(good.substr(0, cut));
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // Each position gets one of the 12 bytes, chosen by its index: position 13 gets '<', as 13
        // % 12 is 1.
        bad[at] = damage[at % sizeof damage];
        exercise(bad);
    }
    com1_.readUntilQuiet(std::chrono::milliseconds(50));
}

}  // namespace
