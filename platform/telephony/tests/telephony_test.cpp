// The AT voice modem against a fake modem on a pseudo-terminal, and the
// modem decoder and voice shielding from tables.

#include "platform/telephony/at_modem.h"
#include "fake_modem.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tel = platform::telephony;
using platform::test::PseudoTerminal;

namespace {

// The pieces of a case go through one decoder in order, so a line or DLE pair cut between two
// reads has to survive from one Feed to the next.
TEST(ModemDecoder, LinesEventsSplitsAndHostileBytes) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> want;  // lines as text, events as "<DLE>x"
    };
    // The 300 A's come out as 256 and then 44, so the excess of a long line starts a new one
    // instead of being lost. In the digit case the closing DLE pair yields no event. Its literal
    // is split after the first \x10 because a hex escape takes in every hex digit that follows,
    // and the 5 would become part of it.
    const Case cases[] = {
        {"plain", {"\r\nOK\r\n"}, {"OK"}},
        {"split line", {"NO CAR", "RIER\r", "\n"}, {"NO CARRIER"}},
        {"digit events", {"\x10" "5\x10#\x10\x10"}, {"<DLE>5", "<DLE>#"}},
        {"DLE split across reads", {"\x10", "b"}, {"<DLE>b"}},
        {"percent signs are data", {"%s%n%x\r\n"}, {"%s%n%x"}},
        {"overlong line cut", {std::string(300, 'A') + "\r\n"}, {std::string(256, 'A'), std::string(44, 'A')}},
    };
    for (const auto& c : cases) {
        tel::ModemDecoder d;
        std::vector<std::string> got;
        for (const auto& p : c.pieces)
            for (const auto& in : d.Feed(reinterpret_cast<const uint8_t*>(p.data()), p.size()))
                got.push_back(in.kind == tel::ModemInput::Line ? in.line : std::string("<DLE>") + in.event);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // Three of these five bytes are 0x10 and get doubled, so eight come out.
    const uint8_t v[] = {0x00, 0x10, 0x7F, 0x10, 0x10};
    EXPECT_EQ(tel::ShieldVoiceData(v, 5), (std::vector<uint8_t>{0x00, 0x10, 0x10, 0x7F, 0x10, 0x10, 0x10, 0x10}));
}

TEST(DialableNumber, KeepsDialCharactersAndRefusesCommands) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    };
    // Brackets, blanks and hyphens are dropped and w becomes W, while the strings with a
    // semicolon, line break or percent sign are refused whole rather than stripped. An empty
    // string is accepted and stays empty.
    const Case cases[] = {{"(089) 123-45 67", true, "0891234567"}, {"9,w555*1#", true, "9,W555*1#"},
                          {"123;H", false, ""}, {"12\r\nATZ", false, ""}, {"12%d", false, ""}, {"", true, ""}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(tel::DialableNumber(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

struct Events : tel::ITelephonyEvents {
    std::mutex lock;
    std::vector<uint32_t> states;
    std::string digits;
    void OnCallState(uint32_t s) override {
        std::lock_guard g(lock);
        states.push_back(s);
    }
    void OnReply(uint32_t, int32_t) override {}
    void OnDigit(char d) override {
        std::lock_guard g(lock);
        digits += d;
    }
    // Searches the whole history, so a state already followed by another is still found, and so is
    // one left from an earlier call.
    bool Has(uint32_t s) {
        std::lock_guard g(lock);
        return std::find(states.begin(), states.end(), s) != states.end();
    }
};

template <class F>
bool WaitFor(F f) {
    // Polls every 5 ms for up to 20 s. The condition is evaluated once more at the end, so it must
    // still hold then and must bear repeated calls.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return f();
}

class Modem : public ::testing::Test {
protected:
    // The serial ports need the application object in the process.
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they are static to last as long
        // as it does.
        static int argc = 1;
        static char name[] = "t";
        static char* argv[] = {name};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        ASSERT_TRUE(platform::serial::setDevicePath(5, pty.slavePath()));
    }
    platform::test::TempDir dir{"kx-modem"};
    // Outlives the FakeModem local to a test body, whose thread uses this terminal until its
    // destructor has joined it.
    PseudoTerminal pty;
    Events events;
};

TEST_F(Modem, DialsPlaysShieldedVoiceSendsDigitsAndHangsUp) {
    FakeModem modem(pty, [](const std::string& l) -> std::string {
        // Only this one number is answered with VCON; any other dial gives BUSY, which the later
        // call to 999 relies on.
        if (l.rfind("ATD", 0) == 0) return l == "ATD5551234" ? "VCON" : "BUSY";
        if (l == "AT+VTX") return "CONNECT";
        return "OK";
    });
    int32_t err = 1;
    // Declared after the modem, so that a failed ASSERT destroys the line while the modem can
    // still answer it.
    auto line = tel::OpenAtModemLine("COM5", &events, &err);
    ASSERT_TRUE(line) << err;
    EXPECT_GT(line->MakeCall("555-1234"), 0);
    ASSERT_TRUE(WaitFor([&] { return events.Has(tel::kCallConnected); }));
    // 8-bit samples with DLE among them go out shielded and come back whole.
    std::vector<uint8_t> samples = {0x80, 0x10, 0x7F, 0x10, 0x10, 0x00, 0xFF};
    platform::AudioClip clip;
    clip.format = {1, 8000, 8};
    clip.pcm = std::make_shared<std::vector<uint8_t>>(samples);
    ASSERT_TRUE(line->VoiceOutput()->play(clip, false, nullptr));
    EXPECT_TRUE(line->VoiceOutput()->waitFinished(std::chrono::seconds(20)));
    // The three 0x10 samples travel doubled, seven samples as ten bytes, and the fake modem drops
    // one of each pair again.
    EXPECT_EQ(modem.Voice(), samples);
    clip.format = {2, 44100, 16};
    EXPECT_FALSE(line->VoiceOutput()->play(clip, false, nullptr)) << "only 8 kHz mono PCM";
    EXPECT_EQ(line->GenerateDigits("12#", 1000), 0);
    EXPECT_EQ(line->GenerateDigits("1;H", 1000), tel::kErrOperationFailed);
    // A digit pressed far away arrives as a DLE event.
    pty.write(std::string("\x10" "7"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(events.lock);
        return events.digits == "7";
    }));
    EXPECT_GT(line->Drop(), 0);
    ASSERT_TRUE(WaitFor([&] { return events.Has(tel::kCallIdle); }));
    EXPECT_GT(line->MakeCall("999"), 0);
    ASSERT_TRUE(WaitFor([&] { return events.Has(tel::kCallBusy); }));
    line.reset();
    const auto c = modem.Commands();
    // Order is checked for the first four commands, which must exist; the later ones are only
    // looked for anywhere in the log.
    const std::vector<std::string> start(c.begin(), c.begin() + 4);
    EXPECT_EQ(start, (std::vector<std::string>{"ATZ", "AT+FCLASS=8", "AT+VLS=1", "ATD5551234"}));
    EXPECT_NE(std::find(c.begin(), c.end(), "AT+VSM=1,8000"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "AT+VTD=100"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "AT+VTS=1,2,#"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "ATH"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "ATD999"), c.end());
}

TEST_F(Modem, RefusedVoiceModeAndMissingPortFailTheOpen) {
    {
        FakeModem modem(pty, [](const std::string& l) { return l == "AT+FCLASS=8" ? std::string("ERROR") : "OK"; });
        int32_t err = 0;
        EXPECT_FALSE(tel::OpenAtModemLine("COM5", &events, &err));
        EXPECT_EQ(err, tel::kErrOperationUnavail);
    }
    // Nothing creates this path, so COM6 is a known port whose device cannot be opened, while LPT1
    // below fails as a device name.
    ASSERT_TRUE(platform::serial::setDevicePath(6, (dir.path() / "none").string()));
    int32_t err = 0;
    EXPECT_FALSE(tel::OpenAtModemLine("COM6", &events, &err));
    EXPECT_EQ(err, tel::kErrResourceUnavail);
    EXPECT_FALSE(tel::OpenAtModemLine("LPT1", &events, &err));
    EXPECT_EQ(err, tel::kErrBadDeviceId);
}

}  // namespace
