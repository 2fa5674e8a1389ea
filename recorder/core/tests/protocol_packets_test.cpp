// Packet tables of the outside protocols: every command, short and hostile
// packets (wide words, out-of-range channels and values, unterminated
// strings), each with what it must decode to or why it is refused; and the
// replies as the asker reads them back.
#include "recorder/core/caption_control.h"
#include "recorder/core/remote_control.h"
#include "recorder/core/watchdog_link.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace {

// Little-endian 32-bit words, then raw bytes.
std::vector<uint8_t> Words(std::initializer_list<int64_t> words, const std::string& tail = {}) {
    // Words are taken as 64-bit so that -1 and 0xFF123456 can stand in the same list without
    // casts; only the low 32 bits of each go out, so -12 becomes F4 FF FF FF.
    std::vector<uint8_t> out;
    for (int64_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint64_t(w) >> (8 * i)));
    // The tail goes in by its length and gets no terminator, so a case decides itself whether its
    // text ends with a null byte, and bytes after an embedded null survive.
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A case expects a command, or a refusal whose reason contains the text.
template <class Command>
using Expected = std::variant<Command, std::string>;

// Shared by all the decode tables; Command is deduced from the decoder's result. The ASSERT lines
// return only from this helper, so after a failed case the caller's loop still goes on to the next
// one.
template <class Command>
void Check(const kxproto::Decoded<Command>& got, const Expected<Command>& want) {
    // The alternative held by the expectation picks the branch: a string means the packet must be
    // refused, anything else is the command it must decode to.
    if (const auto* why = std::get_if<std::string>(&want)) {
        ASSERT_FALSE(got) << "decoded although it should be refused for: " << *why;
        // Matching part of the reason lets a case pin just the numbers that matter to it, such as
        // "got 0", and leave the rest of the wording free.
        EXPECT_NE(got.refusal().find(*why), std::string::npos) << got.refusal();
    } else {
        // This has to stop the case before command() is read, as a refusal has no command to
        // compare; the reason is printed instead.
        ASSERT_TRUE(got) << got.refusal();
        // Where Command is a variant, equality needs the same alternative as well as the same
        // fields, so a right channel inside the wrong kind of command still fails.
        EXPECT_TRUE(got.command() == std::get<Command>(want));
        EXPECT_TRUE(got.refusal().empty());
    }
}

// The request type sits in the low 16 bits and the channel in the 16 above: Word(3, 2) is
// 0x00020003. The result is 64 bits wide so that cases can OR in bits from 32 up, which a valid
// word must not have.
constexpr uint64_t Word(uint32_t type, uint32_t channel) { return uint64_t(type) | uint64_t(channel) << 16; }

// The 60-byte font record: every field a different value, the face name
// filling all 32 bytes without an end.
std::vector<uint8_t> FontBytes() {
    // Five words make 20 bytes, the eight single-byte fields 28, and the 32 bytes of the face name
    // bring the record to 60. The order must match the fields set in ExpectedFont.
    std::vector<uint8_t> b = Words({-12, 7, 900, -900, 700});
    // Counting from 1 to 8 gives neighbouring byte fields different values, so two of them swapped
    // by the decoder would show up in the comparison.
    for (uint8_t v = 1; v <= 8; ++v) b.push_back(v);
    const std::string face = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    b.insert(b.end(), face.begin(), face.end());
    return b;
}

// What FontBytes must decode to. The two are written out separately on purpose of the check: a
// value changed in one has to be changed in the other.
LogFont ExpectedFont() {
    LogFont f{};
    f.height = -12;
    f.width = 7;
    f.escapement = 900;
    f.orientation = -900;
    f.weight = 700;
    f.italic = 1, f.underline = 2, f.strikeOut = 3, f.charSet = 4;
    f.outPrecision = 5, f.clipPrecision = 6, f.quality = 7, f.pitchAndFamily = 8;
    // The literal has 31 letters, and its own terminator is the 32nd byte copied. It takes the
    // place of the final "f" in the packet, so the decoded name is a terminated string.
    std::memcpy(f.faceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", 32);  // cut to 31
    return f;
}

// One row of the caption table. The word, the payload and the channel count are passed to Decode
// in this order.
struct CaptionCase {
    const char* name;
    uint64_t word;
    std::vector<uint8_t> payload;
    // How many channels the decoder is told exist. Valid channels run from 0 to one below this
    // count, with the count itself capped at 16.
    int channels;
    Expected<caption::Command> want;
};

TEST(CaptionControlPackets, DecodeTable) {
    using namespace caption;
    std::vector<uint8_t> font = FontBytes();
    // Dropping only the last byte gives 59, the longest record that is still too short, which pins
    // the size check exactly.
    std::vector<uint8_t> shortFont(font.begin(), font.end() - 1);
    // A caption line needs 5 bytes: a 4-byte line number from 0 to 255 and at least one byte of
    // text. The text stops at the first null or at the end of the data. "Dock A\0junk" is given
    // its length of 11 because a plain literal would lose everything after the null. The wide word
    // over a set has a valid low half and a valid payload, so only the width check can refuse it.
    const std::vector<CaptionCase> cases = {
        // Queries are answered whatever the channel and payload.
        {"magic", Word(0, 0), {}, 16, QueryMagic{}},
        {"version", Word(1, 0), {}, 16, QueryVersion{}},
        {"slots", Word(2, 0), {}, 16, QueryCameraSlots{}},
        {"query for a channel we lack", Word(1, 0xFFFF), Words({1, 2}), 4, QueryVersion{}},
        // Caption lines.
        {"line", Word(3, 2), Words({1}, std::string("Dock A\0junk", 11)), 16, SetLine{2, 1, "Dock A"}},
        {"unterminated text ends with the data", Word(3, 2), Words({0}, "no end"), 16,
         SetLine{2, 0, "no end"}},
        {"one byte of text", Word(3, 15), Words({255}, "x"), 16, SetLine{15, 255, "x"}},
        {"empty text", Word(3, 0), Words({0}, std::string(1, '\0')), 1, SetLine{0, 0, ""}},
        {"line without text", Word(3, 2), Words({1}), 16, std::string("needs 5 bytes, got 4")},
        {"line cut short", Word(3, 2), {1, 0, 0}, 16, std::string("needs 5 bytes, got 3")},
        {"no payload", Word(3, 2), {}, 16, std::string("got 0")},
        {"line 256", Word(3, 2), Words({256}, "x"), 16, std::string("line 256 out of range")},
        {"negative line", Word(3, 2), Words({-1}, "x"), 16, std::string("line -1 out of range")},
        {"huge line", Word(3, 2), Words({INT32_MAX}, "x"), 16, std::string("out of range")},
        // Font.
        {"font", Word(4, 3), font, 16, SetFont{3, ExpectedFont()}},
        {"font one byte short", Word(4, 3), shortFont, 16, std::string("needs 60 bytes, got 59")},
        {"font as two words", Word(4, 2), Words({1, 2}), 16, std::string("needs 60 bytes")},
        // Colour.
        {"colour", Word(5, 1), Words({0x00FF00}), 16, SetColour{1, 0x00FF00u}},
        {"colour, high byte kept", Word(5, 1), Words({0xFF123456}), 16, SetColour{1, 0xFF123456u}},
        {"colour cut short", Word(5, 1), {0, 0xFF, 0}, 16, std::string("needs 4 bytes, got 3")},
        // Inserted lines: the decoder checks the order, the handler the
        // camera's line count.
        {"insert", Word(6, 2), Words({0, 1}), 16, InsertLine{2, 0, 1}},
        {"insert one line", Word(6, 2), Words({4, 4}), 16, InsertLine{2, 4, 4}},
        {"insert up to a huge last", Word(6, 2), Words({0, INT32_MAX}), 16, InsertLine{2, 0, INT32_MAX}},
        {"insert backwards", Word(6, 2), Words({3, 2}), 16, std::string("range 3..2 invalid")},
        {"insert from a negative line", Word(6, 2), Words({-1, 2}), 16, std::string("range -1..2 invalid")},
        {"insert cut short", Word(6, 2), Words({0}, "abc"), 16, std::string("needs 8 bytes, got 7")},
        // Channels.
        {"channel 16", Word(3, 16), Words({0}, "x"), 16,
         std::string("channel 16 out of range (16 channels)")},
        {"channel past the count", Word(5, 3), Words({1}), 3,
         std::string("channel 3 out of range (3 channels)")},
        {"last channel of the count", Word(5, 2), Words({1}), 3, SetColour{2, 1u}},
        {"a count over 16 is capped", Word(5, 20), Words({1}), 40,
         std::string("channel 20 out of range (16")},
        {"no channels", Word(5, 0), Words({1}), 0, std::string("channel 0 out of range (0 channels)")},
        {"channel 65535", Word(6, 0xFFFF), Words({0, 1}), 16, std::string("channel 65535 out of range")},
        // Types and wide words.
        {"type 7", Word(7, 2), {}, 16, std::string("unknown request type 7")},
        {"type 65535", Word(0xFFFF, 0), Words({0}), 16, std::string("unknown request type 65535")},
        {"wide data word", Word(0, 0) | 1ull << 32, {}, 16, std::string("wider than 32 bits")},
        {"wide word over a set", Word(5, 1) | 1ull << 63, Words({1}), 16, std::string("wider than 32 bits")},
    };
    for (const CaptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument-dependent part is the channel count: the same word may decode under 16
        // channels and be refused under 3.
        Check(Decode(c.word, c.payload, c.channels), c.want);
    }
}

// A colour request needs 4 bytes, so an empty span over a null pointer must come back as a refusal
// that reports 0 bytes, without the pointer being read.
TEST(CaptionControlPackets, PayloadWithoutDataIsEmpty) {
    // Copy data may come without a buffer but with a count.
    const auto got =
        caption::Decode(Word(5, 0), std::span<const uint8_t>(static_cast<const uint8_t*>(nullptr), 0), 16);
    ASSERT_FALSE(got);
    EXPECT_NE(got.refusal().find("got 0"), std::string::npos);
}

TEST(CaptionControlPackets, RepliesOnTheWireAndBack) {
    using caption::Reply;
    // Each value appears once, so a reply can be decoded from the number alone, and the loop below
    // can check both directions on the same row.
    const std::pair<Reply, long> wire[] = {{Reply::Refused, 0},
                                           {Reply::Done, 1},
                                           {Reply::Magic, 0x20020410},
                                           {Reply::Version, 0x04000000},
                                           {Reply::CameraSlots, 16}};
    for (const auto& [reply, value] : wire) {
        EXPECT_EQ(caption::EncodeReply(reply), value);
        EXPECT_EQ(caption::DecodeReply(value), reply);
    }
    // Numbers that stand for no reply give nullopt rather than falling back to Refused or Done, so
    // the asker can tell a foreign answer from a real one.
    EXPECT_EQ(caption::DecodeReply(2), std::nullopt);
    EXPECT_EQ(caption::DecodeReply(-1), std::nullopt);
}

// One row of the watchdog table: wParam is the request number and lParam its argument. Both are 64
// bits wide so that rows can hold values that do not fit the 32 bits allowed.
struct WatchdogCase {
    const char* name;
    uint64_t wParam;
    int64_t lParam;
    Expected<watchdog::Command> want;
};

TEST(WatchdogPackets, DecodeTable) {
    using namespace watchdog;
    // An unknown request number is no refusal here: it decodes to OtherRequest with the number
    // kept. Only width refuses. The argument may be anything from INT32_MIN to 0xFFFFFFFF, the
    // upper half reading as negative, so 0xFFFFFFFF is mode -1. The aliasing rows would turn into
    // a valid request if cut to 32 bits: 1 << 32 | 2 would become exit mode 2.
    const std::vector<WatchdogCase> cases = {
        {"status query, the asker's number ignored", 100, 12345, StatusQuery{}},
        {"recycled", 102, 0, RecycleDone{}},
        {"exit: restart", 103, 1, ExitRequest{1}},
        {"exit: reboot", 103, 2, ExitRequest{2}},
        {"exit: power off", 103, 3, ExitRequest{3}},
        {"exit: plain", 103, 4, ExitRequest{4}},
        {"exit: another mode goes on as given", 103, 7, ExitRequest{7}},
        {"exit: negative mode", 103, -1, ExitRequest{-1}},
        {"exit: an unsigned 32-bit word reads as signed", 103, 0xFFFFFFFF, ExitRequest{-1}},
        {"recycling started", 104, 0, RecycleStarted{}},
        {"disk full", 105, 0, DiskFull{}},
        {"save path changed", 106, 0, SavePathChanged{}},
        {"version exchange", 1000, 0, VersionExchange{}},
        {"unknown request", 999, 0, OtherRequest{999}},
        {"request 0", 0, 0, OtherRequest{0}},
        {"our own status answer coming back", 101, 5, OtherRequest{101}},
        {"largest 32-bit request", 0xFFFFFFFF, 0, OtherRequest{0xFFFFFFFF}},
        {"wide request aliasing 103", 1ull << 32 | 103, 2, std::string("request number wider than 32 bits")},
        {"wide mode aliasing reboot", 103, int64_t(1) << 32 | 2, std::string("argument wider than 32 bits")},
        {"most negative argument", 103, INT64_MIN, std::string("argument wider than 32 bits")},
        {"argument just below 32 bits", 103, int64_t(INT32_MIN) - 1, std::string("argument wider")},
    };
    for (const WatchdogCase& c : cases) {
        SCOPED_TRACE(c.name);
        Check(Decode(c.wParam, c.lParam), c.want);
    }
}

TEST(WatchdogPackets, RepliesAndOurMessagesOnTheWireAndBack) {
    using watchdog::Reply;
    const std::pair<Reply, long> wire[] = {
        {Reply::Refused, 0}, {Reply::Done, 1}, {Reply::Version, 0x04000000}};
    for (const auto& [reply, value] : wire) {
        EXPECT_EQ(watchdog::EncodeReply(reply), value);
        EXPECT_EQ(watchdog::DecodeReply(value), reply);
    }
    // One above the version value: the decoder compares the whole number, so a near miss is no
    // version reply.
    EXPECT_EQ(watchdog::DecodeReply(0x04000001), std::nullopt);

    // The answer to a status query carries the main window's handle.
    EXPECT_EQ(watchdog::StatusAnswer(4242), (watchdog::Message{1039, 101, 4242}));
    EXPECT_EQ(watchdog::DecodeStatusAnswer(watchdog::StatusAnswer(4242)), 4242);
    // This row and the next each change one field of the valid answer, first the request number
    // and then the message number, to show that both are checked before the handle is returned.
    EXPECT_EQ(watchdog::DecodeStatusAnswer({1039, 100, 4242}), std::nullopt);
    EXPECT_EQ(watchdog::DecodeStatusAnswer({1040, 101, 4242}), std::nullopt);
    // The version exchange we send is one this side decodes as such.
    const watchdog::Message q = watchdog::VersionQuery();
    EXPECT_EQ(q, (watchdog::Message{1039, 1000, 0}));
    // Only wParam and lParam go into Decode; the message number 1039 is checked by the comparison
    // above.
    const auto back = watchdog::Decode(q.wParam, q.lParam);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::holds_alternative<watchdog::VersionExchange>(back.command()));
    EXPECT_TRUE(watchdog::VersionMatches(0x04000000));
    EXPECT_FALSE(watchdog::VersionMatches(0x03000000));
    // The handle follows "/h" in decimal; in hexadecimal it would read 1092.
    EXPECT_EQ(watchdog::StartArgument(4242), "/h4242");
}

// One row of the remote control table: wParam selects the control, lParam carries its argument,
// and the channel count limits which cameras can be shown.
struct RemoteCase {
    const char* name;
    uint64_t wParam;
    int64_t lParam;
    int channels;
    Expected<remote::Command> want;
};

TEST(RemoteControlPackets, DecodeTable) {
    using namespace remote;
    // Control 7 looks only at the high word of lParam: 1 << 16 switches on, 0xFFFF leaves the high
    // word 0 and switches off. Under control 9, layouts go through a mapping and not a plain
    // offset: 100 gives 5, 104 gives 4, 106 gives 7. Cameras are 200 plus the index, so with 3
    // cameras 202 is the last one and 203 is refused.
    const std::vector<RemoteCase> cases = {
        {"monitoring on", 7, 1 << 16, 16, SetMonitoring{true}},
        {"monitoring off", 7, 0, 16, SetMonitoring{false}},
        {"monitoring: the low word is ignored", 7, 0xFFFF, 16, SetMonitoring{false}},
        {"monitoring: any high word starts", 7, int64_t(0xFFFF0000), 16, SetMonitoring{true}},
        {"layout 100", 9, 100, 16, ShowLayout{5}},
        {"layout 101", 9, 101, 16, ShowLayout{1}},
        {"layout 104", 9, 104, 16, ShowLayout{4}},
        {"layout 106", 9, 106, 16, ShowLayout{7}},
        {"layout 109", 9, 109, 16, ShowLayout{10}},
        {"layout 110", 9, 110, 16, std::string("unknown view command 110")},
        {"layout 99", 9, 99, 16, std::string("unknown view command 99")},
        {"camera 0", 9, 200, 16, ShowCamera{0}},
        {"camera 15", 9, 215, 16, ShowCamera{15}},
        {"camera 16", 9, 216, 16, std::string("unknown view command 216 (16 cameras)")},
        {"camera past the count", 9, 203, 3, std::string("unknown view command 203 (3 cameras)")},
        {"last camera of the count", 9, 202, 3, ShowCamera{2}},
        {"a count over 16 is capped", 9, 220, 40, std::string("(16 cameras)")},
        {"no cameras", 9, 200, 0, std::string("(0 cameras)")},
        {"auto-scan", 9, 300, 16, ToggleAutoScan{}},
        {"full screen", 9, 301, 16, ToggleFullScreen{}},
        {"view command 302", 9, 302, 16, std::string("unknown view command 302")},
        {"negative view command", 9, -1, 16, std::string("unknown view command -1")},
        {"unknown control 8", 8, 100, 16, std::string("unknown remote control 8")},
        {"unknown control 0", 0, 0, 16, std::string("unknown remote control 0")},
        {"wide view command aliasing a layout", 9, int64_t(1) << 32 | 100, 16,
         std::string("wider than 32 bits")},
        {"wide control aliasing 7", 1ull << 32 | 7, 1 << 16, 16, std::string("wider than 32 bits")},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Check(Decode(c.wParam, c.lParam, c.channels), c.want);
    }
}

TEST(RemoteControlPackets, RepliesOnTheWireAndBack) {
    using remote::Reply;
    // The asked command is part of the row because 1 on the wire is ambiguous: it means Done after
    // a layout, camera or monitoring command, but NowOff after a toggle.
    struct Row {
        Reply reply;
        long value;
        remote::Command asked;
    };
    const Row rows[] = {
        {Reply::Done, 1, remote::SetMonitoring{true}},  {Reply::Done, 1, remote::ShowLayout{5}},
        {Reply::Done, 1, remote::ShowCamera{3}},        {Reply::NowOn, -1, remote::ToggleAutoScan{}},
        {Reply::NowOff, 1, remote::ToggleAutoScan{}},   {Reply::NowOn, -1, remote::ToggleFullScreen{}},
        {Reply::NowOff, 1, remote::ToggleFullScreen{}}, {Reply::Refused, 0, remote::ShowLayout{5}},
    };
    for (const Row& r : rows) {
        // Encoding needs no command, since each reply has one value; two replies share the value
        // 1, so only the way back needs to know what was asked.
        EXPECT_EQ(remote::EncodeReply(r.reply), r.value);
        EXPECT_EQ(remote::DecodeReply(r.value, r.asked), r.reply);
    }
    // -1 only ever answers a toggle.
    EXPECT_EQ(remote::DecodeReply(-1, remote::ShowLayout{5}), std::nullopt);
    // Knowing that a toggle was asked does not widen what is accepted: 2 is still no reply.
    EXPECT_EQ(remote::DecodeReply(2, remote::ToggleAutoScan{}), std::nullopt);
}

TEST(RemoteControlPackets, ViewerNoticeTable) {
    // Any nonzero wParam within 32 bits means true, and a narrow lParam such as 77 is ignored.
    // Both words are still checked for width: 1ull << 32 would read as 0, and so as false, if it
    // were cut to its low half.
    const struct {
        uint64_t wParam;
        int64_t lParam;
        Expected<remote::ViewerState> want;
    } cases[] = {
        {1, 0, remote::ViewerState{true}},
        {0, 0, remote::ViewerState{false}},
        {0xFFFFFFFF, 77, remote::ViewerState{true}},
        {1ull << 32, 0, std::string("wider than 32 bits")},
        {0, int64_t(1) << 40, std::string("wider than 32 bits")},
    };
    for (const auto& c : cases) {
        // These rows have no name, so wParam labels a failure.
        SCOPED_TRACE(c.wParam);
        Check(remote::DecodeViewerState(c.wParam, c.lParam), c.want);
    }
}

}  // namespace
