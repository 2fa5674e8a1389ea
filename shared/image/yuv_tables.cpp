/*
 * Builds the conversion tables and runs the YVU9 and YUY2 converters on them. A picture-level
 * template checks its arguments, asks once whether the vector kernels can stand in for the tables,
 * and hands each row to a row template, which finishes in scalar code whatever the kernel leaves.
 * The output format is a template parameter that supplies packing and step. The 4:2:0 converter
 * uses the slopes directly when the tables are linear and otherwise goes through a temporary
 * RGB555 picture.
 */
#include "shared/image/yuv_tables.h"

#include "shared/image/yuv_rows.h"

#include <vector>

namespace {

// Pixel writers: one per output format, so each row kernel is a single
// straight loop without per-pixel format branches.
struct PackRgb555 {
    // Tells the vector kernel which format to write; it must agree with Put, or the two parts of a
    // row would differ.
    static constexpr YuvOut kOut = YuvOut::Rgb555;
    using Out = uint16_t;
    // Counted in elements of Out, not in bytes: one word for a 16-bit pixel, three bytes for a
    // 24-bit one.
    static constexpr int kStep = 1;
    static void Put(Out* d, int r, int g, int b) {
        *d = uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    }
};

// Green keeps six bits here, so 254 becomes 63 while red and blue become 31.
struct PackRgb565 {
    static constexpr YuvOut kOut = YuvOut::Rgb565;
    using Out = uint16_t;
    static constexpr int kStep = 1;
    static void Put(Out* d, int r, int g, int b) {
        *d = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
};

struct PackBgr24 {
    static constexpr YuvOut kOut = YuvOut::Bgr24;
    using Out = uint8_t;
    static constexpr int kStep = 3;
    static void Put(Out* d, int r, int g, int b) {
        d[0] = uint8_t(b);
        d[1] = uint8_t(g);
        d[2] = uint8_t(r);
    }
};

// The three chroma terms of one U, V pair.
struct Chroma {
    // `green` holds the sum of both green terms and is subtracted later; the other two are added.
    int32_t red, green, blue;
};

inline Chroma ChromaOf(const CYuvTables& t, int u, int v) {
    return {t.crToRed[v], t.crToGreen[v] + t.cbToGreen[u], t.cbToBlue[u]};
}

template <class Pack>
inline void PutPixel(const CYuvTables& t, typename Pack::Out* d, int y, const Chroma& c) {
    // Moving the base by 384 makes indices from -384 to 639 valid, so sums below 0 or above 255
    // need no branch. With the standard tables, Y = 255 and U = 255 give 534 for blue, which reads
    // 255.
    const uint8_t* clamp = t.clamp + kYuvClampOffset;
    const int32_t l = t.luma[y];
    Pack::Put(d, clamp[(l + c.red) >> 16], clamp[(l - c.green) >> 16], clamp[(l + c.blue) >> 16]);
}

// One row of YUY2: `pairs` pixel pairs; the vector kernel, when there is
// one, takes the leading pairs.
template <class Pack>
void Yuy2Row(const CYuvTables& t, const YuvCoeffs* vec, const uint8_t* __restrict s,
             typename Pack::Out* __restrict d, int pairs) {
    // The kernel returns how many pairs it converted, and the scalar loop goes on from there.
    // Without coefficients it starts at pair 0.
    int i = vec ? Yuy2RowVector(Pack::kOut, *vec, s, d, pairs) : 0;
    s += 4 * i;
    d += 2 * Pack::kStep * i;
    for (; i < pairs; ++i, s += 4, d += 2 * Pack::kStep) {
        const Chroma c = ChromaOf(t, s[1], s[3]);
        PutPixel<Pack>(t, d, s[0], c);
        PutPixel<Pack>(t, d + Pack::kStep, s[2], c);
    }
}

// One row of YVU9: `blocks` groups of 4 luma samples sharing a chroma pair.
template <class Pack>
void Yvu9Row(const CYuvTables& t, const YuvCoeffs* vec, const uint8_t* __restrict y,
             const uint8_t* __restrict v, const uint8_t* __restrict u, typename Pack::Out* __restrict d,
             int blocks) {
    int i = vec ? Yvu9RowVector(Pack::kOut, *vec, y, v, u, d, blocks) : 0;
    // Only the luma and output pointers move past the finished blocks. `u` and `v` stay at the row
    // start because the loop indexes them with `i`.
    y += 4 * i;
    d += 4 * Pack::kStep * i;
    for (; i < blocks; ++i, y += 4, d += 4 * Pack::kStep) {
        const Chroma c = ChromaOf(t, u[i], v[i]);
        PutPixel<Pack>(t, d, y[0], c);
        PutPixel<Pack>(t, d + Pack::kStep, y[1], c);
        PutPixel<Pack>(t, d + 2 * Pack::kStep, y[2], c);
        PutPixel<Pack>(t, d + 3 * Pack::kStep, y[3], c);
    }
}

template <class Pack>
int Yvu9ToBottomUp(const CYuvTables* t, const uint8_t* src, typename Pack::Out* dst, int width, int height) {
    // A rejected call returns 0 just like a finished one, so the result does not tell whether
    // pixels were written.
    if (!t || !src || !dst || width <= 0 || height <= 0) return 0;
    const size_t cw = size_t(width / 4);
    const size_t ch = size_t(height / 4);
    const uint8_t* vPlane = src + size_t(width) * size_t(height);
    const uint8_t* uPlane = vPlane + cw * ch;
    const size_t rowOut = size_t(width) * Pack::kStep;
    YuvCoeffs coeffs;
    // `vec` points at the local `coeffs`, and null selects the scalar loop for the whole picture.
    const YuvCoeffs* vec = VectorCoeffs(*t, &coeffs) ? &coeffs : nullptr;
    for (size_t by = 0; by < ch; ++by) {
        const uint8_t* v = vPlane + by * cw;
        const uint8_t* u = uPlane + by * cw;
        // Four luma rows share one chroma row.
        for (size_t k = 0; k < 4; ++k) {
            const size_t row = by * 4 + k;
            // Rows are mirrored over the full height, not the converted part. At height 10, rows 0
            // to 7 land in destination rows 9 to 2, and rows 1 and 0 stay unwritten.
            Yvu9Row<Pack>(*t, vec, src + row * size_t(width), v, u, dst + (size_t(height) - 1 - row) * rowOut,
                          int(cw));
        }
    }
    return 0;
}

template <class Pack>
int Yuy2ToBottomUp(const CYuvTables* t, const uint8_t* src, typename Pack::Out* dst, int width, int height) {
    if (!t || !src || !dst || width <= 0 || height <= 0) return 0;
    // The full width counts even when it is odd: at width 7 a row is 14 bytes, of which three
    // pairs, 12 bytes, are converted.
    const size_t rowIn = size_t(width) * 2;
    const size_t rowOut = size_t(width) * Pack::kStep;
    YuvCoeffs coeffs;
    const YuvCoeffs* vec = VectorCoeffs(*t, &coeffs) ? &coeffs : nullptr;
    for (size_t r = 0; r < size_t(height); ++r)
        Yuy2Row<Pack>(*t, vec, src + r * rowIn, dst + (size_t(height) - 1 - r) * rowOut, width / 2);
    return 0;
}

}  // namespace

void InitYuvTables(CYuvTables* t) {
    if (!t) return;
    for (int i = 0; i < 256; ++i) {
        t->crToRed[i] = 104597 * (i - 128);
        t->cbToBlue[i] = 132201 * (i - 128);
        t->cbToGreen[i] = 25675 * (i - 128);
        t->crToGreen[i] = 53279 * (i - 128);
        t->luma[i] = 76309 * (i - 16);
    }
    // Entries 384 to 639 hold 0 to 255; those below are 0 and those above 255.
    for (int i = 0; i < 1024; ++i)
        t->clamp[i] = uint8_t(i < kYuvClampOffset         ? 0
                              : i < kYuvClampOffset + 256 ? i - kYuvClampOffset
                                                          : 255);
}

const CYuvTables& SharedYuvTables() {
    // A local static is initialised once even if several threads arrive together, and it is const
    // afterwards.
    static const CYuvTables tables = [] {
        CYuvTables t;
        InitYuvTables(&t);
        return t;
    }();
    return tables;
}

int ConvertYvu9ToRgb555(const CYuvTables* t, const uint8_t* src, uint16_t* dst, int width, int height) {
    return Yvu9ToBottomUp<PackRgb555>(t, src, dst, width, height);
}

int ConvertYvu9ToRgb24(const CYuvTables* t, const uint8_t* src, uint8_t* dst, int width, int height) {
    return Yvu9ToBottomUp<PackBgr24>(t, src, dst, width, height);
}

int ConvertYuy2ToRgb555(const CYuvTables* t, const uint8_t* src, uint16_t* dst, int width, int height) {
    return Yuy2ToBottomUp<PackRgb555>(t, src, dst, width, height);
}

int Yuy2ToBgr24(const CYuvTables* t, const uint8_t* src, uint8_t* dst, int width, int height) {
    return Yuy2ToBottomUp<PackBgr24>(t, src, dst, width, height);
}

void ConvertYuy2ToRgb565(const CYuvTables* t, const uint8_t* src, size_t srcPitch, uint16_t* dst,
                         size_t dstPitch, int width, int height) {
    if (!t || !src || !dst || width <= 0 || height <= 0) return;
    YuvCoeffs coeffs;
    const YuvCoeffs* vec = VectorCoeffs(*t, &coeffs) ? &coeffs : nullptr;
    // Rows are stepped in bytes and not mirrored. dstPitch must be even to keep the 16-bit rows
    // aligned.
    for (int r = 0; r < height; ++r)
        Yuy2Row<PackRgb565>(
            *t, vec, src + size_t(r) * srcPitch,
            reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(r) * dstPitch), width / 2);
}

bool ConvertYuy2To420Via555(const CYuvTables* t, const uint8_t* src, int width, int height,
                            const platform::pixels::Planes420& dst) {
    // The temporary examines the tables on every call; for a series of pictures, keep one
    // CYuy2To420Via555 instead.
    return CYuy2To420Via555(t).Convert(src, width, height, dst);
}

// Keeps the pointer, not a copy, so the tables must outlive this object. LinearCoeffs is asked
// rather than VectorCoeffs, so the choice of path here does not depend on the CPU. Null tables
// leave m_linear false, and Convert then refuses.
CYuy2To420Via555::CYuy2To420Via555(const CYuvTables* tables) : m_tables(tables) {
    m_linear = tables && LinearCoeffs(*tables, &m_coeffs);
}

bool CYuy2To420Via555::Convert(const uint8_t* src, int width, int height,
                               const platform::pixels::Planes420& dst) const {
    // Odd widths are refused because YUY2 stores pixels in pairs, but an odd height passes, even a
    // single row.
    if (!m_tables || !src || width <= 0 || width % 2 || height <= 0) return false;
    if (m_linear) {
        platform::pixels::Yuy2Via555To420(m_coeffs, src, ptrdiff_t(width) * 2, width, height, dst);
    } else {
        // Non-linear tables cannot be expressed as slopes, so this path allocates a whole 16-bit
        // picture for each call.
        std::vector<uint16_t> rgb(size_t(width) * size_t(height));
        ConvertYuy2ToRgb555(m_tables, src, rgb.data(), width, height);
        const ptrdiff_t row = ptrdiff_t(width) * 2;
        // Source row 0 is the last row of the temporary picture. For 4 x 2 pixels, reading starts
        // at byte 8 and steps by -8.
        platform::pixels::Rgb555To420(reinterpret_cast<const uint8_t*>(rgb.data()) + row * (height - 1), -row,
                                      width, height, dst);
    }
    return true;
}
