/*
 * Adapts a wavelet library loaded at run time to the CCodec interface. RegisterWaveletCodec loads
 * the library and adds the codec only if the needed functions are found. CreateInstance makes an
 * instance without library handles; SetParam creates the compressor and then the decompressor, and
 * replaces both on each later call. Encoding and decoding fail while their handle is null, so a
 * successful SetParam has to come first.
 */
#include "codec/wavelet_codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <new>

#include "codec/wavelet_api.h"
#include "platform/bytes/fourcc.h"
#include "platform/registry/registry.h"
#include "platform/vfw/raw_format.h"

namespace vfw = platform::vfw;

// The function pointers are valid only while module stays loaded. The codec owns this table and
// DestroyInstance calls through it, so instances have to be destroyed before the codec.
struct WaveletApi {
    void* module = nullptr;
    MW_Initialize_Compressor_Fn initializeCompressor = nullptr;
    MW_Compress_Update_TargetBitsPerPixel_Fn updateTarget = nullptr;
    MW_Compress_Frame_Fn compressFrame = nullptr;
    MW_Compress_Get_Min_Buffer_Size_Fn minBufferSize = nullptr;
    MW_Compress_Support_Fn compressSupport = nullptr;
    MW_Release_Compressor_Fn releaseCompressor = nullptr;
    MW_Initialize_Decompressor_Fn initializeDecompressor = nullptr;
    MW_Decompress_Get_Frame_Header_Size_Fn frameHeaderSize = nullptr;
    MW_Decompress_Get_Output_Buffer_Size_Fn outputBufferSize = nullptr;
    MW_Decompress_Update_Flags_Fn updateFlags = nullptr;
    MW_Decompress_Frame_Fn decompressFrame = nullptr;
    MW_Release_Decompressor_Fn releaseDecompressor = nullptr;

    ~WaveletApi() {
        if (module) dlclose(module);
    }

    static std::unique_ptr<WaveletApi> load(const std::string& library) {
        if (library.empty()) return nullptr;
        void* m = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m) return nullptr;
        auto api = std::make_unique<WaveletApi>();
        // From here the destructor closes the module, also when a required function is not found
        // and api is dropped on return.
        api->module = m;
        auto bind = [m](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(m, name));
            return fn != nullptr;
        };
        // The functions the codec calls must be there; the others are kept
        // when present and never called.
        const bool ok = bind(api->initializeCompressor, "MW_Initialize_Compressor") &
                        bind(api->compressFrame, "MW_Compress_Frame") &
                        bind(api->minBufferSize, "MW_Compress_Get_Min_Buffer_Size") &
                        bind(api->releaseCompressor, "MW_Release_Compressor") &
                        bind(api->initializeDecompressor, "MW_Initialize_Decompressor") &
                        bind(api->decompressFrame, "MW_Decompress_Frame") &
                        bind(api->releaseDecompressor, "MW_Release_Decompressor");
        bind(api->updateTarget, "MW_Compress_Update_TargetBitsPerPixel");
        bind(api->compressSupport, "MW_Compress_Support");
        bind(api->frameHeaderSize, "MW_Decompress_Get_Frame_Header_Size");
        bind(api->outputBufferSize, "MW_Decompress_Get_Output_Buffer_Size");
        bind(api->updateFlags, "MW_Decompress_Update_Flags");
        return ok ? std::move(api) : nullptr;
    }
};

namespace {

// SetParam does not copy the caller's flags into the record, so a record handed back carries this
// value whatever flags came in.
constexpr uint32_t kWaveletRecordFlags = 0x1E;

// One acquired codec. A null handle means that direction is not ready. rawImageSize is the size of
// one raw frame as SetParam worked it out, and 0 if that was too large.
struct WaveletInstance {
    void* compressor = nullptr;
    void* decompressor = nullptr;
    uint32_t initA = 0;
    uint32_t initB = 0;
    CodecParams record{};
    uint32_t rawImageSize = 0;
};

int32_t colorTypeOf(uint32_t fourcc) {
    switch (fourcc) {
        case vfw::kFourccRGB3: return kWaveletBgr24;
        case vfw::kFourccRGB2: return kWaveletRgb555;
        case vfw::kFourccYVU9: return kWaveletYvu9;
        default: return kWaveletYuy2;
    }
}

}  // namespace

CWaveletCodec::CWaveletCodec(std::unique_ptr<WaveletApi> api) : api_(std::move(api)) {}
// Defined here, where WaveletApi is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
CWaveletCodec::~CWaveletCodec() = default;

const char* CWaveletCodec::GetName() { return "MotionWavelets v3.0.5"; }
uint32_t CWaveletCodec::GetFourCC() { return platform::MakeFourCC("MW30"); }

uint16_t CWaveletCodec::GetPixelFormats(uint32_t* list, uint16_t capacity) {
    static constexpr uint32_t kFormats[] = {vfw::kFourccRGB3, vfw::kFourccI420, vfw::kFourccYUY2,
                                            vfw::kFourccRGB2};
    return CopyPixelFormats(kFormats, 4, list, capacity);
}

int CWaveletCodec::CreateInstance(void** instance, int /*mode*/) {
    auto* w = new (std::nothrow) WaveletInstance;
    if (!w) return PIQ_NO_MEMORY;
    w->record.size = sizeof(CodecParams);
    w->record.name = GetName();
    w->record.flags = kWaveletRecordFlags;
    *instance = w;
    return PIQ_OK;
}

// Nulls the handles after releasing them, so a repeated call does nothing. SetParam relies on this
// when it fails and DestroyInstance follows.
static void releaseHandles(const WaveletApi& api, WaveletInstance& w) {
    if (w.compressor) api.releaseCompressor(w.compressor);
    if (w.decompressor) api.releaseDecompressor(w.decompressor);
    w.compressor = w.decompressor = nullptr;
}

int CWaveletCodec::DestroyInstance(void* instance) {
    auto* w = static_cast<WaveletInstance*>(instance);
    releaseHandles(*api_, *w);
    delete w;
    return PIQ_OK;
}

int CWaveletCodec::GetParam(CodecParams* p, void* instance) {
    *p = static_cast<WaveletInstance*>(instance)->record;
    return PIQ_OK;
}

// Rebuilds both handles for a new format. The caller's record is written only on success, while
// the instance's record takes the new format before the library is asked.
int CWaveletCodec::SetParam(CodecParams* p, void* instance) {
    WaveletInstance& w = *static_cast<WaveletInstance*>(instance);
    releaseHandles(*api_, w);

    CodecParams& r = w.record;
    r.rawFormat = p->rawFormat;
    r.width = p->width;
    r.height = p->height;
    r.bitsPerPixel = BitsPerPixelOfFourCC(r.rawFormat);
    const uint64_t bytes = (r.bitsPerPixel + 7u) / 8u;
    // Lines are padded to a multiple of 4 bytes: 322 pixels of 24 bits are 966 bytes and take 968.
    // Negative dimensions count as 0.
    const uint64_t line = (bytes * uint64_t(std::max(r.width, 0)) + 3) & ~uint64_t(3);
    const uint64_t total = line * uint64_t(std::max(r.height, 0));
    // The limit is a quarter of the 32-bit range because the fallback below multiplies this size
    // by 4.
    w.rawImageSize = total > UINT32_MAX / 4 ? 0 : uint32_t(total);
    if (p->flags & PIQ_PARAM_QUALITY) r.quality = p->quality;

    const int32_t color = colorTypeOf(r.rawFormat);
    // Qualities outside 0..100 (the acquisition default is -50) are held to it.
    const float target = float(r.bitsPerPixel * std::clamp(r.quality, 0, 100) * 0.001);
    // The compressor comes first because it yields initA, which the decompressor needs.
    if (api_->initializeCompressor(r.height, r.width, 0, color, target, &w.compressor, &w.initA, &w.initB) !=
        0) {
        // Whatever the failed call left in the pointer must not be released later as a handle.
        w.compressor = nullptr;
        return PIQ_FAILED;
    }
    if (api_->initializeDecompressor(0, color, w.initA, &w.decompressor) != 0) {
        w.decompressor = nullptr;
        releaseHandles(*api_, w);
        return PIQ_FAILED;
    }
    uint32_t minSize = 0;
    // If the library gives no minimum, four raw frames are allowed: 320x240 YUY2 has 153600 bytes,
    // giving 614400.
    r.compressedSize = api_->minBufferSize(w.compressor, &minSize) == 0 ? minSize : 4 * w.rawImageSize;
    r.rawSize = w.rawImageSize;
    *p = r;
    return PIQ_OK;
}

int CWaveletCodec::EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) {
    WaveletInstance& w = *static_cast<WaveletInstance*>(instance);
    // size carries the buffer's capacity in and the written length out, so the capacity is read
    // before it is overwritten. A length outside 0..capacity counts as a failure.
    const int32_t capacity = *size;
    int32_t written = 0;
    if (w.compressor && raw && out && capacity > 0 &&
        api_->compressFrame(w.compressor, raw, 0, 0, out, capacity, &written) == 0 && written >= 0 &&
        written <= capacity) {
        *size = written;
        *flags = 1;
        return PIQ_OK;
    }
    *size = 0;
    *flags = 0;
    return PIQ_FAILED;
}

int CWaveletCodec::DecodeFrame(void* instance, void* raw, const void* in, int* size, int* /*flags*/) {
    WaveletInstance& w = *static_cast<WaveletInstance*>(instance);
    uint32_t output = 0;
    // The size reported is the one SetParam computed, not the value the library leaves in output.
    if (w.decompressor && raw && in && api_->decompressFrame(w.decompressor, in, &output, raw, 0, 0) == 0) {
        *size = int(w.rawImageSize);
        return PIQ_OK;
    }
    *size = 0;
    return PIQ_FAILED;
}

// An unset value and an exception from the settings store both lead to the default name.
std::string WaveletLibraryName() {
    try {
        if (auto v = platform::Registry::instance().getString(kPictranKey, kWaveletLibraryValue)) return *v;
    } catch (...) {
    }
    return kWaveletLibraryDefault;
}

// On failure the list stays as it was, so the other codecs remain usable.
int RegisterWaveletCodec(std::vector<std::unique_ptr<CCodec>>& codecs, const std::string& library) {
    auto api = WaveletApi::load(library);
    if (!api) return 0;
    codecs.push_back(std::make_unique<CWaveletCodec>(std::move(api)));
    return 1;
}
