#pragma once
// The JPEG codec ("MJPG") over TurboJPEG, loaded at run time.

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"

struct TurboJpegApi;

class CJpegCodec : public CCodec {
public:
    // Takes the loaded library (unloaded by the destructor).
    explicit CJpegCodec(std::unique_ptr<TurboJpegApi> api);
    ~CJpegCodec() override;

    const char* GetName() override;
    int CreateInstance(void** instance, int mode) override;
    int DestroyInstance(void* instance) override;
    int GetParam(CodecParams* p, void* instance) override;
    int SetParam(CodecParams* p, void* instance) override;
    int EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) override;
    int DecodeFrame(void* instance, void* raw, const void* in, int* size, int* flags) override;
    uint16_t GetPixelFormats(uint32_t* list, uint16_t capacity) override;
    uint32_t GetFourCC() override;

private:
    std::unique_ptr<TurboJpegApi> api_;
    std::string name_;
};

inline constexpr const char* kTurboJpegLibrary = "libturbojpeg.so.0";

// Appends the JPEG codec when the library loads and has every function the
// codec uses; returns 1 or 0.
int RegisterJpegCodec(std::vector<std::unique_ptr<CCodec>>& codecs, const char* library = kTurboJpegLibrary);
