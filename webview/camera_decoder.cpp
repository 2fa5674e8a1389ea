#include "webview/camera_decoder.h"

#include <array>
#include <cstring>
#include <mutex>

#include "codec/pictran.h"
#include "platform/pixels/rgb16_rows.h"
#include "shared/image/yuv_tables.h"
#include "webview/wire.h"

namespace linkview {

namespace {

std::mutex gCodecLock;
int gCodecUsers = 0;

}  // namespace

int CodecLibraryStart() {
    std::lock_guard g(gCodecLock);
    if (gCodecUsers > 0) {
        ++gCodecUsers;
        return PIQ_OK;
    }
    const int r = PIQ_CodecInit();
    if (r == PIQ_OK) gCodecUsers = 1;
    return r;
}

void CodecLibraryStop() {
    std::lock_guard g(gCodecLock);
    if (gCodecUsers == 0) return;
    if (--gCodecUsers == 0) PIQ_CodecClose();
}

CCameraDecoder::~CCameraDecoder() { Close(); }

bool CCameraDecoder::Open(uint32_t fourcc, uint32_t rawFourcc, int width, int height) {
    Close();
    if (width <= 0 || height <= 0) return false;
    if (fourcc == kFourCcMp42) chunks_.assign(kChunkBufferBytes, 0);
    CodecHandle* h = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_DECODE);
    if (!h) {
        Close();
        return false;
    }
    CodecParams p{};
    p.size = sizeof(CodecParams);
    if (PIQ_GetParam(h, &p) != PIQ_OK) {
        PIQ_ReleaseCodec(h);
        Close();
        return false;
    }
    p.rawFormat = rawFourcc;
    p.width = width;
    p.height = height;
    if (PIQ_SetParam(h, &p) != PIQ_OK || PIQ_DecodeStart(h) != PIQ_OK || p.rawSize == 0) {
        PIQ_ReleaseCodec(h);
        Close();
        return false;
    }
    handle_ = h;
    fourcc_ = fourcc;
    rawFourcc_ = rawFourcc;
    width_ = width;
    height_ = height;
    rawSize_ = p.rawSize;
    framesFed_ = 0;
    DropGroup();
    return true;
}

void CCameraDecoder::Close() {
    if (handle_) {
        PIQ_DecodeEnd(handle_);
        PIQ_ReleaseCodec(handle_);
        handle_ = nullptr;
    }
    fourcc_ = rawFourcc_ = 0;
    width_ = height_ = 0;
    rawSize_ = 0;
    chunks_.clear();
    chunks_.shrink_to_fit();
    scratch_.clear();
    DropGroup();
}

void CCameraDecoder::DropGroup() {
    writePos_ = 0;
    chunkStart_.fill(0);
    chunkSize_.fill(0);
    decodedThrough_ = -1;
}

bool CCameraDecoder::AppendChunk(const uint8_t* data, size_t length, int k) {
    if (k < 0 || k >= kMaxGroupFrames || chunks_.empty()) return false;
    if (k == 0) DropGroup();
    if (writePos_ + length >= chunks_.size()) return false;
    chunkStart_[size_t(k)] = writePos_;
    chunkSize_[size_t(k)] = int(length);
    if (length) std::memcpy(chunks_.data() + writePos_, data, length);
    writePos_ += length;
    return true;
}

int CCameraDecoder::Feed(const uint8_t* data, size_t length, int flags, uint8_t* out) {
    int size = int(length);
    int f = flags;
    ++framesFed_;
    return PIQ_DecodeFrame(handle_, out, data, &size, &f);
}

int CCameraDecoder::Decode(const uint8_t* data, size_t length, int k, uint8_t* out) {
    if (!handle_) return kDecodeNotOpen;
    if (fourcc_ != kFourCcMp42) return Feed(data, length, PIQ_FRAME_KEY, out);

    if (k < 0 || k >= kMaxGroupFrames) {
        DropGroup();
        return kDecodeBadGroup;
    }
    if (k > 0 && chunkSize_[0] == 0) return kDecodeNoKeyFrame;
    if (!AppendChunk(data, length, k)) return kDecodeNoRoom;
    // Replay the held frames the decoder has not seen, output suppressed; a
    // frame that follows the last decoded one needs no replay.
    int from = decodedThrough_ + 1;
    if (k <= decodedThrough_) from = 0;
    if (scratch_.size() < rawSize_) scratch_.resize(rawSize_);
    for (int j = from; j < k; ++j) {
        if (chunkSize_[size_t(j)] == 0) continue;
        Feed(chunks_.data() + chunkStart_[size_t(j)], size_t(chunkSize_[size_t(j)]),
             j == 0 ? PIQ_FRAME_KEY : PIQ_FRAME_HURRY, scratch_.data());
    }
    const int r = Feed(chunks_.data() + chunkStart_[size_t(k)], size_t(chunkSize_[size_t(k)]),
                       k == 0 ? PIQ_FRAME_KEY : 0, out);
    decodedThrough_ = r == PIQ_OK ? k : -1;
    return r;
}

namespace {

// The picture a thread fills next, in a format the painter stretches into
// tiles without a painter. The thread keeps its last one of each format and
// fills it again once nobody else holds it, so a frame costs no allocation
// and no fresh pages; one still held (a picture queued for painting) is let
// go and a new one made. Filling through bits() marks the picture changed
// (decoding into it, too: the codec is given bits()).
QImage& PictureToFill(int width, int height, QImage::Format format) {
    thread_local QImage keptRgb32, keptRgb555;
    QImage& kept = format == QImage::Format_RGB555 ? keptRgb555 : keptRgb32;
    if (kept.isNull() || !kept.isDetached() || kept.width() != width || kept.height() != height) {
        kept = QImage();  // let go of a shared one before allocating its successor
        kept = QImage(width, height, format);
    }
    return kept;
}

}  // namespace

QImage PictureFromYuy2(const uint8_t* yuy2, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    QImage& img = PictureToFill(width, height, QImage::Format_RGB32);
    if (img.isNull()) return {};
    // The shared converter writes a bottom-up BGR picture (one call: it
    // checks its tables once per call); rows are turned while widened.
    thread_local std::vector<uint8_t> bgr;
    if (width % 2)
        bgr.assign(size_t(width) * 3 * size_t(height), 0);  // a last column without a pair stays black
    else
        bgr.resize(size_t(width) * 3 * size_t(height));  // every byte written
    Yuy2ToBgr24(&SharedYuvTables(), yuy2, bgr.data(), width, height);
    uint8_t* const top = img.bits();  // one check for sharing, not one per row
    for (int r = 0; r < height; ++r)
        platform::pixels::Bgr24ToXrgbRow(bgr.data() + size_t(height - 1 - r) * size_t(width) * 3,
                                         reinterpret_cast<uint32_t*>(top + r * img.bytesPerLine()), size_t(width));
    return img;
}

QImage& Rgb555RowsToFill(int width, int height) {
    return PictureToFill(width, height, QImage::Format_RGB555);  // null for a bad size
}

}  // namespace linkview
