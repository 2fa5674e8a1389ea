// The telephone line over the providers: messages 5124-5126 to the owner,
// offered calls answered, ended calls dropped, no provider refusing all.

#include "recorder/devices/tapi_line.h"

#include "platform/messages/forwarding_target.h"
#include "platform/telephony/sim_line.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/reg_values.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tel = platform::telephony;

namespace {

// The defaulted comparison covers all three values, so tests can compare whole message lists with
// one expectation.
struct Msg {
    uint32_t msg;
    uintptr_t w;
    intptr_t l;
    bool operator==(const Msg&) const = default;
};

// Records every message the owner receives and runs the Qt event loop while waiting, so the tests
// can check what a line reports as well as what its calls return.
class Line : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so both have to outlive this
        // function.
        static int argc = 1;
        static char name[] = "t";
        static char* argv[] = {name};
        // Only one application object may exist; when main has already made one, that one is used.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1); }
    // Drops the provider a test installed, so the next test does not start with its lines.
    void TearDown() override { ResetTelephonyProvider(); }
    template <class F>
    bool WaitFor(F f) {
        // Runs events until the condition holds or 20 s have passed. The last call of f decides,
        // so a condition that came true during the final pause still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!f() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return f();
    }
    // Searches everything recorded since the last clear, so it proves that a message came but not
    // when or in which order.
    bool Got(Msg m) {
        return WaitFor([&] { return std::find(msgs.begin(), msgs.end(), m) != msgs.end(); });
    }
    platform::test::TempDir dir{"kx-tapi"};
    std::vector<Msg> msgs;
    // Declared after msgs, which its callback fills, so it is destroyed before the list.
    platform::ForwardingTarget owner{[this](uint32_t m, uintptr_t w, intptr_t l) {
        msgs.push_back({m, w, l});
        return 0L;
    }};
};

TEST_F(Line, WithoutProviderEveryCallIsUnavailable) {
    ResetTelephonyProvider();  // settings name no line
    EXPECT_EQ(EnumTapiLines(nullptr), -301);
    CTapiLine line(&owner);
    EXPECT_FALSE(line.Initialised());
    EXPECT_EQ(line.Open(0, false), kLineErrOperationUnavail);
    EXPECT_EQ(line.MakeCall("123", false), kLineErrOperationUnavail);
    EXPECT_EQ(line.Drop(), kLineErrOperationUnavail);
    EXPECT_EQ(line.SetRings(3), kLineErrOperationUnavail);
    EXPECT_EQ(line.GenerateDigits("1", 100), kLineErrOperationUnavail);
    EXPECT_EQ(line.Close(), kLineErrOperationUnavail);
    EXPECT_EQ(line.GetWaveOutId(), 0);
}

TEST_F(Line, SettingsListTheLines) {
    // The count says how many LineN sections are read, from 0. The first has a port and no kind
    // and is listed as a data modem; the second is a simulated voice line.
    RegSetInt("Telephony", "n", 2);
    RegSetString("Telephony\\Line0", "name", "Desk modem");
    RegSetString("Telephony\\Line0", "port", "COM3");
    RegSetString("Telephony\\Line1", "name", "Test line");
    RegSetString("Telephony\\Line1", "kind", "sim");
    // Must follow the settings above, so that the lines are listed from them.
    ResetTelephonyProvider();
    std::vector<tel::LineInfo> lines;
    ASSERT_EQ(EnumTapiLines(&lines), 2);
    EXPECT_EQ(lines[0].name, "Desk modem");
    EXPECT_TRUE(lines[0].dataModem);
    EXPECT_EQ(lines[1].name, "Test line");
    EXPECT_TRUE(lines[1].voice);
}

TEST_F(Line, CallsAnswersHangUpsAndDigitsBecomeMessages) {
    auto sim = std::make_shared<tel::SimTelephonyProvider>(std::vector<std::string>{"Sim"});
    sim->Script("555", {tel::SimOutcome::Answer, std::chrono::milliseconds(5), std::chrono::milliseconds(30), "4#"});
    sim->Script("666", {tel::SimOutcome::Busy});
    SetTelephonyProvider(sim);
    CTapiLine line(&owner);
    ASSERT_EQ(line.Open(0, false), 0);
    // Compares the whole list: opening gives exactly these two messages, the call state before the
    // reply.
    EXPECT_EQ(msgs, (std::vector<Msg>{{WM_LINE_CALLSTATE, 0, 1}, {WM_LINE_REPLY, 0, 0}}));
    EXPECT_EQ(line.SetRings(4), 4);
    EXPECT_EQ(line.GetWaveOutId(), kLineWaveDeviceBase + 0);
    // The dashes are removed before dialling: the call meets the script for "555", and the
    // provider's record below shows that number.
    EXPECT_GT(line.MakeCall("5-5-5", false), 0);
    EXPECT_TRUE(Got({WM_LINE_CALLSTATE, 0, intptr_t(tel::kCallConnected)}));
    EXPECT_TRUE(Got({WM_LINE_DIGIT, '4', 0}));
    EXPECT_TRUE(Got({WM_LINE_DIGIT, '#', 0}));
    // The far end hangs up: the owner hears of it, the call is dropped.
    EXPECT_TRUE(Got({WM_LINE_CALLSTATE, 0, intptr_t(tel::kCallDisconnected)}));
    // The test has not called Drop at this point, so the line itself must have let the call go
    // after the disconnect.
    EXPECT_TRUE(WaitFor([&] { return !line.HasCall(); }));
    EXPECT_GT(line.MakeCall("666", false), 0);
    EXPECT_TRUE(Got({WM_LINE_CALLSTATE, 0, intptr_t(tel::kCallBusy)}));
    line.Drop();
    // A number the modem would obey as commands is refused.
    msgs.clear();
    EXPECT_EQ(line.MakeCall("123;ATH", false), tel::kErrInvalAddress);
    // The refusal is reported as a reply too, and it is the only message since the clear.
    EXPECT_EQ(msgs, (std::vector<Msg>{{WM_LINE_REPLY, 0, intptr_t(tel::kErrInvalAddress)}}));
    // An incoming call is answered at once.
    ASSERT_TRUE(sim->OfferCall(0));
    EXPECT_TRUE(Got({WM_LINE_CALLSTATE, 0, intptr_t(tel::kCallOffering)}));
    EXPECT_TRUE(WaitFor([&] { return sim->Record().answered == 1; }));
    // The refused number is missing here: it did not get as far as the provider.
    EXPECT_EQ(sim->Record().dialled, (std::vector<std::string>{"555", "666"}));
    EXPECT_EQ(line.Close(), 0);
    // A second Close is an error, and the owner gets a reply for it as well.
    EXPECT_EQ(line.Close(), tel::kErrInvalLineHandle);
    EXPECT_EQ(msgs.back(), (Msg{WM_LINE_REPLY, 0, intptr_t(tel::kErrInvalLineHandle)}));
}

}  // namespace
