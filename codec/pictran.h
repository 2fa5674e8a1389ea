#ifndef PICTRAN_H
#define PICTRAN_H
/* The codec library: a registry of video codecs behind a flat C interface.
 *
 * Callers pick a codec by FourCC or by name, get a handle for encoding (mode
 * 1) or decoding (mode 2), read and write its CodecParams, then run start /
 * frame / end sequences. Handles belong to the library until released.
 * A FourCC is a uint32_t whose lowest byte holds the code's first letter.
 *
 * Raw picture formats and their orientation (the same for every codec):
 *   "YUY2"  packed 4:2:2, top-down
 *   "YVU9"  planar Y, V, U with 4x4 chroma, top-down
 *   "I420"  planar Y, U, V with 2x2 chroma, top-down
 *   "YV12"  planar Y, V, U with 2x2 chroma, top-down
 *   "RGB3"  24-bit B, G, R, bottom-up, rows padded to 4 bytes
 *   "RGB2"  16-bit 5-5-5 RGB, bottom-up, rows padded to 4 bytes
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PICTRAN_BUILDING)
#define PIQ_API __attribute__((visibility("default")))
#else
#define PIQ_API
#endif

/* Results. */
enum {
    PIQ_OK = 0,
    PIQ_FAILED = 1, /* the codec failed, or could not be opened */
    PIQ_NO_MEMORY = 2,
    PIQ_BAD_HANDLE = 6,
    PIQ_BAD_PARAMS = 7, /* record NULL or of the wrong size */
    PIQ_NO_CODEC = 21,  /* no codec could be registered */
    PIQ_BAD_FORMAT = 22 /* the compressor refuses the format */
};

/* Handle modes. */
enum { PIQ_MODE_ENCODE = 1, PIQ_MODE_DECODE = 2 };

/* CodecParams.flags bit 0 on input: apply the quality field. */
#define PIQ_PARAM_QUALITY 0x1u
/* Frame flags: bit 0 key frame; decode bit 1: the caller is behind, the
 * picture need not be produced. */
#define PIQ_FRAME_KEY 0x1
#define PIQ_FRAME_HURRY 0x2

typedef struct CodecHandle CodecHandle;

/* The caller's parameter record; size must be sizeof(CodecParams). */
typedef struct CodecParams {
    uint32_t size;
    const char* name;   /* out: the codec's name, owned by the library */
    uint32_t rawFormat; /* FourCC of the raw picture */
    int32_t width;
    int32_t height;
    uint16_t bitsPerPixel; /* out: of the raw format */
    uint16_t spare;
    uint32_t compressedSize; /* out: bytes to provide for one compressed frame */
    uint32_t rawSize;        /* out: bytes of one raw picture */
    uint32_t flags;
    int32_t quality; /* 0..100 */
    uint32_t reserved[2];
} CodecParams;

#ifdef __cplusplus
static_assert(sizeof(CodecParams) == 56, "CodecParams layout");
#endif

/* Returns non-zero to go on, zero to stop. */
typedef int (*CodecEnumCallback)(const char* name, int user);

PIQ_API int PIQ_CodecInit(void);
PIQ_API int PIQ_CodecClose(void);
PIQ_API int PIQ_EnumCodec(CodecEnumCallback fn, int user);
PIQ_API CodecHandle* PIQ_AcquireCodec4CC(uint32_t fourcc, int mode);
PIQ_API CodecHandle* PIQ_AcquireCodec(const char* name, int mode);
PIQ_API int PIQ_ReleaseCodec(CodecHandle* handle);
PIQ_API int PIQ_GetParam(CodecHandle* handle, CodecParams* params);
PIQ_API int PIQ_SetParam(CodecHandle* handle, CodecParams* params);
PIQ_API int PIQ_EncodeStart(CodecHandle* handle);
PIQ_API int PIQ_EncodeFrame(CodecHandle* handle, const void* raw, void* out, int* size, int* flags);
/* Writes one 4:2:0 picture: planes Y, U, V (chroma at half width and
 * height) with their row steps in bytes. */
typedef void (*PIQ_PaintPicture)(void* user, uint8_t* const planes[3], const int steps[3]);
/* PIQ_EncodeFrame for a handle whose raw format is "I420" or "YV12", the
 * picture written by `paint` straight into the encoder's own input picture
 * instead of copied in from a buffer. PIQ_BAD_FORMAT, nothing painted,
 * where the codec keeps no such picture. */
PIQ_API int PIQ_EncodePainted(CodecHandle* handle, PIQ_PaintPicture paint, void* user, void* out, int* size,
                              int* flags);
PIQ_API int PIQ_EncodeEnd(CodecHandle* handle);
PIQ_API int PIQ_DecodeStart(CodecHandle* handle);
PIQ_API int PIQ_DecodeFrame(CodecHandle* handle, void* raw, const void* in, int* size, int* flags);
PIQ_API int PIQ_DecodeEnd(CodecHandle* handle);
PIQ_API uint16_t PIQ_GetPixelFormats(CodecHandle* handle, uint32_t* list, uint16_t capacity);
PIQ_API uint32_t PIQ_GetFourCC(CodecHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
