#pragma once
// Functions the wavelet codec binds from its library, by name. Every call
// returns 0 on success.

#include <cstdint>

extern "C" {
using MW_Initialize_Compressor_Fn = int (*)(int32_t height, int32_t width, int32_t reserved,
                                            int32_t colorType, float targetBitsPerPixel, void** compressor,
                                            uint32_t* initA, uint32_t* initB);
using MW_Compress_Update_TargetBitsPerPixel_Fn = int (*)(void* compressor, float target);
using MW_Compress_Frame_Fn = int (*)(void* compressor, const void* raw, int32_t reserved1, int32_t reserved2,
                                     void* out, int32_t capacity, int32_t* size);
using MW_Compress_Get_Min_Buffer_Size_Fn = int (*)(void* compressor, uint32_t* size);
using MW_Compress_Support_Fn = int (*)(int32_t colorType);
using MW_Release_Compressor_Fn = int (*)(void* compressor);
using MW_Initialize_Decompressor_Fn = int (*)(int32_t reserved, int32_t colorType, uint32_t initA,
                                              void** decompressor);
using MW_Decompress_Get_Frame_Header_Size_Fn = int (*)(void* decompressor, uint32_t* size);
using MW_Decompress_Get_Output_Buffer_Size_Fn = int (*)(void* decompressor, uint32_t* size);
using MW_Decompress_Update_Flags_Fn = int (*)(void* decompressor, uint32_t flags);
using MW_Decompress_Frame_Fn = int (*)(void* decompressor, const void* in, uint32_t* output, void* raw,
                                       int32_t reserved1, int32_t reserved2);
using MW_Release_Decompressor_Fn = int (*)(void* decompressor);
}

// Colour types handed to the library.
enum : int32_t { kWaveletBgr24 = 2, kWaveletRgb555 = 3, kWaveletYuy2 = 5, kWaveletYvu9 = 6 };
