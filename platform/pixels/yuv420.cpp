/*
 * Converts YUY2, YVU9, 24-bit and 5-5-5 RGB pictures to planar 4:2:0, mostly two source rows at a
 * time, since a row pair shares one chroma row. The plain namespace holds the scalar code that
 * sets the expected bytes; the SSE2 and AVX2 forms take whole steps of pixels and pass the column
 * they reached to the scalar row functions for the rest. The entry points at the end choose a form
 * from what was compiled in and, for AVX2, from a check at run time. Both forms must round alike,
 * or a seam would show where one takes over from the other.
 */
#include "platform/pixels/yuv420.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
// Where this stays undefined, the #if tests below read it as 0 and leave the vector code out.
#define KX_PIXELS_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Yuy2RowsAvx2 hands its rest to Yuy2RowsSse2, so this branch also relies on __SSE2__, which
// x86-64 targets define by default.
#define KX_PIXELS_AVX2 1
#include <immintrin.h>

#include "platform/pixels/rgb420_avx2.h"
#endif

namespace platform::pixels {
namespace plain {
namespace {

// From the first pair `from` on; the vector form hands over its tail here.
void Yuy2Rows(const uint8_t* s0, const uint8_t* s1, int from, int pairs, uint8_t* y0, uint8_t* y1, uint8_t* u,
              uint8_t* v) {
    // i counts pixel pairs: four source bytes (Y, U, Y, V) become two luma samples and one sample
    // each of U and V.
    for (int i = from; i < pairs; ++i) {
        const uint8_t* a = s0 + 4 * i;
        y0[2 * i] = a[0];
        y0[2 * i + 1] = a[2];
        // A null y1 marks a single last row, and s1 is then not read.
        if (y1) {
            const uint8_t* b = s1 + 4 * i;
            y1[2 * i] = b[0];
            y1[2 * i + 1] = b[2];
            // Halves round up, as in the vector average: 4 and 7 give 12 >> 1 = 6. Changing this
            // would make tail columns differ from the columns before them.
            u[i] = uint8_t((a[1] + b[1] + 1) >> 1);
            v[i] = uint8_t((a[3] + b[3] + 1) >> 1);
        } else {
            u[i] = a[1];
            v[i] = a[3];
        }
    }
}

// Doubles samples across only; the callers double them downwards by passing the same source row
// twice.
void Yvu9Chroma(const uint8_t* c, int from, int outWidth, uint8_t* out) {
    for (int x = from; x < outWidth; ++x) out[x] = c[x / 2];
}

struct Rgb {
    int r, g, b;
};

// Channels of 0 to 255 give 16 to 235, so the cast loses nothing: white is (56100 + 128) >> 8 =
// 219, plus 16.
inline uint8_t Luma(Rgb p) { return uint8_t(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16); }
// The weights add up to zero, so any grey gives 128. The extremes are blue at 240 and yellow at
// 16, which also fit a byte without clamping.
inline uint8_t Cb(Rgb p) { return uint8_t(((-38 * p.r - 74 * p.g + 112 * p.b + 128) >> 8) + 128); }
inline uint8_t Cr(Rgb p) { return uint8_t(((112 * p.r - 94 * p.g - 18 * p.b + 128) >> 8) + 128); }

inline Rgb Bgr24At(const uint8_t* row, int x) { return {row[3 * x + 2], row[3 * x + 1], row[3 * x]}; }
inline Rgb Rgb555At(const uint8_t* row, int x) {
    // Building the word from two bytes allows any source address and does not depend on the
    // machine's byte order. The masks below drop bit 15.
    const int w = row[2 * x] | (row[2 * x + 1] << 8);
    const int r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    return {(r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2)};
}

// One row pair (y1 null for a last, single row) from the even pixel `from`
// on; the vector form hands over its tail here.
template <Rgb (*At)(const uint8_t*, int)>
void RgbRows(const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
             uint8_t* v) {
    // from must be even: x / 2 picks the chroma sample, and an odd start would pair the wrong
    // columns.
    for (int x = from; x < width; x += 2) {
        // The number of pixels really present in the block. It must match what the loop below adds
        // up: 4, or 2 at an odd edge, or 1 in an odd corner.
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
        // Averaging happens in RGB, before the chroma weights are applied, with n / 2 added to
        // round to nearest. Averaging the finished chroma of single pixels would round at other
        // places and give other bytes.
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
        // step may be negative for bottom-up sources, as rows are reached by signed offsets. For a
        // last single row s0 stands in for s1, and the null y1 keeps it from being read.
        RgbRows<At>(s0, two ? s0 + step : s0, 0, width, y0, two ? y0 + dst.yStride : nullptr,
                    dst.u + dst.uStride * (r / 2), dst.v + dst.vStride * (r / 2));
    }
}

}  // namespace

// Gives the scalar 5-5-5 rows a name outside the unnamed namespace, so that vector code can finish
// its columns and single rows here.
void Rgb555Rows(const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                uint8_t* v) {
    RgbRows<Rgb555At>(s0, s1, from, width, y0, y1, u, v);
}

namespace {

// The 5-5-5 word of one YUY2 pixel (luma y, chroma u, v), little-endian.
void Word555(const YuvCoeffs& c, int y, int u, int v, uint8_t* out) {
    // The sums carry 16 fraction bits. Clamping has to come before the cut to five bits: a sum
    // worth 300 becomes 255 and then 31, while 300 >> 3 = 37 would spill into the next channel's
    // bits.
    auto clamp = [](int32_t sum) { return std::clamp(sum >> 16, 0, 255) >> 3; };
    // Luma 16 is black and gives 0; anything lower goes negative and is clamped. With u and v at
    // 128 the chroma terms vanish and the three channels are equal.
    const int32_t l = c.luma * (y - 16);
    const int r = clamp(l + c.crToRed * (v - 128));
    const int g = clamp(l - c.crToGreen * (v - 128) - c.cbToGreen * (u - 128));
    const int b = clamp(l + c.cbToBlue * (u - 128));
    const int w = (r << 10) | (g << 5) | b;
    out[0] = uint8_t(w);
    out[1] = uint8_t(w >> 8);
}

// One row pair (s1 null: a last single row) from the even pixel `from` on,
// a pixel pair at a time through its 5-5-5 words.
void Yuy2Via555Rows(const YuvCoeffs& c, const uint8_t* s0, const uint8_t* s1, int from, int width, uint8_t* y0,
                    uint8_t* y1, uint8_t* u, uint8_t* v) {
    // Works on full pixel pairs, so the width is taken to be even.
    for (int x = from; x + 1 < width; x += 2) {
        uint8_t w0[4], w1[4];
        const uint8_t* a = s0 + 2 * x;
        // Both pixels of a pair use the same U (byte 1) and V (byte 3); just the luma byte
        // differs.
        Word555(c, a[0], a[1], a[3], w0);
        Word555(c, a[2], a[1], a[3], w0 + 2);
        if (s1) {
            const uint8_t* b = s1 + 2 * x;
            Word555(c, b[0], b[1], b[3], w1);
            Word555(c, b[2], b[1], b[3], w1 + 2);
        }
        // Converts one block of two columns, with the output pointers already moved to x. For a
        // single row w1 is unset, so w0 is passed in its place and y1 stays null.
        Rgb555Rows(w0, s1 ? w1 : w0, 0, 2, y0 + x, s1 ? y1 + x : nullptr, u + x / 2, v + x / 2);
    }
}

}  // namespace

void Yuy2Via555To420(const YuvCoeffs& c, const uint8_t* src, ptrdiff_t srcStride, int width, int height,
                     const Planes420& dst) {
    for (int r = 0; r < height; r += 2) {
        const bool two = r + 1 < height;
        const uint8_t* s0 = src + srcStride * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        Yuy2Via555Rows(c, s0, two ? s0 + srcStride : nullptr, 0, width, y0, two ? y0 + dst.yStride : nullptr,
                       dst.u + dst.uStride * (r / 2), dst.v + dst.vStride * (r / 2));
    }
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
    // Copied row by row because source and destination strides may differ.
    for (int r = 0; r < height; ++r) std::memcpy(dst.y + dst.yStride * r, y + yStride * r, size_t(width));
    for (int r = 0; r < height / 2; ++r) {
        // r / 2 uses every chroma row twice: output rows 0 and 1 read source row 0, rows 2 and 3
        // read row 1.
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
    // One request per 64 bytes, so 20 per row for 640 YUY2 pixels. A prefetch is a hint: it
    // changes no data and does not fault.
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
    // Eight pairs are 32 source bytes per row. s1 is loaded even for a single row, which is why it
    // must then equal s0 and not be null.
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
        // The average also covers the luma bytes, but the shift by 8 throws those away and leaves
        // the U and V averages in turn.
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(_mm_avg_epu8(a0, b0), 8),
                                           _mm_srli_epi16(_mm_avg_epu8(a1, b1), 8));
        const __m128i zero = _mm_setzero_si128();
        // Stores exactly 8 bytes, so nothing is written past the samples of this step.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm_packus_epi16(_mm_and_si128(c, low), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
    // Goes on at pair i, with at most seven pairs left. If none are left, the loop there does not
    // run.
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
        // Rows r + 2 and r + 3 must both exist. With a height of 5 the step at r = 0 asks for rows
        // 2 and 3, and the single row 4 is not asked for.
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
            // Reads 8 samples and interleaves them with themselves, so a b c becomes a a b b c c,
            // 16 bytes in all. A width of 18 leaves columns 16 and 17 to the plain loop, both from
            // sample 8.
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

// Sixteen 5-5-5 words to three 8-bit channels in 16-bit lanes.
KX_AVX2 inline void Widen555(__m256i w, __m256i* r, __m256i* g, __m256i* b) {
    // The mask after each shift removes the neighbouring channels and bit 15. The widened values
    // stay at or below 255, so the upper byte of each lane is zero.
    const __m256i five = _mm256_set1_epi16(31);
    const __m256i r5 = _mm256_and_si256(_mm256_srli_epi16(w, 10), five);
    const __m256i g5 = _mm256_and_si256(_mm256_srli_epi16(w, 5), five);
    const __m256i b5 = _mm256_and_si256(w, five);
    *r = _mm256_or_si256(_mm256_slli_epi16(r5, 3), _mm256_srli_epi16(r5, 2));
    *g = _mm256_or_si256(_mm256_slli_epi16(g5, 3), _mm256_srli_epi16(g5, 2));
    *b = _mm256_or_si256(_mm256_slli_epi16(b5, 3), _mm256_srli_epi16(b5, 2));
}

// Sixteen pixels of two rows per step, the same integer rules as the plain
// form; a last single row and the columns past the last step go to it.
KX_AVX2 void Rgb555To420Avx2(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
    for (int r = 0; r < height; r += 2) {
        const uint8_t* s0 = rgb + step * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        uint8_t* u = dst.u + dst.uStride * (r / 2);
        uint8_t* v = dst.v + dst.vStride * (r / 2);
        // A single row can only be the last one, so the loop ends here.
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
            avx2::Store420(r0, g0, b0, r1, g1, b1, y0 + x, y1 + x, u + x / 2, v + x / 2);
        }
        // x is a multiple of 16 and therefore even, as the plain rows require.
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
        // After packus the quarters stand as first, third, second, fourth. 0xD8 swaps the middle
        // two, which puts the 32 luma samples back in picture order.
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
        // The lower half of uv holds the 16 U samples and the upper half the 16 V samples.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(uv, 1));
    }
    // The compiler leaves the upper halves dirty before this call; the
    // legacy-encoded code after it (ours and the encoder's) would pay for
    // that on every instruction.
    _mm256_zeroupper();
    // At most 15 pairs are left. For a width of 62, 31 pairs split into 16 here, 8 in the SSE2
    // loop and 7 in the plain one.
    Yuy2RowsSse2(s0, s1, i, pairs, y0, y1, u, v);
}

using simd::HasAvx2;

}  // namespace
#endif

// Answers from the build alone, without asking the processor, unlike HasRgb555VectorForm.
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

// There is no SSE2 form of this one: without AVX2 the plain code runs. HasRgb555VectorForm repeats
// the same condition and must change along with it.
void Rgb555To420(const uint8_t* rgb, ptrdiff_t step, int width, int height, const Planes420& dst) {
#if KX_PIXELS_AVX2
    if (HasAvx2()) return Rgb555To420Avx2(rgb, step, width, height, dst);
#endif
    plain::Rgb555To420(rgb, step, width, height, dst);
}

void Yuy2Via555To420(const YuvCoeffs& c, const uint8_t* src, ptrdiff_t srcStride, int width, int height,
                     const Planes420& dst) {
    // The vector code is given height / 2 full row pairs and reports how many columns it finished;
    // the loop below does the remaining columns and an odd last row.
    const int done = Yuy2Via555RowsVector(
        c, {src, srcStride, width, height / 2, dst.y, dst.u, dst.v, dst.yStride, dst.uStride, dst.vStride});
    if (done == width && height % 2 == 0) return;
    for (int r = 0; r < height; r += 2) {
        const uint8_t* s0 = src + srcStride * r;
        uint8_t* y0 = dst.y + dst.yStride * r;
        uint8_t* u = dst.u + dst.uStride * (r / 2);
        uint8_t* v = dst.v + dst.vStride * (r / 2);
        if (r + 1 >= height) {
            // This row was not part of the pairs given to the vector code, so it starts at column
            // 0 and not at done.
            plain::Yuy2Via555Rows(c, s0, nullptr, 0, width, y0, nullptr, u, v);
            break;
        }
        const uint8_t* s1 = s0 + srcStride;
        // With done equal to width, which gets here when the height is odd, this call has no
        // columns to convert.
        plain::Yuy2Via555Rows(c, s0, s1, done, width, y0, y0 + dst.yStride, u, v);
    }
}

bool HasRgb555VectorForm() {
#if KX_PIXELS_AVX2
    return HasAvx2();
#else
    return false;
#endif
}

}  // namespace platform::pixels
