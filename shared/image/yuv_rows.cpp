/*
 * Decides whether a set of conversion tables can be replaced by five slopes for the row kernels.
 * The slopes are read from neighbouring entries, checked against the tables, and accepted only if
 * the sums stay within reach of the clamp table.
 */
#include "shared/image/yuv_rows.h"

#include <algorithm>

#include "shared/image/yuv_tables.h"

namespace {

// Compares six entries, both ends and the middle among them, with a line that is zero at `origin`.
bool TableIsLinear(const int32_t* table, int32_t slope, int origin) {
    for (int i : {0, 1, 127, 128, 200, 255})
        if (table[i] != slope * (i - origin)) return false;
    return true;
}

}  // namespace

// `out` is written only on success, so callers must not use it after false.
bool VectorCoeffs(const CYuvTables& t, YuvCoeffs* out) {
    return platform::pixels::HasRgbVectorUnit() && LinearCoeffs(t, out);
}

bool LinearCoeffs(const CYuvTables& t, YuvCoeffs* out) {
    const YuvCoeffs c{t.luma[17] - t.luma[16], t.crToRed[129] - t.crToRed[128],
                      t.cbToBlue[129] - t.cbToBlue[128], t.cbToGreen[129] - t.cbToGreen[128],
                      t.crToGreen[129] - t.crToGreen[128]};
    if (!TableIsLinear(t.luma, c.luma, 16) || !TableIsLinear(t.crToRed, c.crToRed, 128) ||
        !TableIsLinear(t.cbToBlue, c.cbToBlue, 128) || !TableIsLinear(t.cbToGreen, c.cbToGreen, 128) ||
        !TableIsLinear(t.crToGreen, c.crToGreen, 128))
        return false;
    // Every sum must stay inside the clamp table's range (and inside s32)
    // for the vector clamp to agree with it.
    struct Range {
        int64_t lo, hi;
        Range operator+(Range o) const { return {lo + o.lo, hi + o.hi}; }
        Range operator-(Range o) const { return {lo - o.hi, hi - o.lo}; }
    };
    // A negative slope swaps the ends, hence the min and max.
    auto term = [](int32_t slope, int origin) {
        const int64_t a = int64_t(slope) * (0 - origin), b = int64_t(slope) * (255 - origin);
        return Range{std::min(a, b), std::max(a, b)};
    };
    const Range l = term(c.luma, 16);
    for (const Range r : {l + term(c.crToRed, 128), l - term(c.crToGreen, 128) - term(c.cbToGreen, 128),
                          l + term(c.cbToBlue, 128)})
        if ((r.lo >> 16) < -kYuvClampOffset || (r.hi >> 16) >= 1024 - kYuvClampOffset) return false;
    // The kernels clamp by arithmetic, so a clamp table with other contents must be refused too.
    for (int i = 0; i < 1024; ++i)
        if (t.clamp[i] != (i < kYuvClampOffset ? 0 : i - kYuvClampOffset > 255 ? 255 : i - kYuvClampOffset))
            return false;
    *out = c;
    return true;
}

