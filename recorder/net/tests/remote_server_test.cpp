// The remote-view server on 127.0.0.1 with clients of this test: log-in,
// level gates, tables, the interval, PTZ ownership, relays and alarms,
// notices, live datagrams, the playback connection, 32 slots, the log-in
// lock-out and the grace time.
#include "recorder/net/remote_server.h"

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/core/tests/test_env.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/login_throttle.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/tests/remote_test_client.h"
#include "recorder/net/user_accounts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

using namespace rproto;
using namespace nettest;

namespace {

// QCoreApplication keeps references to argc and argv for as long as it lives, so they are static
// and not locals that end with this call.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "kx_net_tests";
    static char* argv[] = {name, nullptr};
    // Made once and kept for the whole run.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// A PTZ manager with two slots: camera 1 belongs to slot 0, camera 2 to slot 1, and other cameras
// have none. ConnectPtzCamera uses the slot as an index, so the tests connect cameras 1 and 2
// only. It does not check for a holder; a refusal seen in a test comes from the server.
struct FakePtz : IPanelPtz {
    int slotCamera[2] = {-1, -1};
    std::string owner[2];
    std::vector<std::string> scripts;
    std::string path;
    bool ConnectPtzCamera(int camera, const std::string& o) override {
        const int s = GetPtzComPort(camera);
        slotCamera[s] = camera;
        owner[s] = o;
        return true;
    }
    void DisconnectPtzSlot(int slot) override {
        slotCamera[slot] = -1;
        owner[slot].clear();
    }
    int GetPtzComPort(int camera) override { return camera == 1 ? 0 : camera == 2 ? 1 : -1; }
    bool SlotHasDevice(int) override { return true; }
    std::string SlotOwner(int slot) override { return owner[slot]; }
    void EnablePtzPad(bool) override {}
    void UpdatePtzPadState() override {}
    // Keeps the script name and its event as one string, such as "Zoom In/Down", so that a test
    // can compare the whole run in order.
    void ExecuteScript(int, const std::string& c, const std::string& e) override { scripts.push_back(c + "/" + e); }
    void OnPtzButton(uint32_t) override {}
    int StoredSpeedIndex(int) override { return 0; }
    int SlotCamera(int slot) override { return slotCamera[slot]; }
    std::string ProtocolPath(int) override { return path; }
    // Dwell and speed are derived from the preset number, so that a mixed-up entry in the reply
    // shows: preset 5 has dwell 5 and speed 5 % 4 = 1.
    int PresetDwell(int, int preset) override { return preset; }
    int PresetSpeed(int, int preset) override { return preset % 4; }
};

// An alarm engine with four relays, of which relay 1 is on, and two alarms, of which alarm 1 is
// enabled (mask 2). The setters keep only their last arguments, so a test must look at them before
// the next such command is sent.
struct FakeAlarms : IPanelAlarms {
    uint32_t select = 0, values = 0, alarmSelect = 0, alarmValues = 0;
    std::vector<uint16_t> pulses;
    void FireAlarm(int) override {}
    void ClearActivationPending(int) override {}
    void SetMailArmed(int) override {}
    uint32_t AlarmActiveMask() override { return 0; }
    int CameraAlarmState(int) override { return 0; }
    int RelayCount() override { return 4; }
    bool RelayOn(int r) override { return r == 1; }
    int SensorCount() override { return 0; }
    uint32_t SensorStateMask(uint32_t) override { return 0; }
    int AlarmCount() override { return 2; }
    // Returns false from index 2 on and leaves the name untouched, which marks the end of the
    // list.
    bool AlarmName(int i, std::string* n) override {
        if (i >= 2) return false;
        *n = "rule" + std::to_string(i);
        return true;
    }
    uint32_t AlarmEnabledMask() override { return 2; }
    void SetAlarmEnabledMask(uint32_t s, uint32_t v) override {
        alarmSelect = s;
        alarmValues = v;
    }
    bool SensorName(int, std::string*) override { return false; }
    bool RelayName(int i, std::string* n) override {
        if (i >= 4) return false;
        *n = "relay" + std::to_string(i);
        return true;
    }
    void SetRelayOutputs(uint32_t s, uint32_t v, const std::vector<uint16_t>& p) override {
        select = s;
        values = v;
        pulses = p;
    }
    void LoadCallOutAvailability() override {}
};

// Frames for the live sender: camera c has one frame stamped `second`.
struct Frames : LiveFrameSource {
    // Atomic because the live sender reads it while the test thread may set it. As long as it is
    // unchanged, each call hands out a frame with the same time.
    std::atomic<int> second{1};
    std::vector<uint8_t> data = std::vector<uint8_t>(500, 0x11);
    // The frame points into this object's own vector, so the object must outlive the sender. The
    // width of 320 + camera lets the receiver check that a header belongs to the camera it names.
    int KeepNetworkEncoding(int camera, CRingReader& r) override {
        r.valid = true;
        r.frame.time = {2003, 4, 4, 10, 14, 0, uint16_t(second.load()), 0};
        r.frame.header.width = 320 + camera;
        r.frame.header.height = 240;
        r.frame.header.sizeImage = 500;
        r.frame.flags = 1;
        r.frame.data = data.data();
        return 0;
    }
};

// Keeps what the server reports. A traffic line is stored as the peer, a space and the text, and
// the tests search for exactly that string.
struct Status : INetworkStatusSink {
    std::vector<int> states;
    std::vector<std::string> traffic;
    void AddServerState(int kind) override { states.push_back(kind); }
    void AddTraffic(int, const std::string& peer, const std::string& text, bool) override {
        traffic.push_back(peer + " " + text);
    }
};

// Sets up three accounts, four channels and a server that is not started yet, so that a test can
// still change config_ or add the PTZ and alarm fakes before Start.
class RemoteServerTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        App();
        auto& reg = platform::Registry::instance();
        // Accounts live in the registry, which outlasts a single test; without this, users left by
        // an earlier test could still log in.
        reg.deleteKey(RecorderKeyPath("Users"));
        Account(0, "admin", "pw", 0, 0);
        // The last two numbers are the level and the camera rights, one bit per camera: 0x3 is
        // cameras 0 and 1, and 0x9 in the next line is cameras 0 and 3.
        Account(1, "op", "pw", 2, 0x3);
        Account(2, "user", "pw", 3, 0x9);
        RegSetInt("Network", "camera", 0xF);
        for (int i = 0; i < 4; ++i) {
            capture_[size_t(i)] = std::make_unique<CCaptureChannel>(uint32_t(i));
            channels_[size_t(i)] = std::make_unique<VideoChannel>();
            channels_[size_t(i)]->AttachCapture(capture_[size_t(i)].get());
            // The global table holds bare pointers; the fixture owns the channels and must clear
            // the entries before they go.
            g_channels[i] = channels_[size_t(i)].get();
        }
        g_channelCount = 4;
        // The link looks up alarms_ at each call, so a test may create the fake after SetUp; until
        // then it returns null, which stands for no alarm engine. The PTZ link below works the
        // same way.
        SetStatusLinks({[this] { return alarms_.get(); }, (dir_ / "ztmap.ini").string()});
        RemoteViewLinks links;
        links.ptz = [this] { return ptz_.get(); };
        links.status = &status_;
        links.frames = &frames_;
        links.networkIndicator = [this](bool on) { indicator_ = on; };
        server_ = std::make_unique<CRemoteViewServer>(std::move(links));
        config_.address = INADDR_LOOPBACK;
        // Port 0 lets the system pick free ports, so runs side by side do not collide; the tests
        // ask the server for the real numbers after Start.
        config_.controlPort = config_.playbackPort = config_.datagramPort = 0;
        config_.playbackRoot = (dir_ / "rec").string();
    }
    // The order matters: the clients close first, then the server goes while the channels, fakes
    // and status sink it uses still exist, and only then are the channels taken apart.
    void TearDown() override {
        clients_.clear();
        server_.reset();
        for (int i = 0; i < 4; ++i) {
            channels_[size_t(i)]->DetachCapture();
            g_channels[i] = nullptr;
        }
        g_channelCount = 0;
        // The alarm link captured this fixture, so it is replaced before the fixture is destroyed.
        SetStatusLinks({});
        TempDirTest::TearDown();
    }
    void Start() { ASSERT_EQ(server_->Start(config_), 0); }
    // The clients are held by pointer, so a returned reference stays good when later connections
    // make the vector grow.
    Client& Connect() {
        clients_.push_back(std::make_unique<Client>(server_->ControlPort()));
        return *clients_.back();
    }
    // Waits for the reply, so the log-in is finished on the server before the test sends anything
    // else. The status is only read when the reply has its full size.
    Client& LoggedIn(const std::string& user) {
        Client& c = Connect();
        c.Send(LoginPacket(user, "pw"));
        auto r = c.Next();
        EXPECT_EQ(r.size(), kLoginReplyBytes);
        if (r.size() == kLoginReplyBytes) {
            EXPECT_EQ(c.U32(r, 8), kStatusOk);
        }
        return c;
    }

    // Declared before the channels, so it is destroyed after them; a channel never outlives the
    // capture object it was attached to.
    std::array<std::unique_ptr<CCaptureChannel>, 4> capture_;
    std::array<std::unique_ptr<VideoChannel>, 4> channels_;
    std::unique_ptr<FakePtz> ptz_;
    std::unique_ptr<FakeAlarms> alarms_;
    Status status_;
    Frames frames_;
    bool indicator_ = false;
    RemoteViewConfig config_;
    std::unique_ptr<CRemoteViewServer> server_;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace

TEST_F(RemoteServerTest, LogInGatesTablesAndInterval) {
    Start();
    // The server reports 2 when it starts and -2 when it stops; the end of the test checks both.
    EXPECT_EQ(status_.states, (std::vector<int>{2}));
    Client& c = Connect();
    // The indicator comes on with the connection itself, before any log-in.
    ASSERT_TRUE(PumpUntil([&] { return indicator_; }));
    // Not logged in: the camera list is ignored, the server name answered.
    c.Send(Packet(CMD_QUERY_CAMERAS));
    // The server name is asked second, so if its reply comes first, the camera query before it was
    // left unanswered.
    c.Send(Packet(CMD_QUERY_SERVER_NAME));
    auto r = c.Next();
    ASSERT_GE(r.size(), 9u);
    EXPECT_EQ(DecodeHeader(r.data()).command, CMD_QUERY_SERVER_NAME);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 8)), GetServerHostName());
    EXPECT_EQ(r.back(), 0);

    c.Send(LoginPacket("admin", "wrong"));
    r = c.Next();
    ASSERT_EQ(r.size(), kLoginReplyBytes);
    // A wrong password gets a reply of the same size with the refused status, and the connection
    // stays open for another try.
    EXPECT_EQ(c.U32(r, 8), kStatusRefused);
    c.Send(LoginPacket("admin", "pw"));
    r = c.Next();
    ASSERT_EQ(r.size(), kLoginReplyBytes);
    EXPECT_EQ(c.U32(r, 8), kStatusOk);
    EXPECT_EQ(c.U32(r, 12), kAllCameraRights);
    EXPECT_EQ(c.U32(r, 16), 0xFu);  // offered: cameras 0-3 with capture channels
    EXPECT_EQ(c.U32(r, 20), 0u);

    // Camera list: 0-3 and 17.
    c.Send(Packet(CMD_QUERY_CAMERAS));
    r = c.Next();
    std::vector<uint16_t> ids;
    // Each entry is a u16 camera number and a name closed by a NUL. The inner loop stops at the
    // NUL, and the last step moves past it to the next entry.
    for (size_t at = 8; at < r.size();) {
        ids.push_back(platform::le::get16(r.data() + at));
        at += 2;
        while (at < r.size() && r[at] != 0) ++at;
        ++at;
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3, 17}));

    // No alarm engine: the status lists are the bare header.
    c.Send(Packet(CMD_QUERY_ALARMS));
    EXPECT_EQ(c.Next().size(), 8u);
    c.Send(Packet(CMD_QUERY_RELAYS));
    EXPECT_EQ(c.Next().size(), 8u);

    // Pairs of asked and granted interval. The reply carries the clamped value, so the client
    // learns what really applies: 5 becomes 10 and 30000 becomes 20000.
    for (auto [asked, got] : std::vector<std::pair<uint16_t, uint16_t>>{{5, 10}, {30000, 20000}, {150, 150}}) {
        c.Send(Packet(CMD_SET_INTERVAL, {asked}));
        r = c.Next();
        ASSERT_EQ(r.size(), 10u);
        EXPECT_EQ(platform::le::get16(r.data() + 8), got);
    }
    // The last request was for 150, and it is the value in the slot's pacing, not just in the
    // reply.
    EXPECT_EQ(server_->Slot(0).Pacing().intervalMs.load(), 150);

    // A level-2 user: alarms ignored, PTZ served (refused: no PTZ manager).
    Client& op = LoggedIn("op");
    op.Send(Packet(CMD_QUERY_ALARMS));
    // The reply read next has to be the one for PTZ, which shows that the alarm query sent before
    // it was ignored at this level.
    op.Send(Packet(CMD_PTZ_CONNECT, {1}));
    r = op.Next();
    ASSERT_EQ(r.size(), kPtzConnectReplyBytes);
    EXPECT_EQ(DecodeHeader(r.data()).command, CMD_PTZ_CONNECT);
    EXPECT_EQ(op.U32(r, 8), kStatusRefused);
    EXPECT_EQ(server_->ClientCount(), 2);
    // The text ends in a full stop and a space, and the search compares whole strings, so a change
    // of wording in the server needs a change here.
    EXPECT_NE(std::find(status_.traffic.begin(), status_.traffic.end(), "127.0.0.1 admin login successfully. "),
              status_.traffic.end());
    EXPECT_NE(std::find(status_.traffic.begin(), status_.traffic.end(), "127.0.0.1 admin login failed. "),
              status_.traffic.end());

    // Stopping with two clients still connected must free their slots, switch the indicator off
    // and report the stop.
    server_->Stop();
    EXPECT_EQ(server_->ClientCount(), 0);
    EXPECT_FALSE(indicator_);
    EXPECT_EQ(status_.states, (std::vector<int>{2, -2}));
}

TEST_F(RemoteServerTest, PacketsSplitAcrossReceivesAndBadHeaders) {
    Start();
    Client& c = Connect();
    const auto login = LoginPacket("admin", "pw");
    // Sends the log-in one byte at a time and pumps in between, so that the server gets the chance
    // to take the packet in many small pieces.
    for (uint8_t b : login) {
        c.Send({b});
        Pump(2);
    }
    auto r = c.Next();
    ASSERT_EQ(r.size(), kLoginReplyBytes);
    EXPECT_EQ(c.U32(r, 8), kStatusOk);
    // A header with length 0, or a wrong magic, drops what is buffered; the
    // connection keeps working. A packet that arrives in the same receive
    // goes with it, so the test asks again until it is answered.
    auto answeredAfter = [&](const std::vector<uint8_t>& bad, uint16_t interval) {
        c.Send(bad);
        // An empty reply means that the request was dropped along with the bad bytes, so it is
        // sent again, up to 20 times. Each bad header is tested with its own interval, 100 or 200,
        // so a reply meant for the other one does not count.
        for (int tries = 0; tries < 20; ++tries) {
            c.Send(Packet(CMD_SET_INTERVAL, {interval}));
            auto reply = c.Next(1000);
            if (!reply.empty()) return reply.size() == 10u && platform::le::get16(reply.data() + 8) == interval;
        }
        return false;
    };
    // The first has the right magic and a length of 0; the second has a wrong magic and a
    // plausible length of 16.
    EXPECT_TRUE(answeredAfter({0xF1, 0xF1, 0xF1, 0xF1, 0, 0, 9, 0}, 100));
    EXPECT_TRUE(answeredAfter({1, 2, 3, 4, 16, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 200));
}

TEST_F(RemoteServerTest, PtzOwnershipPresetsAndScripts) {
    ptz_ = std::make_unique<FakePtz>();
    ptz_->path = (dir_ / "proto.ini").string();
    Start();
    Client& a = LoggedIn("op");
    Client& b = LoggedIn("admin");
    a.Send(Packet(CMD_PTZ_CONNECT, {1}));
    auto r = a.Next();
    ASSERT_EQ(r.size(), kPtzConnectReplyBytes);
    EXPECT_EQ(a.U32(r, 8), kStatusOk);
    // The preset table starts at offset 12 with 4 bytes per preset, dwell and then speed, so
    // preset 5 is at 12 + 20 = 32.
    EXPECT_EQ(platform::le::get16(r.data() + 12 + 4 * 5), 5);      // dwell of preset 5
    EXPECT_EQ(platform::le::get16(r.data() + 12 + 4 * 5 + 2), 1);  // its speed
    b.Send(Packet(CMD_PTZ_CONNECT, {1}));
    r = b.Next();
    EXPECT_EQ(b.U32(r, 8), kStatusRefused);
    EXPECT_EQ(ptz_->owner[0], "127.0.0.1");

    // The commands down to the presets bring no reply. The interval request at the end does, and
    // since one connection is served in order, its reply shows that the commands of this client
    // before it are done.
    b.Send(Packet(40));  // not the holder (its PTZ camera is -1)
    a.Send(Packet(34, {4}));  // group 4 selects nothing
    a.Send(Packet(34, {0}));
    a.Send(Packet(40));
    a.Send(Packet(50));
    a.Send(Packet(CMD_PTZ_PRESET, {16, 1, 2}));  // preset 16: refused
    a.Send(Packet(CMD_PTZ_PRESET, {2, 7, 9}));   // speed clamped to 3
    a.Send(Packet(CMD_SET_INTERVAL, {100}));     // a reply to wait for
    a.Next();
    // Four scripts, one for each accepted command. The zoom from the client that is not the
    // holder, group 4 and preset 16 leave no entry.
    EXPECT_EQ(ptz_->scripts, (std::vector<std::string>{"Group 1/Down", "Zoom In/Down", "Tilt Up/Up", "Set Preset/Down"}));
    // Presets count from 0 on the wire and from 1 in the file, so {2, 7, 9} lands in "Preset 3"
    // with dwell 7 and the speed cut from 9 to 3. The speed is written to "Globals" as well.
    EXPECT_EQ(platform::ini::getString(ptz_->path, "Preset 3", "DwellTime", ""), "7");
    EXPECT_EQ(platform::ini::getString(ptz_->path, "Preset 3", "PresetSpeed", ""), "3");
    EXPECT_EQ(platform::ini::getString(ptz_->path, "Globals", "PresetSpeed", ""), "3");
    // Preset 16 would have been written as "Preset 17"; getting the default back shows that
    // nothing was stored.
    EXPECT_EQ(platform::ini::getString(ptz_->path, "Preset 17", "DwellTime", "none"), "none");

    a.Send(Packet(CMD_PTZ_DISCONNECT, {2}));  // not its camera
    a.Send(Packet(CMD_PTZ_DISCONNECT, {1}));
    a.Send(Packet(CMD_SET_INTERVAL, {100}));
    a.Next();
    // The disconnect for camera 2 changed nothing, and the one for camera 1 freed the PTZ slot and
    // set the client's own PTZ camera back to -1.
    EXPECT_EQ(ptz_->slotCamera[0], -1);
    EXPECT_EQ(server_->Slot(0).PtzCamera(), -1);
}

// A client that goes away frees the PTZ slot it holds; one that holds
// nothing leaves the holder's slot alone.
TEST_F(RemoteServerTest, AClosedConnectionFreesItsPtzSlot) {
    // Camera 2 sits in PTZ slot 1, while the holder has client slot 0 and the other client has
    // slot 1; the two kinds of slot must not be confused in the checks below.
    ptz_ = std::make_unique<FakePtz>();
    Start();
    Client& holder = LoggedIn("op");
    Client& other = LoggedIn("admin");
    holder.Send(Packet(CMD_PTZ_CONNECT, {2}));
    ASSERT_EQ(holder.U32(holder.Next(), 8), kStatusOk);
    other.Send(Packet(CMD_PTZ_CONNECT, {2}));
    ASSERT_EQ(other.U32(other.Next(), 8), kStatusRefused);
    other.socket.disconnectFromHost();
    // The close is handled while events are pumped, so the test waits until the client slot is
    // free before it looks at the PTZ slot.
    ASSERT_TRUE(PumpUntil([&] { return !server_->Slot(1).Used(); }));
    EXPECT_EQ(ptz_->slotCamera[1], 2) << "the holder keeps it";
    holder.socket.disconnectFromHost();
    ASSERT_TRUE(PumpUntil([&] { return !server_->Slot(0).Used(); }));
    EXPECT_EQ(ptz_->slotCamera[1], -1);
    EXPECT_EQ(ptz_->owner[1], "");
}

TEST_F(RemoteServerTest, RelaysAlarmsAndNotices) {
    alarms_ = std::make_unique<FakeAlarms>();
    Start();
    Client& admin = LoggedIn("admin");
    Client& user = LoggedIn("user");
    // Triples of relay, state and pulse. Relay 40 is out of range and dropped, which leaves 3 on
    // and 2 off: select is bits 2 and 3, 0xC, and values is bit 3 alone, 0x8.
    admin.Send(Packet(CMD_SET_RELAYS, {3, 1, 5, 40, 1, 9, 2, 0, 7}));
    // Pairs of alarm and state. Alarm 33 does not fit in the 32-bit mask and is dropped; alarms 1
    // and 0 give select 0x3 and values 0x2.
    admin.Send(Packet(CMD_SET_ALARMS, {33, 1, 1, 1, 0, 0}));
    // The two set commands bring no reply, so the reply to this query is also the sign that they
    // have been carried out.
    admin.Send(Packet(CMD_QUERY_RELAYS));
    auto r = admin.Next();
    EXPECT_EQ(alarms_->select, 0xCu);
    EXPECT_EQ(alarms_->values, 0x8u);
    ASSERT_EQ(alarms_->pulses.size(), 12u);
    EXPECT_EQ(alarms_->pulses[3], 5);
    EXPECT_EQ(alarms_->pulses[2], 0);  // off: no pulse
    EXPECT_EQ(alarms_->alarmSelect, 0x3u);
    EXPECT_EQ(alarms_->alarmValues, 0x2u);
    // Relay table: {id, state, name} x 4, relay 1 on.
    ASSERT_EQ(r.size(), 8u + 4 * (4 + 7));
    // An entry is 4 bytes and "relay0" with its NUL, 11 together, so the second one starts at 8 +
    // 11 and its state is 2 bytes in.
    EXPECT_EQ(platform::le::get16(r.data() + 8 + 11 + 2), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 8 + 4), "relay0");
    admin.Send(Packet(CMD_QUERY_ALARMS));
    r = admin.Next();
    ASSERT_EQ(r.size(), 8u + 2 * (4 + 6));
    // The alarm entries are 10 bytes, as "rule0" and its NUL take 6. The state of alarm 1 is 1
    // because the fake's enabled mask is 2.
    EXPECT_EQ(platform::le::get16(r.data() + 8 + 10 + 2), 1);

    // A level-3 user's relay command is ignored.
    alarms_->select = 0;
    user.Send(Packet(CMD_SET_RELAYS, {0, 1, 0}));
    user.Send(Packet(CMD_SET_INTERVAL, {100}));
    user.Next();
    EXPECT_EQ(alarms_->select, 0u);

    NotifyRemoteClients("not routed");  // no route set: nothing
    // 2000 characters do not fit, so the notice is cut to the largest packet of 1032 bytes and
    // still ends in a NUL.
    server_->NotifyText(std::string(2000, 'A'));
    r = admin.Next();
    ASSERT_EQ(r.size(), kMaxPacketBytes);
    EXPECT_EQ(DecodeHeader(r.data()).command, CMD_NOTIFY);
    EXPECT_EQ(r.back(), 0);
    // If a notice had gone to this client, it would be ahead of the interval reply and be read
    // here instead.
    user.Send(Packet(CMD_SET_INTERVAL, {100}));
    r = user.Next();
    EXPECT_EQ(DecodeHeader(r.data()).command, CMD_SET_INTERVAL);  // no notice for level 3
}

TEST_F(RemoteServerTest, LiveVideoToTheClientsPortPacedByIntervals) {
    Start();
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    // Bound to port 0, so the number the system chose is read back; the client passes it on in its
    // video request.
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &n);
    Client& user = LoggedIn("user");  // rights 0x9: cameras 0 and 3
    // Asks for four cameras: 0, 1, 20 and 3. Camera 1 is not in the rights 0x9 and 20 is no
    // channel of this server, so 0 and 3 remain, in the order asked. The port is turned to host
    // order because the packet does its own byte order.
    user.Send(Packet(CMD_TRANSFER_VIDEO, {4, 0, 1, 20, 3, ntohs(a.sin_port)}));
    ASSERT_TRUE(PumpUntil([&] { return server_->Slot(0).SenderRunning(); }));
    EXPECT_EQ(server_->Slot(0).LiveCameras(), (std::vector<uint16_t>{0, 3}));
    user.Send(Packet(CMD_SET_INTERVAL, {10}));
    std::vector<uint16_t> cams;
    std::vector<uint8_t> buf(70000);
    for (int i = 0; i < 2; ++i) {
        pollfd p{rx, POLLIN, 0};
        // poll does not wait, so the event loop keeps running while the test looks for a datagram.
        ASSERT_TRUE(PumpUntil([&] { return poll(&p, 1, 0) > 0; }));
        const ssize_t k = recv(rx, buf.data(), buf.size(), 0);
        // One datagram is one whole unit: the 52-byte header and the 500 bytes of the fake frame.
        ASSERT_EQ(k, 552);
        VideoDatagramHeader h;
        ASSERT_TRUE(DecodeVideoHeader({buf.data(), size_t(k)}, &h));
        cams.push_back(h.camera);
        EXPECT_EQ(h.width, 320 + h.camera);
    }
    EXPECT_EQ(cams, (std::vector<uint16_t>{0, 3}));
    // No cameras: the sender stays, idle.
    user.Send(Packet(CMD_TRANSFER_VIDEO, {0}));
    // A request with no cameras empties the list but does not end the sender, so a later request
    // can use it again.
    ASSERT_TRUE(PumpUntil([&] { return server_->Slot(0).LiveCameras().empty(); }));
    EXPECT_TRUE(server_->Slot(0).SenderRunning());
    // The peer closes: the slot is free once its sender is joined.
    user.socket.disconnectFromHost();
    ASSERT_TRUE(PumpUntil([&] { return !server_->Slot(0).Used(); }));
    EXPECT_FALSE(server_->Slot(0).SenderRunning());
    // This was the only client, so the indicator goes off with it.
    EXPECT_FALSE(indicator_);
    close(rx);
}

TEST_F(RemoteServerTest, PlaybackOnlyForALoggedInAddressOneRunPerRequest) {
    // The accepted playback connection waits for its request while the test tries a second one; a
    // long wait keeps the server from giving up in a slow run.
    config_.playbackRequestWait = std::chrono::milliseconds(60000);
    Start();
    // No control connection from this address yet: closed at once.
    int fd = ConnectRaw(server_->PlaybackPort());
    // Zero bytes before the close means that the server refused the connection without sending
    // anything, not even a trailer.
    EXPECT_EQ(ReadToClose(fd), 0);
    close(fd);
    Client& c = Connect();  // connected, not logged in: still refused
    fd = ConnectRaw(server_->PlaybackPort());
    EXPECT_EQ(ReadToClose(fd), 0);
    close(fd);
    c.Send(LoginPacket("user", "pw"));
    c.Next();

    const int first = ConnectRaw(server_->PlaybackPort());
    // The playback connection counts as active from the moment it is accepted, before a request
    // has come, and that alone is enough to turn away the second one.
    ASSERT_TRUE(PumpUntil([&] { return server_->Slot(0).PlaybackActive(); }));
    const int second = ConnectRaw(server_->PlaybackPort());
    EXPECT_EQ(ReadToClose(second), 0);  // a run is active
    close(second);
    // The request: cameras 0 and 3 without recordings, then the trailer.
    uint8_t t[16];
    EncodeSystemTime(t, {2024, 5, 0, 6, 10, 0, 0, 0});
    std::vector<uint8_t> p(8);
    // The length is written by hand: 8 bytes of header, 4 of camera mask and two times of 16 make
    // 44. The mask 9 is bits 0 and 3, the cameras this user may see.
    EncodeHeader(p.data(), {kMagic, 44, CMD_PLAYBACK_REQUEST});
    p.insert(p.end(), {9, 0, 0, 0});
    p.insert(p.end(), t, t + 16);
    EncodeSystemTime(t, {2024, 5, 0, 6, 11, 0, 0, 0});
    p.insert(p.end(), t, t + 16);
    c.Send(p);
    std::vector<uint8_t> got;
    // Just one header of 52 bytes arrives. Its data length of 0 marks it as the trailer, so a
    // request without recordings still ends properly for the client.
    EXPECT_EQ(ReadToClose(first, &got), 52);
    VideoDatagramHeader h;
    ASSERT_TRUE(DecodeVideoHeader(got, &h));
    EXPECT_EQ(h.dataLength, 0);
    close(first);
    ASSERT_TRUE(PumpUntil([&] { return !server_->Slot(0).PlaybackActive(); }));
    // Looking for recordings must not create the folder they would be in.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rec"));
}

TEST_F(RemoteServerTest, ThirtyTwoSlotsThenRefusedThenTakenAgain) {
    Start();
    for (int i = 0; i < 32; ++i) Connect();
    ASSERT_TRUE(PumpUntil([&] { return server_->ClientCount() == 32; }));
    // The connection is made but gets no slot, so the server closes it and the count stays at 32.
    Client& extra = Connect();
    ASSERT_TRUE(PumpUntil([&] { return extra.Closed(); }));
    EXPECT_EQ(server_->ClientCount(), 32);
    // The clients connected one after the other, so client 5 holds slot 5. After it leaves, that
    // is the only free slot, and the next connection must land there.
    clients_[5]->socket.disconnectFromHost();
    ASSERT_TRUE(PumpUntil([&] { return server_->ClientCount() == 31; }));
    // The indicator stays on while there are clients left; it does not go off with the first one
    // to leave.
    EXPECT_TRUE(indicator_);
    Client& again = Connect();
    ASSERT_TRUE(PumpUntil([&] { return server_->ClientCount() == 32; }));
    again.Send(Packet(CMD_QUERY_SERVER_NAME));
    EXPECT_FALSE(again.Next().empty());
    EXPECT_TRUE(server_->Slot(5).Used());
}

TEST_F(RemoteServerTest, LockOutAfterFiveFailuresAndGraceTime) {
    // The lock-out runs on the platform clock, so a fake one lets the test pass 30 seconds without
    // waiting.
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    config_.loginGrace = std::chrono::milliseconds(300);
    Start();
    Client& c = Connect();
    for (int i = 0; i < 5; ++i) {
        c.Send(LoginPacket("admin", "bad"));
        EXPECT_EQ(c.U32(c.Next(), 8), kStatusRefused);
    }
    // Five wrong passwords lock the address, not the connection or the account, so the right
    // password is refused as well.
    EXPECT_TRUE(NetworkLoginThrottle().Locked("127.0.0.1"));
    c.Send(LoginPacket("admin", "pw"));  // right, but locked out
    EXPECT_EQ(c.U32(c.Next(), 8), kStatusRefused);
    // The first lock lasts 30 seconds, so 31 is just past its end. The log-in that follows also
    // clears the address.
    clock.advance(std::chrono::seconds(31));
    c.Send(LoginPacket("admin", "pw"));
    EXPECT_EQ(c.U32(c.Next(), 8), kStatusOk);
    EXPECT_FALSE(NetworkLoginThrottle().Locked("127.0.0.1"));
    // Logged in: the grace time no longer applies.
    Pump(500);
    EXPECT_FALSE(c.Closed());
    // A connection that never logs in is closed after the grace time.
    Client& silent = Connect();
    // This client sends nothing, so after the 300 ms of grace the server closes it, while the
    // logged-in one above outlived a longer wait.
    EXPECT_TRUE(PumpUntil([&] { return silent.Closed(); }));
    // The fake clock is a local of this test; the global pointer must be reset before it goes out
    // of scope.
    platform::setClock(nullptr);
}

// Drives the throttle directly, without a server. Each round fails until the address is locked,
// notes the length of the lock and moves the clock on by exactly that much, at which point the
// lock is over.
TEST(LoginThrottle, DoublesUpToFifteenMinutes) {
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    LoginThrottle t;
    std::vector<long> locks;
    for (int round = 0; round < 7; ++round) {
        while (!t.Locked("10.0.0.9")) t.Failed("10.0.0.9");
        locks.push_back(t.LockSecondsLeft("10.0.0.9"));
        clock.advance(std::chrono::seconds(locks.back()));
    }
    // The lock doubles from 30 seconds; the sixth would be 960 and is held at 900, where it stays.
    EXPECT_EQ(locks, (std::vector<long>{30, 60, 120, 240, 480, 900, 900}));
    // Locks are kept per address, so a neighbour is not affected.
    EXPECT_FALSE(t.Locked("10.0.0.10"));
    // A success clears the history: one failure after it does not lock the address again.
    t.Succeeded("10.0.0.9");
    t.Failed("10.0.0.9");
    EXPECT_FALSE(t.Locked("10.0.0.9"));
    platform::setClock(nullptr);
}
