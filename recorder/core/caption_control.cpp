/*
 * Turns a copy-data request into a typed command and converts replies to and from their numeric
 * results. Decode works from the outside in: width of the data word, request type, channel, then
 * payload length and values, and it returns a refusal with a reason at the first check that fails.
 * It only parses and changes no recorder state, so carrying out the command is left to the caller.
 */
#include "recorder/core/caption_control.h"

#include "platform/bytes/little_endian.h"
#include "recorder/core/window_messages.h"

#include <algorithm>
#include <cstring>

namespace caption {

namespace {

constexpr size_t kFontBytes = 60;
// Five 4-byte numbers, eight single bytes and a 32-byte face name make 60. The match leaves no
// room for padding, which the memcmp in SetFont's comparison relies on.
static_assert(sizeof(LogFont) == kFontBytes);

std::string tooShort(const char* what, size_t need, size_t got) {
    return std::string(what) + " needs " + std::to_string(need) + " bytes, got " + std::to_string(got);
}

LogFont readFont(const uint8_t* p) {
    namespace le = platform::le;
    LogFont f{};
    f.height = int32_t(le::get32(p + 0));
    f.width = int32_t(le::get32(p + 4));
    f.escapement = int32_t(le::get32(p + 8));
    f.orientation = int32_t(le::get32(p + 12));
    f.weight = int32_t(le::get32(p + 16));
    f.italic = p[20];
    f.underline = p[21];
    f.strikeOut = p[22];
    f.charSet = p[23];
    f.outPrecision = p[24];
    f.clipPrecision = p[25];
    f.quality = p[26];
    f.pitchAndFamily = p[27];
    std::memcpy(f.faceName, p + 28, sizeof f.faceName);
    // The sender's name may fill all 32 bytes, so the last one is overwritten with the terminator.
    f.faceName[sizeof f.faceName - 1] = 0;
    return f;
}

}  // namespace

bool SetFont::operator==(const SetFont& o) const {
    // Compares raw bytes, so face names that differ only after their terminator still count as
    // different.
    return channel == o.channel && std::memcmp(&font, &o.font, sizeof font) == 0;
}

kxproto::Decoded<Command> Decode(uint64_t dataWord, std::span<const uint8_t> payload, int channelCount) {
    using R = kxproto::Decoded<Command>;
    if (!kxproto::FitsUnsigned32(dataWord)) return R::Refused("data word wider than 32 bits");
    const uint32_t type = uint32_t(dataWord & 0xFFFF);
    // For example, 0x00020003 is type 3 (SetLine) for channel 2.
    const int channel = int((dataWord >> 16) & 0xFFFF);
    // The queries are answered before the channel and payload are looked at, so neither can make
    // them fail.
    switch (Type(type)) {
        case Type::QueryMagic: return QueryMagic{};
        case Type::QueryVersion: return QueryVersion{};
        case Type::QueryCameraSlots: return QueryCameraSlots{};
        default: break;
    }
    if (type > uint32_t(Type::InsertLine)) return R::Refused("unknown request type " + std::to_string(type));
    // A count of 20 is treated as 16; a negative one becomes 0, which refuses every channel.
    const int channels = std::clamp(channelCount, 0, kCameraSlots);
    if (channel >= channels)
        return R::Refused("channel " + std::to_string(channel) + " out of range (" +
                          std::to_string(channels) + " channels)");
    const uint8_t* p = payload.data();
    // A null payload counts as empty, so the length checks below refuse it before p is read.
    const size_t size = p ? payload.size() : 0;
    switch (Type(type)) {
        case Type::SetLine: {
            if (size < 5) return R::Refused(tooShort("caption line", 5, size));
            const int32_t line = int32_t(platform::le::get32(p));
            if (line < 0 || line > kMaxLine)
                return R::Refused("caption line " + std::to_string(line) + " out of range 0-255");
            const char* text = reinterpret_cast<const char*>(p + 4);
            // The text need not be terminated: strnlen stops at the end of the payload, so 9 bytes
            // give at most 5 characters.
            return SetLine{channel, int(line), std::string(text, strnlen(text, size - 4))};
        }
        case Type::SetFont:
            if (size < kFontBytes) return R::Refused(tooShort("caption font", kFontBytes, size));
            return SetFont{channel, readFont(p)};
        case Type::SetColour:
            if (size < 4) return R::Refused(tooShort("caption colour", 4, size));
            return SetColour{channel, platform::le::get32(p)};
        case Type::InsertLine: {
            if (size < 8) return R::Refused(tooShort("caption line insert", 8, size));
            const int32_t position = int32_t(platform::le::get32(p)),
                          last = int32_t(platform::le::get32(p + 4));
            // Both ends are signed; position is checked against 0 and last against position, which
            // also rules out a negative last.
            if (position < 0 || last < position)
                return R::Refused("caption insert range " + std::to_string(position) + ".." +
                                  std::to_string(last) + " invalid");
            return InsertLine{channel, int(position), int(last)};
        }
        default: return R::Refused("unknown request type " + std::to_string(type));
    }
}

long EncodeReply(Reply r) {
    switch (r) {
        case Reply::Done: return 1;
        case Reply::Magic: return long(kMagic);
        case Reply::Version: return long(kxmsg::kInterfaceVersion);
        case Reply::CameraSlots: return kCameraSlots;
        case Reply::Refused: break;
    }
    return 0;
}

std::optional<Reply> DecodeReply(long result) {
    // Searches through EncodeReply instead of keeping a second table, so the two directions cannot
    // drift apart. This needs a distinct number for each reply; a new reply must be added to this
    // list as well.
    for (Reply r : {Reply::Refused, Reply::Done, Reply::Magic, Reply::Version, Reply::CameraSlots})
        if (EncodeReply(r) == result) return r;
    return std::nullopt;
}

}  // namespace caption
