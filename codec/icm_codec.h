#pragma once
// A codec over one compressor of the installable compression manager.

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "platform/vfw/compressor.h"

class CIcmCodec : public CCodec {
public:
    explicit CIcmCodec(const platform::vfw::CompressorInfo& info);

    const char* GetName() override;
    int CreateInstance(void** instance, int mode) override;
    int DestroyInstance(void* instance) override;
    int GetParam(CodecParams* p, void* instance) override;
    int SetParam(CodecParams* p, void* instance) override;
    int EncodeStart(void* instance) override;
    int EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) override;
    int EncodePainted(void* instance, PIQ_PaintPicture paint, void* user, void* out, int* size,
                      int* flags) override;
    int EncodeEnd(void* instance) override;
    int DecodeStart(void* instance) override;
    int DecodeFrame(void* instance, void* raw, const void* in, int* size, int* flags) override;
    int DecodeEnd(void* instance) override;
    uint16_t GetPixelFormats(uint32_t* list, uint16_t capacity) override;
    uint32_t GetFourCC() override;

private:
    platform::vfw::CompressorInfo info_;
    std::string name_;
};

// Appends one codec per installed compressor with a description; returns
// how many were appended.
int RegisterIcmCodecs(std::vector<std::unique_ptr<CCodec>>& codecs);

// The header of an uncompressed or compressed picture as the compressor
// calls expect it (RGB2/RGB3 become compression 0).
platform::vfw::BitmapHeader FillBitmapHeader(int32_t width, int32_t height, uint16_t bits, uint32_t fourcc);
