#pragma once
// Frames of the cross-process window messages. Every frame is a 40-byte
// header, little-endian, followed by its payload:
//
//   0  u32 magic 'KXWM'      20 u32 reserved (0)
//   4  u32 payload length    24 u64 wParam
//   8  u16 kind              32 u64 lParam (a reply's result; copy data's dwData)
//  10  u16 flags (a reply's status, else 0)
//  12  u32 sequence number (sends and their replies)
//  16  u32 message number
//
// A frame that breaks any rule (magic, kind, reserved bits, payload over the
// cap of its kind, a message number its kind may not carry) is malformed: the reader refuses it and the connection
// that carried it is dropped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
// The message number copy data is delivered with.
inline constexpr uint32_t kCopyDataMessage = 0x004A;
}  // namespace platform

namespace platform::ipc {

inline constexpr uint32_t kFrameMagic = 0x4D57584B;  // "KXWM"
inline constexpr size_t kFrameHeaderSize = 40;
inline constexpr size_t kMaxClassName = 256;
inline constexpr size_t kMaxCopyData = 64 * 1024;

enum class FrameKind : uint16_t {
    Hello = 1,     // client -> listener: payload = the class name it looks for
    Post = 2,      // either way, no answer
    Send = 3,      // client -> listener, answered by a Reply with its sequence
    Reply = 4,     // listener -> client
    CopyData = 5,  // client -> listener, payload = the bytes; answered like Send
};

// How a send ended on the listener's side (a reply's flags).
enum class ReplyStatus : uint16_t { Done = 0, NoTarget = 1 };

struct Frame {
    FrameKind kind = FrameKind::Post;
    uint16_t flags = 0;
    uint32_t seq = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    std::vector<uint8_t> payload;
};

// The largest payload a frame of this kind may carry.
size_t maxPayload(FrameKind kind);

// Messages whose lParam the receiving program reads as a pointer into its
// own memory. Only the frame kind that builds that memory from its payload
// may carry them (copy data); a post or send with one is malformed.
bool pointerMessage(uint32_t msg);

std::vector<uint8_t> encodeFrame(const Frame& f);

// Collects bytes of a stream and cuts frames out of it.
class FrameReader {
public:
    enum class Result { NeedMore, Frame, Malformed };

    void append(const uint8_t* data, size_t size);
    // The next complete frame. Once Malformed, always Malformed.
    Result next(Frame& out);

private:
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    bool bad_ = false;
};

}  // namespace platform::ipc
