#include "platform/pixels/rgb555_from420.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_FROM420_AVX2 1
#include <immintrin.h>

#include "platform/pixels/simd_target.h"
#endif

namespace platform::pixels {

namespace {

// 16-bit fixed point: luma and chroma are taken times 8 less their offsets
// (16 and 128 times 8) and multiplied keeping the high 16 bits.
constexpr int kLuma = 9539, kCbToBlue = 16525, kCrToRed = 13075, kCbToGreen = -3209, kCrToGreen = -6660;
constexpr int kLumaOffset = 128, kChromaOffset = 1024;

// Added before the low three bits of a channel are dropped: by row parity and
// column parity; red takes the other row's values.
constexpr uint8_t kDither[2][2] = {{2, 6}, {4, 0}};

inline int MulHigh(int a, int b) { return (a * b) >> 16; }

inline uint16_t Word(int r, int g, int b) {
    return uint16_t(((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3));
}

inline int Channel(int v, int dither) { return std::min(255, std::clamp(v, 0, 255) + dither); }

void PlainRows(const Planes420In& s, int width, int from, int rowBegin, int rowEnd, uint8_t* dst, ptrdiff_t step) {
    for (int r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* y = s.y + s.yStride * r;
        const uint8_t* u = s.u + s.uStride * (r / 2);
        const uint8_t* v = s.v + s.vStride * (r / 2);
        uint8_t* out = dst + step * r;
        for (int x = from; x < width; ++x) {
            const int l = MulHigh(y[x] * 8 - kLumaOffset, kLuma);
            const int cb = u[x / 2] * 8 - kChromaOffset, cr = v[x / 2] * 8 - kChromaOffset;
            const int d = kDither[r & 1][x & 1], dr = kDither[(r + 1) & 1][x & 1];
            const uint16_t w = Word(Channel(l + MulHigh(cr, kCrToRed), dr),
                                    Channel(l + MulHigh(cb, kCbToGreen) + MulHigh(cr, kCrToGreen), d),
                                    Channel(l + MulHigh(cb, kCbToBlue), d));
            std::memcpy(out + 2 * x, &w, 2);
        }
    }
}

#if KX_FROM420_AVX2

using simd::HasAvx2;
using simd::HasAvx512;

// 32 pixels a step. Even and odd pixels go apart in 16-bit lanes so that
// each chroma product serves two pixels; the channels are packed to bytes
// (clamping), dithered and cut to five bits as bytes, and the words put
// back in pixel order at the end. Byte order within each 128-bit half after
// packing: eight even pixels, then eight odd ones.
KX_AVX2 void RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int blocks, __m256i dither,
                     __m256i ditherRed, uint8_t* out) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i lumaOffset = _mm256_set1_epi16(kLumaOffset), chromaOffset = _mm256_set1_epi16(kChromaOffset);
    const __m256i luma = _mm256_set1_epi16(kLuma), cbToBlue = _mm256_set1_epi16(kCbToBlue),
                  crToRed = _mm256_set1_epi16(kCrToRed), cbToGreen = _mm256_set1_epi16(kCbToGreen),
                  crToGreen = _mm256_set1_epi16(int16_t(kCrToGreen));
    const __m256i top5 = _mm256_set1_epi8(int8_t(0xF8)), green3 = _mm256_set1_epi8(int8_t(0xE0)),
                  green2 = _mm256_set1_epi8(0x03);
    for (int i = 0; i < blocks; ++i) {
        const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 32 * i));
        const __m256i cb = _mm256_sub_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * i))), 3),
            chromaOffset);
        const __m256i cr = _mm256_sub_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * i))), 3),
            chromaOffset);
        // Even and odd luma lanes k hold pixels 2k and 2k + 1 in both halves,
        // as chroma lane k does their chroma sample.
        const __m256i even = _mm256_mulhi_epi16(
            _mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(ys, lowBytes), 3), lumaOffset), luma);
        const __m256i odd =
            _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(ys, 8), 3), lumaOffset), luma);
        const __m256i blue = _mm256_mulhi_epi16(cb, cbToBlue), red = _mm256_mulhi_epi16(cr, crToRed);
        const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(cb, cbToGreen), _mm256_mulhi_epi16(cr, crToGreen));
        __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(even, blue), _mm256_adds_epi16(odd, blue));
        __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(even, green), _mm256_adds_epi16(odd, green));
        __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(even, red), _mm256_adds_epi16(odd, red));
        b = _mm256_and_si256(_mm256_adds_epu8(b, dither), top5);
        g = _mm256_adds_epu8(g, dither);
        r = _mm256_and_si256(_mm256_adds_epu8(r, ditherRed), top5);
        // Low byte: blue's five bits, green's middle three; high byte: red's
        // five bits, green's top two. Word shifts leak only masked-off bits.
        const __m256i lo = _mm256_or_si256(_mm256_srli_epi16(b, 3), _mm256_and_si256(_mm256_slli_epi16(g, 2), green3));
        const __m256i hi = _mm256_or_si256(_mm256_srli_epi16(r, 1), _mm256_and_si256(_mm256_srli_epi16(g, 6), green2));
        const __m256i evenWords = _mm256_unpacklo_epi8(lo, hi), oddWords = _mm256_unpackhi_epi8(lo, hi);
        const __m256i first = _mm256_unpacklo_epi16(evenWords, oddWords);
        const __m256i second = _mm256_unpackhi_epi16(evenWords, oddWords);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
}

KX_AVX2 __m256i DitherBytes(int row) {
    const __m128i half = _mm_unpacklo_epi64(_mm_set1_epi8(int8_t(kDither[row & 1][0])),
                                            _mm_set1_epi8(int8_t(kDither[row & 1][1])));
    return _mm256_broadcastsi128_si256(half);
}

KX_AVX2 void I420ToRgb555Avx2(const Planes420In& s, int width, int height, uint8_t* dst, ptrdiff_t step) {
    const int blocks = width / 32;
    for (int r = 0; r < height; ++r)
        RowAvx2(s.y + s.yStride * r, s.u + s.uStride * (r / 2), s.v + s.vStride * (r / 2), blocks, DitherBytes(r),
                DitherBytes(r + 1), dst + step * r);
    _mm256_zeroupper();
    if (blocks * 32 < width) PlainRows(s, width, blocks * 32, 0, height, dst, step);
}




// One row's 64 pixels from their luma and their pairs' chroma terms, as
// RowAvx2 makes 32: the same lanes in four 128-bit quarters, whose halves
// of words go back in pixel order by one permute each.
KX_AVX512 inline void PixelsAvx512(__m512i ys, __m512i blue, __m512i green, __m512i red, __m512i dither,
                                   __m512i ditherRed, uint8_t* out) {
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i lumaOffset = _mm512_set1_epi16(kLumaOffset), luma = _mm512_set1_epi16(kLuma);
    const __m512i top5 = _mm512_set1_epi8(int8_t(0xF8)), green3 = _mm512_set1_epi8(int8_t(0xE0)),
                  green2 = _mm512_set1_epi8(0x03);
    const __m512i even = _mm512_mulhi_epi16(
        _mm512_sub_epi16(_mm512_slli_epi16(_mm512_and_si512(ys, lowBytes), 3), lumaOffset), luma);
    const __m512i odd = _mm512_mulhi_epi16(
        _mm512_sub_epi16(_mm512_slli_epi16(_mm512_srli_epi16(ys, 8), 3), lumaOffset), luma);
    __m512i b = _mm512_packus_epi16(_mm512_adds_epi16(even, blue), _mm512_adds_epi16(odd, blue));
    __m512i g = _mm512_packus_epi16(_mm512_adds_epi16(even, green), _mm512_adds_epi16(odd, green));
    __m512i r = _mm512_packus_epi16(_mm512_adds_epi16(even, red), _mm512_adds_epi16(odd, red));
    b = _mm512_and_si512(_mm512_adds_epu8(b, dither), top5);
    g = _mm512_adds_epu8(g, dither);
    r = _mm512_and_si512(_mm512_adds_epu8(r, ditherRed), top5);
    const __m512i lo =
        _mm512_or_si512(_mm512_srli_epi16(b, 3), _mm512_and_si512(_mm512_slli_epi16(g, 2), green3));
    const __m512i hi =
        _mm512_or_si512(_mm512_srli_epi16(r, 1), _mm512_and_si512(_mm512_srli_epi16(g, 6), green2));
    const __m512i evenWords = _mm512_unpacklo_epi8(lo, hi), oddWords = _mm512_unpackhi_epi8(lo, hi);
    const __m512i first = _mm512_unpacklo_epi16(evenWords, oddWords);
    const __m512i second = _mm512_unpackhi_epi16(evenWords, oddWords);
    _mm512_storeu_si512(
        out, _mm512_permutex2var_epi64(first, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second));
    _mm512_storeu_si512(
        out + 64, _mm512_permutex2var_epi64(first, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), second));
}

// The two rows that share a chroma row, its terms made once for both; the
// second row's dither is the first's with the rows' parts swapped.
KX_AVX512 void RowPairAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                             int blocks, __m512i dither0, __m512i dither1, uint8_t* out0, uint8_t* out1) {
    const __m512i chromaOffset = _mm512_set1_epi16(kChromaOffset);
    const __m512i cbToBlue = _mm512_set1_epi16(kCbToBlue), crToRed = _mm512_set1_epi16(kCrToRed),
                  cbToGreen = _mm512_set1_epi16(kCbToGreen),
                  crToGreen = _mm512_set1_epi16(int16_t(kCrToGreen));
    for (int i = 0; i < blocks; ++i) {
        const __m512i cb = _mm512_sub_epi16(
            _mm512_slli_epi16(
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 32 * i))), 3),
            chromaOffset);
        const __m512i cr = _mm512_sub_epi16(
            _mm512_slli_epi16(
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 32 * i))), 3),
            chromaOffset);
        const __m512i blue = _mm512_mulhi_epi16(cb, cbToBlue), red = _mm512_mulhi_epi16(cr, crToRed);
        const __m512i green =
            _mm512_adds_epi16(_mm512_mulhi_epi16(cb, cbToGreen), _mm512_mulhi_epi16(cr, crToGreen));
        PixelsAvx512(_mm512_loadu_si512(y0 + 64 * i), blue, green, red, dither0, dither1, out0 + 128 * i);
        PixelsAvx512(_mm512_loadu_si512(y1 + 64 * i), blue, green, red, dither1, dither0, out1 + 128 * i);
    }
}

KX_AVX512 __m512i DitherBytes512(int row) {
    return _mm512_maskz_broadcast_i32x4(__mmask16(0xFFFF), _mm256_castsi256_si128(DitherBytes(row)));
}

KX_AVX512 void I420ToRgb555Avx512(const Planes420In& s, int width, int height, uint8_t* dst, ptrdiff_t step) {
    const int blocks = width / 64, narrow = width % 64 >= 32;
    const __m512i dither0 = DitherBytes512(0), dither1 = DitherBytes512(1);
    for (int r = 0; r < height; r += 2) {  // heights are even
        const uint8_t* y = s.y + s.yStride * r;
        const uint8_t* u = s.u + s.uStride * (r / 2);
        const uint8_t* v = s.v + s.vStride * (r / 2);
        uint8_t* out = dst + step * r;
        RowPairAvx512(y, y + s.yStride, u, v, blocks, dither0, dither1, out, out + step);
        if (narrow)
            for (int k = 0; k < 2; ++k)
                RowAvx2(y + s.yStride * k + 64 * blocks, u + 32 * blocks, v + 32 * blocks, 1,
                        DitherBytes(r + k), DitherBytes(r + k + 1), out + step * k + 128 * blocks);
    }
    _mm256_zeroupper();
    const int done = 64 * blocks + 32 * narrow;
    if (done < width) PlainRows(s, width, done, 0, height, dst, step);
}

#endif

}  // namespace

bool I420ToRgb555Fits(int width, int height) {
    return width > 0 && height > 0 && width % 16 == 0 && height % 2 == 0;
}

namespace plain {
void I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t step) {
    if (I420ToRgb555Fits(width, height)) PlainRows(src, width, 0, 0, height, dst, step);
}
}  // namespace plain

void I420ToRgb555(const Planes420In& src, int width, int height, uint8_t* dst, ptrdiff_t step) {
    if (!I420ToRgb555Fits(width, height)) return;
#if KX_FROM420_AVX2
    if (HasAvx512()) return I420ToRgb555Avx512(src, width, height, dst, step);
    if (HasAvx2()) return I420ToRgb555Avx2(src, width, height, dst, step);
#endif
    PlainRows(src, width, 0, 0, height, dst, step);
}

bool HasI420Rgb555VectorForm() {
#if KX_FROM420_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

}  // namespace platform::pixels
