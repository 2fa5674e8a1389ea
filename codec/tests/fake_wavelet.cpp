// A stand-in wavelet library for the tests. Frames are stored as they come
// (a 4-byte length, then the picture's bytes); every call is logged.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/wavelet_api.h"

namespace {

// Serves as the handle for both directions. The compressor fixes its size at creation, while a
// decompressor leaves it at 0 because the length comes with the frame.
struct Coder {
    int32_t bytes = 0;  // picture bytes
};

std::string gLog;
// Nonzero makes MW_Compress_Get_Min_Buffer_Size return this code and leave the size unwritten.
int gMinBufferAnswer = 0;
std::string gFail;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
    char line[200];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts the text to fit, so an entry holds at most 199 characters before its newline.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    gLog += line;
    gLog += '\n';
}

// An empty gFail matches none of the names passed here, so nothing is made to fail.
bool failing(const char* call) { return gFail == call; }

int32_t bytesPerPixel(int32_t color) { return color == kWaveletBgr24 ? 3 : 2; }

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The pointer is into gLog itself: copy the text before the next logged call or reset, which may
// move or change it.
FAKE_EXPORT const char* FakeWavelet_Log() { return gLog.c_str(); }
FAKE_EXPORT void FakeWavelet_Reset(int minBufferAnswer, const char* failCall) {
    gLog.clear();
    gMinBufferAnswer = minBufferAnswer;
    gFail = failCall ? failCall : "";
}

FAKE_EXPORT int MW_Initialize_Compressor(int32_t height, int32_t width, int32_t reserved, int32_t color,
                                         float target, void** compressor, uint32_t* initA, uint32_t* initB) {
    note("InitC %d %d %d %d %.2f", height, width, reserved, color, double(target));
    // The call is logged before it fails, and the handle and both init values stay unwritten.
    if (failing("InitC")) return 5;
    *compressor = new Coder{width * height * bytesPerPixel(color)};
    *initA = 0xA0 + uint32_t(color);
    *initB = 0xB0;
    return 0;
}
FAKE_EXPORT int MW_Compress_Update_TargetBitsPerPixel(void*, float) { return 0; }
FAKE_EXPORT int MW_Compress_Frame(void* compressor, const void* raw, int32_t r1, int32_t r2, void* out,
                                  int32_t capacity, int32_t* size) {
    note("Compress %d %d %d", r1, r2, capacity);
    const int32_t bytes = static_cast<Coder*>(compressor)->bytes;
    // The length field needs room too: 320x240 at 3 bytes per pixel is 230400 bytes, so a capacity
    // of 230403 fails and 230404 passes.
    if (failing("Compress") || capacity < bytes + 4) {
        *size = 12345;  // what a failing library may leave behind
        return 1;
    }
    // The length is stored in the machine's own byte order, and MW_Decompress_Frame reads it back
    // the same way.
    std::memcpy(out, &bytes, 4);
    std::memcpy(static_cast<char*>(out) + 4, raw, size_t(bytes));
    *size = bytes + 4;
    return 0;
}
FAKE_EXPORT int MW_Compress_Get_Min_Buffer_Size(void* compressor, uint32_t* size) {
    note("MinBuf");
    if (gMinBufferAnswer) return gMinBufferAnswer;
    *size = uint32_t(static_cast<Coder*>(compressor)->bytes + 4);
    return 0;
}
FAKE_EXPORT int MW_Compress_Support(int32_t) { return 0; }
FAKE_EXPORT int MW_Release_Compressor(void* compressor) {
    note("RelC");
    delete static_cast<Coder*>(compressor);
    return 0;
}
FAKE_EXPORT int MW_Initialize_Decompressor(int32_t reserved, int32_t color, uint32_t initA,
                                           void** decompressor) {
    // Logging initA lets a test see whether the value given out by MW_Initialize_Compressor was
    // handed on.
    note("InitD %d %d %#x", reserved, color, initA);
    if (failing("InitD")) return 5;
    *decompressor = new Coder{};
    return 0;
}
FAKE_EXPORT int MW_Decompress_Get_Frame_Header_Size(void*, uint32_t*) { return 0; }
FAKE_EXPORT int MW_Decompress_Get_Output_Buffer_Size(void*, uint32_t*) { return 0; }
FAKE_EXPORT int MW_Decompress_Update_Flags(void*, uint32_t) { return 0; }
FAKE_EXPORT int MW_Decompress_Frame(void*, const void* in, uint32_t* output, void* raw, int32_t r1,
                                    int32_t r2) {
    note("Decompress %u %d %d", *output, r1, r2);
    if (failing("Decompress")) return 1;
    // The frame's own length decides how much is copied, so raw must have room for that many
    // bytes.
    int32_t bytes = 0;
    std::memcpy(&bytes, in, 4);
    std::memcpy(raw, static_cast<const char*>(in) + 4, size_t(bytes));
    return 0;
}
FAKE_EXPORT int MW_Release_Decompressor(void* decompressor) {
    note("RelD");
    delete static_cast<Coder*>(decompressor);
    return 0;
}
