#pragma once
// The live view's decoding, without widgets: the datagram's frame decoded
// at the edge into a typed frame (or refused), the codec handles shared by
// every slot, and the MPEG-4 group of pictures each slot keeps so that one
// pair of handles can serve all slots. Wire forms: shared/protocol/PROTOCOL.md;
// what the live view accepts of them: LIVE_VIEW.md beside this file.

#include "client/core/live_history.h"
#include "platform/clock/clock.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct CodecHandle;

namespace fl {

// What a live frame may be: the decoding handles are made for 320 x 240 and
// 640 x 240 pictures, and a history buffer holds 60,000 bytes.
inline constexpr int kLiveSmallWidth = 320;
inline constexpr int kLiveLargeWidth = 640;
inline constexpr int kLiveHeight = 240;
inline constexpr uint32_t kLiveJpegRgbFourCC = 201;

// One frame of a datagram, either form, after the edge's checks.
struct LiveFrame {
    bool full = false;
    uint16_t width = 0, height = 0;
    uint32_t fourcc = 0;  // the short form is always a JPEG frame (201)
    bool key = true;
    platform::SystemTime time{};
    std::span<const uint8_t> data;
};

enum class LiveRefusal {
    None,
    Cut,      // header or data beyond the bytes received
    Size,     // not 320 x 240 or 640 x 240
    TooLong,  // MPEG-4 data above one history buffer
    Empty,    // no data
};
const char* LiveRefusalText(LiveRefusal r);

// The frame of a datagram handed over by the receiver: `full` picks the
// 52-byte header (data length from its own field), else the 24-byte one.
LiveRefusal ParseLiveFrame(std::span<const uint8_t> datagram, bool full, LiveFrame* out);

// A pair of decoding handles (320 x 240 and 640 x 240) of one format.
class CLiveDecoder {
public:
    CLiveDecoder() = default;
    ~CLiveDecoder() { Close(); }
    CLiveDecoder(const CLiveDecoder&) = delete;
    CLiveDecoder& operator=(const CLiveDecoder&) = delete;

    // Both handles for `fourcc` decoding to `output`; false when either
    // cannot be had (a handle had before stays).
    bool Open(uint32_t fourcc, uint32_t output);
    void Close();
    uint32_t FourCC() const { return fourcc_; }

    // One key-flagged decode on the handle of the frame's width; the
    // codec's result (bad handle when none was had).
    int DecodeFull(const LiveFrame& f, uint8_t* out);
    int DecodeShort(const LiveFrame& f, uint8_t* out) { return DecodeFull(f, out); }
    // MPEG-4: the slot's group of pictures replayed, then the frame; the
    // eleventh frame after a key frame is neither kept nor decoded. Each
    // history is decoded on a handle of its own while there are enough
    // (kSlotHandles), so a handle that has just decoded exactly the held
    // frames goes on with the new one: the same picture as the replay, which
    // it needs only when out of step (eleventh frame, a failed decode, a
    // handle taken by another history or a new width).
    int DecodeWithHistory(const LiveFrame& f, uint8_t* out, LiveDecodeHistory& history);

    // Histories with a handle of their own: the view's sixteen slots and a few more.
    static constexpr size_t kSlotHandles = 20;

private:
    // A handle serving one history; `stamp` names the history contents it
    // has decoded exactly, 0 when unknown.
    struct SlotHandle {
        CodecHandle* handle = nullptr;
        int width = 0;
        uint64_t owner = 0, stamp = 0, lastUse = 0;
    };

    CodecHandle* HandleFor(int width) const { return width == kLiveSmallWidth ? small_ : large_; }
    CodecHandle* OpenHandle(uint32_t fourcc, int width) const;
    SlotHandle* SlotHandleFor(const LiveDecodeHistory& history, int width);
    int Decode(CodecHandle* h, std::span<const uint8_t> data, uint8_t* out, int flags);

    uint32_t fourcc_ = 0, output_ = 0;
    CodecHandle* small_ = nullptr;
    CodecHandle* large_ = nullptr;
    std::vector<SlotHandle> slots_;
    uint64_t uses_ = 0;
};

// A decoded frame's rows as the display takes them: RGB565, or the MPEG-4
// codec's 5-5-5 (widened to RGB565 as they are drawn).
struct LivePictureRows {
    const uint16_t* first = nullptr;  // the top row; null: nothing to draw
    ptrdiff_t step = 0;               // pixels from a row to the one below (negative: bottom-up)
    int width = 0, height = 0;
    bool rgb555 = false;
};

// The three decoders of the live view and the frame's picture for the
// display (RGB565, the frame's size, top row first).
class LivePictureDecoder {
public:
    // Opens ("MJPG", "RGB3"), ("MJPG", "YUY2"), ("MP42", "RGB2"); results ignored.
    LivePictureDecoder();
    // The picture of the frame; a null image for a format the view does not
    // draw. The decoding result is not checked: the picture is what the
    // codec left in the buffer (zeroes when it left nothing).
    QImage Picture(const LiveFrame& f, LiveDecodeHistory& history);
    // The same picture's rows, valid until the next call: MPEG-4 frames
    // as the codec left them, without a conversion of their own.
    LivePictureRows Rows(const LiveFrame& f, LiveDecodeHistory& history);
    // The codec results of the last Picture call (tests).
    int LastResult() const { return lastResult_; }

private:
    CLiveDecoder jpegRgb_, jpegYuy2_, mpeg4_;
    std::vector<uint8_t> buffer_;
    QImage picture_;
    int lastResult_ = 0;
};

// 16-bit RGB565 image of a bottom-up 24-bit B, G, R picture (rows padded to
// four bytes), of a bottom-up RGB555 one, and of a top-down YUY2 one.
QImage Rgb24PictureToRgb565(const uint8_t* bits, int width, int height);
QImage Rgb555PictureToRgb565(const uint8_t* bits, int width, int height);
// The same into an RGB16 image of the picture's size.
void Rgb555PictureToRgb565(const uint8_t* bits, QImage* img);
QImage Yuy2PictureToRgb565(const uint8_t* bits, int width, int height);

// The on-screen text of a slot (0-based) and capture time:
// " 0%d  %2d/%2d/%4d %02d:%02d:%02d" below slot index 9, else " %2d  ...".
std::string LiveCaption(int slot, const platform::SystemTime& t);

}  // namespace fl
