// lv_skingen: draws the Linkview control's bitmaps, our own artwork.
//
//   lv_skingen <out-dir>
//       writes <out-dir>/<id>.png for ids 202-228, 236, 243, 244, 248 and
//       <out-dir>/linkview.qrc (prefix /linkview) for rcc
//
// Toolbar buttons are 40 x 30: a rounded face with a glyph of what the
// button does (the tile grid of a layout, a paging arrow, a camera with a
// list for the camera setup), in a normal, a lighter hover and a darker
// pressed look. Pure black is transparent and appears only outside the face.
// The pictures 243 (camera not offered), 244 (not permitted) and 248 (no
// picture) are 320 x 240. Output is the same bytes on every run.

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Button turns a look into colours and a glyph offset. Normal is the starting set, and the other
// two replace its face and ink.
enum class Look { Normal, Hover, Pressed };

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// The tile grid of a layout, as rectangles in a 4 x 3 unit box.
Glyph GridGlyph(std::vector<QRectF> cells) {
    // The cells are captured by copy, because the glyph is called long after the argument is gone.
    return [cells](QPainter& p, const QRectF& box, const QColor& ink) {
        // In the 22 x 16 box that Button passes, a unit is 5.5 wide and 5.33 high. A cell {3,
        // 0.75, 1, 0.75} thus starts 16.5 right and 4 down and measures 4.5 x 3; the pixel taken
        // off each side keeps neighbours apart.
        const double sx = box.width() / 4.0, sy = box.height() / 3.0;
        p.setPen(QPen(ink, 1));
        p.setBrush(ink.darker(160));
        for (const QRectF& c : cells)
            p.drawRect(QRectF(box.left() + c.left() * sx, box.top() + c.top() * sy, c.width() * sx - 1,
                              c.height() * sy - 1));
    };
}

// Cells run row by row and fill the whole 4 x 3 box, so a 3 x 2 grid has cells of 1.33 x 1.5. The
// leading 4.0 and 3.0 keep the divisions in floating point.
std::vector<QRectF> EvenGrid(int cols, int rows) {
    std::vector<QRectF> v;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v.emplace_back(4.0 * c / cols, 3.0 * r / rows, 4.0 / cols, 3.0 / rows);
    return v;
}

Glyph ArrowGlyph() {
    return [](QPainter& p, const QRectF& box, const QColor& ink) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // Two triangles, each 9 wide and 9 apart: they start at 4 and 13, so the second tip ends
        // at 22, the right edge of Button's box.
        for (int k = 0; k < 2; ++k) {
            const double x = box.left() + 4 + k * 9;
            QPolygonF tri;
            tri << QPointF(x, box.top() + 2) << QPointF(x + 9, box.center().y()) << QPointF(x, box.bottom() - 2);
            p.drawPolygon(tri);
        }
    };
}

Glyph SetupGlyph() {
    return [](QPainter& p, const QRectF& box, const QColor& ink) {
        // A camera body with its lens, and list lines beside it.
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        const QRectF body(box.left() + 1, box.top() + 4, 14, 9);
        p.drawRect(body);
        p.drawEllipse(body.center(), 2.5, 2.5);
        QPolygonF hood;
        hood << QPointF(body.right(), body.top() + 2) << QPointF(body.right() + 4, body.top())
             << QPointF(body.right() + 4, body.bottom()) << QPointF(body.right(), body.bottom() - 2);
        p.drawPolygon(hood);
        for (int k = 0; k < 3; ++k)
            p.drawLine(QPointF(box.right() - 8, box.top() + 3 + k * 5), QPointF(box.right(), box.top() + 3 + k * 5));
    };
}

QImage Button(const Glyph& glyph, Look look) {
    // This format has no alpha channel, so the black left around the rounded face is what marks
    // those pixels as transparent.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    // Smoothing would blend the face's edge into the black and leave dark pixels that are not pure
    // black, which would show as a fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    QColor face(52, 64, 82), ink(214, 226, 240);
    if (look == Look::Hover) face = QColor(74, 96, 128), ink = QColor(255, 255, 255);
    if (look == Look::Pressed) face = QColor(30, 38, 50), ink = QColor(250, 196, 72);
    QPainterPath path;
    path.addRoundedRect(QRectF(1, 1, 38, 28), 5, 5);
    p.fillPath(path, face);
    // A pressed button gets an outline darker than its face instead of a lighter one, but still
    // not pure black, so the edge stays opaque.
    p.setPen(QPen(look == Look::Pressed ? QColor(16, 20, 26) : face.lighter(140), 1));
    p.drawPath(path);
    // The glyph box is centred, with 9 pixels free at the sides and 7 above and below. Pressed
    // moves it to (10, 8), so the glyph seems to sink with the button.
    const QPointF shift = look == Look::Pressed ? QPointF(1, 1) : QPointF(0, 0);
    glyph(p, QRectF(9, 7, 22, 16).translated(shift), ink);
    return img;
}

QImage Picture(const QColor& field, const QString& title, const std::function<void(QPainter&)>& sign) {
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(field);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(field.lighter(150), 2));
    p.drawRect(QRectF(4, 4, 312, 232));
    // The sign may change pen and brush freely, since the title sets its own font and pen
    // afterwards.
    sign(p);
    QFont f("DejaVu Sans");
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(230, 232, 236));
    p.drawText(QRectF(0, 160, 320, 40), Qt::AlignCenter, title);
    return img;
}

// The map is ordered by id, which gives main a fixed order for the files and the list.
std::map<int, QImage> DrawAll() {
    std::map<int, QImage> m;
    struct ButtonSet {
        int normal, hover, pressed;
        Glyph glyph;
    };
    // One 3 x 2.25 tile, three small ones down its right side and four along the bottom fill the 4
    // x 3 box.
    std::vector<QRectF> eight = {{0, 0, 3, 2.25}};
    for (int k = 0; k < 3; ++k) eight.emplace_back(3, 0.75 * k, 1, 0.75);
    for (int k = 0; k < 4; ++k) eight.emplace_back(k, 2.25, 1, 0.75);
    // Two 2 x 1.5 tiles fill the left half, and eight 1 x 0.75 tiles in two columns fill the
    // right.
    std::vector<QRectF> ten = {{0, 0, 2, 1.5}, {0, 1.5, 2, 1.5}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) ten.emplace_back(2 + c, 0.75 * r, 1, 0.75);
    // Hover and pressed ids are spelled out because they do not always follow the normal one, as
    // in 226, 203, 204 and 228, 236, 202.
    const ButtonSet sets[] = {
        {205, 206, 207, GridGlyph(EvenGrid(1, 1))}, {211, 212, 213, GridGlyph(EvenGrid(2, 2))},
        {214, 215, 216, GridGlyph(EvenGrid(3, 2))}, {217, 218, 219, GridGlyph(eight)},
        {220, 221, 222, GridGlyph(EvenGrid(3, 3))}, {226, 203, 204, GridGlyph(ten)},
        {208, 209, 210, GridGlyph(EvenGrid(4, 4))}, {223, 224, 225, ArrowGlyph()},
        {228, 236, 202, SetupGlyph()},
    };
    for (const auto& s : sets) {
        m[s.normal] = Button(s.glyph, Look::Normal);
        m[s.hover] = Button(s.glyph, Look::Hover);
        m[s.pressed] = Button(s.glyph, Look::Pressed);
    }
    // 227: the empty face the toolbar keeps in reserve.
    m[227] = Button([](QPainter&, const QRectF&, const QColor&) {}, Look::Normal);

    m[243] = Picture(QColor(40, 44, 52), "No camera", [](QPainter& p) {
        p.setPen(QPen(QColor(150, 156, 168), 6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(120, 60, 64, 44));
        p.drawLine(QPointF(110, 50), QPointF(210, 130));
    });
    m[244] = Picture(QColor(70, 36, 36), "No permission", [](QPainter& p) {
        p.setPen(QPen(QColor(236, 200, 120), 6));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle, ending
        // at y = 65. The body's 6-wide outline around y = 68 starts there and closes the gap.
        p.drawArc(QRectF(138, 40, 44, 50), 0, 180 * 16);
        p.setBrush(QColor(236, 200, 120));
        p.drawRect(QRectF(128, 68, 64, 56));
    });
    m[248] = Picture(QColor(24, 40, 64), "No picture", [](QPainter& p) {
        p.setPen(QPen(QColor(120, 170, 230), 6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(112, 50, 96, 72));
        p.drawLine(QPointF(112, 50), QPointF(208, 122));
        p.drawLine(QPointF(208, 50), QPointF(112, 122));
    });
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed.
    // The application is needed for the text in Picture.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, since Qt removes the options it recognises from argc
    // and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: lv_skingen <out-dir>\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::error_code ec;
    // The error code is not examined; if the folder cannot be made, the first save below fails and
    // ends the run.
    fs::create_directories(out, ec);
    std::string qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/linkview\">\n";
    for (const auto& [id, img] : DrawAll()) {
        const std::string name = std::to_string(id) + ".png";
        if (!img.save(QString::fromStdString((out / name).string()), "PNG")) {
            std::fprintf(stderr, "lv_skingen: cannot write %s\n", name.c_str());
            return 1;
        }
        // The path is relative to the qrc file's folder, and the prefix makes it a resource such
        // as /linkview/202.png.
        qrc += "  <file>" + name + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    std::ofstream(out / "linkview.qrc", std::ios::trunc) << qrc;
    return 0;
}
