#pragma once
// For tests and benches: frames made with the codec library's own encoder
// from YUY2 pictures that move with the frame and differ per camera, so
// that a wrong frame, camera or orientation shows in the decoded picture.

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace codectest {

// A YUY2 picture: a bright block that moves with `index`, over a
// background that differs per camera.
inline std::vector<uint8_t> MovingPicture(int camera, int index, int width, int height) {
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* q = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 2;
            const int bx = (index * 7 + camera * 13) % (width - 40);
            const bool block = x >= bx && x < bx + 40 && y >= 20 && y < 80;
            const uint8_t luma = block ? 235 : uint8_t(16 + (x + y + camera * 20) % 200);
            q[0] = q[2] = luma;
            q[1] = uint8_t(128 + camera * 5);
            q[3] = uint8_t(128 - camera * 3);
        }
    }
    return p;
}

// The codec library's encoder of one format at width x height from YUY2
// (or the raw format given).
class TestEncoder {
public:
    TestEncoder(uint32_t fourcc, int width, int height = 240, uint32_t raw = platform::MakeFourCC("YUY2")) {
        h_ = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_ENCODE);
        if (!h_) return;
        CodecParams p{};
        p.size = sizeof p;
        PIQ_GetParam(h_, &p);
        p.rawFormat = raw;
        p.width = width;
        p.height = height;
        p.quality = 80;
        p.flags |= PIQ_PARAM_QUALITY;
        setParamResult_ = PIQ_SetParam(h_, &p);
        out_.resize(p.compressedSize + 1024);
        PIQ_EncodeStart(h_);
    }
    ~TestEncoder() {
        if (h_) {
            PIQ_EncodeEnd(h_);
            PIQ_ReleaseCodec(h_);
        }
    }
    TestEncoder(const TestEncoder&) = delete;
    TestEncoder& operator=(const TestEncoder&) = delete;

    bool Ok() const { return h_ != nullptr && setParamResult_ == 0; }
    // The frame; empty when the encoder refused it.
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& raw, bool key) {
        if (!h_) return {};
        int size = int(out_.size());
        int flags = key ? PIQ_FRAME_KEY : 0;
        if (PIQ_EncodeFrame(h_, raw.data(), out_.data(), &size, &flags) != 0) return {};
        return {out_.begin(), out_.begin() + std::max(0, size)};
    }
    // The same with the picture painted into the encoder's own (PIQ_EncodePainted).
    int EncodePainted(PIQ_PaintPicture paint, void* user, bool key, std::vector<uint8_t>* frame) {
        int size = int(out_.size());
        int flags = key ? PIQ_FRAME_KEY : 0;
        const int rc = PIQ_EncodePainted(h_, paint, user, out_.data(), &size, &flags);
        frame->assign(out_.begin(), out_.begin() + std::max(0, size));
        return rc;
    }

private:
    CodecHandle* h_ = nullptr;
    int setParamResult_ = -1;
    std::vector<uint8_t> out_;
};

}  // namespace codectest
