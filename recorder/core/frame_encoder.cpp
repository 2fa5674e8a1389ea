/*
 * Turns captured pictures into compressed frames through one codec handle. Acquire sets the
 * parameters and sizes the output buffer from what the codec writes back; Start and End bracket
 * the encoding session; Encode checks each picture against those parameters, converts YVU9 when
 * needed and keeps the result in the object until the next call. Nothing here locks, so calls on
 * one encoder must not overlap.
 */
#include "recorder/core/frame_encoder.h"

#include <algorithm>
#include <exception>
#include <new>

#include "recorder/core/frame_buffer.h"
#include "recorder/core/history_log.h"
#include "recorder/core/message_box.h"
#include "shared/image/yuv_tables.h"

// For 640 x 480 the V plane starts at byte 307200 and the U plane at 326400. Each chroma sample
// serves a 4 x 4 block, so the pixel pair at x = 6 takes column 1.
void ConvertYvu9ToYuy2(const uint8_t* src, uint8_t* dst, int width, int height) {
    const int cw = width / 4, ch = height / 4;
    const uint8_t* vPlane = src + size_t(width) * size_t(height);
    const uint8_t* uPlane = vPlane + size_t(cw) * size_t(ch);
    for (int y = 0; y < height; ++y) {
        const uint8_t* luma = src + size_t(y) * size_t(width);
        const int cy = ch > 0 ? std::min(y / 4, ch - 1) : 0;
        uint8_t* out = dst + size_t(y) * size_t(width) * 2;
        for (int x = 0; x + 1 < width; x += 2) {
            const int cx = cw > 0 ? std::min(x / 4, cw - 1) : 0;
            const size_t c = size_t(cy) * size_t(cw) + size_t(cx);
            const uint8_t u = cw > 0 && ch > 0 ? uPlane[c] : 0x80;
            const uint8_t v = cw > 0 && ch > 0 ? vPlane[c] : 0x80;
            out[2 * x] = luma[x];
            out[2 * x + 1] = u;
            out[2 * x + 2] = luma[x + 1];
            out[2 * x + 3] = v;
        }
    }
}

bool CFrameEncoder::Acquire(uint32_t fourcc, int width, int height, uint32_t rawFourcc, int quality) {
    Release();
    handle_ = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_ENCODE);
    if (!handle_) {
        ShowHintBox("Failed to acquire CODEC\nFourCC : %08X", fourcc);
        return false;
    }
    params_ = CodecParams{};
    params_.size = sizeof(CodecParams);
    PIQ_GetParam(handle_, &params_);
    params_.width = width;
    params_.height = height;
    params_.rawFormat = rawFourcc;
    params_.quality = quality;
    params_.flags |= PIQ_PARAM_QUALITY;
    PIQ_SetParam(handle_, &params_);  // the codec writes the resulting record back
    fourcc_ = fourcc;
    flags_ = 0;
    size_ = 0;
    // The 16 spare bytes are kept out of the capacity that Encode announces: a compressedSize of
    // 1000 allocates 1016 and offers 1000.
    outputBytes_ = params_.compressedSize + 16;
    output_.reset(new (std::nothrow) uint8_t[outputBytes_]);
    if (!output_) outputBytes_ = 0;
    return output_ != nullptr;
}

void CFrameEncoder::Release() {
    End();
    if (handle_) PIQ_ReleaseCodec(handle_);
    handle_ = nullptr;
    started_ = false;
    // Its size came from this codec's rawSize, so the next codec must allocate its own.
    conversion_.reset();
    output_.reset();
    outputBytes_ = 0;
}

void CFrameEncoder::Start() {
    if (!started_ && handle_) {
        PIQ_EncodeStart(handle_);
        started_ = true;
    }
}

void CFrameEncoder::End() {
    if (started_ && handle_) {
        PIQ_EncodeEnd(handle_);
        started_ = false;
    }
}

int CFrameEncoder::Encode(const uint8_t* data, const BitmapInfoHeader& header, bool keyRequest) {
    try {
        size_ = header.sizeImage;
        if (!handle_ || !output_ || !data) return PIQ_FAILED;
        // The codec reads a whole picture of its own format: anything else is
        // refused rather than read past its end.
        if (header.width != params_.width || header.height != params_.height) return PIQ_FAILED;
        const uint8_t* raw = data;
        if (header.compression == kFourCC_YVU9) {
            if (header.sizeImage < Yvu9FrameBytes(header.width, header.height)) return PIQ_FAILED;
            if (!conversion_) {
                conversion_.reset(new (std::nothrow) uint8_t[params_.rawSize + 16]);
                if (!conversion_) return PIQ_NO_MEMORY;
            }
            // The converter checks no bounds, so the packed picture must fit rawSize before it
            // writes.
            if (Yuy2FrameBytes(header.width, header.height) > params_.rawSize) return PIQ_FAILED;
            ConvertYvu9ToYuy2(data, conversion_.get(), header.width, header.height);
            raw = conversion_.get();
        } else if (header.compression != params_.rawFormat || header.sizeImage < params_.rawSize) {
            return PIQ_FAILED;
        }
        // Both variables go in and come back: size as capacity, then compressed length; flags as
        // the key request, then the frame's flags.
        int size = int(outputBytes_ - 16);
        int flags = keyRequest ? PIQ_FRAME_KEY : 0;
        const int r = PIQ_EncodeFrame(handle_, raw, output_.get(), &size, &flags);
        flags_ = uint32_t(flags);
        size_ = size > 0 ? uint32_t(size) : 0;
        return r;
    } catch (const std::exception& e) {
        LogException(catch_site::kEncodeFrame, e.what());
    } catch (...) {
        LogHistory("MPEG4 compressor error");
    }
    return PIQ_FAILED;
}
