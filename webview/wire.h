#pragma once
// The control's exchange with the recorder's web port, as bytes: the
// requests it sends and the decoding of the replies it gets. No sockets
// here; the format and its limits are in WIRE.md beside this file.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "webview/tiles.h"

namespace linkview {

inline constexpr uint32_t kFourCcMjpg = 0x47504A4D;  // 'MJPG'
inline constexpr uint32_t kFourCcMp42 = 0x3234504D;  // 'MP42'

// A reply line, CR LF included, must fit a 128-byte buffer with its NUL.
inline constexpr size_t kReplyLineMax = 127;
// Reads of a reply line are at most this long.
inline constexpr size_t kReplyReadChunk = 256;
// A picture body starts in a buffer of this size and may grow to the cap.
inline constexpr size_t kFrameBufferInitial = 61440;
inline constexpr size_t kFrameBodyCap = 1 << 20;
// The head of a picture response (status line and headers) is at most this long.
inline constexpr size_t kResponseHeadMax = 8192;
// Picture sizes a reply may announce (besides 1,1 for no picture).
inline constexpr int kMinPictureSide = 16, kMaxPictureSide = 2048;
// Time texts keep at most this many characters.
inline constexpr size_t kTimeTextMax = 15;

// The bytes of one request: "<verb> <object or /> HTTP/1.1" and the headers.
// A text command is its verb, CR LF included, so the first line is the command.
std::string BuildRequest(std::string_view verb, std::string_view object, std::string_view host, uint16_t port);

std::string CameraStateVerb();               // "$$C\r\n"
std::string CameraNameVerb();                // "$$B"
std::string CameraNameObject(int camera);    // "#i\r\n"
std::string FrameStateVerb(int camera);      // "$$0#-n\r\n"
// "cam%d.jpg", with "?%d" when quality is above 0.
std::string PictureObject(int camera, int quality);

// What the replies tell about the recorder's cameras (written by the worker).
struct CameraTables {
    int count = 0;
    std::array<std::string, kMaxCameras> name;
    std::array<std::string, kMaxCameras> timeText;
    std::array<std::string, kMaxCameras> fetchedTime;
    std::array<bool, kMaxCameras> present{};
    std::array<bool, kMaxCameras> permitted{};
};

// The fields of the latest frame-state reply.
struct FrameState {
    int camera = 0;
    int width = 320, height = 240;
    uint32_t fourcc = kFourCcMjpg;
    int groupIndex = 0;
    bool noPicture = false;
};

enum class ReplyAction {
    None,
    DrawNoPicture,  // the camera has no picture: draw the no-picture bitmap
    Download,       // a new frame time: fetch the picture
};

struct ParsedReply {
    char letter = 'X';  // the reply's letter, 'X' for a refused line
    ReplyAction action = ReplyAction::None;
};

// Applies one reply line (CR LF included) to the tables. A refused line
// ('X') changes nothing.
ParsedReply ParseCommandResponse(std::string_view line, CameraTables& tables, FrameState& frame);

// The head of a picture response.
struct ResponseHead {
    int status = 0;
    long long contentLength = -1;  // -1: none given (the body ends with the connection)
    size_t headBytes = 0;          // bytes of the head, the empty line included
};
// Parses a complete head (status line, headers, empty line) at the start of
// `bytes`. False when the head is not complete yet or is malformed; `malformed`
// tells which.
bool ParseResponseHead(std::string_view bytes, ResponseHead* head, bool* malformed);

}  // namespace linkview
