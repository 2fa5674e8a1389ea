/*
 * Computes a page grid in printer pixels and draws single cells into it. ComputePrintGeometry
 * settles picture size and gaps, Cell turns an index into a corner, and DrawPrintCell places
 * title, rule, picture and captions from that corner.
 */
#include "shared/playback/print_layout.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

QPoint PrintGeometry::Cell(int index) const {
    const int c = columns > 0 ? index % columns : 0, r = columns > 0 ? index / columns : 0;
    return {margin + (pictureWidth + hGap) * c, margin + (pictureHeight + vGap) * r};
}

PrintGeometry ComputePrintGeometry(int pageWidth, int pageHeight, int dpiX, int dpiY) {
    PrintGeometry g;
    // A page without area gives the all-zero geometry, with no cells.
    if (pageWidth <= 0 || pageHeight <= 0) return g;
    dpiX = std::max(dpiX, 1);
    dpiY = std::max(dpiY, 1);
    g.margin = pageWidth / 16;
    g.width = pageWidth - 2 * g.margin;
    g.height = pageHeight - 2 * g.margin;
    const bool portrait = pageWidth < pageHeight;
    g.columns = portrait ? 2 : 3;
    g.rows = portrait ? 4 : 3;
    g.hGap = std::max(g.width % g.columns / (g.columns - 1), g.width / 40);
    g.vGap = std::max(g.height % g.rows / (g.rows - 1), g.height / 40);
    g.pictureWidth = (g.width - (g.columns - 1) * g.hGap) / g.columns;
    auto heightOf = [&](int w) { return int(int64_t(w) * 3 / 4 * dpiY / dpiX); };
    g.pictureHeight = heightOf(g.pictureWidth);
    // Each pass takes 5% off the width. A 4960 x 7016 page at equal dpi goes from 2116 to 2010 to
    // 1909 wide; at 1431 high, four rows and three gaps of 159 fit into 6396.
    while ((g.rows - 1) * g.vGap + g.rows * g.pictureHeight > g.height && g.pictureWidth > 0) {
        g.pictureWidth = g.pictureWidth * 95 / 100;
        g.hGap = (g.width - g.columns * g.pictureWidth) / (g.columns - 1);
        g.pictureHeight = heightOf(g.pictureWidth);
    }
    // Height left over goes into the row gaps: 224 instead of 159 in that example.
    g.vGap = (g.height - g.rows * g.pictureHeight) / (g.rows - 1);
    return g;
}

QRect DrawPrintCell(QPainter& p, const PrintGeometry& g, int cell, const QString& title, const QImage& picture,
                    int channel, const QString& path, int* lastBaseline) {
    const QPoint at = g.Cell(cell);
    const int x = at.x(), y = at.y();
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.setPen(Qt::black);
    p.drawText(x, y + p.fontMetrics().ascent(), title);
    p.drawLine(g.margin, y + 160, g.margin + g.width, y + 160);
    const int line = p.fontMetrics().lineSpacing();
    // Row pitch less the 240 above the picture and two caption lines. With pitch 1655 and line
    // spacing 100, 1215 remain, so a 1909 x 1431 picture is drawn 1620 x 1215.
    const int room = g.pictureHeight + g.vGap - 240 - 2 * line;
    const int ph = std::clamp(room, 1, std::max(1, g.pictureHeight));
    const int pw = std::max(1, int(int64_t(g.pictureWidth) * ph / std::max(1, g.pictureHeight)));
    const QRect target(x, y + 240, pw, ph);
    p.drawImage(target, picture);
    const int below = target.bottom() + 1 + p.fontMetrics().ascent();
    p.drawText(x, below, QString::asprintf("[ Channel %d ]", channel));
    p.drawText(x, below + line, "File Path: " + path);
    if (lastBaseline) *lastBaseline = below + line;
    return target;
}
