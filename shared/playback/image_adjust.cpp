/*
 * Changes the pixels of one rectangle of a 32-bit image in place. The tonal settings are folded
 * into a byte table once per call, so each pixel costs three lookups plus integer arithmetic.
 * Saturation then works on the table's output and hue on the saturated colour; changing that order
 * changes the result, because each stage clamps to 0..255.
 */
#include "shared/playback/image_adjust.h"

#include <algorithm>
#include <cmath>

void ApplyImageAdjustment(QImage& image, const QRect& area, const ImageAdjustment& a) {
    if (a.Neutral() || image.depth() != 32) return;
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return;
    // Brightness, contrast and gamma per byte value, in one table.
    std::array<uint8_t, 256> lut{};
    // The exponent runs from 2 at -100 to 0.5 at 100. At 100, byte 64 becomes about 128, while 0
    // and 255 keep their values.
    const double gamma = std::pow(2.0, -std::clamp(a.gamma, -100, 100) / 100.0);
    const double contrast = (100 + std::clamp(a.contrast, -100, 100)) / 100.0;
    const double bright = std::clamp(a.brightness, -100, 100) * 127.0 / 100.0;
    for (int v = 0; v < 256; ++v) {
        double x = 255.0 * std::pow(v / 255.0, gamma);
        x = (x - 128.0) * contrast + 128.0 + bright;
        lut[size_t(v)] = uint8_t(std::clamp(std::lround(x), 0L, 255L));
    }
    // Saturation around the pixel's luma, in 1/256 steps.
    const int sat = (100 + std::clamp(a.saturation, -100, 100)) * 256 / 100;
    // Hue: the colour turned about the grey axis (a rotation that keeps
    // grey grey), as a 3x3 matrix in 1/4096 steps.
    const int hue = std::clamp(a.hue, -100, 100);
    int m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    if (hue != 0) {
        const double th = hue * 3.14159265358979 / 100.0, c = std::cos(th), s = std::sin(th);
        const double k = 1.0 / 3.0, q = std::sqrt(k);
        const double f[9] = {c + (1 - c) * k,     k * (1 - c) - q * s, k * (1 - c) + q * s,
                             k * (1 - c) + q * s, c + k * (1 - c),     k * (1 - c) - q * s,
                             k * (1 - c) - q * s, k * (1 - c) + q * s, c + k * (1 - c)};
        // Each row sums to 1 before rounding, which keeps grey grey. At hue 100 the diagonal is
        // -1365 and the rest 2731, so pure red 255 becomes (0, 170, 170).
        for (int i = 0; i < 9; ++i) m[i] = int(std::lround(f[i] * 4096));
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            int red = lut[size_t(qRed(line[x]))], green = lut[size_t(qGreen(line[x]))], blue = lut[size_t(qBlue(line[x]))];
            if (sat != 256) {
                // The weights add up to 256, so a grey pixel's luma equals its own value and
                // saturation leaves it alone.
                const int luma = (77 * red + 150 * green + 29 * blue) >> 8;
                red = std::clamp(luma + ((red - luma) * sat >> 8), 0, 255);
                green = std::clamp(luma + ((green - luma) * sat >> 8), 0, 255);
                blue = std::clamp(luma + ((blue - luma) * sat >> 8), 0, 255);
            }
            if (hue != 0) {
                // All three rows need the unturned colour, hence the copies.
                const int r0 = red, g0 = green, b0 = blue;
                red = std::clamp((m[0] * r0 + m[1] * g0 + m[2] * b0 + 2048) >> 12, 0, 255);
                green = std::clamp((m[3] * r0 + m[4] * g0 + m[5] * b0 + 2048) >> 12, 0, 255);
                blue = std::clamp((m[6] * r0 + m[7] * g0 + m[8] * b0 + 2048) >> 12, 0, 255);
            }
            line[x] = qRgba(red, green, blue, qAlpha(line[x]));
        }
    }
}
