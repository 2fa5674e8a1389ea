#include "recorder/core/motion_detector.h"

#include <atomic>
#include <cstdlib>
#include <exception>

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
        if (__builtin_cpu_supports("avx2"))
            level = 2;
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
    if (s.step <= 0)
        return 0;
    const int samples = s.cellW / s.step;
    const int lines = s.cellH / 2;
    int n = 0;
    for (int i = 0; i < lines; ++i) {
        const size_t y = size_t(r * s.cellH + 2 * i);
        const size_t at = y * s.lineBytes + size_t(c * s.cellW) * size_t(s.bytesPerPixel);
        const uint8_t* a = ref + at;
        const uint8_t* b = cur + at;
        const size_t stride = size_t(s.step) * size_t(s.bytesPerPixel);
        for (int k = 0; k < samples; ++k)
            n += std::abs(int(b[k * stride]) - int(a[k * stride])) > thr;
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
    if (s.step <= 0 || thr < 0 || thr > 254)
        return f;
    const int stride = s.step * s.bytesPerPixel;
    const int samples = s.cellW / s.step;
    const int span = samples * stride;
    if ((stride & (stride - 1)) || stride > 16 || span % 16 || span == 0)
        return f;
    alignas(16) uint8_t lanes[16] = {};
    for (int i = 0; i < 16; i += stride)
        lanes[i] = 1;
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
        if (maskLine && maskLine[c])
            continue;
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
        if (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) > cellThr)
            return true;
    }
    return false;
}

using RowScan = bool (*)(const uint8_t*, const uint8_t*, const Scan&, const FastScan&, int,
                         const uint8_t*, __m128i, int);

RowScan PickRowScan(const Scan& s, const FastScan& f) {
    if (!f.usable || (s.cellH / 2) * f.chunks > 255)
        return nullptr;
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
                                                      const uint8_t* mask, const Scan& s,
                                                      const FastScan& f, int thr, int cellThr) {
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
            if (skip0 && skip1)
                continue;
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
                if ((!skip0 && low > cellThr) || (!skip1 && high > cellThr))
                    return true;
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

bool DetectCells(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, const Scan& s,
                 int sampleThr, int cellThr) {
    if (s.step <= 0 || s.cellW <= 0 || s.cellH <= 0)
        return false;
#if defined(__SSE2__)
    const int level = ScanLevel();
    const FastScan f = level >= 1 ? MakeFastScan(s, sampleThr) : FastScan{};
#if defined(KX_MOTION_AVX2)
    if (level >= 2 && Avx2Serves(s, f))
        return DetectCellsAvx2(ref, cur, mask, s, f, sampleThr, cellThr);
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
            if (mask && mask[(kRows - 1 - r) * kCols + c])
                continue;
            if (CountCellScalar(ref, cur, s, r, c, sampleThr) > cellThr)
                return true;
        }
    }
    return false;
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

bool DetectCellsYVU9(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h,
                     int sampleThr, int cellThr) {
    return DetectCells(ref, cur, mask, MakeScan(w, h, 1), sampleThr, cellThr);
}

bool DetectCellsYUY2(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h,
                     int sampleThr, int cellThr) {
    return DetectCells(ref, cur, mask, MakeScan(w, h, 2), sampleThr, cellThr);
}

bool CompareFrames(CFrameBuffer& reference, CFrameBuffer& current, const uint8_t* mask,
                   int sensitivity) {
    const BitmapInfoHeader& rh = reference.header;
    const BitmapInfoHeader& ch = current.header;
    const int w = rh.width, h = rh.height;
    if (w <= 0 || h <= 0 || ch.width != w || ch.height != h || ch.compression != rh.compression)
        return false;
    size_t needed;
    if (rh.compression == kFourCC_YUY2)
        needed = size_t(w) * size_t(h) * 2;
    else if (rh.compression == kFourCC_YVU9)
        needed = size_t(w) * size_t(h);
    else
        return false;
    const uint8_t* a = reference.Lock();
    const uint8_t* b = current.Lock();
    bool motion = false;
    if (a && b && reference.size >= needed && current.size >= needed) {
        const MotionThresholds t = MotionThresholdsFor(sensitivity);
        motion = rh.compression == kFourCC_YUY2 ? DetectCellsYUY2(a, b, mask, w, h, t.sample, t.cell)
                                                : DetectCellsYVU9(a, b, mask, w, h, t.sample, t.cell);
    }
    current.Unlock();
    reference.Unlock();
    return motion;
}

void CMotionDetector::ReleaseReference() {
    if (reference_)
        reference_->Release();
    reference_ = nullptr;
}

int CMotionDetector::MotionDetectStep(IMotionSource& channel, uint64_t now) {
    if (!channel.IsRunning()) {
        ReleaseReference();
        return 0;
    }
    if (now < nextCheck_)
        return 0;
    const int rate = channel.DetectionRate() > 0 ? channel.DetectionRate() : 1;
    CFrameBuffer* p = channel.GetLatestFrame();
    if (p == lastExamined_) {  // no new frame: the motion flag keeps its value
        if (p)
            p->Release();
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
    } else {
        try {
            const int sensitivity = channel.Sensitivity();
            const bool motion = channel.MotionMask().WithCells(
                [&](const uint8_t* cells) { return CompareFrames(*reference_, *p, cells, sensitivity); });
            result = motion ? 1 : -1;
        } catch (const std::exception& e) {
            LogException("MotionDetector", 362, e.what());
            result = 0;
        } catch (...) {
            LogHistory("Failed in MotionDetector");
            result = 0;
        }
        if (counter_ == 0) {
            reference_->Release();
            reference_ = p;
        } else {
            p->Release();
        }
    }
    counter_ = uint16_t((counter_ + 1) & replaceMask_);
    if (result != 0)
        channel.SetMotion(result == 1);
    if (result == 1) {
        replaceMask_ = 1;
        nextCheck_ = now + 500;
    } else {
        replaceMask_ = 7;
        nextCheck_ = now + uint64_t(1000 / rate);
    }
    return result;
}
