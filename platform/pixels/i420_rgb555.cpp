/*
 * Turns a 4:2:0 picture into RGB555 words with 16-bit fixed-point arithmetic and an ordered
 * dither. The picture call first asks whether the size and the processor suit, then runs the
 * AVX-512 row form on each row, two picture rows sharing one chroma row. That form hands a
 * remainder of 16 pixels to the plain form, so the two must agree in each shift, rounding and
 * clamp, or the right edge would differ from the rest.
 */
#include "platform/pixels/i420_rgb555.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_I420_AVX512 1
#include <immintrin.h>
#endif

namespace platform::pixels {
namespace {

// The scaler's coefficients: 16-bit fractions of 1 << 13 applied to
// samples taken up by 8 (multiply, keep the high half).
constexpr int kLuma = 9539, kCrToRed = 13075, kCbToBlue = 16525, kCrToGreen = -6660, kCbToGreen = -3209;
constexpr int kLumaOffset = 16 << 3, kChromaOffset = 128 << 3;

// The two rows' dither: blue and green take the row's, red the other row's;
// even and odd pixels differ.
constexpr uint8_t kDither[2][2] = {{2, 6}, {4, 0}};

// The shift rounds down for negative products too, as the vector mulhi does: -1 * 9539 gives -1,
// not 0. For y = 235 the luma is (1880 - 128) * 9539 >> 16 = 255.
inline int MulHigh(int a, int b) { return (a * b) >> 16; }
inline int Sat16(int x) { return std::clamp(x, -32768, 32767); }
inline int Byte(int x) { return std::clamp(x, 0, 255); }

}  // namespace

namespace plain {

void I420ToRgb555Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int row, uint16_t* dst) {
    const uint8_t* own = kDither[row & 1];
    const uint8_t* other = kDither[(row + 1) & 1];
    for (int x = 0; x < width; ++x) {
        const int cb = u[x / 2] * 8 - kChromaOffset, cr = v[x / 2] * 8 - kChromaOffset;
        const int luma = MulHigh(y[x] * 8 - kLumaOffset, kLuma);
        const int green = Sat16(MulHigh(cb, kCbToGreen) + MulHigh(cr, kCrToGreen));
        // Clamped before the dither and again after it: 255 + 6 is 261, which the masks below
        // would turn into 0 for red and green, and which in blue would carry into green's lowest
        // bit.
        const int b = std::min(Byte(Sat16(luma + MulHigh(cb, kCbToBlue))) + own[x & 1], 255);
        const int g = std::min(Byte(Sat16(luma + green)) + own[x & 1], 255);
        const int r = std::min(Byte(Sat16(luma + MulHigh(cr, kCrToRed))) + other[x & 1], 255);
        // Red's top five bits land in bits 10-14, green's in 5-9, blue's in 0-4; three channels of
        // 255 give 0x7FFF.
        dst[x] = uint16_t((r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3);
    }
}

}  // namespace plain

namespace {

#if KX_I420_AVX512
// Lets single functions use AVX-512 whatever the build's baseline is, so they may run only once
// HasAvx512 has said yes.
#define KX_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// A channel's sum taken to a byte, dithered (saturating) and cut to its
// top five bits.
KX_AVX512 inline __m512i Channel32(__m512i sum, __m512i dither) {
    const __m512i top = _mm512_set1_epi16(255);
    const __m512i c = _mm512_min_epi16(_mm512_max_epi16(sum, _mm512_setzero_si512()), top);
    return _mm512_and_si512(_mm512_min_epi16(_mm512_add_epi16(c, dither), top), _mm512_set1_epi16(0xF8));
}

// Thirty-two pixels a step in 16-bit lanes, each chroma sample doubled; a
// last block of 16 goes to the plain form.
KX_AVX512 void RowAvx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int row, uint16_t* dst) {
    const uint8_t* own = kDither[row & 1];
    const uint8_t* other = kDither[(row + 1) & 1];
    // Each 32-bit lane holds a pair of pixels, the even one in the low word: row 0 gives
    // 0x00060002, so 2, 6, 2, 6 along the row.
    const __m512i ownDither = _mm512_set1_epi32(own[0] | own[1] << 16);
    const __m512i otherDither = _mm512_set1_epi32(other[0] | other[1] << 16);
    const __m512i lumaOffset = _mm512_set1_epi16(kLumaOffset), chromaOffset = _mm512_set1_epi16(kChromaOffset);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m512i luma8 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)));
        // Sixteen chroma bytes serve 32 pixels; unpacking the register with itself gives u0 u0 u1
        // u1 and so on, the plain form's x / 2.
        const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m512i cb = _mm512_sub_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_set_m128i(_mm_unpackhi_epi8(u8, u8), _mm_unpacklo_epi8(u8, u8))), 3),
            chromaOffset);
        const __m512i cr = _mm512_sub_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_set_m128i(_mm_unpackhi_epi8(v8, v8), _mm_unpacklo_epi8(v8, v8))), 3),
            chromaOffset);
        const __m512i luma = _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(luma8, 3), lumaOffset),
                                                _mm512_set1_epi16(kLuma));
        const __m512i green = _mm512_adds_epi16(_mm512_mulhi_epi16(cb, _mm512_set1_epi16(kCbToGreen)),
                                                _mm512_mulhi_epi16(cr, _mm512_set1_epi16(kCrToGreen)));
        const __m512i b =
            Channel32(_mm512_adds_epi16(luma, _mm512_mulhi_epi16(cb, _mm512_set1_epi16(kCbToBlue))), ownDither);
        const __m512i g = Channel32(_mm512_adds_epi16(luma, green), ownDither);
        const __m512i r =
            Channel32(_mm512_adds_epi16(luma, _mm512_mulhi_epi16(cr, _mm512_set1_epi16(kCrToRed))), otherDither);
        const __m512i out = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(r, 7), _mm512_slli_epi16(g, 2)),
                                            _mm512_srli_epi16(b, 3));
        _mm512_storeu_si512(dst + x, out);
    }
    // x is a multiple of 32 here, so x / 2 is exact and the plain form, counting from 0 again,
    // keeps the same chroma pairs and dither parity.
    if (x < width) plain::I420ToRgb555Row(y + x, u + x / 2, v + x / 2, width - x, row, dst + x);
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

}  // namespace

bool I420ToRgb555Fits(int width, int height) {
#if KX_I420_AVX512
    // A width of 48 is one vector step and 16 plain pixels; 40 is refused.
    return HasAvx512() && width > 0 && width % 16 == 0 && height > 0 && height % 2 == 0;
#else
    return false;
#endif
}

bool I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t dstStride) {
    if (!I420ToRgb555Fits(width, height)) return false;
    for (int row = 0; row < height; ++row) {
        const uint8_t* y = src.y + row * src.yStride;
        const uint8_t* u = src.u + (row / 2) * src.uStride;
        const uint8_t* v = src.v + (row / 2) * src.vStride;
        // The stride is added while dst still points to bytes; after the cast it would count
        // words.
        auto* out = reinterpret_cast<uint16_t*>(dst + row * dstStride);
#if KX_I420_AVX512
        RowAvx512(y, u, v, width, row, out);
#else
        plain::I420ToRgb555Row(y, u, v, width, row, out);
#endif
    }
    return true;
}

}  // namespace platform::pixels
