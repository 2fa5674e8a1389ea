#include "platform/pixels/yuv_rgb_rows.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_YUV_AVX2 1
// GCC 12 takes the undefined source lane of a 256-to-512 bit widening for
// an uninitialised read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "platform/pixels/rgb420_avx2.h"
#endif

namespace platform::pixels {
namespace {

#if KX_YUV_AVX2

struct Vec {
    __m256i luma, crToRed, cbToBlue, cbToGreen, crToGreen;
};

KX_AVX2 inline Vec Load(const YuvCoeffs& c) {
    return {_mm256_set1_epi32(c.luma), _mm256_set1_epi32(c.crToRed), _mm256_set1_epi32(c.cbToBlue),
            _mm256_set1_epi32(c.cbToGreen), _mm256_set1_epi32(c.crToGreen)};
}

// Eight pixels from Y, U, V in 32-bit lanes to red, green, blue 0..255.
KX_AVX2 inline void Rgb(const Vec& k, __m256i y, __m256i u, __m256i v, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i c128 = _mm256_set1_epi32(128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i max = _mm256_set1_epi32(255);
    const __m256i l = _mm256_mullo_epi32(_mm256_sub_epi32(y, _mm256_set1_epi32(16)), k.luma);
    u = _mm256_sub_epi32(u, c128);
    v = _mm256_sub_epi32(v, c128);
    const __m256i rs = _mm256_add_epi32(l, _mm256_mullo_epi32(v, k.crToRed));
    const __m256i gs = _mm256_sub_epi32(
        l, _mm256_add_epi32(_mm256_mullo_epi32(v, k.crToGreen), _mm256_mullo_epi32(u, k.cbToGreen)));
    const __m256i bs = _mm256_add_epi32(l, _mm256_mullo_epi32(u, k.cbToBlue));
    *r = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(rs, 16), zero), max);
    *g = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(gs, 16), zero), max);
    *b = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(bs, 16), zero), max);
}

// Stores eight pixels in the output format.
template <YuvOut Out>
KX_AVX2 inline void Store(__m256i r, __m256i g, __m256i b, uint8_t* d) {
    if constexpr (Out == YuvOut::Bgr24) {
        const __m256i bgr =
            _mm256_or_si256(b, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16)));
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1,
                                                 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i packed = _mm256_shuffle_epi8(bgr, squeeze);
        const __m128i lo = _mm256_castsi256_si128(packed);
        const __m128i hi = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
        const int32_t loTail = _mm_cvtsi128_si32(_mm_srli_si128(lo, 8));
        std::memcpy(d + 8, &loTail, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), hi);
        const int32_t hiTail = _mm_cvtsi128_si32(_mm_srli_si128(hi, 8));
        std::memcpy(d + 20, &hiTail, 4);
    } else {
        __m256i p;
        if constexpr (Out == YuvOut::Rgb555)
            p = _mm256_or_si256(
                _mm256_slli_epi32(_mm256_srli_epi32(r, 3), 10),
                _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(g, 3), 5), _mm256_srli_epi32(b, 3)));
        else
            p = _mm256_or_si256(
                _mm256_slli_epi32(_mm256_srli_epi32(r, 3), 11),
                _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(g, 2), 5), _mm256_srli_epi32(b, 3)));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(p, p), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(words));
    }
}

template <YuvOut Out>
constexpr int kBytesPerPixel = Out == YuvOut::Bgr24 ? 3 : 2;

// The 16-bit outputs, sixteen pixels a step, with no 32-bit multiplies. Each
// slope c is split as 65536 k + m with |m| < 2^15, so that
//   (c1 (a - a0) + c2 (b - b0)) >> 16
//     = k1 (a - a0) + k2 (b - b0) + ((m1 (a - a0) + m2 (b - b0)) >> 16)
// exactly (the k terms are whole multiples of 65536), and both sums are one
// multiply-add of 16-bit pairs (luma, chroma) each; the offsets go into one
// constant per channel.
struct Split {
    bool ok = true;
    int16_t k[5] = {}, m[5] = {};
};

inline Split SplitCoeffs(const YuvCoeffs& c) {
    Split s;
    const int32_t all[5] = {c.luma, c.crToRed, c.cbToBlue, c.crToGreen, c.cbToGreen};
    for (int i = 0; i < 5; ++i) {
        const int64_t k = (int64_t(all[i]) + 32768) >> 16;
        const int64_t m = int64_t(all[i]) - (k << 16);
        // Small k keep the folded constants far inside 32 bits.
        if (k < -64 || k > 64 || m <= -32768 || m > 32767) s.ok = false;
        s.k[i] = int16_t(k);
        s.m[i] = int16_t(m);
    }
    return s;
}

inline int32_t Pair(int16_t lo, int16_t hi) { return int32_t(uint16_t(lo)) | int32_t(uint32_t(uint16_t(hi)) << 16); }

struct WordConsts {
    __m256i kR, mR, kB, mB, kG1, mG1, kG2, mG2, cR, cB, cG, withV, withU;
};

// The offsets (luma - 16, chroma - 128) of both parts, the k part's scaled by 65536.
inline int32_t Folded(int mLuma, int mChroma, int kLuma, int kChroma) {
    return 16 * mLuma + 128 * mChroma + 65536 * (16 * kLuma + 128 * kChroma);
}

KX_AVX2 inline WordConsts LoadWordConsts(const Split& sp) {
    enum { L, R, B, GV, GU };
    WordConsts w;
    // (luma, chroma) pairs: luma with V for red and green, with U for blue and green.
    w.kR = _mm256_set1_epi32(Pair(sp.k[L], sp.k[R]));
    w.mR = _mm256_set1_epi32(Pair(sp.m[L], sp.m[R]));
    w.kB = _mm256_set1_epi32(Pair(sp.k[L], sp.k[B]));
    w.mB = _mm256_set1_epi32(Pair(sp.m[L], sp.m[B]));
    w.kG1 = _mm256_set1_epi32(Pair(sp.k[L], int16_t(-sp.k[GV])));
    w.mG1 = _mm256_set1_epi32(Pair(sp.m[L], int16_t(-sp.m[GV])));
    w.kG2 = _mm256_set1_epi32(Pair(0, int16_t(-sp.k[GU])));
    w.mG2 = _mm256_set1_epi32(Pair(0, int16_t(-sp.m[GU])));
    w.cR = _mm256_set1_epi32(Folded(sp.m[L], sp.m[R], sp.k[L], sp.k[R]));
    w.cB = _mm256_set1_epi32(Folded(sp.m[L], sp.m[B], sp.k[L], sp.k[B]));
    w.cG = _mm256_set1_epi32(Folded(sp.m[L], -sp.m[GV] - sp.m[GU], sp.k[L], -sp.k[GV] - sp.k[GU]));
    // Both halves of a register hold the same 16 bytes; the low one takes
    // pixels 0-3, the high one 4-7.
    w.withV = _mm256_setr_epi8(0, -1, 3, -1, 2, -1, 3, -1, 4, -1, 7, -1, 6, -1, 7, -1, 8, -1, 11, -1, 10, -1, 11,
                               -1, 12, -1, 15, -1, 14, -1, 15, -1);
    w.withU = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 1, -1, 4, -1, 5, -1, 6, -1, 5, -1, 8, -1, 9, -1, 10, -1, 9,
                               -1, 12, -1, 13, -1, 14, -1, 13, -1);
    return w;
}

// Eight pixels of YUY2 to red, green, blue in 32-bit lanes, unclamped:
// `in` holds them as the masks withV and withU pick them (pixel pairs of
// luma with V, and luma with U, per 32-bit lane). GreenWholeU: the whole
// part of blue difference to green is not 0 (it is for the usual slopes,
// and its multiply-add is then left out).
template <bool GreenWholeU>
KX_AVX2 inline void WordChannels(const WordConsts& w, __m256i in, __m256i withV, __m256i withU, __m256i* r,
                                 __m256i* g, __m256i* b) {
    const __m256i a = _mm256_shuffle_epi8(in, withV), u = _mm256_shuffle_epi8(in, withU);
    *r = _mm256_add_epi32(_mm256_madd_epi16(a, w.kR),
                          _mm256_srai_epi32(_mm256_sub_epi32(_mm256_madd_epi16(a, w.mR), w.cR), 16));
    *b = _mm256_add_epi32(_mm256_madd_epi16(u, w.kB),
                          _mm256_srai_epi32(_mm256_sub_epi32(_mm256_madd_epi16(u, w.mB), w.cB), 16));
    __m256i gk = _mm256_madd_epi16(a, w.kG1);
    if constexpr (GreenWholeU) gk = _mm256_add_epi32(gk, _mm256_madd_epi16(u, w.kG2));
    const __m256i gm = _mm256_add_epi32(_mm256_madd_epi16(a, w.mG1), _mm256_madd_epi16(u, w.mG2));
    *g = _mm256_add_epi32(gk, _mm256_srai_epi32(_mm256_sub_epi32(gm, w.cG), 16));
}

// The same for 16 bytes at p, both halves of the register holding them.
template <bool GreenWholeU>
KX_AVX2 inline void WordChannels(const WordConsts& w, const uint8_t* p, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i in = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    WordChannels<GreenWholeU>(w, in, w.withV, w.withU, r, g, b);
}

template <YuvOut Out, bool GreenWholeU>
KX_AVX2 int Yuy2Avx2Words(const Split& sp, const uint8_t* s, uint8_t* d, int pairs) {
    const WordConsts w = LoadWordConsts(sp);
    const __m256i max = _mm256_set1_epi16(255);
    int i = 0;
    for (; i + 8 <= pairs; i += 8, s += 32, d += 32) {
        __m256i r0, g0, b0, r1, g1, b1;
        WordChannels<GreenWholeU>(w, s, &r0, &g0, &b0);
        WordChannels<GreenWholeU>(w, s + 16, &r1, &g1, &b1);
        // Saturated to 0..65535, then to 255: the clamp. Pixel order per
        // half: 0-3, 8-11 | 4-7, 12-15, put right before the store.
        const __m256i r = _mm256_min_epu16(_mm256_packus_epi32(r0, r1), max);
        const __m256i g = _mm256_min_epu16(_mm256_packus_epi32(g0, g1), max);
        const __m256i b = _mm256_min_epu16(_mm256_packus_epi32(b0, b1), max);
        __m256i p;
        if constexpr (Out == YuvOut::Rgb555)
            p = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r, 3), 10),
                                _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(g, 3), 5), _mm256_srli_epi16(b, 3)));
        else
            p = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r, 3), 11),
                                _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(g, 2), 5), _mm256_srli_epi16(b, 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(p, 0xD8));
    }
    return i;
}

template <YuvOut Out>
KX_AVX2 int Yuy2Avx2(const YuvCoeffs& c, const uint8_t* s, uint8_t* d, int pairs) {
    int done = 0;
    if constexpr (Out != YuvOut::Bgr24) {
        const Split sp = SplitCoeffs(c);
        if (sp.ok) {
            enum { GU = 4 };
            done = sp.k[GU] != 0 ? Yuy2Avx2Words<Out, true>(sp, s, d, pairs)
                                 : Yuy2Avx2Words<Out, false>(sp, s, d, pairs);
        }
        s += 4 * done;
        d += 2 * kBytesPerPixel<Out> * done;
        pairs -= done;
    }
    const Vec k = Load(c);
    const __m128i pickY = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickU = _mm_setr_epi8(1, 1, 5, 5, 9, 9, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickV = _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 4 <= pairs; i += 4, s += 16, d += 8 * kBytesPerPixel<Out>) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m256i r, g, b;
        Rgb(k, _mm256_cvtepu8_epi32(_mm_shuffle_epi8(in, pickY)),
            _mm256_cvtepu8_epi32(_mm_shuffle_epi8(in, pickU)),
            _mm256_cvtepu8_epi32(_mm_shuffle_epi8(in, pickV)), &r, &g, &b);
        Store<Out>(r, g, b, d);
    }
    return done + i;
}

// Clamped as the 16-bit converters clamp, then c5 << 3 | c5 >> 2 with c5 = c >> 3.
KX_AVX2 inline __m256i Cut555(__m256i lo, __m256i hi) {
    const __m256i c = _mm256_min_epu16(_mm256_packus_epi32(lo, hi), _mm256_set1_epi16(255));
    return _mm256_or_si256(_mm256_and_si256(c, _mm256_set1_epi16(0xF8)), _mm256_srli_epi16(c, 5));
}

struct ViaMasks {
    __m256i lowV, highV, lowU, highU;
};

template <bool GreenWholeU>
KX_AVX2 inline void Row555(const WordConsts& w, const ViaMasks& m, const uint8_t* s, __m256i* r, __m256i* g,
                           __m256i* b) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    __m256i r0, g0, b0, r1, g1, b1;
    WordChannels<GreenWholeU>(w, in, m.lowV, m.lowU, &r0, &g0, &b0);
    WordChannels<GreenWholeU>(w, in, m.highV, m.highU, &r1, &g1, &b1);
    *r = Cut555(r0, r1);
    *g = Cut555(g0, g1);
    *b = Cut555(b0, b1);
}

// Sixteen pixels of two YUY2 rows a step, red, green and blue clamped and
// cut to their top five bits, widened again as a 5-5-5 picture is read,
// then to 4:2:0 by the 5-5-5 converter's steps; no 5-5-5 word is formed.
// One 32-byte load holds pixels 0-7 | 8-15; the low and high masks take
// 0-3 | 8-11 and 4-7 | 12-15, which the 32-to-16-bit pack puts in order.
// The rows of pair i of `p`.
struct PairRows {
    const uint8_t *s0, *s1;
    uint8_t *y0, *y1, *u, *v;
};

inline PairRows RowsOf(const Yuy2RowPairs& p, int i) {
    const uint8_t* s0 = p.src + p.srcStride * 2 * i;
    uint8_t* y0 = p.y + p.yStride * 2 * i;
    return {s0, s0 + p.srcStride, y0, y0 + p.yStride, p.u + p.uStride * i, p.v + p.vStride * i};
}

template <bool GreenWholeU>
KX_AVX2 int Yuy2Via555Avx2(const Split& sp, const Yuy2RowPairs& p) {
    const WordConsts w = LoadWordConsts(sp);
    const ViaMasks m{_mm256_permute4x64_epi64(w.withV, 0x44), _mm256_permute4x64_epi64(w.withV, 0xEE),
                     _mm256_permute4x64_epi64(w.withU, 0x44), _mm256_permute4x64_epi64(w.withU, 0xEE)};
    const int width = p.width & ~15;
    for (int i = 0; i < p.pairs; ++i) {
        const PairRows r = RowsOf(p, i);
        for (int x = 0; x < width; x += 16) {
            __m256i r0, g0, b0, r1, g1, b1;
            Row555<GreenWholeU>(w, m, r.s0 + 2 * x, &r0, &g0, &b0);
            Row555<GreenWholeU>(w, m, r.s1 + 2 * x, &r1, &g1, &b1);
            avx2::Store420(r0, g0, b0, r1, g1, b1, r.y0 + x, r.y1 + x, r.u + x / 2, r.v + x / 2);
        }
    }
    // The caller's plain code follows; see Yuy2RowsAvx2.
    _mm256_zeroupper();
    return width;
}

// The same for the usual slopes, whose whole parts are 1 (luma), 2 (red,
// blue), 1 and 0 (green): the whole parts are added in 16-bit lanes, and
// of each fractional sum the luma product is formed once per pixel and the
// chroma products once per pixel pair, so a step takes 5 multiply-adds
// where the general form takes 14.
struct UsualConsts {
    __m256i mL, mR, mB, mG, cR, cB, cG, pairVU, pixelV, pixelU, oddY;
};

inline bool UsualWholeParts(const Split& sp) {
    enum { L, R, B, GV, GU };
    return sp.k[L] == 1 && sp.k[R] == 2 && sp.k[B] == 2 && sp.k[GV] == 1 && sp.k[GU] == 0;
}

KX_AVX2 inline UsualConsts LoadUsualConsts(const Split& sp) {
    enum { L, R, B, GV, GU };
    UsualConsts k;
    k.mL = _mm256_set1_epi32(Pair(sp.m[L], 0));
    // (V, U) pairs.
    k.mR = _mm256_set1_epi32(Pair(sp.m[R], 0));
    k.mB = _mm256_set1_epi32(Pair(0, sp.m[B]));
    k.mG = _mm256_set1_epi32(Pair(int16_t(-sp.m[GV]), int16_t(-sp.m[GU])));
    k.cR = _mm256_set1_epi32(Folded(sp.m[L], sp.m[R], sp.k[L], sp.k[R]));
    k.cB = _mm256_set1_epi32(Folded(sp.m[L], sp.m[B], sp.k[L], sp.k[B]));
    k.cG = _mm256_set1_epi32(Folded(sp.m[L], -sp.m[GV] - sp.m[GU], sp.k[L], -sp.k[GV] - sp.k[GU]));
    k.pairVU = _mm256_setr_epi8(3, -1, 1, -1, 7, -1, 5, -1, 11, -1, 9, -1, 15, -1, 13, -1, 3, -1, 1, -1, 7, -1, 5,
                                -1, 11, -1, 9, -1, 15, -1, 13, -1);
    k.pixelV = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7, -1, 7,
                                -1, 11, -1, 11, -1, 15, -1, 15, -1);
    k.pixelU = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1, 1, -1, 5, -1, 5,
                                -1, 9, -1, 9, -1, 13, -1, 13, -1);
    k.oddY = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1,
                              -1, 10, -1, -1, -1, 14, -1, -1, -1);
    return k;
}

// (luma product + pair's chroma part) >> 16, 32-bit lanes of even and odd
// pixels: the high halves are the results, put in pixel order.
KX_AVX2 inline __m256i Fraction(__m256i lumaEven, __m256i lumaOdd, __m256i chroma) {
    return _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(lumaEven, chroma), 16),
                           _mm256_and_si256(_mm256_add_epi32(lumaOdd, chroma), _mm256_set1_epi32(int32_t(0xFFFF0000))));
}

KX_AVX2 inline __m256i Clamp555(__m256i c) {
    c = _mm256_min_epi16(_mm256_max_epi16(c, _mm256_setzero_si256()), _mm256_set1_epi16(255));
    return _mm256_or_si256(_mm256_and_si256(c, _mm256_set1_epi16(0xF8)), _mm256_srli_epi16(c, 5));
}

KX_AVX2 inline void UsualRow555(const UsualConsts& k, const uint8_t* s, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i y = _mm256_and_si256(in, _mm256_set1_epi16(0x00FF));
    const __m256i v = _mm256_shuffle_epi8(in, k.pixelV), u = _mm256_shuffle_epi8(in, k.pixelU);
    const __m256i lumaEven = _mm256_madd_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0xFF)), k.mL);
    const __m256i lumaOdd = _mm256_madd_epi16(_mm256_shuffle_epi8(in, k.oddY), k.mL);
    const __m256i vu = _mm256_shuffle_epi8(in, k.pairVU);
    const __m256i fr = Fraction(lumaEven, lumaOdd, _mm256_sub_epi32(_mm256_madd_epi16(vu, k.mR), k.cR));
    const __m256i fb = Fraction(lumaEven, lumaOdd, _mm256_sub_epi32(_mm256_madd_epi16(vu, k.mB), k.cB));
    const __m256i fg = Fraction(lumaEven, lumaOdd, _mm256_sub_epi32(_mm256_madd_epi16(vu, k.mG), k.cG));
    *r = Clamp555(_mm256_add_epi16(_mm256_add_epi16(y, fr), _mm256_add_epi16(v, v)));
    *b = Clamp555(_mm256_add_epi16(_mm256_add_epi16(y, fb), _mm256_add_epi16(u, u)));
    *g = Clamp555(_mm256_add_epi16(_mm256_sub_epi16(y, v), fg));
}

// One row pair's 16-pixel blocks from the pixel `from` to `to`.
KX_AVX2 inline void UsualPair(const UsualConsts& k, const PairRows& r, int from, int to) {
    for (int x = from; x < to; x += 16) {
        __m256i r0, g0, b0, r1, g1, b1;
        UsualRow555(k, r.s0 + 2 * x, &r0, &g0, &b0);
        UsualRow555(k, r.s1 + 2 * x, &r1, &g1, &b1);
        avx2::Store420(r0, g0, b0, r1, g1, b1, r.y0 + x, r.y1 + x, r.u + x / 2, r.v + x / 2);
    }
}

KX_AVX2 int Yuy2Via555Usual(const Split& sp, const Yuy2RowPairs& p) {
    const UsualConsts k = LoadUsualConsts(sp);
    const int width = p.width & ~15;
    for (int i = 0; i < p.pairs; ++i) UsualPair(k, RowsOf(p, i), 0, width);
    _mm256_zeroupper();
    return width;
}


// The usual-slopes form thirty-two pixels of two rows a step, where the
// processor has the wider vectors: the same lanes per 128-bit quarter, and
// the 16-bit results narrowed to bytes in order by vpmovwb.
struct UsualConsts512 {
    __m512i mL, mR, mB, mG, cR, cB, cG, pairVU, pixelV, pixelU, oddY;
};

KX_AVX512 inline __m512i Wide(__m256i x) { return _mm512_broadcast_i64x4(x); }

KX_AVX512 inline __m512i Fraction512(__m512i lumaEven, __m512i lumaOdd, __m512i chroma) {
    return _mm512_or_si512(_mm512_srli_epi32(_mm512_add_epi32(lumaEven, chroma), 16),
                           _mm512_and_si512(_mm512_add_epi32(lumaOdd, chroma), _mm512_set1_epi32(int32_t(0xFFFF0000))));
}

KX_AVX512 inline __m512i Clamp555x(__m512i c) {
    c = _mm512_min_epi16(_mm512_max_epi16(c, _mm512_setzero_si512()), _mm512_set1_epi16(255));
    return _mm512_or_si512(_mm512_and_si512(c, _mm512_set1_epi16(0xF8)), _mm512_srli_epi16(c, 5));
}

KX_AVX512 inline void UsualRow555x(const UsualConsts512& k, const uint8_t* s, __m512i* r, __m512i* g, __m512i* b) {
    const __m512i in = _mm512_loadu_si512(s);
    const __m512i y = _mm512_and_si512(in, _mm512_set1_epi16(0x00FF));
    const __m512i v = _mm512_shuffle_epi8(in, k.pixelV), u = _mm512_shuffle_epi8(in, k.pixelU);
    const __m512i lumaEven = _mm512_madd_epi16(_mm512_and_si512(in, _mm512_set1_epi32(0xFF)), k.mL);
    const __m512i lumaOdd = _mm512_madd_epi16(_mm512_shuffle_epi8(in, k.oddY), k.mL);
    const __m512i vu = _mm512_shuffle_epi8(in, k.pairVU);
    const __m512i fr = Fraction512(lumaEven, lumaOdd, _mm512_sub_epi32(_mm512_madd_epi16(vu, k.mR), k.cR));
    const __m512i fb = Fraction512(lumaEven, lumaOdd, _mm512_sub_epi32(_mm512_madd_epi16(vu, k.mB), k.cB));
    const __m512i fg = Fraction512(lumaEven, lumaOdd, _mm512_sub_epi32(_mm512_madd_epi16(vu, k.mG), k.cG));
    *r = Clamp555x(_mm512_add_epi16(_mm512_add_epi16(y, fr), _mm512_add_epi16(v, v)));
    *b = Clamp555x(_mm512_add_epi16(_mm512_add_epi16(y, fb), _mm512_add_epi16(u, u)));
    *g = Clamp555x(_mm512_add_epi16(_mm512_sub_epi16(y, v), fg));
}

KX_AVX512 inline __m512i Luma512(__m512i r, __m512i g, __m512i b) {
    const __m512i sum = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(r, _mm512_set1_epi16(66)), _mm512_mullo_epi16(g, _mm512_set1_epi16(129))),
        _mm512_add_epi16(_mm512_mullo_epi16(b, _mm512_set1_epi16(25)), _mm512_set1_epi16(128)));
    return _mm512_add_epi16(_mm512_srli_epi16(sum, 8), _mm512_set1_epi16(16));
}

KX_AVX512 inline __m512i Mean4x(__m512i top, __m512i bottom) {
    const __m512i pairs = _mm512_madd_epi16(_mm512_add_epi16(top, bottom), _mm512_set1_epi16(1));
    return _mm512_srli_epi32(_mm512_add_epi32(pairs, _mm512_set1_epi32(2)), 2);
}

KX_AVX512 inline __m512i Chroma32x(__m512i rg, __m512i bOne, int kr, int kg, int kb) {
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(rg, _mm512_set1_epi32(avx2::Pair16(kr, kg))),
                                         _mm512_madd_epi16(bOne, _mm512_set1_epi32(avx2::Pair16(kb, 128))));
    return _mm512_add_epi32(_mm512_srai_epi32(sum, 8), _mm512_set1_epi32(128));
}

KX_AVX512 int Yuy2Via555Usual512(const Split& sp, const Yuy2RowPairs& p) {
    const UsualConsts k2 = LoadUsualConsts(sp);
    const UsualConsts512 k{Wide(k2.mL),    Wide(k2.mR),     Wide(k2.mB),     Wide(k2.mG),    Wide(k2.cR),
                           Wide(k2.cB),    Wide(k2.cG),     Wide(k2.pairVU), Wide(k2.pixelV), Wide(k2.pixelU),
                           Wide(k2.oddY)};
    const int wide = p.width & ~31, width = p.width & ~15;
    for (int i = 0; i < p.pairs; ++i) {
        const PairRows r = RowsOf(p, i);
        for (int x = 0; x < wide; x += 32) {
            __m512i r0, g0, b0, r1, g1, b1;
            UsualRow555x(k, r.s0 + 2 * x, &r0, &g0, &b0);
            UsualRow555x(k, r.s1 + 2 * x, &r1, &g1, &b1);
            // Luma 16..235 and chroma 16..240 need no saturation on narrowing.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y0 + x),
                                _mm512_cvtepi16_epi8(Luma512(r0, g0, b0)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y1 + x),
                                _mm512_cvtepi16_epi8(Luma512(r1, g1, b1)));
            const __m512i rg = _mm512_or_si512(Mean4x(r0, r1), _mm512_slli_epi32(Mean4x(g0, g1), 16));
            const __m512i bOne = _mm512_or_si512(Mean4x(b0, b1), _mm512_set1_epi32(1 << 16));
            const __m512i cb = Chroma32x(rg, bOne, -38, -74, 112);
            const __m512i cr = Chroma32x(rg, bOne, 112, -94, -18);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r.u + x / 2), _mm512_cvtepi32_epi8(cb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r.v + x / 2), _mm512_cvtepi32_epi8(cr));
        }
        UsualPair(k2, r, wide, width);
    }
    _mm256_zeroupper();
    return width;
}


template <YuvOut Out>
KX_AVX2 int Yvu9Avx2(const YuvCoeffs& c, const uint8_t* y, const uint8_t* v, const uint8_t* u, uint8_t* d,
                     int blocks) {
    const Vec k = Load(c);
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 2 <= blocks; i += 2, y += 8, d += 8 * kBytesPerPixel<Out>) {
        uint16_t u2, v2;
        std::memcpy(&u2, u + i, 2);
        std::memcpy(&v2, v + i, 2);
        __m256i r, g, b;
        Rgb(k, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y))),
            _mm256_cvtepu8_epi32(_mm_shuffle_epi8(_mm_cvtsi32_si128(u2), spread)),
            _mm256_cvtepu8_epi32(_mm_shuffle_epi8(_mm_cvtsi32_si128(v2), spread)), &r, &g, &b);
        Store<Out>(r, g, b, d);
    }
    return i;
}

using simd::HasAvx2;

#endif

}  // namespace

bool HasRgbVectorUnit() {
#if KX_YUV_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

int Yuy2RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* src, void* dst, int pairs) {
#if KX_YUV_AVX2
    auto* d = static_cast<uint8_t*>(dst);
    switch (out) {
        case YuvOut::Rgb555: return Yuy2Avx2<YuvOut::Rgb555>(c, src, d, pairs);
        case YuvOut::Rgb565: return Yuy2Avx2<YuvOut::Rgb565>(c, src, d, pairs);
        case YuvOut::Bgr24: return Yuy2Avx2<YuvOut::Bgr24>(c, src, d, pairs);
    }
#else
    (void)out, (void)c, (void)src, (void)dst, (void)pairs;
#endif
    return 0;
}

int Yvu9RowVector(YuvOut out, const YuvCoeffs& c, const uint8_t* y, const uint8_t* v, const uint8_t* u,
                  void* dst, int blocks) {
#if KX_YUV_AVX2
    auto* d = static_cast<uint8_t*>(dst);
    switch (out) {
        case YuvOut::Rgb555: return Yvu9Avx2<YuvOut::Rgb555>(c, y, v, u, d, blocks);
        case YuvOut::Rgb565: return Yvu9Avx2<YuvOut::Rgb565>(c, y, v, u, d, blocks);
        case YuvOut::Bgr24: return Yvu9Avx2<YuvOut::Bgr24>(c, y, v, u, d, blocks);
    }
#else
    (void)out, (void)c, (void)y, (void)v, (void)u, (void)dst, (void)blocks;
#endif
    return 0;
}

int Yuy2Via555RowsVector(const YuvCoeffs& c, const Yuy2RowPairs& rows) {
#if KX_YUV_AVX2
    if (!HasAvx2() || rows.pairs <= 0) return 0;
    // The slopes are split and the constants loaded once for the picture.
    const Split sp = SplitCoeffs(c);
    if (!sp.ok) return 0;
    if (UsualWholeParts(sp)) return simd::HasAvx512() ? Yuy2Via555Usual512(sp, rows) : Yuy2Via555Usual(sp, rows);
    enum { GU = 4 };
    return sp.k[GU] != 0 ? Yuy2Via555Avx2<true>(sp, rows) : Yuy2Via555Avx2<false>(sp, rows);
#else
    (void)c, (void)rows;
    return 0;
#endif
}

}  // namespace platform::pixels
