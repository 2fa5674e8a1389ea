// A tile painted by the control's tile painter is, pixel for pixel, what
// one painter drawing the picture scaled into the tile and the red
// word-wrapped caption over it gives.

#include <gtest/gtest.h>

#include <QPainter>

#include "webview/bitmaps.h"
#include "webview/tests/test_support.h"
#include "webview/tile_paint.h"

namespace linkview {
namespace {

QImage Painted(QSize size, const QRect& tile, const QImage& picture, bool noPicture, int position,
               const std::string& name, const std::string& timeText, const QFont& font) {
    QImage out(size, QImage::Format_RGB32);
    out.fill(0x203040);
    QPainter p(&out);
    p.setFont(font);
    std::string caption = "[" + std::to_string(position) + "]" + name;
    if (noPicture) p.drawImage(tile, LinkviewBitmap(248));
    else {
        p.drawImage(tile, picture);
        caption += " " + timeText;
    }
    QString text = QString::fromStdString(caption);
    text.remove(QLatin1Char('\r'));
    p.setPen(Qt::red);
    p.drawText(QRect(QPoint(tile.x() + 2, tile.y() + 2), QPoint(tile.x() + tile.width() - 10, tile.y() + 50)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return out;
}

// A 32-bit picture (MJPG's), or 5-5-5 words (MP42's).
QImage Picture(QSize size, int seed, QImage::Format format = QImage::Format_RGB32) {
    QImage img(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const uint32_t v = uint32_t(x * 977 + y * 131 + seed) * 2654435761u >> 8;
            if (format == QImage::Format_RGB555)
                reinterpret_cast<uint16_t*>(img.scanLine(y))[x] = uint16_t(v & 0x7FFF);
            else
                reinterpret_cast<uint32_t*>(img.scanLine(y))[x] = 0xFF000000u | v;
        }
    return img;
}

TEST(LinkviewTilePaint, SamePixelsAsOnePainter) {
    test::App();
    QFont font("Arial");
    font.setPointSize(8);
    struct Case {
        QRect tile;
        QSize picture;
        bool noPicture;
        int position;
        std::string name, time;
    };
    const Case cases[] = {
        {{10, 45, 192, 144}, {320, 240}, false, 1, "Cam1\r\n", "<10:00:00:5>"},
        {{204, 45, 192, 144}, {320, 240}, false, 16, "Cam16\r\n", "<23:59:59:29>"},
        {{10, 45, 640, 480}, {320, 240}, false, 3, "Gate\r\n", "<01:02:03>"},
        {{10, 45, 320, 240}, {320, 240}, false, 2, "Loading bay and the long yard behind it\r\n", "<12:00:00>"},
        {{18, 51, 560, 420}, {176, 144}, false, 4, "Hall", "<08:15:00>"},
        {{10, 45, 240, 180}, {640, 480}, false, 9, "", ""},
        {{592, 483, 192, 144}, {320, 240}, true, 7, "Cam7\r\n", "<10:00:00:1>"},
        {{700, 600, 192, 144}, {320, 240}, false, 5, "Cam5\r\n", "<10:00:00:2>"},  // past the edge
        {{10, 45, 192, 144}, {320, 240}, false, 6, "Loading bay and the long yard\r\n", "<10:00:00:3>"},
        {{10, 45, 192, 144}, {320, 240}, false, 8, "North entrance gate seen from the car park by the lodge\r\n",
         "<10:00:00:4>"},  // past the caption's bottom
        {{10, 45, 192, 144}, {320, 240}, false, 10, "Averyveryverylongnamewithoutanyspacesatall\r\n", "<1>"},
        {{10, 45, 192, 144}, {320, 240}, false, 11, "Two\r\n\r\nbreaks\tand a tab\r\n", "<2>"},
        {{10, 45, 192, 144}, {320, 240}, true, 12, "Cam12\r\n", ""},
    };
    // Rounds of 32-bit pictures, of 5-5-5 ones, and of 5-5-5 ones given as
    // the codec's bottom-up rows.
    CTilePainter painter;
    for (int round = 0; round < 6; ++round)
        for (const Case& c : cases) {
            const QImage picture =
                Picture(c.picture, round, round < 2 ? QImage::Format_RGB32 : QImage::Format_RGB555);
            const bool bottomUp = round >= 4;
            QImage got(800, 630, QImage::Format_RGB32);
            got.fill(0x203040);
            painter.Paint(got, c.tile, bottomUp ? picture.mirrored(false, true) : picture, bottomUp,
                          c.noPicture, c.position, c.name, c.time, &font);
            EXPECT_TRUE(got == Painted(got.size(), c.tile, picture, c.noPicture, c.position, c.name, c.time, font))
                << c.tile.width() << "x" << c.tile.height() << " [" << c.position << "]" << c.name << " round " << round;
        }
}

// Picture after picture of one camera, the name's line kept while the time
// changes, and again after the font or the tile's size changes.
TEST(LinkviewTilePaint, KeptLinesStayExact) {
    test::App();
    QFont small("Arial"), large("Arial");
    small.setPointSize(8);
    large.setPointSize(14);
    const QRect tiles[] = {{10, 45, 192, 144}, {10, 45, 640, 480}};
    CTilePainter painter;
    QImage got(800, 630, QImage::Format_RGB32);
    for (const QFont& font : {small, large, small})
        for (const QRect& tile : tiles)
            for (int i = 0; i < 12; ++i) {
                const QImage picture = Picture({320, 240}, i);
                const std::string time = "<10:00:" + std::to_string(i * 7) + ">";
                got.fill(0x203040);
                painter.Paint(got, tile, picture, false, false, 3, "Back door\r\n", time, &font);
                EXPECT_TRUE(got == Painted(got.size(), tile, picture, false, 3, "Back door\r\n", time, font))
                    << font.pointSize() << "pt " << tile.width() << " " << time;
            }
}

// Painters of one set share the lines they lay out: the same time under
// pictures in tiles of other widths and fonts, and in a tile so narrow
// that it wraps, is each tile's own.
TEST(LinkviewTilePaint, SharedLinesStayExact) {
    test::App();
    QFont small("Arial"), large("Arial");
    small.setPointSize(8);
    large.setPointSize(14);
    const QRect tiles[] = {{10, 45, 192, 144}, {204, 45, 192, 144}, {10, 45, 640, 480}, {10, 45, 60, 144}};
    std::vector<CTilePainter> painters = TilePainters(std::size(tiles));
    QImage got(800, 630, QImage::Format_RGB32);
    for (const QFont& font : {small, large, small})
        for (int i = 0; i < 6; ++i)
            for (size_t k = 0; k < painters.size(); ++k) {
                const QImage picture = Picture({320, 240}, i, QImage::Format_RGB555);
                const std::string name = "Cam" + std::to_string(k % 2) + "\r\n";
                const std::string time = "<10:00:0" + std::to_string(i / 2) + ">";
                got.fill(0x203040);
                painters[k].Paint(got, tiles[k], picture, false, false, int(k) + 1, name, time, &font);
                EXPECT_TRUE(got ==
                            Painted(got.size(), tiles[k], picture, false, int(k) + 1, name, time, font))
                    << font.pointSize() << "pt tile " << k << " " << time;
            }
}

}  // namespace
}  // namespace linkview
