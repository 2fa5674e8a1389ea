#pragma once
// Caption control: other programs set the caption lines of a camera by
// copy data to the main window (class "Quillon Systems : KX Main Frame").
//
// The copy data's data word: bits 0-15 the request type, bits 16-31 the
// channel (camera 0-15); the word must fit 32 bits. Payloads, little-endian:
//
//   type 0  query the fixed constant        no payload    -> 0x20020410
//   type 1  query the interface version     no payload    -> 0x04000000
//   type 2  query the camera slots          no payload    -> 16
//   type 3  set caption line                0 i32 line (0-255)
//                                           4 text, ends at its first 0 or at
//                                             the end of the data (>= 1 byte)
//   type 4  set caption font                0 i32 height   4 i32 width
//           (the 60-byte font record)       8 i32 escapement 12 i32 orientation
//                                          16 i32 weight  20 u8 italic
//                                          21 u8 underline 22 u8 strike-out
//                                          23 u8 char set 24 u8 out precision
//                                          25 u8 clip precision 26 u8 quality
//                                          27 u8 pitch and family
//                                          28 char[32] face name (cut to 31)
//   type 5  set caption colour              0 u32 colour 0x00BBGGRR
//   type 6  insert an empty caption line    0 i32 position  4 i32 last
//                                             (0 <= position <= last)
//
// Types 0-2 are answered whatever the channel. Types 3-6 need a channel
// below the recorder's channel count; they are answered 1 when done and 0
// when refused. Bytes after a payload are ignored. Any other type: 0.

#include "recorder/core/packet_decode.h"
#include "shared/storage/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace caption {

inline constexpr uint32_t kMagic = 0x20020410;
inline constexpr int kCameraSlots = 16;
inline constexpr int kMaxLine = 255;

enum class Type : uint16_t {
    QueryMagic = 0,
    QueryVersion = 1,
    QueryCameraSlots = 2,
    SetLine = 3,
    SetFont = 4,
    SetColour = 5,
    InsertLine = 6,
};

struct QueryMagic : kxproto::NoFields {};
struct QueryVersion : kxproto::NoFields {};
struct QueryCameraSlots : kxproto::NoFields {};
struct SetLine {
    int channel = 0;
    int line = 0;  // 0-255
    std::string text;
    bool operator==(const SetLine&) const = default;
};
struct SetFont {
    int channel = 0;
    LogFont font{};  // face name terminated
    bool operator==(const SetFont& o) const;
};
struct SetColour {
    int channel = 0;
    uint32_t colour = 0;
    bool operator==(const SetColour&) const = default;
};
struct InsertLine {
    int channel = 0;
    int position = 0;  // 0 <= position <= last
    int last = 0;
    bool operator==(const InsertLine&) const = default;
};

using Command =
    std::variant<QueryMagic, QueryVersion, QueryCameraSlots, SetLine, SetFont, SetColour, InsertLine>;

// channelCount: the cameras the recorder has (at most 16 count).
kxproto::Decoded<Command> Decode(uint64_t dataWord, std::span<const uint8_t> payload, int channelCount);

// The answer, sent back as the copy data's result.
enum class Reply { Refused, Done, Magic, Version, CameraSlots };
long EncodeReply(Reply r);
// The asker's side: what a result means.
std::optional<Reply> DecodeReply(long result);

}  // namespace caption
