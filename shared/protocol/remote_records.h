#pragma once
// The records of the remote-client protocol that both ends speak: packet
// header, log-in reply, the two forms of the video header, the playback
// request, SYSTEMTIME, the reply builder and the control-stream assembler.
// Encoded and decoded explicitly (little-endian, fixed offsets). Byte
// layouts and invariants: PROTOCOL.md beside this file. The recorder's
// request decoder is recorder/net/remote_protocol.h; the client's reply
// handling is client/core (fl_net).

#include "platform/clock/clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rproto {

inline constexpr uint32_t kMagic = 0xF1F1F1F1;
inline constexpr size_t kHeaderBytes = 8;
inline constexpr size_t kMaxPacketBytes = 1032;  // header + at most 1024 bytes of body
inline constexpr size_t kLoginReplyBytes = 24;
inline constexpr size_t kVideoHeaderBytes = 52;
inline constexpr size_t kPlaybackRequestBytes = 44;
inline constexpr size_t kSystemTimeBytes = 16;
inline constexpr size_t kPtzConnectReplyBytes = 76;
inline constexpr uint32_t kMaxDatagramData = 60000;  // datagram buffer 60,052
inline constexpr uint32_t kMaxUnitData = 240156;     // playback unit buffer 240,208
// The header's data length is a u16: no unit on the wire carries more, so a
// frame above it is skipped like one above the unit buffer.
inline constexpr uint32_t kMaxDataLength = 0xFFFF;
inline constexpr uint32_t kMaxSentUnitData = kMaxDataLength < kMaxUnitData ? kMaxDataLength : kMaxUnitData;
inline constexpr uint16_t kVideoMarker = 0xFF40;
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusRefused = 0x0000FFFF;
inline constexpr uint16_t kAudioCameraId = 17;
inline constexpr int kMinInterval = 10;
inline constexpr int kMaxInterval = 20000;

enum Command : uint16_t {
    CMD_LOGIN = 1,
    CMD_TRANSFER_VIDEO = 3,
    CMD_QUERY_SERVER_NAME = 8,
    CMD_QUERY_CAMERAS = 9,
    CMD_QUERY_ALARMS = 10,
    CMD_SET_ALARMS = 11,
    CMD_QUERY_SENSORS = 12,
    CMD_QUERY_RELAYS = 13,
    CMD_SET_RELAYS = 14,
    CMD_NOTIFY = 23,
    CMD_SET_INTERVAL = 24,
    CMD_PTZ_CONNECT = 32,
    CMD_PTZ_DISCONNECT = 33,
    CMD_PTZ_GROUP = 34,
    CMD_PTZ_SPEED = 35,
    CMD_PTZ_AUTOPAN = 36,
    CMD_PTZ_AUTOPAN_STOP = 37,
    CMD_PTZ_FOCUS_IN = 38,
    CMD_PTZ_FOCUS_OUT = 39,
    CMD_PTZ_ZOOM_IN = 40,
    CMD_PTZ_ZOOM_OUT = 41,
    CMD_PTZ_TILT_UP = 42,
    CMD_PTZ_TILT_DOWN = 43,
    CMD_PTZ_PAN_LEFT = 44,
    CMD_PTZ_PAN_RIGHT = 45,
    CMD_PTZ_UP_LEFT = 46,
    CMD_PTZ_UP_RIGHT = 47,
    CMD_PTZ_DOWN_LEFT = 48,
    CMD_PTZ_DOWN_RIGHT = 49,
    CMD_PTZ_STOP = 50,
    CMD_PTZ_PRESET = 51,
    CMD_PLAYBACK_REQUEST = 56,
};

struct PacketHeader {
    uint32_t magic = kMagic;
    uint16_t length = 0;
    uint16_t command = 0;
};
static_assert(sizeof(PacketHeader) == kHeaderBytes);
void EncodeHeader(uint8_t* out, const PacketHeader& h);
PacketHeader DecodeHeader(const uint8_t* in);

// SYSTEMTIME: year, month, day of week, day, hour, minute, second, ms (u16 each).
void EncodeSystemTime(uint8_t* out, const platform::SystemTime& t);
platform::SystemTime DecodeSystemTime(const uint8_t* in);
static_assert(sizeof(platform::SystemTime) == kSystemTimeBytes);

// The head of every live datagram and playback unit; reserved words all ones.
struct VideoDatagramHeader {
    uint16_t camera = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t dataLength = 0;
    uint32_t compression = 0;
    uint32_t keyFrame = 0;
    platform::SystemTime time{};
};
void EncodeVideoHeader(uint8_t* out, const VideoDatagramHeader& h);
// False when the bytes are fewer than 52 or the marker is wrong.
bool DecodeVideoHeader(std::span<const uint8_t> in, VideoDatagramHeader* out);

// Whether a SYSTEMTIME from the wire is a real date and time (month 1..12,
// day 1..31, hour below 24, ...); nothing else may become a time_t.
bool PlausibleTime(const platform::SystemTime& t);

// The short form of a live datagram or playback unit (any second byte but
// 0xFF): u16 camera, u16 width, u16 height, SYSTEMTIME at 6, u16 data
// length at 22; 24 bytes, the frame follows.
inline constexpr size_t kShortVideoHeaderBytes = 24;
struct ShortVideoHeader {
    uint16_t camera = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    platform::SystemTime time{};
    uint16_t dataLength = 0;
};
void EncodeShortVideoHeader(uint8_t* out, const ShortVideoHeader& h);
ShortVideoHeader DecodeShortVideoHeader(const uint8_t* in);
// The form of a datagram or unit from its second byte.
inline bool IsFullVideoForm(const uint8_t* first2) { return first2[1] == 0xFF; }

// Body of reply 1 (16 bytes after the header).
struct LoginReply {
    uint32_t status = kStatusOk;
    uint32_t rights = 0;
    uint32_t offered = 0;
    uint32_t ptzMask = 0;
};
inline constexpr size_t kLoginReplyBodyBytes = kLoginReplyBytes - kHeaderBytes;
void EncodeLoginReply(uint8_t* body, const LoginReply& r);
LoginReply DecodeLoginReply(const uint8_t* body);

// One PTZ preset: dwell index, speed index.
struct PtzPresetEntry {
    uint16_t dwell = 0;
    uint16_t speed = 0;
    friend bool operator==(const PtzPresetEntry&, const PtzPresetEntry&) = default;
};
inline constexpr int kPtzPresets = 16;
inline constexpr size_t kPtzConnectReplyBodyBytes = kPtzConnectReplyBytes - kHeaderBytes;

// Body of request 56: camera mask, begin, end (36 bytes).
struct PlaybackRequest {
    uint32_t cameraMask = 0;
    platform::SystemTime begin{}, end{};
};
inline constexpr size_t kPlaybackRequestBodyBytes = kPlaybackRequestBytes - kHeaderBytes;
void EncodePlaybackRequest(uint8_t* body, const PlaybackRequest& r);

// ---- replies ---------------------------------------------------------------------------

// A packet of at most kMaxPacketBytes. Fields are added whole or not at all:
// a table entry or text that would not fit is left out, and the packet
// stays valid (its length field always matches its bytes).
class PacketBuilder {
public:
    explicit PacketBuilder(uint16_t command);
    bool AddU16(uint16_t v);
    bool AddU32(uint32_t v);
    // The text and its NUL; false (nothing added) when it does not fit.
    bool AddText(std::string_view text);
    // The text cut to what fits, and its NUL.
    void AddTextCut(std::string_view text);
    // {u16 id, name NUL}: one camera list entry, whole or not at all.
    bool AddCameraEntry(uint16_t id, std::string_view name);
    // {u16 id, u16 state, name NUL}: one status list entry, whole or not at all.
    bool AddStatusEntry(uint16_t id, uint16_t state, std::string_view name);
    size_t Size() const { return size_; }
    size_t Room() const { return kMaxPacketBytes - size_; }
    std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }

private:
    void setLength();
    std::array<uint8_t, kMaxPacketBytes> bytes_{};
    size_t size_ = kHeaderBytes;
};

// ---- the control stream ----------------------------------------------------------------

// Packets of one control connection, whatever the receives cut them into.
// Feed() keeps the tail of a packet for the next receive; a wrong magic or a
// length below 8 drops what is buffered (the stream cannot be trusted past
// it). At most one whole packet of 65,535 bytes is ever held.
class PacketAssembler {
public:
    enum class Drop { WrongMagic, ShortLength };
    struct Sink {
        virtual ~Sink() = default;
        virtual void OnPacket(std::span<const uint8_t> packet) = 0;
        // header of the refused packet and the bytes that were buffered
        virtual void OnDrop(Drop why, const PacketHeader& h, size_t buffered) = 0;
    };
    void Feed(std::span<const uint8_t> bytes, Sink& sink);
    size_t Buffered() const { return buffer_.size(); }
    void Clear() { buffer_.clear(); }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace rproto
