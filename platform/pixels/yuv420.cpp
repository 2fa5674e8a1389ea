#include "platform/pixels/yuv420.h"

#include <cstring>

#if defined(__SSE2__)
#define KX_PIXELS_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KX_PIXELS_AVX2 1
#include <immintrin.h>
#endif

namespace platform::pixels {
namespace plain {
namespace {

// From the first pair `from` on; the vector form hands over its tail here.
void Yuy2Rows(const uint8_t* s0, const uint8_t* s1, int from, int pairs, uint8_t* y0, uint8_t* y1, uint8_t* u,
              uint8_t* v) {
    for (int i = from; i < pairs; ++i) {
        const uint8_t* a = s0 + 4 * i;
        y0[2 * i] = a[0];
        y0[2 * i + 1] = a[2];
        if (y1) {
            const uint8_t* b = s1 + 4 * i;
            y1[2 * i] = b[0];
            y1[2 * i + 1] = b[2];
            u[i] = uint8_t((a[1] + b[1] + 1) >> 1);
            v[i] = uint8_t((a[3] + b[3] + 1) >> 1);
        } else {
            u[i] = a[1];
            v[i] = a[3];
        }
    }
}

void Yvu9Chroma(const uint8_t* c, int from, int outWidth, uint8_t* out) {
    for (int x = from; x < outWidth; ++x) out[x] = c[x / 2];
}

struct Rgb {
    int r, g, b;
};

inline uint8_t Luma(Rgb p) { return uint8_t(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16); }
inline uint8_t Cb(Rgb p) { return uint8_t(((-38 * p.r - 74 * p.g + 112 * p.b + 128) >> 8) + 128); }
inline uint8_t Cr(Rgb p) { return uint8_t(((112 * p.r - 94 * p.g - 18 * p.b + 128) >> 8) + 128); }

inline Rgb Bgr24At(const uint8_t* row, int x) { return {row[3 * x + 2], row[3 * x + 1], row[3 * x]}; }
inline Rgb Rgb555At(const uint8_t* row, int x) {
    const int w = row[2 * x] | (row[2 * x + 1] << 8);
    const int r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    return {(r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2)};
}

// One row pair (y1 null for a last, single row) from the even pixel `from`
// on; the vector form hands over its tail here.
template <Rgb (*At)(const uint8_t*, int)>
void RgbRows(const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
             uint8_t* v) {
    for (int x = from; x < width; x += 2) {
        const int n = (x + 1 < width ? 2 : 1) * (y1 ? 2 : 1);
        Rgb sum{0, 0, 0};
        for (int dx = 0; dx < 2 && x + dx < width; ++dx) {
            const Rgb a = At(s0, x + dx);
            y0[x + dx] = Luma(a);
            sum = {sum.r + a.r, sum.g + a.g, sum.b + a.b};
            if (y1) {
                const Rgb b = At(s1, x + dx);
                y1[x + dx] = Luma(b);
                sum = {sum.r + b.r, sum.g + b.g, sum.b + b.b};
            }
        }
        const Rgb mean{(sum.r + n / 2) / n, (sum.g + n / 2) / n, (sum.b + n / 2) / n};
        u[x / 2] = Cb(mean);
        v[x / 2] = Cr(mean);
    }
}

template <Rgb (*At)(const uint8_t*, int)>
void RgbTo420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; r += 2) {
        const uint8_t* s0 = rgb + step * r;
        const bool two = r + 1 < height;
        uint8_t* y0 = dst.y + dst.yStride * r;
        RgbRows<At>(s0, two ? s0 + step : s0, 0, width, y0, two ? y0 + dst.yStride : nullptr,
                    dst.u + dst.uStride * (r / 2), dst.v + dst.vStride * (r / 2));
    }
}

}  // namespace

void Rgb555Rows(const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                uint8_t* v) {
    RgbRows<Rgb555At>(s0, s1, from, width, y0, y1, u, v);
}

void Yuy2To420(const uint8_t* src, ptrdiff_t srcStride, int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; r += 2) {
        const bool two = r + 1 < height;
        const uint8_t* s0 = src + srcStride * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        Yuy2Rows(s0, two ? s0 + srcStride : nullptr, 0, width / 2, y0, two ? y0 + dst.yStride : nullptr,
                 dst.u + dst.uStride * (r / 2), dst.v + dst.vStride * (r / 2));
    }
}

void Yvu9To420(const uint8_t* y, ptrdiff_t yStride, const uint8_t* v, const uint8_t* u, ptrdiff_t cStride,
               int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; ++r) std::memcpy(dst.y + dst.yStride * r, y + yStride * r, size_t(width));
    for (int r = 0; r < height / 2; ++r) {
        Yvu9Chroma(u + cStride * (r / 2), 0, width / 2, dst.u + dst.uStride * r);
        Yvu9Chroma(v + cStride * (r / 2), 0, width / 2, dst.v + dst.vStride * r);
    }
}

void Bgr24To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    RgbTo420<Bgr24At>(rgb, step, width, height, dst);
}

void Rgb555To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    RgbTo420<Rgb555At>(rgb, step, width, height, dst);
}

}  // namespace plain

#if KX_PIXELS_SSE2
namespace {

// Asks for the next two rows while the current ones are converted. The
// source is usually out of the caches (a capture buffer or a frame of the
// pool) and the processor's own prefetch stops at every 4 KiB page, which a
// 640-pixel YUY2 picture crosses about every three rows.
inline void PrefetchRows(const uint8_t* row, ptrdiff_t stride, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(row + b), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(row + stride + b), _MM_HINT_T0);
    }
}

// Sixteen pixels of two rows per step from the pair `from` on: luma split
// off the even bytes, the chroma bytes of both rows averaged (rounded up, as
// pavgb does) and split into U and V. A single row (y1 null) passes s1 = s0.
void Yuy2RowsSse2(const uint8_t* s0, const uint8_t* s1, int from, int pairs, uint8_t* y0, uint8_t* y1, uint8_t* u,
                  uint8_t* v) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    int i = from;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * i + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * i),
                         _mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(a1, low)));
        if (y1)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * i),
                             _mm_packus_epi16(_mm_and_si128(b0, low), _mm_and_si128(b1, low)));
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(_mm_avg_epu8(a0, b0), 8),
                                           _mm_srli_epi16(_mm_avg_epu8(a1, b1), 8));
        const __m128i zero = _mm_setzero_si128();
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm_packus_epi16(_mm_and_si128(c, low), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
    plain::Yuy2Rows(s0, y1 ? s1 : nullptr, i, pairs, y0, y1, u, v);
}

using Yuy2RowsFn = void (*)(const uint8_t*, const uint8_t*, int, int, uint8_t*, uint8_t*, uint8_t*, uint8_t*);

template <Yuy2RowsFn Rows>
void Yuy2To420Rows(const uint8_t* src, ptrdiff_t srcStride, int width, int height, const Planes420& dst) {
    const int pairs = width / 2;
    for (int r = 0; r < height; r += 2) {
        const bool two = r + 1 < height;
        const uint8_t* s0 = src + srcStride * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        if (r + 3 < height) PrefetchRows(s0 + 2 * srcStride, srcStride, size_t(width) * 2);
        Rows(s0, two ? s0 + srcStride : s0, 0, pairs, y0, two ? y0 + dst.yStride : nullptr,
             dst.u + dst.uStride * (r / 2), dst.v + dst.vStride * (r / 2));
    }
}

void Yvu9To420Sse2(const uint8_t* y, ptrdiff_t yStride, const uint8_t* v, const uint8_t* u, ptrdiff_t cStride,
                   int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; ++r) std::memcpy(dst.y + dst.yStride * r, y + yStride * r, size_t(width));
    const int outWidth = width / 2;
    auto spread = [outWidth](const uint8_t* c, uint8_t* out) {
        int x = 0;
        for (; x + 16 <= outWidth; x += 16) {
            const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x / 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(s, s));
        }
        plain::Yvu9Chroma(c, x, outWidth, out);
    };
    for (int r = 0; r < height / 2; ++r) {
        spread(u + cStride * (r / 2), dst.u + dst.uStride * r);
        spread(v + cStride * (r / 2), dst.v + dst.vStride * r);
    }
}

}  // namespace
#endif

#if KX_PIXELS_AVX2
namespace {

#define KX_AVX2 __attribute__((target("avx2")))

// Sixteen 5-5-5 words to three 8-bit channels in 16-bit lanes.
KX_AVX2 inline void Widen555(__m256i w, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i five = _mm256_set1_epi16(31);
    const __m256i r5 = _mm256_and_si256(_mm256_srli_epi16(w, 10), five);
    const __m256i g5 = _mm256_and_si256(_mm256_srli_epi16(w, 5), five);
    const __m256i b5 = _mm256_and_si256(w, five);
    *r = _mm256_or_si256(_mm256_slli_epi16(r5, 3), _mm256_srli_epi16(r5, 2));
    *g = _mm256_or_si256(_mm256_slli_epi16(g5, 3), _mm256_srli_epi16(g5, 2));
    *b = _mm256_or_si256(_mm256_slli_epi16(b5, 3), _mm256_srli_epi16(b5, 2));
}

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

// Sixteen pixels of two rows per step, the same integer rules as the plain
// form; a last single row and the columns past the last step go to it.
KX_AVX2 void Rgb555To420Avx2(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; r += 2) {
        const uint8_t* s0 = rgb + step * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        uint8_t* u = dst.u + dst.uStride * (r / 2);
        uint8_t* v = dst.v + dst.vStride * (r / 2);
        if (r + 1 >= height) {
            _mm256_zeroupper();  // as in Yuy2RowsAvx2
            plain::Rgb555Rows(s0, s0, 0, width, y0, nullptr, u, v);
            break;
        }
        const uint8_t* s1 = s0 + step;
        uint8_t* y1 = y0 + dst.yStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            __m256i r0, g0, b0, r1, g1, b1;
            Widen555(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 2 * x)), &r0, &g0, &b0);
            Widen555(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 2 * x)), &r1, &g1, &b1);
            // packus interleaves the 128-bit halves; the permute puts each row's bytes together.
            const __m256i luma =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(Luma16(r0, g0, b0), Luma16(r1, g1, b1)), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm256_castsi256_si128(luma));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm256_extracti128_si256(luma, 1));
            const __m256i rg = _mm256_or_si256(Mean4(r0, r1), _mm256_slli_epi32(Mean4(g0, g1), 16));
            const __m256i bOne = _mm256_or_si256(Mean4(b0, b1), _mm256_set1_epi32(1 << 16));
            const __m256i cb = Chroma32(rg, bOne, -38, -74, 112);
            const __m256i cr = Chroma32(rg, bOne, 112, -94, -18);
            // Words cb0-3 cr0-3 | cb4-7 cr4-7, reordered to cb0-7 | cr0-7, then bytes.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb, cr), 0xD8);
            const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(bytes, 1));
        }
        plain::Rgb555Rows(s0, s1, x, width, y0, y1, u, v);
    }
}

// Thirty-two pixels of two rows per step, as the 16-pixel form does them;
// that form takes what is left. packus works within 128-bit halves, so
// each result gets its quarters put back in order.
KX_AVX2 void Yuy2RowsAvx2(const uint8_t* s0, const uint8_t* s1, int from, int pairs, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int i = from;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * i + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + 2 * i),
                            _mm256_permute4x64_epi64(
                                _mm256_packus_epi16(_mm256_and_si256(a0, low), _mm256_and_si256(a1, low)), 0xD8));
        if (y1)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + 2 * i),
                                _mm256_permute4x64_epi64(
                                    _mm256_packus_epi16(_mm256_and_si256(b0, low), _mm256_and_si256(b1, low)), 0xD8));
        // U V pairs 0-15 in order, then U 0-15 | V 0-15.
        const __m256i c = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(_mm256_avg_epu8(a0, b0), 8),
                                                                       _mm256_srli_epi16(_mm256_avg_epu8(a1, b1), 8)),
                                                   0xD8);
        const __m256i uv = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(c, low), _mm256_srli_epi16(c, 8)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(uv, 1));
    }
    // The compiler leaves the upper halves dirty before this call; the
    // legacy-encoded code after it (ours and the encoder's) would pay for
    // that on every instruction.
    _mm256_zeroupper();
    Yuy2RowsSse2(s0, s1, i, pairs, y0, y1, u, v);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace
#endif

bool HasVectorUnit() {
#if KX_PIXELS_SSE2
    return true;
#else
    return false;
#endif
}

void Yuy2To420(const uint8_t* src, ptrdiff_t srcStride, int width, int height, const Planes420& dst) {
#if KX_PIXELS_AVX2
    if (HasAvx2()) return Yuy2To420Rows<Yuy2RowsAvx2>(src, srcStride, width, height, dst);
#endif
#if KX_PIXELS_SSE2
    Yuy2To420Rows<Yuy2RowsSse2>(src, srcStride, width, height, dst);
#else
    plain::Yuy2To420(src, srcStride, width, height, dst);
#endif
}

void Yvu9To420(const uint8_t* y, ptrdiff_t yStride, const uint8_t* v, const uint8_t* u, ptrdiff_t cStride,
               int width, int height, const Planes420& dst) {
#if KX_PIXELS_SSE2
    Yvu9To420Sse2(y, yStride, v, u, cStride, width, height, dst);
#else
    plain::Yvu9To420(y, yStride, v, u, cStride, width, height, dst);
#endif
}

void Bgr24To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    plain::Bgr24To420(rgb, step, width, height, dst);
}

void Rgb555To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
#if KX_PIXELS_AVX2
    if (HasAvx2()) return Rgb555To420Avx2(rgb, step, width, height, dst);
#endif
    plain::Rgb555To420(rgb, step, width, height, dst);
}

bool HasRgb555VectorForm() {
#if KX_PIXELS_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

}  // namespace platform::pixels
