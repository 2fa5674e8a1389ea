/*
 * Turns a received datagram into a picture for the display. ParseLiveFrame checks it and yields a
 * view into its bytes, LivePictureDecoder picks the decoder by format, and the result is converted
 * to RGB565 or passed on as rows. JPEG frames stand alone, while MP42 frames depend on those
 * before them, so they go through the slot's history and a codec handle that is kept in step with
 * it by stamps. Buffer and picture are reused from frame to frame, so returned rows last only
 * until the next call.
 */
#include "client/core/live_decoder.h"

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "shared/image/pixel_convert.h"
#include "shared/image/yuv_tables.h"
#include "shared/protocol/remote_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fl {

using platform::MakeFourCC;

const char* LiveRefusalText(LiveRefusal r) {
    switch (r) {
        case LiveRefusal::None: return "accepted";
        case LiveRefusal::Cut: return "cut";
        case LiveRefusal::Size: return "picture size";
        case LiveRefusal::TooLong: return "too long";
        case LiveRefusal::Empty: return "no data";
    }
    return "?";
}

// Writes `out` only when the frame is accepted. Its data is not copied, so the datagram's bytes
// must outlive the decoding.
LiveRefusal ParseLiveFrame(std::span<const uint8_t> d, bool full, LiveFrame* out) {
    LiveFrame f;
    f.full = full;
    size_t header = 0, length = 0;
    if (full) {
        rproto::VideoDatagramHeader h{};
        if (d.size() < rproto::kVideoHeaderBytes || !rproto::DecodeVideoHeader(d, &h)) return LiveRefusal::Cut;
        header = rproto::kVideoHeaderBytes;
        f.width = h.width;
        f.height = h.height;
        length = h.dataLength;
        f.fourcc = h.compression;
        f.key = h.keyFrame == 1;
        f.time = h.time;
    } else {
        if (d.size() < rproto::kShortVideoHeaderBytes) return LiveRefusal::Cut;
        const rproto::ShortVideoHeader h = rproto::DecodeShortVideoHeader(d.data());
        header = rproto::kShortVideoHeaderBytes;
        f.width = h.width;
        f.height = h.height;
        length = h.dataLength;
        f.fourcc = kLiveJpegRgbFourCC;
        f.key = true;
        f.time = h.time;
    }
    // The header is known to fit, so the subtraction cannot wrap. A full datagram of 100 bytes has
    // 48 after its 52-byte header: length 48 passes, 49 is cut.
    if (length > d.size() - header) return LiveRefusal::Cut;
    if (length == 0) return LiveRefusal::Empty;
    if ((f.width != kLiveSmallWidth && f.width != kLiveLargeWidth) || f.height != kLiveHeight)
        return LiveRefusal::Size;
    // Only MP42 frames are copied into a history buffer, so the limit does not apply to JPEG.
    if (f.fourcc == MakeFourCC("MP42") && length > kLiveHistoryFrameBytes) return LiveRefusal::TooLong;
    f.data = d.subspan(header, length);
    *out = f;
    return LiveRefusal::None;
}

namespace {

// Takes the pointer by reference and nulls it, so releasing twice does nothing.
void ReleaseHandle(CodecHandle*& h) {
    if (!h) return;
    PIQ_DecodeEnd(h);
    PIQ_ReleaseCodec(h);
    h = nullptr;
}

}  // namespace

CodecHandle* CLiveDecoder::OpenHandle(uint32_t fourcc, int width) const {
    CodecHandle* h = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_DECODE);
    if (!h) return nullptr;
    // The codec's own parameters are read first, so the fields not set below keep its values.
    CodecParams p{};
    p.size = sizeof p;
    PIQ_GetParam(h, &p);
    p.rawFormat = output_;
    p.width = width;
    p.height = kLiveHeight;
    PIQ_SetParam(h, &p);
    PIQ_DecodeStart(h);
    return h;
}

bool CLiveDecoder::Open(uint32_t fourcc, uint32_t output) {
    Close();
    // Must precede OpenHandle, which reads output_ for the raw format. fourcc_ is set last: after
    // a failure it stays 0, and SlotHandleFor then opens nothing.
    output_ = output;
    small_ = OpenHandle(fourcc, kLiveSmallWidth);
    if (!small_) return false;
    large_ = OpenHandle(fourcc, kLiveLargeWidth);
    if (!large_) return false;
    fourcc_ = fourcc;
    return true;
}

void CLiveDecoder::Close() {
    ReleaseHandle(small_);
    ReleaseHandle(large_);
    for (SlotHandle& s : slots_) ReleaseHandle(s.handle);
    slots_.clear();
    fourcc_ = output_ = 0;
}

// Finds or assigns the handle for a history. The pointer is into slots_, so it holds only until
// the next call may grow the vector. Null means that no handle could be opened, and the caller
// then uses the shared one.
CLiveDecoder::SlotHandle* CLiveDecoder::SlotHandleFor(const LiveDecodeHistory& history, int width) {
    SlotHandle* s = nullptr;
    for (SlotHandle& c : slots_)
        if (c.owner == history.Owner()) s = &c;
    if (!s && slots_.size() < kSlotHandles) s = &slots_.emplace_back();
    if (!s) {
        // The one used longest ago goes to the new history.
        s = &*std::min_element(slots_.begin(), slots_.end(),
                               [](const SlotHandle& a, const SlotHandle& b) { return a.lastUse < b.lastUse; });
    }
    // A handle taken over has decoded another history's frames; stamp 0 forces a replay before it
    // goes on.
    if (s->owner != history.Owner()) {
        s->owner = history.Owner();
        s->stamp = 0;
    }
    if (!s->handle || s->width != width) {
        ReleaseHandle(s->handle);
        s->handle = fourcc_ ? OpenHandle(fourcc_, width) : nullptr;
        s->width = width;
        s->stamp = 0;
    }
    s->lastUse = ++uses_;
    return s->handle ? s : nullptr;
}

int CLiveDecoder::Decode(CodecHandle* h, std::span<const uint8_t> data, uint8_t* out, int flags) {
    if (!h) return PIQ_BAD_HANDLE;
    // The codec may write the size it used; the stored length stays.
    int size = int(data.size());
    return PIQ_DecodeFrame(h, out, data.data(), &size, &flags);
}

int CLiveDecoder::DecodeFull(const LiveFrame& f, uint8_t* out) {
    return Decode(HandleFor(f.width), f.data, out, PIQ_FRAME_KEY);
}

// In step, a frame costs one decode. Out of step, with 4 frames held, those 4 are replayed, then
// the new one is appended and decoded. Without a slot handle this replay happens for every non-key
// frame, since the shared handle may have served another history in between.
int CLiveDecoder::DecodeWithHistory(const LiveFrame& f, uint8_t* out, LiveDecodeHistory& history) {
    // A slot's pictures depend only on its frames from the key frame on,
    // whichever handle decodes them; a handle of its own saves the replay.
    SlotHandle* slot = HandleFor(f.width) ? SlotHandleFor(history, f.width) : nullptr;
    CodecHandle* h = slot ? slot->handle : HandleFor(f.width);
    const bool inStep = slot && slot->stamp == history.Stamp();
    // Unknown until a decode succeeds, so an early return cannot leave a stamp that claims too
    // much.
    if (slot) slot->stamp = 0;
    // The held frames from the key frame on: the key frame's picture left in
    // `out`, the others decoded without output.
    auto replay = [&](size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            const int rc = Decode(h, history.Frame(i), out, i == 0 ? PIQ_FRAME_KEY : PIQ_FRAME_HURRY);
            if (rc != PIQ_OK) return rc;
        }
        return int(PIQ_OK);
    };
    bool replayed = false;
    // Nothing before this frame matters, so there is nothing to replay. It becomes Frame(0), which
    // later replays decode with the key flag, even if it came without one.
    if (f.key || history.Count() == 0) {
        history.Clear();
        replayed = true;
    } else if (!inStep || history.Count() >= kLiveHistoryFrames) {
        if (const int rc = replay(history.Count()); rc != PIQ_OK) return rc;
        // With the history full the new frame is dropped. The replay has run even for a handle in
        // step, so `out` shows the key frame's picture, and the handle again matches the held
        // frames.
        if (history.Count() >= kLiveHistoryFrames) {
            if (slot) slot->stamp = history.Stamp();
            return PIQ_OK;
        }
        replayed = true;
    }
    if (!history.Append(f.data)) return PIQ_BAD_PARAMS;
    int rc = Decode(h, f.data, out, 0);
    if (rc != PIQ_OK && !replayed) {
        // A frame that fails leaves in `out` what the replay before it left.
        if (rc = replay(history.Count() - 1); rc == PIQ_OK) rc = Decode(h, f.data, out, 0);
    }
    // Read after Append, so that the stamp covers the new frame too.
    if (slot && rc == PIQ_OK) slot->stamp = history.Stamp();
    return rc;
}

// The output formats here fix which conversion Rows must use for each decoder; change both
// together.
LivePictureDecoder::LivePictureDecoder() {
    jpegRgb_.Open(MakeFourCC("MJPG"), MakeFourCC("RGB3"));
    jpegYuy2_.Open(MakeFourCC("MJPG"), MakeFourCC("YUY2"));
    mpeg4_.Open(MakeFourCC("MP42"), MakeFourCC("RGB2"));
}

LivePictureRows LivePictureDecoder::Rows(const LiveFrame& f, LiveDecodeHistory& history) {
    const int w = f.width, h = f.height;
    // Three bytes per pixel whatever the format: room for every output. The
    // buffer is kept between frames; a codec that writes nothing leaves the
    // picture before it.
    const size_t bytes = size_t((w * 24 + 7) / 8) * size_t(h);
    if (buffer_.size() < bytes) buffer_.resize(bytes, 0);
    auto rowsOf = [&](const QImage& img) {
        // constBits does not detach, so the rows point into picture_ itself. Qt gives the line
        // length in bytes, halved here to 16-bit pixels.
        return LivePictureRows{reinterpret_cast<const uint16_t*>(img.constBits()), img.bytesPerLine() / 2, w, h,
                               false};
    };
    if (f.fourcc == kLiveJpegRgbFourCC) {
        lastResult_ = jpegRgb_.DecodeFull(f, buffer_.data());
        picture_ = Rgb24PictureToRgb565(buffer_.data(), w, h);
        return rowsOf(picture_);
    }
    if (f.fourcc == MakeFourCC("MP42")) {
        lastResult_ = mpeg4_.DecodeWithHistory(f, buffer_.data(), history);
        // Bottom-up rows of four-byte multiples.
        const ptrdiff_t step = ptrdiff_t(((size_t(w) * 2 + 3) & ~size_t(3)) / 2);
        // The top row is stored last: at width 320 it starts 239 * 320 = 76,480 pixels in, and the
        // negative step leads down the picture.
        return LivePictureRows{reinterpret_cast<const uint16_t*>(buffer_.data()) + (h - 1) * step, -step, w, h,
                               true};
    }
    if (f.fourcc == MakeFourCC("MJPG")) {
        lastResult_ = jpegYuy2_.DecodeFull(f, buffer_.data());
        picture_ = Yuy2PictureToRgb565(buffer_.data(), w, h);
        return rowsOf(picture_);
    }
    lastResult_ = PIQ_BAD_FORMAT;
    return {};
}

QImage LivePictureDecoder::Picture(const LiveFrame& f, LiveDecodeHistory& history) {
    const LivePictureRows rows = Rows(f, history);
    if (!rows.first) return QImage();
    // Rows has already converted the JPEG formats into picture_; only 5-5-5 rows are still to be
    // widened.
    if (!rows.rgb555) return picture_;
    // Into the picture kept from the last frame (a fresh one each frame
    // cost more in page faults than the conversion); a caller still
    // holding that picture keeps its own copy.
    if (picture_.width() != rows.width || picture_.height() != rows.height ||
        picture_.format() != QImage::Format_RGB16)
        picture_ = QImage(rows.width, rows.height, QImage::Format_RGB16);
    Rgb555PictureToRgb565(buffer_.data(), &picture_);
    return picture_;
}

QImage Rgb24PictureToRgb565(const uint8_t* bits, int width, int height) {
    QImage img(width, height, QImage::Format_RGB16);
    // Rounds up to four bytes: width 320 gives 960, width 321 gives 964 rather than 963.
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y)
        Rgb24ToRgb565(bits + size_t(height - 1 - y) * stride, reinterpret_cast<uint16_t*>(img.scanLine(y)),
                      size_t(width));
    return img;
}

QImage Rgb555PictureToRgb565(const uint8_t* bits, int width, int height) {
    QImage img(width, height, QImage::Format_RGB16);
    Rgb555PictureToRgb565(bits, &img);
    return img;
}

void Rgb555PictureToRgb565(const uint8_t* bits, QImage* img) {
    const int width = img->width(), height = img->height();
    const size_t stride = (size_t(width) * 2 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y)
        Rgb555ToRgb565(reinterpret_cast<const uint16_t*>(bits + size_t(height - 1 - y) * stride),
                       reinterpret_cast<uint16_t*>(img->scanLine(y)), size_t(width));
}

QImage Yuy2PictureToRgb565(const uint8_t* bits, int width, int height) {
    QImage img(width, height, QImage::Format_RGB16);
    // YUY2 takes two bytes per pixel without padding and is already top-down, so no row is
    // flipped.
    ConvertYuy2ToRgb565(&SharedYuvTables(), bits, size_t(width) * 2, reinterpret_cast<uint16_t*>(img.bits()),
                        size_t(img.bytesPerLine()), width, height);
    return img;
}

std::string LiveCaption(int slot, const platform::SystemTime& t) {
    char text[64];
    // Slot 8 at 7:08:09 on 5 March 2024 gives " 09   3/ 5/2024 07:08:09"; slot 9 takes the second
    // format and starts with " 10".
    std::snprintf(text, sizeof text, slot < 9 ? " 0%d  %2d/%2d/%4d %02d:%02d:%02d" : " %2d  %2d/%2d/%4d %02d:%02d:%02d",
                  slot + 1, t.month, t.day, t.year, t.hour, t.minute, t.second);
    return text;
}

}  // namespace fl
