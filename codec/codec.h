#pragma once
// The codec interface every registered codec implements, and the handle the
// library hands out.

#include <cstdint>

#include "codec/pictran.h"

class CCodec {
public:
    virtual ~CCodec() = default;
    virtual const char* GetName() = 0;
    // mode 1 encode, 2 decode. 0, 1 library refused, 2 no memory.
    virtual int CreateInstance(void** instance, int mode) = 0;
    virtual int DestroyInstance(void* instance) = 0;
    virtual int GetParam(CodecParams* p, void* instance) = 0;
    virtual int SetParam(CodecParams* p, void* instance) = 0;
    virtual int EncodeStart(void* /*instance*/) { return PIQ_OK; }
    virtual int EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) = 0;
    // Codecs that keep a 4:2:0 input picture of their own let it be painted.
    virtual int EncodePainted(void* /*instance*/, PIQ_PaintPicture /*paint*/, void* /*user*/, void* /*out*/,
                              int* size, int* /*flags*/) {
        *size = 0;
        return PIQ_BAD_FORMAT;
    }
    virtual int EncodeEnd(void* /*instance*/) { return PIQ_OK; }
    virtual int DecodeStart(void* /*instance*/) { return PIQ_OK; }
    virtual int DecodeFrame(void* instance, void* raw, const void* in, int* size, int* flags) = 0;
    virtual int DecodeEnd(void* /*instance*/) { return PIQ_OK; }
    virtual uint16_t GetPixelFormats(uint32_t* list, uint16_t capacity) = 0;
    virtual uint32_t GetFourCC() = 0;
};

inline constexpr uint32_t kCodecHandleMagic = 0x20030318;

struct CodecHandle {
    uint32_t magic = kCodecHandleMagic;
    uint32_t mode = 0;
    void* instance = nullptr;
    CCodec* codec = nullptr;
};

// 12 for I420/YV12, 16 for RGB2/YUY2, 24 for RGB3, 9 for YVU9, else 0.
uint16_t BitsPerPixelOfFourCC(uint32_t fourcc);

// Writes the first min(capacity, count) entries of `formats` into list.
uint16_t CopyPixelFormats(const uint32_t* formats, uint16_t count, uint32_t* list, uint16_t capacity);
