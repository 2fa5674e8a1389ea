/*
 * Makes the test pictures and measures decoded ones. Colours come from one formula over x and y,
 * so YUY2 and RGB2 buffers show the same scene despite different layouts. The measuring functions
 * read pixels through LumaAt, which hides row order and packing and lets the tests use top-left
 * coordinates for both formats. Any fourcc other than YUY2 is handled as RGB2 when writing and
 * reading pixels.
 */
#include "test_picture.h"

#include <cmath>

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"

namespace {

const uint32_t kYUY2 = platform::MakeFourCC("YUY2");
const uint32_t kRGB2 = platform::MakeFourCC("RGB2");

struct Rgb {
    double r, g, b;
};

// The block lies off centre so that a flip in either direction shows. At 320x240 with shift 0 it
// covers columns 40 to 92 and rows 30 to 69.
Rgb patternAt(int x, int y, int w, int h, int shift) {
    const int bx = w / 8 + shift, by = h / 8;
    if (x >= bx && x < bx + w / 6 && y >= by && y < by + h / 6) return {235, 235, 235};
    return {40.0 + 80.0 * x / w, 40.0 + 60.0 * y / h, 90.0};
}

// Video-range luma: black gives 16 and full white 235.
double luma(const Rgb& c) { return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255; }
// Limits come before rounding, as an out-of-range value would wrap in the cast.
uint8_t clamp8(double v) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); }

// Rows are padded to a multiple of 4 bytes: width 321 needs 642 and takes 644.
int rgbStride(int w) { return (w * 2 + 3) & ~3; }

}  // namespace

size_t PictureBytes(uint32_t fourcc, int w, int h) {
    return fourcc == kRGB2 ? size_t(rgbStride(w)) * h : size_t(w) * h * 2;
}

std::vector<uint8_t> MakePicture(uint32_t fourcc, int w, int h, int shift) {
    std::vector<uint8_t> pic(PictureBytes(fourcc, w, h));
    for (int y = 0; y < h; ++y) {
        if (fourcc == kYUY2) {
            uint8_t* row = pic.data() + size_t(y) * w * 2;
            // Two pixels share four bytes, so w must be even; an odd one would write past the row.
            for (int x = 0; x < w; x += 2) {
                const Rgb a = patternAt(x, y, w, h, shift), b = patternAt(x + 1, y, w, h, shift);
                // The pair has one U and one V, taken from its average colour.
                const Rgb m{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
                row[2 * x] = clamp8(luma(a));
                row[2 * x + 2] = clamp8(luma(b));
                row[2 * x + 1] = clamp8(128 + (-37.797 * m.r - 74.203 * m.g + 112.0 * m.b) / 255);
                row[2 * x + 3] = clamp8(128 + (112.0 * m.r - 93.786 * m.g - 18.214 * m.b) / 255);
            }
        } else {
            // RGB2 rows run bottom-up: y = 0 goes into the last row of the buffer.
            uint8_t* row = pic.data() + size_t(h - 1 - y) * rgbStride(w);
            for (int x = 0; x < w; ++x) {
                const Rgb c = patternAt(x, y, w, h, shift);
                // Five bits per channel with blue lowest. The block's 235 becomes 29 in each,
                // giving 0x77BD, stored low byte first.
                const unsigned v =
                    unsigned(c.b) >> 3 | (unsigned(c.g) >> 3) << 5 | (unsigned(c.r) >> 3) << 10;
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
            }
        }
    }
    return pic;
}

double LumaAt(uint32_t fourcc, const std::vector<uint8_t>& pic, int w, int h, int x, int y) {
    if (fourcc == kYUY2) return pic[size_t(y) * w * 2 + 2 * size_t(x)];
    const uint8_t* p = pic.data() + size_t(h - 1 - y) * rgbStride(w) + 2 * size_t(x);
    const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
    // Repeats the top bits at the bottom so that 31 expands to 255, not 248; 29 becomes 239.
    auto ex = [](unsigned c) { return double((c << 3) | (c >> 2)); };
    return luma({ex((v >> 10) & 31), ex((v >> 5) & 31), ex(v & 31)});
}

double LumaPsnr(uint32_t fourcc, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = LumaAt(fourcc, a, w, h, x, y) - LumaAt(fourcc, b, w, h, x, y);
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    // Identical pictures would divide by zero, so they get a fixed 99.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double MeanLuma(uint32_t fourcc, const std::vector<uint8_t>& pic, int w, int h, int x0, int y0, int x1,
                int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += LumaAt(fourcc, pic, w, h, x, y);
    // x1 and y1 are excluded, and the rectangle must not be empty or this divides by zero.
    return sum / (double(x1 - x0) * (y1 - y0));
}
