/*
 * Checks UPS status reading from plain text up to a polling thread. The first tests need no
 * daemon: they feed text and files to the parser and settings to the factory. The UpsDaemon tests
 * run a real driver and upsd, change the device file or stop a process, and read until the change
 * comes through. Such reads are repeated because new values reach the client with a delay, while
 * losses that must show at once are checked with a single read.
 */
#include "platform/ups/ups_status.h"
#include "platform/testing/temp_dir.h"
#include "nut_server.h"

#include <gtest/gtest.h>

namespace {

using platform::ups::UpsSnapshot;

// The same table passes through the status file and through upsd.
struct StatusCase {
    int charge;
    const char* status;
    bool onBattery;
};
// The rows alternate between battery and mains, so a source stuck on its previous answer fails.
// They cover OB alone, before another word, and absent.
const StatusCase kStatusTable[] = {
    {49, "OB", true}, {50, "OB DISCHRG", true}, {100, "OL", false}, {80, "OL CHRG", false}, {3, "OB LB", true},
};

TEST(UpsStatusText, GoodShortAndHostileFiles) {
    struct Case {
        const char* what;
        std::string text;
        UpsSnapshot want;
    };
    // A want of {} is the default snapshot, which means communication lost. A status line is what
    // clears that, even with an unknown word such as OBX; a bad charge gives -1 but leaves the
    // rest usable.
    const Case cases[] = {
        {"full", "battery.charge: 49\nups.status: OB\nups.mfr: Acme\nups.model: B1\n", {false, true, 49, "Acme", "B1"}},
        {"crlf and fraction", "battery.charge: 75.5\r\nups.status: OL\r\n", {false, false, 75, "", ""}},
        {"empty", "", {}},
        {"no status", "battery.charge: 40\n", {true, false, 40, "", ""}},
        {"charge not a number", "ups.status: OB\nbattery.charge: lots\n", {false, true, -1, "", ""}},
        {"charge out of range", "ups.status: OB\nbattery.charge: 4000000000\n", {false, true, -1, "", ""}},
        {"negative charge", "ups.status: OB\nbattery.charge: -1\n", {false, true, -1, "", ""}},
        {"no blank after colon", "ups.status:OB\n", {}},
        {"OBX is not OB", "ups.status: OBX\n", {false, false, -1, "", ""}},
        {"binary", std::string("\0\xff: \x01\nups.status: OL\n", 18), {false, false, -1, "", ""}},
        {"long model cut", "ups.status: OL\nups.model: " + std::string(5000, 'm') + "\n",
         {false, false, -1, "", std::string(255, 'm')}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ups::ParseUpsStatusText(c.text), c.want) << c.what;
}

TEST(UpsStatusText, FileSourceReadsTheTableAndRefusesHugeFiles) {
    platform::test::TempDir dir("kx-upsfile");
    platform::ups::FileUpsSource source(dir.path() / "ups.txt");
    EXPECT_TRUE(source.read().commLost);  // missing
    for (const auto& c : kStatusTable) {
        std::ofstream(dir.path() / "ups.txt")
            << "battery.charge: " << c.charge << "\nups.status: " << c.status << "\nups.mfr: Acme\n";
        const UpsSnapshot s = source.read();
        EXPECT_FALSE(s.commLost);
        EXPECT_EQ(s.batteryCharge, c.charge);
        EXPECT_EQ(s.onBattery, c.onBattery) << c.status;
    }
    // The file holds a good status line, but its 100000 bytes are over the 65536 limit, so it is
    // refused before parsing.
    std::ofstream(dir.path() / "ups.txt") << "ups.status: OB\n" << std::string(100000, '#');
    EXPECT_TRUE(source.read().commLost);
}

TEST(UpsSource, SettingsChooseTheSource) {
    struct Case {
        const char* setting;
        bool made;
    };
    // The refused settings cover ports 0 and 70000, a port with a letter after its digits, an
    // empty host, an empty path and an unknown kind. Making a source opens nothing, so the hosts
    // and paths need not exist.
    const Case cases[] = {{"", true},           {"file:/x/ups.txt", true}, {"nut:localhost", true},
                          {"nut:10.0.0.1:3493/ups1", true}, {"nut:host:0", false},   {"nut:host:70000", false},
                          {"nut::3493", false}, {"nut:", false},  {"file:", false}, {"serial:/dev/ttyS0", false},
                          {"nut:host:34x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::ups::makeUpsSource(c.setting) != nullptr, c.made) << c.setting;
}

class UpsDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can use server
        // without a null check.
        if (!NutServer::Available()) GTEST_SKIP() << "nut-server is not installed (scripts/setup installs it)";
        server = std::make_unique<NutServer>(dir.path());
        // The device file must exist before the driver starts, as the driver reads its values from
        // it.
        server->WriteDev(49, "OB");
        ASSERT_TRUE(server->StartDriver()) << server->Log("driver.log");
        ASSERT_TRUE(server->StartDaemon()) << server->Log("upsd.log");
    }
    // Reads until the snapshot satisfies f (the driver re-reads its file
    // every 2 s); false after a generous bound.
    template <class F>
    bool ReadUntil(platform::ups::IUpsStatusSource& s, F f, UpsSnapshot* last) {
        // The loop reads before it looks at the clock, so there is at least one read, and last
        // holds the newest snapshot even on failure.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            *last = s.read();
            if (f(*last)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    platform::test::TempDir dir{"kx-nut"};
    // Declared after dir, so it is destroyed first: the processes end while their folder object
    // still exists.
    std::unique_ptr<NutServer> server;
};

TEST_F(UpsDaemon, ValuesOfTheFirstUpsFollowTheDriverAndItsAbsence) {
    // An empty UPS name makes the source ask upsd for its list and take the first entry.
    platform::ups::NutUpsSource source("127.0.0.1", server->port, "");
    UpsSnapshot s;
    ASSERT_TRUE(ReadUntil(source, [](const UpsSnapshot& x) { return !x.commLost; }, &s));
    EXPECT_EQ(s, (UpsSnapshot{false, true, 49, "Acme", "Backup 1000"}));
    for (const auto& c : kStatusTable) {
        // The match needs charge and battery state together, so a snapshot left from the previous
        // row does not pass.
        server->WriteDev(c.charge, c.status);
        EXPECT_TRUE(ReadUntil(source, [&](const UpsSnapshot& x) {
            return !x.commLost && x.batteryCharge == c.charge && x.onBattery == c.onBattery;
        }, &s)) << c.charge << " " << c.status;
    }
    // The driver gone: upsd answers ERR DRIVER-NOT-CONNECTED.
    server->StopDriver();
    EXPECT_TRUE(ReadUntil(source, [](const UpsSnapshot& x) { return x.commLost; }, &s));
    ASSERT_TRUE(server->StartDriver());
    EXPECT_TRUE(ReadUntil(source, [](const UpsSnapshot& x) { return !x.commLost; }, &s));
    // upsd gone and back: the source connects again.
    server->StopDaemon();
    // One read is enough here: whether the old connection breaks or a new one is refused, the
    // result is communication lost.
    EXPECT_TRUE(source.read().commLost);
    ASSERT_TRUE(server->StartDaemon());
    EXPECT_TRUE(ReadUntil(source, [](const UpsSnapshot& x) { return !x.commLost; }, &s));
}

TEST_F(UpsDaemon, ANamedUpsThatDoesNotExistIsCommunicationLost) {
    platform::ups::NutUpsSource named("127.0.0.1", server->port, "testups");
    UpsSnapshot s;
    EXPECT_TRUE(ReadUntil(named, [](const UpsSnapshot& x) { return !x.commLost; }, &s));
    platform::ups::NutUpsSource wrong("127.0.0.1", server->port, "nosuchups");
    EXPECT_TRUE(wrong.read().commLost);
    // The temporary server only picks a free port and writes files; it starts no daemon, so
    // nothing answers there.
    platform::ups::NutUpsSource nobody("127.0.0.1", NutServer(dir.path() / "other").port, "");
    EXPECT_TRUE(nobody.read().commLost);
}

TEST_F(UpsDaemon, PollerKeepsTheLastSnapshotAndStopsWithinItsBound) {
    // A short period of 100 ms keeps the test quick.
    platform::ups::UpsPoller poller(std::make_unique<platform::ups::NutUpsSource>("127.0.0.1", server->port, ""),
                                    std::chrono::milliseconds(100));
    EXPECT_TRUE(poller.snapshot().commLost);  // nothing read yet
    poller.Start();
    // upsd answers once it has the driver's data.
    for (uint64_t n = 1; poller.snapshot().commLost && n < 600; ++n)
        ASSERT_TRUE(poller.waitReads(n, std::chrono::seconds(60)));
    EXPECT_EQ(poller.snapshot().batteryCharge, 49);
    poller.Stop();
    // Taken after Stop has joined the thread; the 300 ms that follow would fit about three more
    // reads if it were still running.
    const uint64_t n = poller.reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(poller.reads(), n);
}

}  // namespace
