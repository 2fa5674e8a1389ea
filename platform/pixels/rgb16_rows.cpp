#include "platform/pixels/rgb16_rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_RGB16_AVX2 1
#include <immintrin.h>
#endif

namespace platform::pixels {
namespace plain {

void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = uint16_t(((src[i] >> 5) << 6) | (src[i] & 0x1F));
}

void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = src[i];
        dst[i] = 0xFF000000u | (((v >> 7) & 0xF8) << 16) | (((v >> 2) & 0xF8) << 8) | ((v << 3) & 0xF8);
    }
}

void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count) {
    const auto widen = [](uint32_t v) { return v << 3 | v >> 2; };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = src[i];
        dst[i] = 0xFF000000u | widen((v >> 10) & 31) << 16 | widen((v >> 5) & 31) << 8 | widen(v & 31);
    }
}

void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, src += 3)
        dst[i] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
}

void PickRow32(const uint32_t* src, size_t, const int32_t* columns, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = src[columns[i]];
}

}  // namespace plain

#if KX_RGB16_AVX2
namespace {

#define KX_AVX2 __attribute__((target("avx2")))

KX_AVX2 void Rgb555ToRgb565Avx2(const uint16_t* src, uint16_t* dst, size_t count) {
    const __m256i low = _mm256_set1_epi16(0x1F);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(p, 5), 6), _mm256_and_si256(p, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), q);
    }
    plain::Rgb555ToRgb565Row(src + i, dst + i, count - i);
}

// Eight words widened to 32-bit lanes per step.
KX_AVX2 void Rgb555ToXrgbAvx2(const uint16_t* src, uint32_t* dst, size_t count) {
    const __m256i f8 = _mm256_set1_epi32(0xF8);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        const __m256i r = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 7), f8), 16);
        const __m256i g = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 2), f8), 8);
        const __m256i b = _mm256_and_si256(_mm256_slli_epi32(v, 3), f8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_or_si256(_mm256_or_si256(alpha, r), _mm256_or_si256(g, b)));
    }
    plain::Rgb555ToXrgbRow(src + i, dst + i, count - i);
}

// Sixteen words a step in 16-bit lanes: blue and green make the low half of
// each pixel, red and the alpha byte the high half, then the halves are
// interleaved. Each channel's five bits go to the top of its byte and,
// shifted right by five, their top three land in the byte's bits 0-2.
KX_AVX2 void Rgb555ToXrgbFullAvx2(const uint16_t* src, uint32_t* dst, size_t count) {
    const __m256i f8 = _mm256_set1_epi16(0xF8);
    const __m256i f800 = _mm256_set1_epi16(int16_t(0xF800));
    const __m256i low = _mm256_set1_epi16(0x0707);
    const __m256i alpha = _mm256_set1_epi16(int16_t(0xFF00));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i gb = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 6), f800),
                                           _mm256_and_si256(_mm256_slli_epi16(v, 3), f8));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi16(v, 7), f8);
        const __m256i lo = _mm256_or_si256(gb, _mm256_and_si256(_mm256_srli_epi16(gb, 5), low));
        const __m256i hi = _mm256_or_si256(_mm256_or_si256(r, _mm256_srli_epi16(r, 5)), alpha);
        // Within each 128-bit half: words 0-3 and 4-7 of the half.
        const __m256i first = _mm256_unpacklo_epi16(lo, hi), second = _mm256_unpackhi_epi16(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_permute2x128_si256(first, second, 0x31));
    }
    plain::Rgb555ToXrgbFullRow(src + i, dst + i, count - i);
}

// Eight pixels a step: twelve bytes into each 128-bit lane, spread to four
// words by one shuffle. Each lane's load reads four bytes past its twelve, so
// the loop stops while those are still the row's.
KX_AVX2 void Bgr24ToXrgbAvx2(const uint8_t* src, uint32_t* dst, size_t count) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; (i + 8) * 3 + 4 <= count * 3; i += 8) {
        const uint8_t* p = src + i * 3;
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                              reinterpret_cast<const __m128i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    plain::Bgr24ToXrgbRow(src + i * 3, dst + i, count - i);
}

// Eight picks out of the sixteen words from the first one's column, when
// they lie there (any stretch down to half the size): two loads and two
// permutes instead of eight loads.
KX_AVX2 void PickRow32Avx2(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst,
                           size_t count) {
    const __m256i seven = _mm256_set1_epi32(7);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int32_t base = columns[i];
        if (columns[i + 7] - base >= 16 || size_t(base) + 16 > srcCount) {
            plain::PickRow32(src, srcCount, columns + i, dst + i, 8);
            continue;
        }
        const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)),
                                            _mm256_set1_epi32(base));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base + 8));
        const __m256i fromHi = _mm256_cmpgt_epi32(at, seven);
        const __m256i v = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, at),
                                             _mm256_permutevar8x32_epi32(hi, at), fromHi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
    plain::PickRow32(src, srcCount, columns + i, dst + i, count - i);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace
#endif

bool HasRgb16VectorForm() {
#if KX_RGB16_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Rgb555ToRgb565Avx2(src, dst, count);
#endif
    plain::Rgb555ToRgb565Row(src, dst, count);
}

void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Rgb555ToXrgbAvx2(src, dst, count);
#endif
    plain::Rgb555ToXrgbRow(src, dst, count);
}

void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Rgb555ToXrgbFullAvx2(src, dst, count);
#endif
    plain::Rgb555ToXrgbFullRow(src, dst, count);
}

void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Bgr24ToXrgbAvx2(src, dst, count);
#endif
    plain::Bgr24ToXrgbRow(src, dst, count);
}

void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return PickRow32Avx2(src, srcCount, columns, dst, count);
#endif
    plain::PickRow32(src, srcCount, columns, dst, count);
}

}  // namespace platform::pixels
