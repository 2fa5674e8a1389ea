#pragma once
// The AVX2 steps from 8-bit red, green, blue in 16-bit lanes to 4:2:0 that
// the 5-5-5 converter and the YUY2-through-5-5-5 converter share. Private
// to platform/pixels; include only where __x86_64__ with GCC or Clang.

#include <immintrin.h>

#include "platform/pixels/simd_target.h"

#include <cstdint>

namespace platform::pixels::avx2 {


// 66 r + 129 g + 25 b + 128 stays below 2^16, so unsigned 16-bit lanes hold it.
KX_AVX2 inline __m256i Luma16(__m256i r, __m256i g, __m256i b) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(66)), _mm256_mullo_epi16(g, _mm256_set1_epi16(129))),
        _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(25)), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}

// Rounded mean of each 2 x 2 block: 32-bit lanes, one per chroma sample.
KX_AVX2 inline __m256i Mean4(__m256i top, __m256i bottom) {
    const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(1));
    return _mm256_srli_epi32(_mm256_add_epi32(pairs, _mm256_set1_epi32(2)), 2);
}

// The means (below 256) sit in the low half of their 32-bit lanes, so
// (red, green) and (blue, 1) pairs in one lane each make the sum
// kr r + kg g + kb b + 128 in two multiply-adds of 16-bit pairs.
inline int32_t Pair16(int lo, int hi) { return int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); }

KX_AVX2 inline __m256i Chroma32(__m256i rg, __m256i bOne, int kr, int kg, int kb) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(Pair16(kr, kg))),
                                         _mm256_madd_epi16(bOne, _mm256_set1_epi32(Pair16(kb, 128))));
    return _mm256_add_epi32(_mm256_srai_epi32(sum, 8), _mm256_set1_epi32(128));
}

// Sixteen pixels of two rows, red, green, blue 0..255 in 16-bit lanes in
// pixel order: sixteen luma bytes into each row, eight chroma samples.
KX_AVX2 inline void Store420(__m256i r0, __m256i g0, __m256i b0, __m256i r1, __m256i g1, __m256i b1, uint8_t* y0,
                             uint8_t* y1, uint8_t* u, uint8_t* v) {
    // packus interleaves the 128-bit halves; the permute puts each row's bytes together.
    const __m256i luma =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(Luma16(r0, g0, b0), Luma16(r1, g1, b1)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm256_extracti128_si256(luma, 1));
    const __m256i rg = _mm256_or_si256(Mean4(r0, r1), _mm256_slli_epi32(Mean4(g0, g1), 16));
    const __m256i bOne = _mm256_or_si256(Mean4(b0, b1), _mm256_set1_epi32(1 << 16));
    const __m256i cb = Chroma32(rg, bOne, -38, -74, 112);
    const __m256i cr = Chroma32(rg, bOne, 112, -94, -18);
    // Words cb0-3 cr0-3 | cb4-7 cr4-7, reordered to cb0-7 | cr0-7, then bytes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb, cr), 0xD8);
    const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace platform::pixels::avx2
