#include "recorder/core/motion_detector.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "recorder/core/frame_buffer.h"
#include "recorder/core/history_log.h"
#include "recorder/core/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define KX_MOTION_AVX2 1
#endif

namespace {

constexpr int kCols = CMotionMask::kColumns;
constexpr int kRows = CMotionMask::kRows;

// Which scan serves: 0 sample by sample, 1 SSE2, 2 AVX2 (when the processor
// has it). Chosen once; tests can force a lower level.
std::atomic<int> g_scanLevel{-1};

int ScanLevel() {
    int level = g_scanLevel.load(std::memory_order_relaxed);
    if (level < 0) {
        level = 0;
#if defined(__SSE2__)
        level = 1;
#endif
#if defined(KX_MOTION_AVX2)
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) level = 2;
#endif
        g_scanLevel.store(level, std::memory_order_relaxed);
    }
    return level;
}

// Geometry of one scan: cells, sample step, and where luma sits.
struct Scan {
    int w, h;
    int cellW, cellH, step;
    int bytesPerPixel;  // luma stride: 2 in YUY2, 1 in a Y plane
    size_t lineBytes;
};

Scan MakeScan(int w, int h, int bytesPerPixel) {
    return Scan{w, h, w / kCols, h / kRows, w / 160, bytesPerPixel, size_t(w) * size_t(bytesPerPixel)};
}

int CountCellScalar(const uint8_t* ref, const uint8_t* cur, const Scan& s, int r, int c, int thr) {
    if (s.step <= 0) return 0;
    const int samples = s.cellW / s.step;
    const int lines = s.cellH / 2;
    int n = 0;
    for (int i = 0; i < lines; ++i) {
        const size_t y = size_t(r * s.cellH + 2 * i);
        const size_t at = y * s.lineBytes + size_t(c * s.cellW) * size_t(s.bytesPerPixel);
        const uint8_t* a = ref + at;
        const uint8_t* b = cur + at;
        const size_t stride = size_t(s.step) * size_t(s.bytesPerPixel);
        for (int k = 0; k < samples; ++k) n += std::abs(int(b[k * stride]) - int(a[k * stride])) > thr;
    }
    return n;
}

#if defined(__SSE2__)
// The cell's samples span whole 16-byte chunks with the samples at a fixed
// power-of-two byte stride: compare all bytes at once, count the sample lanes.
struct FastScan {
    bool usable = false;
    int chunks = 0;  // per cell line
    __m128i lanes;   // 1 at the sample bytes
};

FastScan MakeFastScan(const Scan& s, int thr) {
    FastScan f;
    if (s.step <= 0 || thr < 0 || thr > 254) return f;
    const int stride = s.step * s.bytesPerPixel;
    const int samples = s.cellW / s.step;
    const int span = samples * stride;
    if ((stride & (stride - 1)) || stride > 16 || span % 16 || span == 0) return f;
    alignas(16) uint8_t lanes[16] = {};
    for (int i = 0; i < 16; i += stride) lanes[i] = 1;
    f.usable = true;
    f.chunks = span / 16;
    f.lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    return f;
}

// One cell row: each cell's sampled lines summed in byte lanes, then
// compared with the cell threshold. The caller keeps lines x Chunks < 256.
template <int Chunks>
bool DetectRowFast(const uint8_t* ref, const uint8_t* cur, const Scan& s, const FastScan& f, int r,
                   const uint8_t* maskLine, __m128i thr, int cellThr) {
    const __m128i zero = _mm_setzero_si128();
    const size_t cellBytes = size_t(s.cellW) * size_t(s.bytesPerPixel);
    const size_t rowAt = size_t(r) * size_t(s.cellH) * s.lineBytes;
    const size_t twoLines = 2 * s.lineBytes;
    const int lines = s.cellH / 2;
    for (int c = 0; c < kCols; ++c) {
        if (maskLine && maskLine[c]) continue;
        const uint8_t* a = ref + rowAt + size_t(c) * cellBytes;
        const uint8_t* b = cur + rowAt + size_t(c) * cellBytes;
        __m128i acc = zero;
        for (int i = 0; i < lines; ++i, a += twoLines, b += twoLines) {
            for (int k = 0; k < Chunks; ++k) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
                const __m128i diff = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
                const __m128i same = _mm_cmpeq_epi8(_mm_subs_epu8(diff, thr), zero);
                acc = _mm_add_epi8(acc, _mm_andnot_si128(same, f.lanes));
            }
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        if (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) > cellThr) return true;
    }
    return false;
}

using RowScan = bool (*)(const uint8_t*, const uint8_t*, const Scan&, const FastScan&, int, const uint8_t*,
                         __m128i, int);

RowScan PickRowScan(const Scan& s, const FastScan& f) {
    if (!f.usable || (s.cellH / 2) * f.chunks > 255) return nullptr;
    switch (f.chunks) {
        case 1: return &DetectRowFast<1>;
        case 2: return &DetectRowFast<2>;
        case 4: return &DetectRowFast<4>;
        case 8: return &DetectRowFast<8>;
        default: return nullptr;
    }
}
#endif

#if defined(KX_MOTION_AVX2)
// 32 bytes at a time: one cell per load when the sampled span of a cell line
// is a multiple of 32 bytes, two neighbouring cells per load when it is 16
// bytes and the cells lie back to back.
__attribute__((target("avx2"))) bool DetectCellsAvx2(const uint8_t* ref, const uint8_t* cur,
                                                     const uint8_t* mask, const Scan& s, const FastScan& f,
                                                     int thr, int cellThr) {
    const int span = f.chunks * 16;
    const size_t cellBytes = size_t(s.cellW) * size_t(s.bytesPerPixel);
    const bool pairs = span == 16 && cellBytes == 16;
    const int loads = pairs ? 1 : span / 32;
    const int lines = s.cellH / 2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lanes = _mm256_broadcastsi128_si256(f.lanes);
    const __m256i t = _mm256_set1_epi8(char(uint8_t(thr)));
    const size_t twoLines = 2 * s.lineBytes;
    for (int r = 0; r < kRows; ++r) {
        const uint8_t* maskLine = mask ? mask + (kRows - 1 - r) * kCols : nullptr;
        const size_t rowAt = size_t(r) * size_t(s.cellH) * s.lineBytes;
        for (int c = 0; c < kCols; c += pairs ? 2 : 1) {
            const bool skip0 = maskLine && maskLine[c];
            const bool skip1 = !pairs || (maskLine && maskLine[c + 1]);
            if (skip0 && skip1) continue;
            const uint8_t* a = ref + rowAt + size_t(c) * cellBytes;
            const uint8_t* b = cur + rowAt + size_t(c) * cellBytes;
            __m256i acc = zero;
            for (int i = 0; i < lines; ++i, a += twoLines, b += twoLines) {
                for (int k = 0; k < loads; ++k) {
                    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * k));
                    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * k));
                    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
                    const __m256i same = _mm256_cmpeq_epi8(_mm256_subs_epu8(diff, t), zero);
                    acc = _mm256_add_epi8(acc, _mm256_andnot_si256(same, lanes));
                }
            }
            const __m256i sums = _mm256_sad_epu8(acc, zero);
            const int low = int(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1));
            const int high = int(_mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
            if (pairs) {
                if ((!skip0 && low > cellThr) || (!skip1 && high > cellThr)) return true;
            } else if (low + high > cellThr) {
                return true;
            }
        }
    }
    return false;
}

bool Avx2Serves(const Scan& s, const FastScan& f) {
    const int span = f.chunks * 16;
    const size_t cellBytes = size_t(s.cellW) * size_t(s.bytesPerPixel);
    const int loads = span % 32 == 0 ? span / 32 : (span == 16 && cellBytes == 16 ? 1 : 0);
    return f.usable && loads > 0 && (s.cellH / 2) * loads <= 255;
}
#endif

bool DetectCells(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, const Scan& s, int sampleThr,
                 int cellThr) {
    if (s.step <= 0 || s.cellW <= 0 || s.cellH <= 0) return false;
#if defined(__SSE2__)
    const int level = ScanLevel();
    const FastScan f = level >= 1 ? MakeFastScan(s, sampleThr) : FastScan{};
#if defined(KX_MOTION_AVX2)
    if (level >= 2 && Avx2Serves(s, f)) return DetectCellsAvx2(ref, cur, mask, s, f, sampleThr, cellThr);
#endif
    if (const RowScan row = PickRowScan(s, f)) {
        const __m128i thr = _mm_set1_epi8(char(uint8_t(sampleThr)));
        for (int r = 0; r < kRows; ++r)
            if (row(ref, cur, s, f, r, mask ? mask + (kRows - 1 - r) * kCols : nullptr, thr, cellThr))
                return true;
        return false;
    }
#endif
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (mask && mask[(kRows - 1 - r) * kCols + c]) continue;
            if (CountCellScalar(ref, cur, s, r, c, sampleThr) > cellThr) return true;
        }
    }
    return false;
}

// Luma bytes a frame must hold to be scanned; 0 for formats never scanned.
size_t LumaBytes(const BitmapInfoHeader& h) {
    if (h.width <= 0 || h.height <= 0) return 0;
    const size_t pixels = size_t(h.width) * size_t(h.height);
    if (h.compression == kFourCC_YUY2) return pixels * 2;
    if (h.compression == kFourCC_YVU9) return pixels;
    return 0;
}

// Where the samples of one scan sit in a frame and in the compact plane.
struct SampleLayout {
    Scan s{};
    int lines = 0;      // sampled lines per cell
    int per = 0;        // samples per sampled line
    int samples = 0;    // per cell
    int cellBytes = 0;  // per cell, padded to whole 32-byte vectors
};

// False when the scan of such a frame reads no samples.
bool LayoutFor(const BitmapInfoHeader& h, SampleLayout& l) {
    if (LumaBytes(h) == 0) return false;
    l.s = MakeScan(h.width, h.height, h.compression == kFourCC_YUY2 ? 2 : 1);
    if (l.s.step <= 0 || l.s.cellW <= 0 || l.s.cellH <= 0) return false;
    l.lines = l.s.cellH / 2;
    l.per = l.s.cellW / l.s.step;
    l.samples = l.lines * l.per;
    l.cellBytes = (l.samples + 31) & ~31;
    return l.samples > 0;
}

const uint8_t* SampledLine(const uint8_t* src, const Scan& s, int r, int c, int i) {
    return src + size_t(r * s.cellH + 2 * i) * s.lineBytes +
           size_t(c) * size_t(s.cellW) * size_t(s.bytesPerPixel);
}

// One cell row of samples into the compact plane `out`.
using ExtractRowFn = void (*)(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out);

void ExtractRowScalar(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out) {
    const size_t stride = size_t(l.s.step) * size_t(l.s.bytesPerPixel);
    for (int c = 0; c < kCols; ++c) {
        uint8_t* o = out + size_t(r * kCols + c) * size_t(l.cellBytes);
        for (int i = 0; i < l.lines; ++i) {
            const uint8_t* p = SampledLine(src, l.s, r, c, i);
            for (int k = 0; k < l.per; ++k) *o++ = p[size_t(k) * stride];
        }
    }
}

int CountSamplesScalar(const uint8_t* a, const uint8_t* b, int n, int thr) {
    int changed = 0;
    for (int k = 0; k < n; ++k) changed += std::abs(int(b[k]) - int(a[k])) > thr;
    return changed;
}

#if defined(__SSE2__)
// Eight samples `S` bytes apart as 16-bit lanes. Reads 8 x S bytes: no
// further than the cell line the samples belong to.
template <int S>
__m128i Words8(const __m128i* v) {
    if constexpr (S == 2) {
        return _mm_and_si128(_mm_loadu_si128(v), _mm_set1_epi16(0xFF));
    } else if constexpr (S == 4) {
        const __m128i m = _mm_set1_epi32(0xFF);
        return _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(v), m),
                               _mm_and_si128(_mm_loadu_si128(v + 1), m));
    } else {
        // 64-bit lanes read as 32-bit pairs (sample, 0): two packs close the gaps.
        const __m128i m = _mm_set1_epi64x(0xFF);
        const __m128i x0 =
            _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(v), m), _mm_and_si128(_mm_loadu_si128(v + 1), m));
        const __m128i x1 = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(v + 2), m),
                                           _mm_and_si128(_mm_loadu_si128(v + 3), m));
        return _mm_packs_epi32(x0, x1);
    }
}

// Eight samples into the low half.
template <int S>
__m128i Gather8(const uint8_t* p) {
    const __m128i w = Words8<S>(reinterpret_cast<const __m128i*>(p));
    return _mm_packus_epi16(w, w);
}

// Sixteen samples (reads 16 x S bytes).
template <int S>
__m128i Gather16(const uint8_t* p) {
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    return _mm_packus_epi16(Words8<S>(v), Words8<S>(v + S / 2));
}

// Each cell line is one gather (eight samples a line), from line `fromLine`.
template <int S>
void ExtractLinesSse2(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out, int fromLine) {
    for (int c = 0; c < kCols; ++c) {
        uint8_t* o = out + size_t(r * kCols + c) * size_t(l.cellBytes) + size_t(fromLine) * 8;
        for (int i = fromLine; i < l.lines; ++i, o += 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), Gather8<S>(SampledLine(src, l.s, r, c, i)));
    }
}

template <int S>
void ExtractRowSse2(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out) {
    ExtractLinesSse2<S>(src, l, r, out, 0);
}

// Cells back to back (cell width = 8 samples x step): a sampled line of a
// cell row is one run at a fixed stride. The row goes in blocks of `Lines`
// lines by `Cells` cells; `block` gathers one and stores each cell's lines
// of it at once. Returns the lines done; the rest go cell line by cell line.
template <int Lines, int Cells, int S, class Block>
[[gnu::always_inline]] inline int ForBlocks(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out,
                                            Block block) {
    const size_t cellBytes = size_t(l.cellBytes);
    const int whole = l.lines / Lines * Lines;
    for (int i = 0; i < whole; i += Lines) {
        const uint8_t* p = SampledLine(src, l.s, r, 0, i);
        uint8_t* o = out + size_t(r * kCols) * cellBytes + size_t(i) * 8;
        for (int c = 0; c < kCols; c += Cells, p += 8 * Cells * S, o += Cells * cellBytes)
            block(p, 2 * l.s.lineBytes, o, cellBytes);
    }
    return whole;
}

// Two lines of two cells, each cell getting its two lines in one store.
template <int S>
void ExtractRowSse2Pairs(const uint8_t* src, const SampleLayout& l, int r, uint8_t* out) {
    const int done =
        ForBlocks<2, 2, S>(src, l, r, out, [](const uint8_t* p, size_t next, uint8_t* o, size_t cell) {
            const __m128i a = Gather16<S>(p), b = Gather16<S>(p + next);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + cell), _mm_unpackhi_epi64(a, b));
        });
    if (done < l.lines) ExtractLinesSse2<S>(src, l, r, out, done);
}
#endif

bool Masked(const uint8_t* mask, int cell) {
    return mask && mask[(kRows - 1 - cell / kCols) * kCols + cell % kCols];
}

// The cells in order, masked ones skipped; true at the first whose count
// of changed samples exceeds the cell threshold.
template <class Count>
bool AnyCellOver(const uint8_t* a, const uint8_t* b, int cellBytes, const uint8_t* mask, int cellThr,
                 Count count) {
    for (int cell = 0; cell < kRows * kCols; ++cell, a += cellBytes, b += cellBytes)
        if (!Masked(mask, cell) && count(a, b) > cellThr) return true;
    return false;
}

#if defined(__SSE2__)
// Threshold in 0..255: a sample changed when its absolute difference less
// the threshold (saturating) is not zero. Padding is zero on both sides.
// Changed samples add up in byte lanes, up to 255 vectors at a time.
bool CompareCellsSse2(const uint8_t* a, const uint8_t* b, int cellBytes, const uint8_t* mask, int thr,
                      int cellThr) {
    const __m128i t = _mm_set1_epi8(char(uint8_t(thr)));
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    return AnyCellOver(a, b, cellBytes, mask, cellThr, [&](const uint8_t* ca, const uint8_t* cb) {
        int changed = 0;
        for (int k = 0; k < cellBytes;) {
            __m128i acc = zero;
            for (const int end = std::min(cellBytes, k + 255 * 16); k < end; k += 16) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ca + k));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
                const __m128i diff = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
                acc = _mm_add_epi8(acc, _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(diff, t), zero), one));
            }
            const __m128i sums = _mm_sad_epu8(acc, zero);
            changed += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        }
        return changed;
    });
}
#endif

#if defined(KX_MOTION_AVX2)
// 32 samples `S` bytes apart, in order. Packs work within 128-bit halves,
// so each width ends with a reorder across them.
template <int S>
__attribute__((target("avx2"))) __m256i Gather32(const uint8_t* p) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    if constexpr (S == 2) {
        const __m256i m = _mm256_set1_epi16(0xFF);
        const __m256i x = _mm256_packus_epi16(_mm256_and_si256(_mm256_loadu_si256(v), m),
                                              _mm256_and_si256(_mm256_loadu_si256(v + 1), m));
        return _mm256_permute4x64_epi64(x, 0xD8);
    } else if constexpr (S == 4) {
        const __m256i m = _mm256_set1_epi32(0xFF);
        const __m256i x0 = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(v), m),
                                              _mm256_and_si256(_mm256_loadu_si256(v + 1), m));
        const __m256i x1 = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(v + 2), m),
                                              _mm256_and_si256(_mm256_loadu_si256(v + 3), m));
        return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(x0, x1),
                                           _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    } else {
        const __m256i m = _mm256_set1_epi64x(0xFF);
        __m256i x[4];
        for (int q = 0; q < 4; ++q)
            x[q] = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(v + 2 * q), m),
                                      _mm256_and_si256(_mm256_loadu_si256(v + 2 * q + 1), m));
        // Low halves now hold sample pairs 0-1, 4-5, ..., high halves 2-3, 6-7, ...
        const __m256i y = _mm256_packus_epi16(_mm256_packs_epi32(x[0], x[1]), _mm256_packs_epi32(x[2], x[3]));
        const __m256i swapped = _mm256_permute4x64_epi64(y, 0x4E);
        return _mm256_permute2x128_si256(_mm256_unpacklo_epi16(y, swapped), _mm256_unpackhi_epi16(y, swapped),
                                         0x20);
    }
}

// Four lines of four cells, transposed so each cell gets its four lines in
// one store.
template <int S>
__attribute__((target("avx2"))) void ExtractRowAvx2(const uint8_t* src, const SampleLayout& l, int r,
                                                    uint8_t* out) {
    const int done = ForBlocks<4, 4, S>(
        src, l, r, out,
        [](const uint8_t* p, size_t next, uint8_t* o, size_t cell) __attribute__((target("avx2"))) {
            const __m256i l0 = Gather32<S>(p), l1 = Gather32<S>(p + next);
            const __m256i l2 = Gather32<S>(p + 2 * next), l3 = Gather32<S>(p + 3 * next);
            // 64-bit lanes: [line][cell] to [cell][line].
            const __m256i a = _mm256_unpacklo_epi64(l0, l1), b = _mm256_unpackhi_epi64(l0, l1);
            const __m256i c = _mm256_unpacklo_epi64(l2, l3), d = _mm256_unpackhi_epi64(l2, l3);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(a, c, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + cell), _mm256_permute2x128_si256(b, d, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * cell),
                                _mm256_permute2x128_si256(a, c, 0x31));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 3 * cell),
                                _mm256_permute2x128_si256(b, d, 0x31));
        });
    if (done < l.lines) ExtractLinesSse2<S>(src, l, r, out, done);
}

// The count inlines only into AVX2 code, so this keeps its own cell loop.
__attribute__((target("avx2,popcnt"))) bool CompareCellsAvx2(const uint8_t* a, const uint8_t* b,
                                                             int cellBytes, const uint8_t* mask, int thr,
                                                             int cellThr) {
    const __m256i t = _mm256_set1_epi8(char(uint8_t(thr)));
    const __m256i zero = _mm256_setzero_si256();
    for (int cell = 0; cell < kRows * kCols; ++cell, a += cellBytes, b += cellBytes) {
        if (Masked(mask, cell)) continue;
        int changed = 0;
        for (int k = 0; k < cellBytes; k += 32) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
            const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
            const __m256i same = _mm256_cmpeq_epi8(_mm256_subs_epu8(diff, t), zero);
            changed += 32 - __builtin_popcount(unsigned(_mm256_movemask_epi8(same)));
        }
        if (changed > cellThr) return true;
    }
    return false;
}
#endif

ExtractRowFn PickExtraction(const SampleLayout& l) {
#if defined(__SSE2__)
    const int level = ScanLevel();
    const int stride = l.s.step * l.s.bytesPerPixel;
    if (l.per != 8 || (stride != 2 && stride != 4 && stride != 8) || level < 1) return &ExtractRowScalar;
    const bool backToBack = l.s.cellW == 8 * l.s.step;
#if defined(KX_MOTION_AVX2)
    if (level >= 2 && backToBack)
        return stride == 2 ? &ExtractRowAvx2<2> : stride == 4 ? &ExtractRowAvx2<4> : &ExtractRowAvx2<8>;
#endif
    if (backToBack)
        return stride == 2   ? &ExtractRowSse2Pairs<2>
               : stride == 4 ? &ExtractRowSse2Pairs<4>
                             : &ExtractRowSse2Pairs<8>;
    return stride == 2 ? &ExtractRowSse2<2> : stride == 4 ? &ExtractRowSse2<4> : &ExtractRowSse2<8>;
#else
    (void)l;
    return &ExtractRowScalar;
#endif
}

// `warm` (the same layout, or nullptr): samples about to be compared with
// these, pulled towards the cache row by row while the extraction computes.
void ExtractSamples(const uint8_t* src, const SampleLayout& l, uint8_t* out, const uint8_t* warm) {
    const ExtractRowFn row = PickExtraction(l);
    const size_t rowBytes = size_t(kCols) * size_t(l.cellBytes);
    for (int r = 0; r < kRows; ++r) {
        if (warm)
            for (size_t at = 0; at < rowBytes; at += 64)
                __builtin_prefetch(warm + size_t(r) * rowBytes + at, 0, 2);
        row(src, l, r, out);
    }
}

bool CompareCells(const uint8_t* a, const uint8_t* b, int samples, int cellBytes, const uint8_t* mask,
                  int thr, int cellThr) {
#if defined(__SSE2__)
    // Out of 0..255 every sample or none counts, padding included: those go
    // sample by sample.
    if (thr >= 0 && thr <= 255) {
        const int level = ScanLevel();
#if defined(KX_MOTION_AVX2)
        if (level >= 2) return CompareCellsAvx2(a, b, cellBytes, mask, thr, cellThr);
#endif
        if (level >= 1) return CompareCellsSse2(a, b, cellBytes, mask, thr, cellThr);
    }
#endif
    return AnyCellOver(a, b, cellBytes, mask, cellThr, [&](const uint8_t* ca, const uint8_t* cb) {
        return CountSamplesScalar(ca, cb, samples, thr);
    });
}

}  // namespace

int SetMotionScanLevelForTesting(int level) {
    g_scanLevel.store(-1);
    const int best = ScanLevel();
    g_scanLevel.store(level < 0 || level > best ? best : level);
    return g_scanLevel.load();
}

MotionThresholds MotionThresholdsFor(int s) { return {120 - s, 32 - (3 * s / 10)}; }

int CountChangedYVU9(const uint8_t* ref, const uint8_t* cur, int w, int h, int r, int c, int thr) {
    return CountCellScalar(ref, cur, MakeScan(w, h, 1), r, c, thr);
}

int CountChangedYUY2(const uint8_t* ref, const uint8_t* cur, int w, int h, int r, int c, int thr) {
    return CountCellScalar(ref, cur, MakeScan(w, h, 2), r, c, thr);
}

bool DetectCellsYVU9(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h, int sampleThr,
                     int cellThr) {
    return DetectCells(ref, cur, mask, MakeScan(w, h, 1), sampleThr, cellThr);
}

bool DetectCellsYUY2(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h, int sampleThr,
                     int cellThr) {
    return DetectCells(ref, cur, mask, MakeScan(w, h, 2), sampleThr, cellThr);
}

bool CompareFrames(CFrameBuffer& reference, CFrameBuffer& current, const uint8_t* mask, int sensitivity) {
    const BitmapInfoHeader& rh = reference.header;
    const BitmapInfoHeader& ch = current.header;
    const int w = rh.width, h = rh.height;
    if (ch.width != w || ch.height != h || ch.compression != rh.compression) return false;
    const size_t needed = LumaBytes(rh);
    if (needed == 0) return false;
    const uint8_t* a = reference.data;
    const uint8_t* b = current.data;
    bool motion = false;
    if (a && b && reference.size >= needed && current.size >= needed) {
        const MotionThresholds t = MotionThresholdsFor(sensitivity);
        motion = rh.compression == kFourCC_YUY2 ? DetectCellsYUY2(a, b, mask, w, h, t.sample, t.cell)
                                                : DetectCellsYVU9(a, b, mask, w, h, t.sample, t.cell);
    }
    return motion;
}

bool CMotionSamples::Extract(CFrameBuffer& frame, const CMotionSamples* next) {
    frame_ = nullptr;
    SampleLayout l;
    // The size is checked first: the plane's size follows the header's.
    if (!LayoutFor(frame.header, l) || frame.size < LumaBytes(frame.header)) return false;
    const size_t total = size_t(kRows * kCols) * size_t(l.cellBytes);
    // Padding stays zero as long as the layout does.
    if (bytes_.size() != total || samples_ != l.samples) {
        bytes_.assign(total, 0);
        samples_ = l.samples;
        cellBytes_ = l.cellBytes;
    }
    const bool warm = next && next != this && !next->Empty() && next->samples_ == l.samples &&
                      next->cellBytes_ == l.cellBytes;
    const uint8_t* src = frame.data;
    if (src) ExtractSamples(src, l, bytes_.data(), warm ? next->bytes_.data() : nullptr);
    if (!src) return false;
    frame_ = &frame;
    data_ = frame.data;
    w_ = frame.header.width;
    h_ = frame.header.height;
    fourcc_ = frame.header.compression;
    return true;
}

bool CMotionSamples::Holds(const CFrameBuffer& frame) const {
    return frame_ == &frame && data_ == frame.data && w_ == frame.header.width && h_ == frame.header.height &&
           fourcc_ == frame.header.compression && frame.size >= LumaBytes(frame.header);
}

bool CompareSamples(const CMotionSamples& reference, const CMotionSamples& current, const uint8_t* mask,
                    int sensitivity) {
    if (reference.Empty() || current.Empty() || reference.w_ != current.w_ || reference.h_ != current.h_ ||
        reference.fourcc_ != current.fourcc_)
        return false;
    const MotionThresholds t = MotionThresholdsFor(sensitivity);
    return CompareCells(reference.bytes_.data(), current.bytes_.data(), reference.samples_,
                        reference.cellBytes_, mask, t.sample, t.cell);
}

void CMotionDetector::ReleaseReference() {
    if (reference_) reference_->Release();
    reference_ = nullptr;
    referenceSamples_.Clear();
    currentSamples_.Clear();
}

// The reference's samples were taken when it became the reference; those of
// the current frame just now. Frames whose scan reads no samples, or a
// reference whose samples cannot be had, go the long way.
bool CMotionDetector::CompareWithReference(CFrameBuffer& p, const uint8_t* mask, int sensitivity) {
    if (currentSamples_.Holds(p) &&
        (referenceSamples_.Holds(*reference_) || referenceSamples_.Extract(*reference_)))
        return CompareSamples(referenceSamples_, currentSamples_, mask, sensitivity);
    return CompareFrames(*reference_, p, mask, sensitivity);
}

int CMotionDetector::MotionDetectStep(IMotionSource& channel, uint64_t now) {
    if (!channel.IsRunning()) {
        ReleaseReference();
        return 0;
    }
    if (now < nextCheck_) return 0;
    const int rate = channel.DetectionRate() > 0 ? channel.DetectionRate() : 1;
    CFrameBuffer* p = channel.GetLatestFrame();
    if (p == lastExamined_) {  // no new frame: the motion flag keeps its value
        if (p) p->Release();
        replaceMask_ = 7;
        nextCheck_ = now + uint64_t(1000 / rate);
        return 0;
    }
    lastExamined_ = p;
    int result = 0;
    if (!p) {
        ReleaseReference();
        counter_ = 0;
    } else if (!reference_) {
        counter_ = 0;
        reference_ = p;
        try {
            referenceSamples_.Extract(*p);  // while the frame is still hot
        } catch (...) {
            // Out of memory: the first comparison tries again.
        }
    } else {
        try {
            const int sensitivity = channel.Sensitivity();
            // Before the mask is locked, so the views wait less.
            currentSamples_.Extract(*p, &referenceSamples_);
            const bool motion = channel.MotionMask().WithCells(
                [&](const uint8_t* cells) { return CompareWithReference(*p, cells, sensitivity); });
            result = motion ? 1 : -1;
        } catch (const std::exception& e) {
            LogException(catch_site::kMotionCompare, e.what());
            result = 0;
        } catch (...) {
            LogHistory("Failed in MotionDetector");
            result = 0;
        }
        if (counter_ == 0) {
            reference_->Release();
            reference_ = p;
            if (currentSamples_.Holds(*p))
                std::swap(referenceSamples_, currentSamples_);
            else
                referenceSamples_.Clear();
        } else {
            p->Release();
        }
    }
    counter_ = uint16_t((counter_ + 1) & replaceMask_);
    if (result != 0) channel.SetMotion(result == 1);
    if (result == 1) {
        replaceMask_ = 1;
        nextCheck_ = now + 500;
    } else {
        replaceMask_ = 7;
        nextCheck_ = now + uint64_t(1000 / rate);
    }
    return result;
}
