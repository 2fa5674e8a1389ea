// The simulated dialer: its phone-book file (good, and damaged at every
// value), and each outcome of a dial as its callers see it.

#include "platform/dialer/sim_dialer.h"
#include "platform/dialer/tests/dialer_test_support.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace platform::dialer {
namespace {

using dialertest::App;
using dialertest::PumpUntil;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// reader opens the file. Binary mode keeps each byte as given, the control character of one
// damaged name included.
std::filesystem::path WriteBook(const test::TempDir& dir, const std::string& text) {
    const auto file = dir / "phonebook.ini";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// Depot names neither an outcome nor a delay, so it shows the defaults: Connect after 100 ms. Both
// calls pass no list for problems, which the reader accepts.
TEST(SimPhoneBook, GoodEntriesAreReadWithTheirDefaults) {
    test::TempDir dir("dialer");
    const auto entries = ReadSimPhoneBook(WriteBook(dir,
                                                    "[Office]\nUser=alice\nOutcome=Busy\nDelayMs=0\n"
                                                    "[Depot]\nDropAfterMs=-1\n"),
                                          nullptr);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Office");
    EXPECT_EQ(entries[0].user, "alice");
    EXPECT_EQ(entries[0].outcome, SimEntry::Busy);
    EXPECT_EQ(entries[0].delayMs, 0);
    EXPECT_EQ(entries[1].outcome, SimEntry::Connect);
    EXPECT_EQ(entries[1].delayMs, 100);
    EXPECT_EQ(entries[1].dropAfterMs, -1);
    // A missing file reads as an empty book.
    EXPECT_TRUE(ReadSimPhoneBook(dir / "missing.ini", nullptr).empty());
}

// Each damaged value leaves its entry out with a reason; the good entry
// beside it stays.
TEST(SimPhoneBook, DamagedValuesLeaveTheirEntryOut) {
    const std::string longName(kSimMaxNameChars + 1, 'n');
    const std::string maxName(kSimMaxNameChars, 'm');
    // The rows sit on both sides of each limit: DelayMs=3600000 is kept and 3600001 is not, and a
    // name or user of kSimMaxNameChars characters is kept but one more is not. NOCARRIER shows
    // that an outcome may be written in capitals as well as in the mixed case used above.
    struct Case {
        std::string section;
        bool kept;
    } cases[] = {
        {"[Bad]\nDelayMs=abc\n", false},
        {"[Bad]\nDelayMs=\n", false},
        {"[Bad]\nDelayMs=-1\n", false},
        {"[Bad]\nDelayMs=12x\n", false},
        {"[Bad]\nDelayMs=3600001\n", false},
        {"[Bad]\nDelayMs=99999999999999999999\n", false},
        {"[Bad]\nDelayMs=3600000\n", true},
        {"[Bad]\nDropAfterMs=-2\n", false},
        {"[Bad]\nDropAfterMs=0\n", true},
        {"[Bad]\nOutcome=explode\n", false},
        {"[Bad]\nOutcome=\n", false},
        {"[Bad]\nOutcome=NOCARRIER\n", true},
        {"[Bad]\nUser=" + std::string(kSimMaxNameChars + 1, 'u') + "\n", false},
        {"[Bad]\nUser=" + std::string(kSimMaxNameChars, 'u') + "\n", true},
        {"[" + longName + "]\n", false},
        {"[" + maxName + "]\n", true},
        {"[Bad\x01]\n", false},
    };
    for (const Case& c : cases) {
        test::TempDir dir("dialer");
        std::vector<std::string> problems;
        const auto entries = ReadSimPhoneBook(WriteBook(dir, "[Good]\nUser=g\n" + c.section), &problems);
        // The assertion stops the test here if the count is wrong, since the next check reads
        // entries[0].
        ASSERT_EQ(entries.size(), c.kept ? 2u : 1u) << c.section;
        EXPECT_EQ(entries[0].name, "Good");
        EXPECT_EQ(problems.size(), c.kept ? 0u : 1u) << c.section;
    }
}

// Records the events of a dial in order. The callback holds a pointer to this object, so a Seen
// must stay in place while a dial may still report to it.
struct Seen {
    std::vector<DialEvent> events;
    DialCallback Callback() {
        return [this](DialHandle, const DialEvent& e) { events.push_back(e); };
    }
};

SimEntry Entry(const char* name, SimEntry::Outcome outcome, int delayMs = 10, int dropAfterMs = -1) {
    SimEntry e;
    e.name = name;
    e.user = "user";
    e.outcome = outcome;
    e.delayMs = delayMs;
    e.dropAfterMs = dropAfterMs;
    return e;
}

// Every outcome ends in the state and error its callers act on.
TEST(SimDialer, EachOutcomeEndsAsScripted) {
    // PumpUntil runs the application's event loop, so the application has to exist before the
    // first dial.
    App();
    // Drop ends with error 0, just as Connect does, so a caller has to tell the two apart by the
    // state and not by the error.
    struct Case {
        SimEntry::Outcome outcome;
        LinkState final;
        uint32_t error;
    } cases[] = {
        {SimEntry::Connect, LinkState::Connected, 0},
        {SimEntry::Busy, LinkState::Disconnected, kErrBusy},
        {SimEntry::NoAnswer, LinkState::Disconnected, kErrNoAnswer},
        {SimEntry::NoCarrier, LinkState::Disconnected, kErrNoCarrier},
        {SimEntry::AuthFail, LinkState::Disconnected, kErrAuthentication},
        {SimEntry::Drop, LinkState::Disconnected, 0},
    };
    for (const Case& c : cases) {
        SimDialer dialer({Entry("E", c.outcome)});
        Seen seen;
        // Starts at a value that is neither success nor an expected error, so the check for 0
        // below proves that Dial wrote it.
        uint32_t error = 99;
        const DialHandle h = dialer.Dial({"E", "user", "pw"}, seen.Callback(), &error);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(error, 0u);
        EXPECT_TRUE(seen.events.empty()) << "no event from inside Dial";
        // The loop has not run since Dial returned, so the dial is still under way and already
        // found by its name.
        EXPECT_EQ(dialer.State(h), LinkState::Dialling);
        EXPECT_EQ(dialer.FindActive("E"), h);
        ASSERT_TRUE(PumpUntil([&] { return !seen.events.empty(); }));
        EXPECT_EQ(seen.events.back().state, c.final);
        EXPECT_EQ(seen.events.back().error, c.error);
        EXPECT_EQ(dialer.State(h), c.final);
        // An entry stays active only if its link came up; a failed dial frees the name.
        EXPECT_EQ(dialer.FindActive("E") != 0, c.final == LinkState::Connected);
        EXPECT_FALSE(dialer.ErrorText(c.error).empty() && c.error != 0);
    }
}

// A refused dial returns handle 0 and gives its reason through the error pointer, without an
// event.
TEST(SimDialer, RefusalsComeBackAtOnce) {
    App();
    SimDialer dialer({Entry("Refused", SimEntry::Refuse), Entry("Up", SimEntry::Connect, 0)});
    Seen seen;
    uint32_t error = 0;
    EXPECT_EQ(dialer.Dial({"Refused", "u", ""}, seen.Callback(), &error), 0u);
    EXPECT_EQ(error, kErrNoDevice);
    EXPECT_EQ(dialer.Dial({"Nobody", "u", ""}, seen.Callback(), &error), 0u);
    EXPECT_EQ(error, kErrNoEntry);
    const DialHandle up = dialer.Dial({"Up", "u", ""}, seen.Callback(), &error);
    // Even with a delay of 0 the link comes up through the event loop, so the second dial of this
    // entry must wait for it.
    ASSERT_TRUE(PumpUntil([&] { return dialer.State(up) == LinkState::Connected; }));
    EXPECT_EQ(dialer.Dial({"Up", "u", ""}, seen.Callback(), &error), 0u);
    EXPECT_EQ(error, kErrAlreadyConnected);
    // The one event is the successful dial's; the three refusals shared the same callback and
    // added none.
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST(SimDialer, ConnectedLinkDropsLaterAndHangUpIsSilent) {
    App();
    // Drops connects at once and loses its link 20 ms later. Slow would need 60 s to connect, so
    // it is still dialling when it is hung up.
    SimDialer dialer({Entry("Drops", SimEntry::Connect, 0, 20), Entry("Slow", SimEntry::Connect, 60000)});
    Seen drops;
    const DialHandle h = dialer.Dial({"Drops", "u", ""}, drops.Callback(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return drops.events.size() == 2; }));
    EXPECT_EQ(drops.events[0].state, LinkState::Connected);
    EXPECT_EQ(drops.events[1].state, LinkState::Disconnected);
    // A connected link that is lost reports kErrDisconnected, unlike the Drop outcome, which ends
    // with error 0.
    EXPECT_EQ(drops.events[1].error, kErrDisconnected);
    EXPECT_EQ(dialer.FindActive("Drops"), 0u);
    EXPECT_EQ(dialer.State(h), LinkState::Disconnected);

    Seen slow;
    const DialHandle s = dialer.Dial({"Slow", "u", ""}, slow.Callback(), nullptr);
    dialer.HangUp(s);
    // HangUp takes effect before it returns: the state and the active entry are checked without
    // running the loop.
    EXPECT_EQ(dialer.State(s), LinkState::Disconnected);
    EXPECT_EQ(dialer.FindActive("Slow"), 0u);
    // Only the call to HangUp counts; the link that dropped by itself does not.
    EXPECT_EQ(dialer.HangUps(), 1);
    // Gives a report that might have been queued the chance to arrive before the list is checked
    // for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(slow.events.empty());
}

TEST(SimDialer, EntryParamsGiveTheUserButNoPassword) {
    SimDialer dialer({Entry("Office", SimEntry::Connect)});
    std::vector<std::string> names;
    ASSERT_TRUE(dialer.ListEntries(names));
    EXPECT_EQ(names, std::vector<std::string>{"Office"});
    DialParams p;
    // A leftover value shows that GetEntryParams clears the password instead of leaving the field
    // as it was.
    p.password = "left over";
    ASSERT_TRUE(dialer.GetEntryParams("Office", p));
    EXPECT_EQ(p.user, "user");
    EXPECT_EQ(p.password, "");
    EXPECT_FALSE(dialer.GetEntryParams("office", p)) << "names match exactly";
}

// The text after "sim:" is the path of the phone book. A section without any keys is already a
// complete entry.
TEST(MakeDialer, SettingChoosesTheSimulatedBook) {
    test::TempDir dir("dialer");
    const auto file = WriteBook(dir, "[Office]\n");
    auto dialer = MakeDialer("sim:" + file.string());
    std::vector<std::string> names;
    ASSERT_TRUE(dialer->ListEntries(names));
    EXPECT_EQ(names, std::vector<std::string>{"Office"});
}

}  // namespace
}  // namespace platform::dialer
