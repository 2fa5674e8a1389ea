// The protocol's records and the edge decoder: sizes and offsets, a table of
// good, short and hostile requests, replies that never pass 1032 bytes, and
// the control stream cut at every point.
#include "recorder/net/remote_protocol.h"

#include "platform/bytes/fourcc.h"
#include "platform/bytes/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rproto;

namespace {

// Builds a whole control packet: an 8-byte header, then the body. The length field counts the
// header too, so lengthDelta makes it lie: Packet(9, {}, 4) is 8 bytes long and claims 12.
std::vector<uint8_t> Packet(uint16_t command, const std::vector<uint8_t>& body, int lengthDelta = 0,
                            uint32_t magic = kMagic) {
    std::vector<uint8_t> p(8 + body.size());
    EncodeHeader(p.data(), {magic, uint16_t(int(p.size()) + lengthDelta), command});
    std::memcpy(p.data() + 8, body.data(), body.size());
    return p;
}

// Writes each value low byte first, the order the protocol uses: 9190 (0x23E6) becomes E6 23.
std::vector<uint8_t> U16s(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> b;
    for (uint16_t x : v) {
        b.push_back(uint8_t(x));
        b.push_back(uint8_t(x >> 8));
    }
    return b;
}

// Adds the closing NUL that the log-in decoder needs after each text; the case without it is
// ignored.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Takes its first argument by value and returns it, so calls can nest and the callers' vectors
// stay as they were.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Eight u16 fields, 16 bytes in all, in the order year, month, weekday, day, hour, minute, second,
// milliseconds. The weekday stays 0 although 10 April 2003 was a Thursday, so the playback cases
// also show that a weekday that does not fit is accepted.
std::vector<uint8_t> Time(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    return U16s({y, mo, 0, d, h, mi, s, 0});
}

}  // namespace

// Checks the encoders byte by byte, not only by a round trip, since an encoder and a decoder that
// were wrong in the same way would still agree with each other.
TEST(RemoteProtocol, RecordsHaveTheirSizesAndOffsets) {
    uint8_t head[8];
    EncodeHeader(head, {kMagic, 24, 1});
    EXPECT_EQ(platform::le::get32(head), 0xF1F1F1F1u);
    EXPECT_EQ(platform::le::get16(head + 4), 24);
    EXPECT_EQ(platform::le::get16(head + 6), 1);

    VideoDatagramHeader h;
    h.camera = 3;
    h.width = 352;
    h.height = 240;
    h.dataLength = 1234;
    h.compression = platform::MakeFourCC("MP42");
    h.keyFrame = 1;
    h.time = {2003, 4, 4, 10, 14, 5, 6, 789};
    uint8_t v[kVideoHeaderBytes];
    // Filling the buffer with 0xAA first makes a byte that the encoder leaves out show up: the
    // fields expected as 0xFF must really be written.
    std::memset(v, 0xAA, sizeof v);
    EncodeVideoHeader(v, h);
    EXPECT_EQ(v[0], 0x40);
    EXPECT_EQ(v[1], 0xFF);
    EXPECT_EQ(platform::le::get16(v + 2), 3);
    EXPECT_EQ(platform::le::get16(v + 8), 1234);
    EXPECT_EQ(platform::le::get32(v + 10), 0xFFFFFFFFu);
    EXPECT_EQ(platform::le::get16(v + 14), 0xFFFF);
    EXPECT_EQ(std::memcmp(v + 16, "MP42", 4), 0);
    EXPECT_EQ(platform::le::get32(v + 20), 1u);
    for (int off : {24, 28, 32}) EXPECT_EQ(platform::le::get32(v + off), 0xFFFFFFFFu) << off;
    // The time is the last field: eight u16 from offset 36, so the year is at 36, the milliseconds
    // at 36 + 14 = 50, and the header ends at 52.
    EXPECT_EQ(platform::le::get16(v + 36), 2003);
    EXPECT_EQ(platform::le::get16(v + 50), 789);
    VideoDatagramHeader back;
    ASSERT_TRUE(DecodeVideoHeader(v, &back));
    EXPECT_EQ(back.time, h.time);
    EXPECT_EQ(back.compression, h.compression);
    // One byte less than the 52-byte header is refused, as is a full header whose first byte is
    // not 0x40.
    EXPECT_FALSE(DecodeVideoHeader({v, 51}, &back));
    v[0] = 0x41;
    EXPECT_FALSE(DecodeVideoHeader(v, &back));
}

// Every packet is matched with the index of the variant alternative it decodes to, so adding or
// reordering alternatives in Request means renumbering this table.
TEST(RemoteProtocol, RequestsGoodShortAndHostile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        size_t kind;  // variant index; 0 = Ignored
    };
    const auto begin = Time(2003, 4, 10, 14, 0, 0), end = Time(2003, 4, 10, 14, 5, 0);
    // The video bodies are a camera count, that many camera numbers, then a port. {2, 0, 1, 9190}
    // fits; {3, 0, 1} promises three cameras and carries two values, so it is ignored; a count of
    // 0 needs no port.
    const std::vector<Case> cases = {
        {"login", Packet(1, Cat(Text("admin"), Text("pw"))), 1},
        {"login without password NUL", Packet(1, Cat(Text("admin"), {'p', 'w'})), 0},
        {"login empty body", Packet(1, {}), 0},
        {"video two cameras and port", Packet(3, U16s({2, 0, 1, 9190})), 2},
        {"video none: 10 bytes, no port", Packet(3, U16s({0})), 2},
        {"video count beyond body", Packet(3, U16s({3, 0, 1})), 0},
        {"video count 65535", Packet(3, U16s({65535})), 0},
        {"video without port", Packet(3, U16s({1, 0})), 0},
        {"server name", Packet(8, {}), 3},
        {"cameras", Packet(9, {}), 4},
        {"set alarms, odd tail ignored", Packet(11, Cat(U16s({1, 1}), {7})), 8},
        {"set relays", Packet(14, U16s({3, 1, 5})), 9},
        {"interval", Packet(24, U16s({100})), 10},
        {"interval short", Packet(24, {1}), 0},
        {"ptz connect", Packet(32, U16s({1})), 11},
        {"ptz connect short", Packet(32, {}), 0},
        {"ptz group", Packet(34, U16s({4})), 13},
        {"ptz zoom in", Packet(40, {}), 13},
        {"ptz stop", Packet(50, {}), 13},
        {"ptz preset", Packet(51, U16s({1, 2, 3})), 14},
        {"ptz preset short", Packet(51, U16s({1, 2})), 0},
        {"playback", Packet(56, Cat(Cat({5, 0, 0, 0}, begin), end)), 15},
        {"playback short", Packet(56, Cat({5, 0, 0, 0}, begin)), 0},
        {"playback month 13", Packet(56, Cat(Cat({5, 0, 0, 0}, Time(2003, 13, 1, 0, 0, 0)), end)), 0},
        {"unknown command", Packet(99, {}), 0},
        {"notify from a client", Packet(23, Text("x")), 0},
        {"length field lies", Packet(9, {}, 4), 0},
        {"wrong magic", Packet(9, {}, 0, 0xF1F1F1F0), 0},
        {"seven bytes", std::vector<uint8_t>(7, 0xF1), 0},
    };
    for (const Case& c : cases) {
        const Request r = DecodeRequest(c.packet);
        EXPECT_EQ(r.index(), c.kind) << c.name;
        if (c.kind == 0) {
            // An ignored packet must say why; an empty reason fails the case even when the index
            // is right.
            EXPECT_FALSE(std::get<Ignored>(r).why.empty()) << c.name;
        }
    }
    const auto v = std::get<TransferVideo>(DecodeRequest(Packet(3, U16s({2, 0, 1, 9190}))));
    EXPECT_EQ(v.cameras, (std::vector<uint16_t>{0, 1}));
    EXPECT_TRUE(v.hasPort);
    EXPECT_EQ(v.port, 9190);
    // With no cameras the port is absent, and hasPort tells this apart from a port that was sent
    // as 0.
    EXPECT_FALSE(std::get<TransferVideo>(DecodeRequest(Packet(3, U16s({0})))).hasPort);
    const auto l = std::get<Login>(DecodeRequest(Packet(1, Cat(Text("admin"), Text("pw")))));
    EXPECT_EQ(l.user, "admin");
    EXPECT_EQ(l.password, "pw");
    // The mask arrives as the bytes 5 0 0 0, low byte first, which gives 5: bits 0 and 2.
    const auto p = std::get<PlaybackRequest>(DecodeRequest(Packet(56, Cat(Cat({5, 0, 0, 0}, begin), end))));
    EXPECT_EQ(p.cameraMask, 5u);
    EXPECT_EQ(p.end.minute, 5);
    // 8 bytes of header, 4 of mask and two times of 16 bytes make 44.
    EXPECT_EQ(Packet(56, Cat(Cat({5, 0, 0, 0}, begin), end)).size(), kPlaybackRequestBytes);
}

// A lower level number means more rights, and -1 stands for a connection that has not logged in.
// Levels 0 and 1 share the admin column. Command 99 is unknown and refused at every level, admin
// included.
TEST(RemoteProtocol, LevelGatesAndIntervalClamp) {
    struct Case {
        uint16_t command;
        bool notLoggedIn, user, op, admin;
    };
    for (const Case& c : std::vector<Case>{{1, true, true, true, true},
                                           {8, true, true, true, true},
                                           {24, true, true, true, true},
                                           {9, false, true, true, true},
                                           {3, false, true, true, true},
                                           {56, false, true, true, true},
                                           {32, false, false, true, true},
                                           {51, false, false, true, true},
                                           {10, false, false, false, true},
                                           {14, false, false, false, true},
                                           {99, false, false, false, false}}) {
        EXPECT_EQ(LevelMayUse(-1, c.command), c.notLoggedIn) << c.command;
        EXPECT_EQ(LevelMayUse(3, c.command), c.user) << c.command;
        EXPECT_EQ(LevelMayUse(2, c.command), c.op) << c.command;
        EXPECT_EQ(LevelMayUse(0, c.command), c.admin) << c.command;
        EXPECT_EQ(LevelMayUse(1, c.command), c.admin) << c.command;
    }
    // The interval is held between 10 and 20000, both ends included; a value inside that range
    // passes unchanged.
    EXPECT_EQ(ClampInterval(5), 10);
    EXPECT_EQ(ClampInterval(30000), 20000);
    EXPECT_EQ(ClampInterval(100), 100);
}

TEST(RemoteProtocol, RepliesStopAtTheLastWholeEntry) {
    PacketBuilder empty(12);
    EXPECT_EQ(empty.Size(), 8u);  // an empty status list is the bare header
    PacketBuilder p(10);
    // An entry is two u16, the name and its NUL: 2 + 2 + 60 + 1 = 65 bytes. With 1024 bytes of
    // body, 15 entries take 975; a sixteenth would need 1040, so AddStatusEntry returns false and
    // writes no part of it.
    const std::string name(60, 'n');
    int entries = 0;
    while (p.AddStatusEntry(uint16_t(entries), 1, name)) ++entries;
    EXPECT_EQ(entries, 1024 / 65);
    EXPECT_EQ(p.Size(), 8u + size_t(entries) * 65);
    // The length field is already right here without a closing call, so the builder's bytes can be
    // sent after any Add.
    EXPECT_EQ(platform::le::get16(p.Bytes().data() + 4), p.Size());

    PacketBuilder n(23);
    // Unlike AddText, AddTextCut shortens what does not fit: 1023 characters and the NUL fill the
    // body, and the last byte is still the NUL.
    n.AddTextCut(std::string(5000, 'a'));
    EXPECT_EQ(n.Size(), kMaxPacketBytes);
    EXPECT_EQ(n.Bytes().back(), 0);
    EXPECT_EQ(platform::le::get16(n.Bytes().data() + 4), kMaxPacketBytes);

    PacketBuilder t(8);
    // A text that does not fit is refused whole. The next call, which needs exactly the 1024 bytes
    // of the body, can only succeed if the refused one left nothing behind.
    EXPECT_FALSE(t.AddText(std::string(1024, 'x')));  // 1025 with its NUL
    EXPECT_TRUE(t.AddText(std::string(1023, 'x')));
    EXPECT_EQ(t.Room(), 0u);
    EXPECT_FALSE(t.AddU16(1));
}

namespace {

// Copies the bytes of each packet, because a span owns nothing and the tests look at the packets
// after Feed has returned.
struct Collect : PacketAssembler::Sink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<PacketAssembler::Drop> drops;
    void OnPacket(std::span<const uint8_t> p) override { packets.emplace_back(p.begin(), p.end()); }
    void OnDrop(PacketAssembler::Drop why, const PacketHeader&, size_t) override { drops.push_back(why); }
};

}  // namespace

// The three packets are 17, 10 and 8 bytes, 35 together. Feeding them in three pieces puts the
// cuts inside headers, inside bodies and on packet borders.
TEST(RemoteProtocol, StreamReassembledAtEverySplitPoint) {
    const auto a = Packet(1, Cat(Text("admin"), Text("pw")));
    const auto b = Packet(24, U16s({100}));
    const auto c = Packet(9, {});
    const auto stream = Cat(Cat(a, b), c);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // The second cut moves in steps of 7 to keep the number of runs small. When both cuts are
        // equal the middle piece is empty, and at cut 0 the first one is, so empty input is
        // covered too.
        for (size_t cut2 = cut; cut2 <= stream.size(); cut2 += 7) {
            PacketAssembler asmb;
            Collect sink;
            asmb.Feed({stream.data(), cut}, sink);
            asmb.Feed({stream.data() + cut, cut2 - cut}, sink);
            asmb.Feed({stream.data() + cut2, stream.size() - cut2}, sink);
            ASSERT_EQ(sink.packets.size(), 3u) << cut << "," << cut2;
            EXPECT_EQ(sink.packets[0], a);
            EXPECT_EQ(sink.packets[1], b);
            EXPECT_EQ(sink.packets[2], c);
            EXPECT_EQ(asmb.Buffered(), 0u);
        }
    }
}

// A bad header gives no border to go on from, so the assembler gives up everything it holds. The
// deltas -8 and -1 turn the true length of 8 into 0 and 7, both below the header size.
TEST(RemoteProtocol, WrongMagicOrShortLengthDropsWhatIsBuffered) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
        PacketAssembler::Drop why;
    };
    const auto good = Packet(9, {});
    for (const Case& c : std::vector<Case>{
             {"wrong magic", Packet(9, {}, 0, 0x12345678), PacketAssembler::Drop::WrongMagic},
             {"length 0", Packet(9, {}, -8), PacketAssembler::Drop::ShortLength},
             {"length 7", Packet(9, {}, -1), PacketAssembler::Drop::ShortLength},
         }) {
        PacketAssembler asmb;
        Collect sink;
        // The good packet in front is delivered, and the one behind the bad header is lost with
        // it: one packet and one drop.
        asmb.Feed(Cat(Cat(good, c.bad), good), sink);
        EXPECT_EQ(sink.packets.size(), 1u) << c.name;
        ASSERT_EQ(sink.drops.size(), 1u) << c.name;
        EXPECT_EQ(sink.drops[0], c.why) << c.name;
        EXPECT_EQ(asmb.Buffered(), 0u);
        // The connection keeps working.
        asmb.Feed(good, sink);
        EXPECT_EQ(sink.packets.size(), 2u) << c.name;
    }
    // A cut third packet waits; it is not dropped.
    PacketAssembler asmb;
    Collect sink;
    // Five bytes are less than a header, so nothing can be judged yet and they stay buffered.
    const auto three = Cat(Cat(good, good), std::vector<uint8_t>(good.begin(), good.begin() + 5));
    asmb.Feed(three, sink);
    EXPECT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(asmb.Buffered(), 5u);
}

TEST(RemoteProtocol, EveryRequestCutAtEveryLengthIsRefusedOrWhole) {
    const auto begin = Time(2003, 4, 10, 14, 0, 0), end = Time(2003, 4, 10, 14, 5, 0);
    const std::vector<std::vector<uint8_t>> good = {
        Packet(1, Cat(Text("admin"), Text("pw"))),        Packet(3, U16s({2, 0, 1, 9190})),
        Packet(24, U16s({100})),                          Packet(32, U16s({1})),
        Packet(33, U16s({1})),                            Packet(34, U16s({2})),
        Packet(51, U16s({1, 2, 3})),                      Packet(56, Cat(Cat({5, 0, 0, 0}, begin), end)),
        Packet(14, U16s({3, 1, 5})),                      Packet(11, U16s({1, 1})),
    };
    for (const auto& whole : good) {
        const size_t kind = DecodeRequest(whole).index();
        // Index 0 means ignored; a sample that was refused even when whole would make the checks
        // on its cuts worthless.
        ASSERT_NE(kind, 0u);
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            // The packet as a sender that lies about nothing: its length
            // field says the cut size.
            std::vector<uint8_t> p(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
            // The length field takes bytes 4 and 5, so it only exists once the cut leaves at least
            // 6 bytes.
            if (cut >= 6) platform::le::put16(p.data() + 4, uint16_t(cut));
            // Every field is needed, except the entries of a table, whose
            // cut entry is left out.
            const bool table = whole[6] == 11 || whole[6] == 14;
            const size_t got = DecodeRequest(p).index();
            // A table cut down to its bare 8-byte header is still a valid request with no entries,
            // so its kind holds from there on.
            if (table && cut >= 8)
                EXPECT_EQ(got, kind) << int(whole[6]) << " at " << cut;
            else
                EXPECT_EQ(got, 0u) << int(whole[6]) << " at " << cut;
            // And with the whole length claimed but bytes missing: refused.
            std::vector<uint8_t> liar = p;
            // From 8 bytes on the header is complete, so it is the claimed length, larger than
            // what arrived, that must lead to the refusal.
            if (cut >= 8) {
                platform::le::put16(liar.data() + 4, uint16_t(whole.size()));
                EXPECT_EQ(DecodeRequest(liar).index(), 0u);
            }
        }
    }
    for (size_t n = 0; n < kVideoHeaderBytes; ++n) {
        std::vector<uint8_t> v(n, 0xFF);
        // The first two bytes are set to the valid 0x40 0xFF, so that the missing length is the
        // reason for the refusal and not a wrong start.
        if (n >= 2) v[0] = 0x40;
        VideoDatagramHeader h;
        EXPECT_FALSE(DecodeVideoHeader(v, &h)) << n;
    }
}
