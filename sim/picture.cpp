/*
 * Makes synthetic camera lines and takes them through the steps of a capture chip. PaintSourceLine
 * fills a full-width line of luma and chroma, ScaleLine resamples it and applies the picture
 * controls, and PackLine lays the result out in the chosen pixel format. OutputLines and
 * SourceLineOf do the vertical scaling by choosing lines, without blending. ReadPatternYuy2 closes
 * the loop by recovering the port, frame, field and line numbers that the pattern camera painted
 * as black and white columns.
 */
#include "sim/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kBlack = 16, kWhite = 235;

// Column k of 32 covers x in [22.5 k, 22.5 (k + 1)).
inline int ColumnOf(int x) { return x * 2 / 45; }

// Sets the flag but does not clear it, so one flag can gather the result of a whole line;
// ScaleLine resets it first.
uint8_t Clamp8(int v, bool& clamped) {
    if (v < 0) {
        clamped = true;
        return 0;
    }
    if (v > 255) {
        clamped = true;
        return 255;
    }
    return uint8_t(v);
}

inline uint8_t Sat8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Cosine and sine for hue settings -128 to 127, stored at h + 128. A step is 1/256 of a half turn,
// so 64 means 45 degrees and the range is -90 to just under +90.
struct HueTable {
    std::array<double, 256> c, s;
    HueTable() {
        for (int h = -128; h < 128; ++h) {
            const double a = h * M_PI / 256.0;
            c[size_t(h + 128)] = std::cos(a);
            s[size_t(h + 128)] = std::sin(a);
        }
    }
};
const HueTable& Hue() {
    static const HueTable t;
    return t;
}

}  // namespace

void PaintSourceLine(const CameraSource& cam, int port, uint32_t frame, int field, int line, int lf, bool noise,
                     SourceLine& out) {
    // Noise is tested first and so replaces the picture of any camera kind. It is computed from
    // position and frame, which makes it repeatable.
    if (noise) {
        for (int x = 0; x < kSourceWidth; ++x) out.y[x] = uint8_t(16 + (x * 37 + line * 91 + int(frame) * 13) % 200);
        std::memset(out.cb, 128, kSourceWidth);
        std::memset(out.cr, 128, kSourceWidth);
        return;
    }
    switch (cam.kind) {
    case CameraKind::None:
        std::memset(out.y, kBlack, kSourceWidth);
        std::memset(out.cb, 128, kSourceWidth);
        std::memset(out.cr, 128, kSourceWidth);
        return;
    case CameraKind::Pattern: {
        uint8_t col[32];
        // Numbers are written lowest bit first: port 5 paints columns 2 to 5 white, black, white,
        // black. Only eight frame bits fit, so frame 300 reads back as 44. ReadPatternYuy2 relies
        // on this same layout.
        for (int k = 0; k < 32; ++k) {
            int bit = -1;
            if (k >= 2 && k <= 5) bit = (port >> (k - 2)) & 1;
            if (k >= 6 && k <= 13) bit = (int(frame) >> (k - 6)) & 1;
            if (k == 14) bit = field == 2;
            if (k >= 15 && k <= 23) bit = (line >> (k - 15)) & 1;
            col[k] = k < 2 ? 128 : bit < 0 ? 0 : bit ? kWhite : kBlack;
        }
        for (int x = 0; x < kSourceWidth; ++x) {
            const int k = ColumnOf(x);
            if (k < 24) {
                out.y[x] = col[k];
                out.cb[x] = out.cr[x] = 128;
            } else {
                out.y[x] = uint8_t(16 + 6 * (k - 24) + line % 64);
                out.cb[x] = uint8_t(16 + (line * 3 + port * 17 + k) % 224);
                out.cr[x] = uint8_t(16 + (x + line * 5) % 224);
            }
        }
        return;
    }
    case CameraKind::Video: {
        const platform::VideoFrames& f = *cam.frames;
        // At least 1, so that the remainder below never divides by zero; the clip repeats from its
        // beginning when the frames run out.
        const int count = std::max(1, f.count);
        const uint8_t* pic = f.Frame(int((uint32_t(cam.start) + frame) % uint32_t(count)));
        const int sy = std::min(platform::VideoFrames::kHeight - 1, line * platform::VideoFrames::kHeight / lf);
        const uint8_t* row = pic + size_t(sy) * platform::VideoFrames::kWidth * 2;
        for (int x = 0; x < kSourceWidth; ++x) {
            const int px = x * platform::VideoFrames::kWidth / kSourceWidth;
            out.y[x] = row[px * 2];
            // Two pixels share one chroma pair, so the pixel number is rounded down to even: pixel
            // 5 takes luma from byte 10, Cb from byte 9 and Cr from byte 11.
            out.cb[x] = row[(px & ~1) * 2 + 1];
            out.cr[x] = row[(px & ~1) * 2 + 3];
        }
        return;
    }
    }
}

// With hscale 0, 730 output pixels (914 for 625 lines) span the source width; hscale 4096 doubles
// the step, so 365 do. Positions past the end repeat the last source pixel.
int SourceX(int i, uint16_t hscale, bool lines625) {
    const int64_t t = lines625 ? 914 : 730;
    const int64_t x = int64_t(i) * (4096 + int64_t(hscale)) * kSourceWidth / (4096 * t);
    return int(std::min<int64_t>(x, kSourceWidth - 1));
}

// A vscale13 of 0 keeps all lf lines and negative values shrink: -512 gives d = 1024, so 240 lines
// become 120. Positive values cannot yield more than lf.
int OutputLines(int vscale13, int lf) {
    const int d = 512 - vscale13;
    if (d <= 0) return lf;
    return std::min<int>(lf, int(int64_t(lf) * 512 / d));
}

int SourceLineOf(int j, int vscale13, int lf) {
    const int d = std::max(1, 512 - vscale13);
    return std::min(lf - 1, int(int64_t(j) * d / 512));
}

void ScaleLine(const SourceLine& src, int width, uint16_t hscale, bool lines625, const PictureControls& pc,
               ScaledLine& out) {
    out.y.resize(size_t(width));
    out.cb.resize(size_t(width));
    out.cr.resize(size_t(width));
    out.lumaClamped = out.chromaClamped = false;
    const bool neutral = pc.Neutral();
    const HueTable& h = Hue();
    // The tables are read even for neutral controls, so hue must lie within -128 to 127 in every
    // case.
    const double c = h.c[size_t(pc.hue + 128)], s = h.s[size_t(pc.hue + 128)];
    for (int i = 0; i < width; ++i) {
        const int x = SourceX(i, hscale, lines625);
        if (neutral) {
            out.y[size_t(i)] = src.y[x];
            out.cb[size_t(i)] = src.cb[x];
            out.cr[size_t(i)] = src.cr[x];
            continue;
        }
        // Unity gain is 216 for contrast, 254 for satU and 180 for satV. Contrast scales the
        // distance from black: luma 116 at contrast 108 and bright 0 gives 16 + 50 = 66.
        out.y[size_t(i)] = Clamp8(16 + (int(src.y[x]) - 16) * pc.contrast / 216 + pc.bright, out.lumaClamped);
        const int cb1 = (int(src.cb[x]) - 128) * pc.satU / 254;
        const int cr1 = (int(src.cr[x]) - 128) * pc.satV / 180;
        // Hue turns the (Cb, Cr) pair around the neutral point 128, after saturation has scaled
        // it.
        out.cb[size_t(i)] = Clamp8(128 + int(std::lround(cb1 * c - cr1 * s)), out.chromaClamped);
        out.cr[size_t(i)] = Clamp8(128 + int(std::lround(cb1 * s + cr1 * c)), out.chromaClamped);
    }
}

bool IsPlanar(int code) { return code == kPlanar422 || code == kPlanar411; }

namespace {

// Fixed point with 16 fraction bits; adding 32768 rounds to nearest. Luma 16 with neutral chroma
// gives 0 and luma 235 gives 255, while results outside the byte range are saturated.
void Rgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t& r, uint8_t& g, uint8_t& b) {
    const int yy = 76284 * (int(y) - 16), u = int(cb) - 128, v = int(cr) - 128;
    r = Sat8((yy + 104595 * v + 32768) >> 16);
    g = Sat8((yy - 53281 * v - 25625 * u + 32768) >> 16);
    b = Sat8((yy + 132252 * u + 32768) >> 16);
}

}  // namespace

void PackLine(const ScaledLine& in, int code, bool byteSwap, bool wordSwap, PackedLine& out) {
    const int w = int(in.y.size());
    out.planes = 1;
    std::vector<uint8_t>& p = out.plane[0];
    p.clear();
    switch (code) {
    case kRgb32:
    case kRgb24:
        p.resize(size_t(w) * (code == kRgb32 ? 4 : 3));
        for (int i = 0, o = 0; i < w; ++i) {
            uint8_t r, g, b;
            Rgb(in.y[size_t(i)], in.cb[size_t(i)], in.cr[size_t(i)], r, g, b);
            p[size_t(o++)] = b;
            p[size_t(o++)] = g;
            p[size_t(o++)] = r;
            if (code == kRgb32) p[size_t(o++)] = 0;
        }
        break;
    case kRgb565:
    case kRgb555:
        p.resize(size_t(w) * 2);
        for (int i = 0; i < w; ++i) {
            uint8_t r, g, b;
            Rgb(in.y[size_t(i)], in.cb[size_t(i)], in.cr[size_t(i)], r, g, b);
            // For r 255, g 128, b 0 this gives 0xFC00 in 565 and 0x7E00 in 555, stored low byte
            // first.
            const uint16_t v = code == kRgb565 ? uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                               : uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
            p[size_t(2 * i)] = uint8_t(v);
            p[size_t(2 * i + 1)] = uint8_t(v >> 8);
        }
        break;
    case kYuy2: {
        // Chroma comes from the even pixel of each pair without averaging. An odd last pixel is
        // dropped: width 5 gives 8 bytes.
        const int pairs = w / 2;
        p.resize(size_t(pairs) * 4);
        for (int k = 0; k < pairs; ++k) {
            p[size_t(4 * k)] = in.y[size_t(2 * k)];
            p[size_t(4 * k + 1)] = in.cb[size_t(2 * k)];
            p[size_t(4 * k + 2)] = in.y[size_t(2 * k + 1)];
            p[size_t(4 * k + 3)] = in.cr[size_t(2 * k)];
        }
        break;
    }
    case kY41p: {
        // Eight pixels make 12 bytes, with chroma taken from pixels 0 and 4. Leftover pixels are
        // dropped, so width 20 gives 24 bytes.
        const int groups = w / 8;
        p.resize(size_t(groups) * 12);
        for (int g = 0; g < groups; ++g) {
            const size_t b = size_t(8 * g);
            uint8_t* o = p.data() + 12 * g;
            o[0] = in.cb[b];
            o[1] = in.y[b];
            o[2] = in.cr[b];
            o[3] = in.y[b + 1];
            o[4] = in.cb[b + 4];
            o[5] = in.y[b + 2];
            o[6] = in.cr[b + 4];
            o[7] = in.y[b + 3];
            for (int k = 4; k < 8; ++k) o[4 + k] = in.y[b + size_t(k)];
        }
        break;
    }
    case kPlanar422:
    case kPlanar411: {
        const int step = code == kPlanar422 ? 2 : 4;
        out.planes = 3;
        p.assign(in.y.begin(), in.y.end());
        out.plane[1].resize(size_t(w / step));
        out.plane[2].resize(size_t(w / step));
        for (int i = 0; i < w / step; ++i) {
            // Plane 1 carries Cr and plane 2 Cb, so consumers must not assume Cb comes first.
            out.plane[1][size_t(i)] = in.cr[size_t(i * step)];
            out.plane[2][size_t(i)] = in.cb[size_t(i * step)];
        }
        return;  // no swaps for planar codes
    }
    default:  // Y8 and the reserved codes
        p.assign(in.y.begin(), in.y.end());
        break;
    }
    // With both swaps on, each group of four bytes ends up reversed: 0 1 2 3 becomes 1 0 3 2, then
    // 3 2 1 0. A tail too short for a swap stays as it is.
    if (byteSwap)
        for (size_t i = 0; i + 1 < p.size(); i += 2) std::swap(p[i], p[i + 1]);
    if (wordSwap)
        for (size_t i = 0; i + 3 < p.size(); i += 4) {
            std::swap(p[i], p[i + 2]);
            std::swap(p[i + 1], p[i + 3]);
        }
}

void PaintVbiLine(bool camera, int port, uint32_t frame, int vbiLine, int samples, std::vector<uint8_t>& out) {
    out.resize(size_t(samples));
    for (int k = 0; k < samples; ++k)
        out[size_t(k)] = camera ? uint8_t(vbiLine * 7 + k + port * 31 + int(frame)) : uint8_t(16);
}

bool ReadPatternYuy2(const uint8_t* line, int width, PatternInfo& out) {
    // The luma of the pixel at the middle of column k.
    auto bit = [&](int k, int& v) {
        // Sampling mid-column keeps away from edges blurred or moved by scaling. Column 2 is read
        // at x = 56 at full source width and at 28 at half of it.
        const int x = int((22.5 * k + 11.25) * width / kSourceWidth);
        const uint8_t y = line[size_t(x) * 2];
        // Values from 50 to 200 count as neither black nor white and fail the whole read, so a
        // grey picture is not taken for a pattern.
        if (y > 200) v = 1;
        else if (y < 50) v = 0;
        else return false;
        return true;
    };
    int v = 0;
    PatternInfo r;
    for (int k = 2; k <= 5; ++k) {
        if (!bit(k, v)) return false;
        r.port |= v << (k - 2);
    }
    for (int k = 6; k <= 13; ++k) {
        if (!bit(k, v)) return false;
        r.frame |= v << (k - 6);
    }
    if (!bit(14, v)) return false;
    r.field = v ? 2 : 1;
    for (int k = 15; k <= 23; ++k) {
        if (!bit(k, v)) return false;
        r.line |= v << (k - 15);
    }
    // Copied only once every column has been read, so a failed read leaves the caller's value
    // untouched.
    out = r;
    return true;
}

}  // namespace sim
