#include "shared/image/rgb555_scaler.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Each group of Group source pixels yields the listed source pixels in
// order; a remainder shorter than a group is left unwritten.
template <int Group, int... Picks>
int ColumnPattern(const uint16_t* __restrict s, uint16_t* __restrict d, int w) {
    const int groups = w / Group;
    for (int g = 0; g < groups; ++g, s += Group) ((*d++ = Rgb555To565(s[Picks])), ...);
    return groups * int(sizeof...(Picks));
}

// Same-width rows: eight pixels at a time in a 128-bit vector.
int ColumnCopy(const uint16_t* __restrict s, uint16_t* __restrict d, int w) {
    typedef uint16_t Words __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        Words p;
        std::memcpy(&p, s + i, sizeof p);
        p = ((p & 0x7FE0) << 1) | (p & 0x1F);
        std::memcpy(d + i, &p, sizeof p);
    }
    for (; i < w; ++i) d[i] = Rgb555To565(s[i]);
    return w;
}

// Each group of Group source rows (counted from the top of the picture)
// yields the listed rows; a row repeated right after itself is copied from
// the destination row just written.
template <int Group, int... Picks>
int RowPattern(ColumnScaler column, const uint16_t* srcEnd, uint16_t* dst, int w, int h, int pitch) {
    static constexpr std::array<int, sizeof...(Picks)> kPicks{Picks...};
    const uint16_t* top = srcEnd - w;  // picture row 0 is the last row in memory
    const int groups = h / Group;
    int rows = 0;
    for (int g = 0; g < groups; ++g) {
        int written = 0;
        for (size_t i = 0; i < kPicks.size(); ++i, dst += pitch, ++rows) {
            if (i > 0 && kPicks[i] == kPicks[i - 1]) {
                std::memcpy(dst, dst - pitch, size_t(written) * sizeof(uint16_t));
                continue;
            }
            written = column(top - std::ptrdiff_t(g * Group + kPicks[i]) * w, dst, w);
        }
    }
    return rows;
}

template <class Fn>
struct Entry {
    int src, dst;
    Fn fn;
};

template <class Fn, size_t N>
Fn Find(const Entry<Fn> (&table)[N], int src, int dst) {
    for (const auto& e : table)
        if (e.src == src && e.dst == dst) return e.fn;
    return nullptr;
}

constexpr Entry<ColumnScaler> kColumns[] = {
    {320, 320, ColumnCopy},
    {640, 640, ColumnCopy},
    {320, 160, ColumnPattern<2, 0>},
    {640, 320, ColumnPattern<2, 0>},
    {640, 160, ColumnPattern<4, 0>},
    {320, 192, ColumnPattern<5, 0, 2, 4>},
    {640, 384, ColumnPattern<5, 0, 2, 4>},
    {640, 192, ColumnPattern<10, 0, 3, 6>},
    {640, 240, ColumnPattern<8, 0, 3, 6>},
    {320, 240, ColumnPattern<4, 0, 1, 2>},
    {640, 480, ColumnPattern<4, 0, 1, 2>},
    {640, 560, ColumnPattern<8, 0, 1, 2, 3, 4, 5, 6>},
    {320, 384, ColumnPattern<5, 0, 0, 1, 2, 3, 4>},
    {320, 480, ColumnPattern<2, 0, 0, 1>},
    {640, 960, ColumnPattern<2, 0, 0, 1>},
    {320, 560, ColumnPattern<4, 0, 1, 1, 2, 2, 3, 3>},
    {320, 640, ColumnPattern<1, 0, 0>},
    {320, 960, ColumnPattern<1, 0, 0, 0>},
};

constexpr Entry<RowScaler> kRows[] = {
    {240, 240, RowPattern<1, 0>},
    {480, 480, RowPattern<1, 0>},
    {240, 120, RowPattern<2, 1>},
    {480, 240, RowPattern<2, 1>},
    {480, 120, RowPattern<4, 3>},
    {240, 144, RowPattern<5, 1, 3, 4>},
    {480, 288, RowPattern<5, 1, 3, 4>},
    {480, 144, RowPattern<10, 2, 5, 9>},
    {480, 180, RowPattern<8, 2, 5, 7>},
    {240, 180, RowPattern<4, 0, 1, 2>},
    {480, 360, RowPattern<4, 0, 1, 2>},
    {480, 420, RowPattern<8, 0, 1, 2, 3, 4, 5, 6>},
    {240, 288, RowPattern<5, 0, 1, 2, 3, 4, 4>},
    {240, 360, RowPattern<2, 0, 0, 1>},
    {480, 720, RowPattern<2, 0, 0, 1>},
    {240, 420, RowPattern<4, 0, 0, 1, 1, 2, 2, 3>},
    {240, 480, RowPattern<1, 0, 0>},
    {240, 720, RowPattern<1, 0, 0, 0>},
};

}  // namespace

ColumnScaler FindColumnScaler(int srcWidth, int dstWidth) { return Find(kColumns, srcWidth, dstWidth); }

RowScaler FindRowScaler(int srcHeight, int dstHeight) { return Find(kRows, srcHeight, dstHeight); }

bool ScaleRgb555Frame(int dstWidth, int dstHeight, int srcWidth, int srcHeight, uint16_t* dst,
                      const uint16_t* src, int dstPitch) {
    const ColumnScaler column = FindColumnScaler(srcWidth, dstWidth);
    const RowScaler row = FindRowScaler(srcHeight, dstHeight);
    if (!column || !row || !dst || !src) return false;
    // The routines write whole destination rows; a pitch that cannot hold
    // one would overrun the surface.
    if (dstPitch % 2 != 0 || dstPitch < dstWidth * 2) return false;
    row(column, src + size_t(srcWidth) * size_t(srcHeight), dst, srcWidth, srcHeight, dstPitch / 2);
    return true;
}
