/*
 * Converts, blends and picks rows of pixels, each operation having a plain loop that defines the
 * result and a vector form that must match it bit for bit. The public functions near the end
 * choose between them by what the processor supports. The AVX2 forms work in whole blocks and
 * leave the remainder to the plain loop. The row picker differs: SetColumns works out tables for
 * each block of 32 target pixels once, and the pick calls reuse them for each row, so it has to
 * run first and again whenever the columns or the source width change.
 */
#include "platform/pixels/rgb16_rows.h"

#include <algorithm>
#include <iterator>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Where this stays undefined, #if reads it as 0 and the plain forms do all the work. It guards the
// AVX-512 forms as well as the AVX2 ones.
#define KX_RGB16_AVX2 1
#include <immintrin.h>

#include "platform/pixels/simd_target.h"
#endif

namespace platform::pixels {
namespace plain {

void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count) {
    // Red and green move up together by one bit, leaving green's new low bit 0; the unused top bit
    // is pushed past bit 15 and cut by the cast. 0x7FFF becomes 0xFFDF.
    for (size_t i = 0; i < count; ++i) dst[i] = uint16_t(((src[i] >> 5) << 6) | (src[i] & 0x1F));
}

// The format is tested once per row instead of once per pixel. The columns are used as they come,
// so each must index a word of the row.
void PickRgb16Row(const uint16_t* src, const int* columns, uint16_t* dst, size_t count, bool from555) {
    if (!from555) {
        for (size_t i = 0; i < count; ++i) dst[i] = src[columns[i]];
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = src[columns[i]];
        dst[i] = uint16_t(((v >> 5) << 6) | (v & 0x1F));
    }
}

namespace {
// x * k / 255, rounded.
inline uint32_t MulDiv255(uint32_t x, uint32_t k) {
    // Division by 255 without a divide: for 255 * 255, t is 65153, t >> 8 is 254, and 65407 >> 8
    // gives 255, so a keep of 255 leaves the target channel unchanged.
    const uint32_t t = x * k + 128;
    return (t + (t >> 8)) >> 8;
}
}  // namespace

void BlendOverRgb565Row(const PremultipliedPixels& src, uint16_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = dst[i], k = src.keep[i];
        const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
        const uint32_t red = src.red[i] + MulDiv255(r << 3 | r >> 2, k);
        const uint32_t green = src.green[i] + MulDiv255(g << 2 | g >> 4, k);
        const uint32_t blue = src.blue[i] + MulDiv255(b << 3 | b >> 2, k);
        // With premultiplied input a colour is at most 255 - keep and the scaled target at most
        // keep, so the sums stay within 255. The masks also keep a larger sum from spilling into
        // the neighbouring channel; it wraps instead of saturating.
        dst[i] = uint16_t((red & 0xF8) << 8 | (green & 0xFC) << 3 | (blue >> 3 & 31));
    }
}

void BlendOverXrgbRow(const PremultipliedPixels& src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = dst[i], k = src.keep[i];
        // A sum past 255 wraps to its low eight bits here, and the vector form masks the same way
        // so that both agree on such input too.
        const uint32_t red = (src.red[i] + MulDiv255(c >> 16 & 0xFF, k)) & 0xFF;
        const uint32_t green = (src.green[i] + MulDiv255(c >> 8 & 0xFF, k)) & 0xFF;
        const uint32_t blue = (src.blue[i] + MulDiv255(c & 0xFF, k)) & 0xFF;
        dst[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
}

void Rgb555ToXrgbRow(const uint16_t* src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = src[i];
        // The shifts bring red from bits 10-14 and green from bits 5-9 to bits 3-7, and 0xF8 drops
        // what comes along, the unused top bit included. White comes out as 0xFFF8F8F8, not full
        // white.
        dst[i] = 0xFF000000u | (((v >> 7) & 0xF8) << 16) | (((v >> 2) & 0xF8) << 8) | ((v << 3) & 0xF8);
    }
}

namespace {
inline uint32_t XrgbFull(uint32_t v) {
    // Repeating the top three bits below the five spreads 0..31 over 0..255: 16 gives 128 | 4 =
    // 132, and 31 gives 248 | 7 = 255.
    const auto widen = [](uint32_t c) { return c << 3 | c >> 2; };
    return 0xFF000000u | widen((v >> 10) & 31) << 16 | widen((v >> 5) & 31) << 8 | widen(v & 31);
}
}  // namespace

void Rgb555ToXrgbFullRow(const uint16_t* src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = XrgbFull(src[i]);
}

void PickRgb555ToXrgbFullRow(const uint16_t* src, const int* columns, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = XrgbFull(src[columns[i]]);
}

void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, src += 3)
        dst[i] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
}

// The source length is left unnamed because this loop reads just the words the columns name; the
// vector form needs it to bound its wider loads.
void PickRow32(const uint32_t* src, size_t, const int32_t* columns, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = src[columns[i]];
}

}  // namespace plain

namespace {
// Picks widened a piece of the row at a time by the widening's own form,
// vector where the processor has one, instead of a pixel at a time.
void PickThenWiden(const uint16_t* src, const int* columns, uint32_t* dst, size_t count) {
    // A fixed buffer on the stack avoids an allocation per row: 600 pixels go as 256, 256 and 88.
    // The widening called below is the public one, not the plain one, so it makes its own choice
    // of form.
    uint16_t words[256];
    for (size_t x = 0; x < count; x += std::size(words)) {
        const size_t n = std::min(std::size(words), count - x);
        for (size_t i = 0; i < n; ++i) words[i] = src[columns[x + i]];
        Rgb555ToXrgbFullRow(words, dst + x, n);
    }
}
}  // namespace

#if KX_RGB16_AVX2
namespace {

using simd::HasAvx2;
using simd::HasAvx512;

KX_AVX2 void Rgb555ToRgb565Avx2(const uint16_t* src, uint16_t* dst, size_t count) {
    const __m256i low = _mm256_set1_epi16(0x1F);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // The same two shifts as the plain form; bits leaving a 16-bit lane are lost, which does
        // the work of the plain form's cast.
        const __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(p, 5), 6), _mm256_and_si256(p, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), q);
    }
    // Takes the last 0 to 15 words, and the whole row when count is below 16.
    plain::Rgb555ToRgb565Row(src + i, dst + i, count - i);
}

// Eight words widened to 32-bit lanes per step.
KX_AVX2 void Rgb555ToXrgbAvx2(const uint16_t* src, uint32_t* dst, size_t count) {
    const __m256i f8 = _mm256_set1_epi32(0xF8);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Widening comes first because red and alpha need bits above 15, which a 16-bit lane has
        // no room for.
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
        // Green goes from bits 5-9 to 11-15 and blue from 0-4 to 3-7, so one 16-bit lane carries
        // two output bytes, green above blue.
        const __m256i gb = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 6), f800),
                                           _mm256_and_si256(_mm256_slli_epi16(v, 3), f8));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi16(v, 7), f8);
        // One shift repeats the top bits of both channels. The mask is needed because green's
        // lower bits fall into blue's byte on the way: green 16 is 0x8000, shifted 0x0400, which
        // makes the byte 0x84, or 132.
        const __m256i lo = _mm256_or_si256(gb, _mm256_and_si256(_mm256_srli_epi16(gb, 5), low));
        const __m256i hi = _mm256_or_si256(_mm256_or_si256(r, _mm256_srli_epi16(r, 5)), alpha);
        // Within each 128-bit half: words 0-3 and 4-7 of the half.
        const __m256i first = _mm256_unpacklo_epi16(lo, hi), second = _mm256_unpackhi_epi16(lo, hi);
        // The unpacks work inside each 128-bit half, so first holds pixels 0-3 and 8-11, second
        // 4-7 and 12-15. Joining the lower halves gives pixels 0-7, the upper halves 8-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_permute2x128_si256(first, second, 0x31));
    }
    plain::Rgb555ToXrgbFullRow(src + i, dst + i, count - i);
}

// Eight pixels a step: twelve bytes into each 128-bit lane, spread to four
// words by one shuffle. Each lane's load reads four bytes past its twelve, so
// the loop stops while those are still the row's.
KX_AVX2 void Bgr24ToXrgbAvx2(const uint8_t* src, uint32_t* dst, size_t count) {
    // An index of -1 makes the shuffle write a zero byte, which leaves the top byte of each word
    // free for the alpha ORed in later.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    // In bytes: a step at i = 0 reads 28, so a row of 8 or 9 pixels goes wholly to the plain form,
    // while one of 10 pixels (30 bytes) takes one step and leaves two pixels.
    for (; (i + 8) * 3 + 4 <= count * 3; i += 8) {
        const uint8_t* p = src + i * 3;
        // The upper lane's address comes first in this intrinsic: p + 12 holds pixels 4-7.
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                              reinterpret_cast<const __m128i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    plain::Bgr24ToXrgbRow(src + i * 3, dst + i, count - i);
}

// Sixteen pixels a step in 16-bit lanes: x * k + 128 and the rounding sum
// stay below 65536.
KX_AVX2 inline __m256i MulDiv255x16(__m256i x, __m256i k) {
    // The largest values are 65153 and then 65407, so nothing is lost in 16 bits, but the lanes
    // pass 32767. The shifts must therefore be logical; arithmetic ones would treat those lanes as
    // negative.
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, k), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

KX_AVX2 inline __m256i Load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

KX_AVX2 void BlendOverRgb565Avx2(const PremultipliedPixels& src, uint16_t* dst, size_t count) {
    const __m256i c31 = _mm256_set1_epi16(31), c63 = _mm256_set1_epi16(63);
    const __m256i f8 = _mm256_set1_epi16(0xF8), fc = _mm256_set1_epi16(0xFC);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // The target is read in full before the store to the same place, which is what lets the
        // blend work in place.
        const __m256i c = Load16(dst + i), k = Load16(src.keep + i);
        const __m256i r = _mm256_srli_epi16(c, 11), g = _mm256_and_si256(_mm256_srli_epi16(c, 5), c63),
                      b = _mm256_and_si256(c, c31);
        const __m256i red = _mm256_add_epi16(
            Load16(src.red + i), MulDiv255x16(_mm256_or_si256(_mm256_slli_epi16(r, 3), _mm256_srli_epi16(r, 2)), k));
        const __m256i green = _mm256_add_epi16(
            Load16(src.green + i), MulDiv255x16(_mm256_or_si256(_mm256_slli_epi16(g, 2), _mm256_srli_epi16(g, 4)), k));
        const __m256i blue = _mm256_add_epi16(
            Load16(src.blue + i), MulDiv255x16(_mm256_or_si256(_mm256_slli_epi16(b, 3), _mm256_srli_epi16(b, 2)), k));
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(red, f8), 8),
                            _mm256_slli_epi16(_mm256_and_si256(green, fc), 3)),
            _mm256_and_si256(_mm256_srli_epi16(blue, 3), c31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    }
    // All four channel pointers advance by the same i as dst, so the plain form goes on at the
    // pixel where the vector loop stopped.
    const PremultipliedPixels rest{src.red + i, src.green + i, src.blue + i, src.keep + i};
    plain::BlendOverRgb565Row(rest, dst + i, count - i);
}

KX_AVX2 inline __m256i Widen8(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight words a step in 32-bit lanes: the 16-bit steps leave the products
// in the lanes' low halves and zero in the high ones.
KX_AVX2 void BlendOverXrgbAvx2(const PremultipliedPixels& src, uint32_t* dst, size_t count) {
    const __m256i ff = _mm256_set1_epi32(0xFF), alpha = _mm256_set1_epi32(int(0xFF000000u));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i)), k = Widen8(src.keep + i);
        // The 16-bit multiply is used on 32-bit lanes: in each high half 0 * 0 + 128 is 128, and
        // the final shift by 8 makes it 0, so the rounding term does not reach the 32-bit sum.
        const __m256i red = _mm256_and_si256(
            _mm256_add_epi32(Widen8(src.red + i), MulDiv255x16(_mm256_and_si256(_mm256_srli_epi32(c, 16), ff), k)), ff);
        const __m256i green = _mm256_and_si256(
            _mm256_add_epi32(Widen8(src.green + i), MulDiv255x16(_mm256_and_si256(_mm256_srli_epi32(c, 8), ff), k)), ff);
        const __m256i blue =
            _mm256_and_si256(_mm256_add_epi32(Widen8(src.blue + i), MulDiv255x16(_mm256_and_si256(c, ff), k)), ff);
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(alpha, _mm256_slli_epi32(red, 16)), _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    }
    const PremultipliedPixels rest{src.red + i, src.green + i, src.blue + i, src.keep + i};
    plain::BlendOverXrgbRow(rest, dst + i, count - i);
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
        // Comparing just the first and last column relies on the columns not decreasing. The
        // second test keeps both loads inside the row: with 20 source words a base of 4 passes,
        // while a base of 5 would read up to word 20 and goes to the plain form.
        if (columns[i + 7] - base >= 16 || size_t(base) + 16 > srcCount) {
            plain::PickRow32(src, srcCount, columns + i, dst + i, 8);
            continue;
        }
        const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)),
                                            _mm256_set1_epi32(base));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base + 8));
        // The permute looks at the low three bits of an index, so offset 10 picks word 2 from both
        // registers; this mask then takes the one from hi, as 10 is above 7.
        const __m256i fromHi = _mm256_cmpgt_epi32(at, seven);
        const __m256i v = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, at),
                                             _mm256_permutevar8x32_epi32(hi, at), fromHi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    }
    // The source pointer is not advanced along with columns and dst, since columns count from the
    // start of the row.
    plain::PickRow32(src, srcCount, columns + i, dst + i, count - i);
}




// Words 0..n-1 of a block of 32 (n may be past 32 or below 0).
KX_AVX512 inline __mmask32 FirstWords(int n) {
    // A full block is handled apart because shifting a 32-bit value by 32 is undefined. For n = 5
    // the mask is 0x1F.
    return n >= 32 ? __mmask32(~0u) : n <= 0 ? __mmask32(0) : __mmask32((1u << n) - 1);
}

// The 32 words at `offsets` from the block's base, by one permute of the 64
// from there; masked loads (which cost more) only where those pass the
// row's end.
KX_AVX512 inline __m512i PickWords(const uint16_t* src, int sourceWidth, int base, const uint16_t* offsets) {
    // With 100 source words and a base of 50, 50 are left: lo is loaded whole and hi takes 18
    // under a mask. Masked-off words are not read and come out as 0.
    const int words = sourceWidth - base;
    const __m512i lo = words >= 32 ? _mm512_loadu_si512(src + base)
                                   : _mm512_maskz_loadu_epi16(FirstWords(words), src + base);
    const __m512i hi = words >= 64 ? _mm512_loadu_si512(src + base + 32)
                                   : _mm512_maskz_loadu_epi16(FirstWords(words - 32), src + base + 32);
    // Offsets 0-31 select from lo and 32-63 from hi, so offset 40 is word 8 of hi.
    return _mm512_permutex2var_epi16(lo, _mm512_loadu_si512(offsets), hi);
}

// Blocks whose picks lie further apart than the permute reaches are picked
// one by one; masked loads and the last block's masked store stay inside
// the rows.
KX_AVX512 void PickRgb16Avx512(const uint16_t* src, int sourceWidth, const int* columns, const int* bases,
                               const uint16_t* offsets, uint16_t* dst, int count, bool from555) {
    // Red and green share one mask, bits 5-14, because both move up by one bit.
    const __m512i green = _mm512_set1_epi16(0x7FE0), blue = _mm512_set1_epi16(0x001F);
    for (int x = 0, b = 0; x < count; x += 32, ++b) {
        const int n = std::min(32, count - x);
        const int base = bases[b];
        // The block counter b advances for these blocks too, as bases and offsets have an entry
        // for each block. The step of 32 has to equal the picker's kBlock, which laid the tables
        // out.
        if (base < 0) {
            plain::PickRgb16Row(src, columns + x, dst + x, size_t(n), from555);
            continue;
        }
        __m512i p = PickWords(src, sourceWidth, base, offsets + size_t(b) * 32);
        if (from555)
            p = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(p, green), 1), _mm512_and_si512(p, blue));
        if (n == 32)
            _mm512_storeu_si512(dst + x, p);
        else
            _mm512_mask_storeu_epi16(dst + x, FirstWords(n), p);
    }
}

// Words 0..n-1 of a block of 16 32-bit words.
KX_AVX512 inline __mmask16 FirstDwords(int n) {
    return n >= 16 ? __mmask16(0xFFFF) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1);
}

// The picks widened in 16-bit lanes as Rgb555ToXrgbFullAvx2 does: the
// offsets are in interleave order, so the low and high unpacks of the
// halves are pixels 0-15 and 16-31.
KX_AVX512 void PickXrgbAvx512(const uint16_t* src, int sourceWidth, const int* columns, const int* bases,
                              const uint16_t* offsets, uint32_t* dst, int count) {
    const __m512i f8 = _mm512_set1_epi16(0xF8), f800 = _mm512_set1_epi16(int16_t(0xF800));
    const __m512i low = _mm512_set1_epi16(0x0707), alpha = _mm512_set1_epi16(int16_t(0xFF00));
    for (int x = 0, b = 0; x < count; x += 32, ++b) {
        const int n = std::min(32, count - x);
        const int base = bases[b];
        if (base < 0) {
            PickThenWiden(src, columns + x, dst + x, size_t(n));
            continue;
        }
        // These must be the picker's wide offsets: the words arrive already shuffled, so the two
        // unpacks below need no further permutes between 128-bit lanes.
        const __m512i v = PickWords(src, sourceWidth, base, offsets + size_t(b) * 32);
        const __m512i gb = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(v, 6), f800),
                                           _mm512_and_si512(_mm512_slli_epi16(v, 3), f8));
        const __m512i r = _mm512_and_si512(_mm512_srli_epi16(v, 7), f8);
        const __m512i l = _mm512_or_si512(gb, _mm512_and_si512(_mm512_srli_epi16(gb, 5), low));
        const __m512i h = _mm512_or_si512(_mm512_or_si512(r, _mm512_srli_epi16(r, 5)), alpha);
        if (n == 32) {  // masked stores only at the row's end: they cost more
            _mm512_storeu_si512(dst + x, _mm512_unpacklo_epi16(l, h));
            _mm512_storeu_si512(dst + x + 16, _mm512_unpackhi_epi16(l, h));
        } else {
            // With n = 20 the first store writes 16 pixels and the second 4; with n = 10 the
            // second count is -6, which gives an empty mask.
            _mm512_mask_storeu_epi32(dst + x, FirstDwords(n), _mm512_unpacklo_epi16(l, h));
            _mm512_mask_storeu_epi32(dst + x + 16, FirstDwords(n - 16), _mm512_unpackhi_epi16(l, h));
        }
    }
}

}  // namespace
#endif

bool HasRgb16VectorForm() {
#if KX_RGB16_AVX2
    // Answers for the AVX2 row functions only; the picker needs AVX-512 and has its own test,
    // HasVectorForm.
    return HasAvx2();
#else
    return false;
#endif
}

void Rgb16RowPicker::SetColumns(std::vector<int> columns, int sourceWidth) {
    columns_ = std::move(columns);
    sourceWidth_ = sourceWidth;
    // Rounded up: 70 columns make 3 blocks, the last with 6 pixels. No columns make no blocks, and
    // the picks then write nothing.
    const size_t blocks = (columns_.size() + kBlock - 1) / kBlock;
    // Each block starts out marked for one-by-one picking, and a block that fails the test below
    // simply stays so.
    bases_.assign(blocks, -1);
    // Slots past the last column keep offset 0, a word that can be loaded like any other; the
    // masked store later drops what they pick.
    offsets_.assign(blocks * kBlock, 0);
    wideOffsets_.assign(blocks * kBlock, 0);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * kBlock, end = std::min(columns_.size(), first + kBlock);
        // The least and greatest columns are searched for, not taken from the block's ends, so the
        // picks may run in any order, backwards or with repeats.
        int lo = columns_[first], hi = lo;
        for (size_t i = first; i < end; ++i) {
            lo = std::min(lo, columns_[i]);
            hi = std::max(hi, columns_[i]);
        }
        // The permute reaches 64 words, offsets 0 to 63: columns from 10 to 73 fit in one block,
        // 10 to 74 do not.
        if (lo < 0 || hi >= sourceWidth || hi - lo >= 2 * kBlock) continue;
        bases_[b] = lo;
        for (size_t i = first; i < end; ++i) offsets_[i] = uint16_t(columns_[i] - lo);
        // Word 8k + j of each 128-bit lane k holds pixel 4k + j for j < 4,
        // else pixel 16 + 4k + j - 4.
        for (size_t w = 0; w < kBlock; ++w) {
            const size_t k = w / 8, j = w % 8;
            wideOffsets_[first + w] = offsets_[first + (j < 4 ? 4 * k + j : 16 + 4 * k + j - 4)];
        }
    }
}

bool Rgb16RowPicker::HasVectorForm() {
#if KX_RGB16_AVX2
    return HasAvx512();
#else
    return false;
#endif
}

// src must hold SourceWidth() words, since the block loads are bounded by that width and not by
// the largest column; dst receives one word per column.
void Rgb16RowPicker::Pick(const uint16_t* src, uint16_t* dst, bool from555) const {
#if KX_RGB16_AVX2
    if (HasAvx512())
        return PickRgb16Avx512(src, sourceWidth_, columns_.data(), bases_.data(), offsets_.data(), dst,
                               int(columns_.size()), from555);
#endif
    plain::PickRgb16Row(src, columns_.data(), dst, columns_.size(), from555);
}

void Rgb16RowPicker::PickXrgb(const uint16_t* src, uint32_t* dst) const {
#if KX_RGB16_AVX2
    // Takes wideOffsets_ where Pick takes offsets_; swapping them would put pixels in the wrong
    // order within each block.
    if (HasAvx512())
        return PickXrgbAvx512(src, sourceWidth_, columns_.data(), bases_.data(), wideOffsets_.data(), dst,
                              int(columns_.size()));
#endif
    // Without AVX-512 the picking is a plain loop, but the widening can still run as AVX2.
    PickThenWiden(src, columns_.data(), dst, columns_.size());
}

void BlendOverRgb565Row(const PremultipliedPixels& src, uint16_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return BlendOverRgb565Avx2(src, dst, count);
#endif
    plain::BlendOverRgb565Row(src, dst, count);
}

void BlendOverXrgbRow(const PremultipliedPixels& src, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return BlendOverXrgbAvx2(src, dst, count);
#endif
    plain::BlendOverXrgbRow(src, dst, count);
}

// src and dst may be the same row: both forms load a word before they write to its index.
void Rgb555ToRgb565Row(const uint16_t* src, uint16_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Rgb555ToRgb565Avx2(src, dst, count);
#endif
    plain::Rgb555ToRgb565Row(src, dst, count);
}

// dst must not start at src: the output is twice as wide and would cover source words still to be
// read.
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

// count is in pixels, so src holds three times as many bytes.
void Bgr24ToXrgbRow(const uint8_t* src, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return Bgr24ToXrgbAvx2(src, dst, count);
#endif
    plain::Bgr24ToXrgbRow(src, dst, count);
}

// srcCount has to be the row's true length, as the AVX2 form loads 16 words at once wherever it
// says they fit, even if the columns need fewer.
void PickRow32(const uint32_t* src, size_t srcCount, const int32_t* columns, uint32_t* dst, size_t count) {
#if KX_RGB16_AVX2
    if (HasAvx2()) return PickRow32Avx2(src, srcCount, columns, dst, count);
#endif
    plain::PickRow32(src, srcCount, columns, dst, count);
}

}  // namespace platform::pixels
