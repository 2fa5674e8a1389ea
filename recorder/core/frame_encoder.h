#pragma once
// One encoder of a camera channel over the codec library: the recording
// encoder (by default "MP42", key frames as the channel asks) or the network
// encoder ("MJPG", every frame a key frame). Buffers are allocated when the
// codec is acquired, never per frame.

#include <cstdint>
#include <memory>

#include "codec/pictran.h"
#include "platform/bitmap/bitmap_header.h"

class CFrameEncoder {
public:
    CFrameEncoder() = default;
    ~CFrameEncoder() { Release(); }
    CFrameEncoder(const CFrameEncoder&) = delete;
    CFrameEncoder& operator=(const CFrameEncoder&) = delete;

    // Releases what it held, acquires the codec of `fourcc` for encoding and
    // sets the picture size, raw format and quality. A codec that cannot be
    // acquired shows "Failed to acquire CODEC\nFourCC : %08X" and gives false.
    bool Acquire(uint32_t fourcc, int width, int height, uint32_t rawFourcc, int quality);
    void Release();
    void Start();
    void End();

    // Encodes one picture of `header`'s format (YVU9 is converted to YUY2
    // first). 0 ok with the compressed bytes in Output() (Size() of them) and
    // the key flag in Flags(); else the library's result, or 1 when the
    // picture does not fit the codec's format.
    int Encode(const uint8_t* data, const BitmapInfoHeader& header, bool keyRequest);

    bool Started() const { return started_; }
    bool HasCodec() const { return handle_ != nullptr; }
    uint32_t FourCC() const { return fourcc_; }
    uint32_t Flags() const { return flags_; }
    uint32_t Size() const { return size_; }
    const uint8_t* Output() const { return output_.get(); }
    const CodecParams& Params() const { return params_; }

private:
    bool started_ = false;
    uint32_t fourcc_ = 0;
    uint32_t flags_ = 0;
    uint32_t size_ = 0;
    CodecHandle* handle_ = nullptr;
    CodecParams params_{};
    std::unique_ptr<uint8_t[]> conversion_;
    std::unique_ptr<uint8_t[]> output_;
    uint32_t outputBytes_ = 0;
};

// Planar YVU9 (V and U at a quarter width and height) to packed YUY2 of the
// same size; both top line first.
void ConvertYvu9ToYuy2(const uint8_t* src, uint8_t* dst, int width, int height);
