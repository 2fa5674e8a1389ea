#pragma once
// The wavelet codec ("MW30") over a library loaded at run time; the
// library's file name is a setting.

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"

struct WaveletApi;

class CWaveletCodec : public CCodec {
public:
    explicit CWaveletCodec(std::unique_ptr<WaveletApi> api);
    ~CWaveletCodec() override;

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
    std::unique_ptr<WaveletApi> api_;
};

// Settings key and value naming the library; the default is the usual file.
inline constexpr const char* kPictranKey = "SOFTWARE\\Quillon Systems\\Pictran";
inline constexpr const char* kWaveletLibraryValue = "WaveletLibrary";
inline constexpr const char* kWaveletLibraryDefault = "libMoWave.so";

// The library name from the settings store (the default when unset).
std::string WaveletLibraryName();

// Appends the wavelet codec when the library loads with the functions the
// codec calls; returns 1 or 0.
int RegisterWaveletCodec(std::vector<std::unique_ptr<CCodec>>& codecs, const std::string& library);
