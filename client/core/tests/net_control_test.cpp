// The control connection against a recorder's end written from the
// protocol's layouts: log-in sequence, refusals, replies cut anywhere by
// TCP, hostile headers, the request table on the wire, the send-failure rule.

#include "client/core/control_socket.h"
#include "client/core/tests/net_test_support.h"
#include "client/core/client_history_log.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

using namespace fltest;
using platform::le::get16;
using platform::le::get32;
using rproto::DecodeHeader;

// A packet shorter than the eight header bytes gives 0, so a missing or cut packet fails the
// caller's comparison instead of having a header decoded past its end.
uint16_t CommandOf(const std::vector<uint8_t>& p) {
    return p.size() >= 8 ? DecodeHeader(p.data()).command : 0;
}

class ControlTest : public NetTest {
protected:
    // A client connected and logged in to the fake (log-in, 9 and 24 read off).
    void ConnectAndLogIn(uint32_t rights = 0xFFFF, uint32_t offered = 0xFFFF) {
        ASSERT_TRUE(rec.ok());
        ASSERT_EQ(sock.Create(0), 0);
        ASSERT_TRUE(sock.Connect("127.0.0.1", rec.port()));
        ASSERT_EQ(sock.SendLogin("admin", "pw12"), 0);
        ASSERT_TRUE(rec.Accept());
        ASSERT_EQ(CommandOf(rec.Next()), rproto::CMD_LOGIN);
        rec.Send(LoginReplyPacket(0, rights, offered, 0x3));
        // Both requests that follow a good log-in are taken off here, so the next packet a test
        // reads is the answer to its own call and not a leftover.
        ASSERT_EQ(CommandOf(rec.Next()), rproto::CMD_QUERY_CAMERAS);
        ASSERT_EQ(CommandOf(rec.Next()), rproto::CMD_SET_INTERVAL);
    }
    // Members are destroyed in reverse order, so the client socket goes first, while the fake
    // recorder still exists.
    FakeRecorder rec;
    CControlSocket sock;
};

TEST_F(ControlTest, LoginThenCameraListThenProbeThenLiveVideoAfterTheList) {
    ASSERT_EQ(sock.Create(0), 0);
    ASSERT_TRUE(sock.Connect("127.0.0.1", rec.port()));
    EXPECT_EQ(sock.SendLogin("admin", "pw12"), 0);  // queued until the connection stands
    ASSERT_TRUE(rec.Accept());
    const auto login = rec.Next();
    // Eight header bytes, "admin" with its NUL (6) and "pw12" with its NUL (5) make 19.
    ASSERT_EQ(login.size(), 10u + 5 + 4);  // 19 bytes
    // The length 11 is given because the text holds NULs; built from the bare literal, the string
    // would end after "admin".
    EXPECT_EQ(std::string(login.begin() + 8, login.end()), std::string("admin\0pw12\0", 11));
    EXPECT_EQ(sock.connected, 1u);

    // Rights 0x7 and offered cameras 0x5 differ on purpose: the mask expected below is their
    // intersection, 0x7 & 0x5 = 0x5. The last argument comes back as the PTZ mask.
    rec.Send(LoginReplyPacket(0, 0x7, 0x5, 0x1));
    const auto nine = rec.Next();
    EXPECT_EQ(CommandOf(nine), rproto::CMD_QUERY_CAMERAS);
    EXPECT_EQ(nine.size(), 8u);
    const auto probe = rec.Next();
    ASSERT_EQ(probe.size(), 10u);
    EXPECT_EQ(CommandOf(probe), rproto::CMD_SET_INTERVAL);
    // The first probe carries 4000, the same value the running average starts from in
    // IntervalAverageAndItsFloor.
    EXPECT_EQ(get16(probe.data() + 8), 4000);
    EXPECT_EQ(sock.GetCameraMask(), 0x5u);
    EXPECT_EQ(sock.ptzCameraMask, 0x1u);

    // An empty camera list still asks for live video (after its 750 ms).
    sock.requestedCameraMask = 0x5;
    rec.Send(CameraListPacket({}));
    const auto video = rec.Next();
    ASSERT_EQ(CommandOf(video), rproto::CMD_TRANSFER_VIDEO);
    ASSERT_EQ(video.size(), 16u);
    // The body is a count, that many camera numbers, and a closing word. Mask 0x5 has bits 0 and 2
    // set, so the words are 2, 0, 2 and 9190, which with the header make 16 bytes.
    EXPECT_EQ(get16(video.data() + 8), 2);
    EXPECT_EQ(get16(video.data() + 10), 0);
    EXPECT_EQ(get16(video.data() + 12), 2);
    EXPECT_EQ(get16(video.data() + 14), 9190);
    EXPECT_TRUE(sock.cameraIds.empty());
}

TEST_F(ControlTest, RefusedLoginClosesAndShowsTheMessageOnce) {
    ASSERT_EQ(sock.Create(0), 0);
    ASSERT_TRUE(sock.Connect("127.0.0.1", rec.port()));
    sock.SendLogin("admin", "wrong");
    ASSERT_TRUE(rec.Accept());
    rec.Next();
    // The refusal twice in one segment: the second is never handled.
    auto two = LoginReplyPacket(0xFFFF, 0, 0, 0);
    const auto again = two;
    two.insert(two.end(), again.begin(), again.end());
    rec.Send(two);
    EXPECT_TRUE(rec.WaitClosed());
    Pump(50);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    // The first box has already appeared; pumping on gives a second one time to arrive, so the
    // count of one below means something.
    Pump(50);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Login Error");
    EXPECT_EQ(sock.connected, 1u);  // kept: the failing probes clear it
    EXPECT_FALSE(sock.IsOpen());
}

TEST_F(ControlTest, IntervalAverageAndItsFloor) {
    // 200 x 3 on a fresh object: 2100, 1466, 1150; 5 counts as 10.
    const auto reply = [](uint16_t v) { return Packet(rproto::CMD_SET_INTERVAL, Words({v})); };
    // The average starts as one sample of 4000. Three replies of 200 give 4200 / 2 = 2100, 4400 /
    // 3 = 1466 (rounded down) and 4600 / 4 = 1150.
    const uint32_t expected[] = {2100, 1466, 1150};
    for (uint32_t e : expected) {
        sock.HandlePacket(reply(200));
        EXPECT_EQ(sock.intervalSum / sock.intervalCount, e);
    }
    EXPECT_EQ(sock.TakeProbeReplies(), 3);
    // Taking the count also clears it, so a second call with no reply in between gives 0.
    EXPECT_EQ(sock.TakeProbeReplies(), 0);
    CControlSocket fresh;
    fresh.HandlePacket(reply(5));
    // The reply of 5 is raised to the floor of 10 before it is added: 4000 + 10.
    EXPECT_EQ(fresh.intervalSum, 4010u);
    // A sum this large is folded back to the average so far: 0x80000001 / 2 = 0x40000000 in
    // integer division, with the count back at 1. The reply of 200 leaves no trace in the expected
    // sum.
    fresh.intervalSum = 0x80000001u;
    fresh.intervalCount = 2;
    fresh.HandlePacket(reply(200));
    EXPECT_EQ(fresh.intervalSum, 0x40000000u);
    EXPECT_EQ(fresh.intervalCount, 1u);
}

TEST_F(ControlTest, RepliesCutAtEverySplitPointAreReassembled) {
    // Only the low four bits are common to both masks, 0x00FF & 0x0F0F = 0x000F, so a reply joined
    // wrongly is unlikely to yield the expected value.
    const auto login = LoginReplyPacket(0, 0x00FF, 0x0F0F, 0x3);
    // The list covers a plain name, one with the single byte 0xE9, an empty one and an id above
    // 15. The names are expected as UTF-8, so 0xE9 comes out as the two bytes C3 A9, and the empty
    // name keeps its place so that ids and names stay parallel.
    auto list = CameraListPacket({{0, "Gate"}, {1, "Caf\xe9"}, {15, ""}, {17, "Audio"}});
    for (const auto& packet : {login, list}) {
        // The cut runs from 1 to size - 1, so neither piece is empty and the header is split as
        // well as the body. A new socket for each cut keeps bytes or results of one round out of
        // the next.
        for (size_t cut = 1; cut < packet.size(); ++cut) {
            CControlSocket s;
            // An incomplete packet also returns 1: the piece is kept and the stream goes on. The 0
            // result appears in HostileAndShortBlocks, for a bad magic.
            EXPECT_EQ(s.SplitPackets({packet.data(), cut}), 1) << cut;
            EXPECT_EQ(s.SplitPackets({packet.data() + cut, packet.size() - cut}), 1) << cut;
            if (packet == login) {
                EXPECT_EQ(s.GetCameraMask(), 0x000Fu) << cut;
            } else {
                EXPECT_EQ(s.cameraIds, (std::vector<uint16_t>{0, 1, 15, 17})) << cut;
                EXPECT_EQ(s.cameraNames, (std::vector<std::string>{"Gate", "Caf\xc3\xa9", "", "Audio"}))
                    << cut;
            }
        }
    }
}

TEST_F(ControlTest, HostileAndShortBlocks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        int result;
        size_t cameras;  // cameras known afterwards
    };
    // A camera list and a server name reply lie back to back in one block, so the splitter must go
    // on after the first packet's end.
    auto two = CameraListPacket({{3, "A"}});
    const auto name = Packet(rproto::CMD_QUERY_SERVER_NAME, Words({}, std::string("host\0", 5)));
    two.insert(two.end(), name.begin(), name.end());
    auto zero = Packet(rproto::CMD_QUERY_CAMERAS);
    // Offset 4 of the header holds the packet's length. Zero would not move a splitter forward at
    // all, so this case also shows that the call returns.
    platform::le::put16(zero.data() + 4, 0);
    auto four = zero;
    // A length of 4 is less than the eight-byte header itself, so it cannot describe a whole
    // packet.
    platform::le::put16(four.data() + 4, 4);
    auto badMagic = CameraListPacket({{3, "A"}});
    // Damaging the first byte breaks the magic while the rest stays a valid list. This is the one
    // case here that returns 0, and its camera must not be taken.
    badMagic[0] = 0x00;
    const Case cases[] = {
        {"two packets in one segment", two, 1, 1},
        {"length 0", zero, 1, 0},
        {"length 4", four, 1, 0},
        {"bad magic", badMagic, 0, 0},
    };
    for (const Case& c : cases) {
        CControlSocket s;
        EXPECT_EQ(s.SplitPackets(c.block), c.result) << c.what;
        EXPECT_EQ(s.cameraIds.size(), c.cameras) << c.what;
        // Afterwards a good packet is understood again.
        s.SplitPackets(CameraListPacket({{1, "x"}, {2, "y"}}));
        // The result is two even for the first case, which already knew camera 3: a new list
        // replaces the old one and is not added to it.
        EXPECT_EQ(s.cameraIds.size(), 2u) << c.what;
    }
    CControlSocket s;
    s.SplitPackets(two);
    // The name comes from the second packet of the block, which shows that it was handled and not
    // just skipped.
    EXPECT_EQ(s.recorderName, "host");
}

TEST_F(ControlTest, ShortFixedRepliesAreIgnoredAndLogged) {
    CControlSocket s;
    s.address = "10.1.2.3";
    auto shortLogin = LoginReplyPacket(0, 0xFFFF, 0xFFFF, 0);
    // Twelve body bytes are left after the header. The length field is rewritten to match, so the
    // packet agrees with itself and only the body is too short for a log-in reply.
    shortLogin.resize(8 + 12);
    platform::le::put16(shortLogin.data() + 4, uint16_t(shortLogin.size()));
    s.HandlePacket(shortLogin);
    EXPECT_EQ(s.GetCameraMask(), 0u);
    // A full PTZ reply has 68 body bytes, as built in the next test; 40 is too few, so neither the
    // flag nor the presets may be taken from it.
    auto ptz = Packet(rproto::CMD_PTZ_CONNECT, std::vector<uint8_t>(40, 1));
    s.HandlePacket(ptz);
    EXPECT_EQ(s.ptzConnected, 0u);
    const std::string log = readFile(HistoryLogPath());
    // The logged number counts the body without the header: 12, not the packet's 20.
    EXPECT_NE(log.find("10.1.2.3: log-in reply of 12 bytes ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("10.1.2.3: PTZ reply of 40 bytes ignored"), std::string::npos) << log;
}

TEST_F(ControlTest, PtzRepliesRelaysNoticesAndLists) {
    CControlSocket s;
    s.recorderName = "Lobby";
    // PTZ refused: the message, presets unchanged; granted: presets and the pane.
    std::vector<uint8_t> body(68, 0);
    platform::le::put32(body.data(), 0x0000FFFF);
    // The first word of preset i is its dwell, set to i + 1, so preset 3 is expected to hold 4
    // once the reply is accepted.
    for (int i = 0; i < 16; ++i) platform::le::put16(body.data() + 4 + 4 * i, uint16_t(i + 1));
    s.HandlePacket(Packet(rproto::CMD_PTZ_CONNECT, body));
    EXPECT_EQ(s.ptzPresets[3].dwell, 0);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0], "Unable to connect with PTZ. Try later,please.");
    // Only the result changes to 0 and the presets stay as they were, so the different outcome
    // below can come only from the result.
    platform::le::put32(body.data(), 0);
    s.HandlePacket(Packet(rproto::CMD_PTZ_CONNECT, body));
    EXPECT_EQ(s.ptzConnected, 1u);
    EXPECT_EQ(s.ptzPresets[3].dwell, 4);
    // One refresh after two replies: the refusal did not redraw the pane.
    EXPECT_EQ(panel.ptzRefreshes, 1);

    // Three relays: three zero durations; a set duration survives the next list.
    const auto relays = Packet(rproto::CMD_QUERY_RELAYS, Words({1, 0}, std::string("R1\0", 3)));
    // Each entry is an id, a state and a name ending in NUL, with no padding, so the next entry
    // starts right after the NUL.
    auto three = Words({1, 0}, std::string("R1\0", 3));
    auto more = Words({2, 1}, std::string("R2\0", 3));
    three.insert(three.end(), more.begin(), more.end());
    more = Words({5, 0}, std::string("R5\0", 3));
    three.insert(three.end(), more.begin(), more.end());
    s.HandlePacket(Packet(rproto::CMD_QUERY_RELAYS, three));
    EXPECT_EQ(s.relayPulse, (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(s.relayStates, (std::vector<uint16_t>{0, 1, 0}));
    // The list on the wire carries no duration, so this value exists only on the client. A later
    // list must not reset it.
    s.relayPulse[1] = 7;
    s.HandlePacket(Packet(rproto::CMD_QUERY_RELAYS, three));
    EXPECT_EQ(s.relayPulse, (std::vector<uint16_t>{0, 7, 0}));
    s.HandlePacket(relays);
    // A shorter list shrinks the durations too, which keeps them parallel to the relays.
    EXPECT_EQ(s.relayPulse.size(), 1u);
    // A list entry cut inside its id ends the walk.
    s.HandlePacket(Packet(rproto::CMD_QUERY_ALARMS, Words({4, 1}, std::string("Door\0\x09", 6))));
    EXPECT_EQ(s.alarmIds, (std::vector<uint16_t>{4}));
    EXPECT_EQ(s.alarmNames, (std::vector<std::string>{"Door"}));

    // A notice while the panel does not run changes nothing.
    const auto notice = Packet(rproto::CMD_NOTIFY, Words({}, std::string("Motion 3\0", 9)));
    panel.running = false;
    s.HandlePacket(notice);
    EXPECT_EQ(panel.blinks + panel.beeps, 0);
    EXPECT_EQ(panel.alarmText, "");
    panel.running = true;
    s.HandlePacket(notice);
    EXPECT_EQ(panel.blinks, 1);
    EXPECT_EQ(panel.beeps, 1);
    // The line is built from the recorder's name, an arrow, the notice without its NUL, and CR LF.
    EXPECT_EQ(panel.alarmText, "Lobby -> Motion 3\r\n");
}

TEST_F(ControlTest, RequestTableOnTheWire) {
    ConnectAndLogIn(0xFFFF, 0xFFFF);
    struct Row {
        const char* what;
        std::function<int()> send;
        uint16_t command;
        size_t length;
        std::vector<uint8_t> body;
    };
    // The rows run in order on one logged-in socket and what a row sets stays set: the second and
    // third rows still use the requested mask 0x5 from the first. Reordering them changes the
    // expected packets.
    const std::vector<Row> rows = {
        {"mask 0x0005",
         [&] {
             sock.requestedCameraMask = 0x5;
             return sock.RequestLiveVideo();
         },
         rproto::CMD_TRANSFER_VIDEO, 16, Words({2, 0, 2, 9190})},
        {"rights 0x0004",
         [&] {
             // Requested 0x5 & allowed 0x4 leaves camera 2 alone, so the count is 1 and the packet
             // is one word shorter.
             sock.cameraRights = 0x4;
             return sock.RequestLiveVideo();
         },
         rproto::CMD_TRANSFER_VIDEO, 14, Words({1, 2, 9190})},
        {"no camera allowed",
         [&] {
             // With no camera left the request still goes out, as count 0 followed by 9190; the
             // stop request differs from it in ending with 0.
             sock.cameraRights = 0;
             return sock.RequestLiveVideo();
         },
         rproto::CMD_TRANSFER_VIDEO, 12, Words({0, 9190})},
        {"stop", [&] { return sock.StopLiveVideo(); }, rproto::CMD_TRANSFER_VIDEO, 12, Words({0, 0})},
        {"probe 1500", [&] { return sock.SendProbe(1500); }, rproto::CMD_SET_INTERVAL, 10, Words({1500})},
        {"preset", [&] { return sock.PtzSetPreset(3, 2, 1); }, rproto::CMD_PTZ_PRESET, 14, Words({3, 2, 1})},
        {"auto pan", [&] { return sock.PtzOperation(2066); }, 36, 8, {}},
        {"up-left pressed", [&] { return sock.PtzOperation(2072); }, 46, 8, {}},
        {"released", [&] { return sock.PtzOperation(2080); }, 50, 8, {}},
        {"ptz connect", [&] { return sock.PtzConnect(4); }, rproto::CMD_PTZ_CONNECT, 10, Words({4})},
        {"group", [&] { return sock.PtzSetGroup(2); }, rproto::CMD_PTZ_GROUP, 10, Words({2})},
        {"speed", [&] { return sock.PtzSetSpeed(3); }, rproto::CMD_PTZ_SPEED, 10, Words({3})},
        {"server info", [&] { return sock.RequestServerInfo(); }, rproto::CMD_QUERY_SERVER_NAME, 8, {}},
        {"alarms",
         [&] {
             sock.alarmIds = {4, 9};
             // States are reduced to on or off when sent: 3 goes out as 1, in pairs of id and
             // state.
             sock.alarmStates = {0, 3};
             return sock.SendAlarmEnables();
         },
         rproto::CMD_SET_ALARMS, 16, Words({4, 0, 9, 1})},
        {"relays",
         [&] {
             sock.relayIds = {1};
             // The relay's state 2 likewise goes out as 1, while its duration of 30 is sent as it
             // stands.
             sock.relayStates = {2};
             sock.relayPulse = {30};
             return sock.SendRelaySettings();
         },
         rproto::CMD_SET_RELAYS, 14, Words({1, 1, 30})},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(r.send(), 0) << r.what;
        // Reading one packet after each send ties it to its row. The size is asserted before the
        // body is cut out, so stepping over the eight header bytes stays within the packet.
        const auto p = rec.Next();
        ASSERT_EQ(p.size(), r.length) << r.what;
        EXPECT_EQ(CommandOf(p), r.command) << r.what;
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.end()), r.body) << r.what;
    }
    // Sending the preset also updated the client's own table at index 3, without waiting for a
    // reply.
    EXPECT_EQ(sock.ptzPresets[3], (rproto::PtzPresetEntry{2, 1}));
    // 2065 and 2081 lie just outside the accepted ends 2066 and 2080 and are refused before
    // anything is sent. Inside, the command is not a fixed offset from the operation: 2066 gives
    // 36, 2072 gives 46, 2080 gives 50.
    EXPECT_EQ(sock.PtzOperation(2065), kBuildFailed);
    EXPECT_EQ(sock.PtzOperation(2081), kBuildFailed);

    // Remote playback: 44 bytes, local SYSTEMTIMEs with milliseconds 0.
    sock.playbackCameraMask = 0x24;
    const std::time_t begin = platform::Clock::fromLocal(2024, 3, 9, 14, 5, 7);
    ASSERT_EQ(sock.RequestRemotePlayback(begin, begin + 3600), 0);
    const auto pb = rec.Next();
    // Eight header bytes, a four-byte mask and two 16-byte times make 44, which puts the times at
    // offsets 12 and 28.
    ASSERT_EQ(pb.size(), 44u);
    EXPECT_EQ(CommandOf(pb), rproto::CMD_PLAYBACK_REQUEST);
    EXPECT_EQ(get32(pb.data() + 8), 0x24u);
    const auto b = rproto::DecodeSystemTime(pb.data() + 12);
    const auto e = rproto::DecodeSystemTime(pb.data() + 28);
    // The third field is the weekday counted from Sunday as 0; 9 March 2024 was a Saturday, hence
    // 6.
    EXPECT_EQ(b, (platform::SystemTime{2024, 3, 6, 9, 14, 5, 7, 0}));
    EXPECT_EQ(e.hour, 15);
    EXPECT_EQ(e.milliseconds, 0);

    // PTZ disconnect clears the flag and redraws the pane whatever the send did.
    sock.ptzConnected = 1;
    sock.PtzDisconnect(4);
    EXPECT_EQ(sock.ptzConnected, 0u);
    EXPECT_EQ(CommandOf(rec.Next()), rproto::CMD_PTZ_DISCONNECT);
}

TEST_F(ControlTest, LoginOverTheLimitIsNotBuiltAndPasswordsAreNotLogged) {
    CControlSocket s;
    EXPECT_EQ(s.SendLogin(std::string(600, 'u'), std::string(415, 'p')), kBuildFailed);  // 10 + 1015 = 1025
    // A log-in that could not be built does not count as a failed send, so it brings the socket no
    // closer to being closed.
    EXPECT_EQ(s.sendFailures, 0u);
    // One character less fits the limit. The socket was not created, so the call still fails, but
    // with a value other than kBuildFailed.
    EXPECT_NE(s.SendLogin(std::string(600, 'u'), std::string(414, 'p')),
              kBuildFailed);  // 1024: built, not sent
    ConnectAndLogIn();
    const std::string log = readFile(HistoryLogPath());
    EXPECT_EQ(log.find("pw12"), std::string::npos);
}

TEST_F(ControlTest, ThirtyOneFailedSendsCloseAndASuccessResetsTheCount) {
    ASSERT_EQ(sock.Create(0), 0);  // never connected: every send fails
    // Set by hand, because without a connection the flag would be 0 already and its clearing could
    // not be seen.
    sock.connected = 1;
    for (int i = 0; i < 30; ++i) EXPECT_NE(sock.SendProbe(0), 0);
    EXPECT_EQ(sock.connected, 1u);
    EXPECT_TRUE(sock.IsOpen());
    // The limit is passed by the 31st failure in a row: 30 leave the socket open, and this one
    // closes it and clears the flag.
    EXPECT_NE(sock.SendProbe(0), 0);
    EXPECT_EQ(sock.connected, 0u);
    EXPECT_FALSE(sock.IsOpen());

    // 30 failures, one success, 30 failures again: still open.
    ConnectAndLogIn();
    // The count is placed right at the limit, where one more failure would close the socket. The
    // success must return it to 0, not just lower it.
    sock.sendFailures = 30;
    EXPECT_EQ(sock.SendProbe(0), 0);
    EXPECT_EQ(sock.sendFailures, 0u);
}

TEST_F(ControlTest, ConnectToNothingIsBoundedAndLeavesTheFlagClear) {
    // A port nobody listens on: refused at once, or within the 750 ms bound.
    uint16_t port = 0;
    {
        // The fake is used only to obtain a port number; leaving the scope destroys it before the
        // client tries to connect.
        FakeRecorder gone;
        port = gone.port();
    }
    ASSERT_EQ(sock.Create(0), 0);
    // Connect may report the refusal itself or start and fail later, so both outcomes are
    // accepted; either way the socket must end closed.
    const bool started = sock.Connect("127.0.0.1", port);
    if (started) {
        EXPECT_TRUE(PumpUntil([&] { return !sock.IsOpen(); }));
    }
    EXPECT_FALSE(sock.IsOpen());
    EXPECT_EQ(sock.connected, 0u);
}

// A local port that something else holds is passed over within the range,
// wrapping at its end; a range of that port alone binds nothing.
TEST_F(ControlTest, CreateInRangePassesOverABusyPort) {
    ASSERT_TRUE(rec.ok());
    const uint16_t busy = rec.port();  // the fake's listening port
    // These bounds keep busy - 1 and busy + 1 valid port numbers, so the casts below cannot wrap.
    ASSERT_GT(busy, 1025);
    ASSERT_LT(busy, 65535);
    // The second argument is the port to try first. The range holds only that one and it is taken,
    // so the result is 0, meaning nothing was bound.
    EXPECT_EQ(sock.CreateInRange({busy, busy}, busy), 0);
    const uint16_t up = sock.CreateInRange({busy, uint16_t(busy + 1)}, busy);
    EXPECT_EQ(up, busy + 1);
    // The search starts at the range's last port, finds it busy and goes on from the first, busy -
    // 1.
    const uint16_t wrapped = sock.CreateInRange({uint16_t(busy - 1), busy}, busy);
    EXPECT_EQ(wrapped, busy - 1);
    // Connecting shows that the socket left by the repeated calls is usable, not merely bound.
    ASSERT_TRUE(sock.Connect("127.0.0.1", rec.port()));
    EXPECT_TRUE(rec.Accept());
}

}  // namespace
}  // namespace fl
