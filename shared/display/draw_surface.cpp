#include "shared/display/draw_surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QColor>
#include <QCoreApplication>
#include <QThread>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include "platform/pixels/rgb16_rows.h"
#include "shared/image/dib_image.h"

QColor GdiToQColor(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

namespace {

// A caption's shaped glyphs, kept for the next frames that draw the same
// text: a camera's caption changes once a second, its picture every frame.
// The outline's eight passes, in the order they are drawn.
constexpr int kAround[8][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}};

struct ShapedText {
    QString text;
    QFont font;
    int dpiX = 0, dpiY = 0;
    QList<QGlyphRun> runs;
    qreal ascent = 0;
    qreal advance = 0;
    // A text of one run: its glyphs at the eight outline offsets, one pass
    // after the other, as one run (the same blends in the same order, in one
    // call instead of eight).
    QGlyphRun outline;
    bool hasOutline = false;
    bool used = false;
    uint64_t lastUse = 0;
};

// Enough for every channel of a view, the parts their captions are joined
// from and their name lines; the least recently used entry goes first. Kept
// on the application's thread only (glyph runs hold that thread's font
// engines) and emptied when the application goes, before the fonts do;
// never destroyed at exit itself.
constexpr size_t kShapedTexts = 64;

// Whether joining the shapings of a head and a tail came out the same as
// shaping their whole, for one font, resolution, head and first character
// of the tail (what shaping across the join could depend on).
struct JoinVerdict {
    QFont font;
    int dpiX = 0, dpiY = 0;
    QString head;
    QChar tailStart;
    bool same = false;
};
constexpr size_t kJoinVerdicts = 64;

struct ShapedCache {
    std::array<ShapedText, kShapedTexts> entries;
    uint64_t uses = 0;
    std::vector<JoinVerdict> verdicts;
    bool cleared = true;  // no clean-up registered with the running application
};

ShapedCache& Cache() {
    static ShapedCache* cache = new ShapedCache;
    return *cache;
}

void ClearShaped() {
    ShapedCache& c = Cache();
    c.entries.fill(ShapedText{});
    c.verdicts.clear();
    c.cleared = true;
}

// The outline run of a text of one run.
void AddOutline(ShapedText& e) {
    e.outline = QGlyphRun();
    e.hasOutline = false;
    if (e.runs.size() != 1) return;
    const QGlyphRun& run = e.runs.front();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> places = run.positions();
    QList<quint32> allGlyphs;
    QList<QPointF> allPlaces;
    allGlyphs.reserve(glyphs.size() * 8);
    allPlaces.reserve(places.size() * 8);
    QRectF box;
    for (const auto& d : kAround) {
        const QPointF by(d[0], d[1]);
        allGlyphs += glyphs;
        for (const QPointF& q : places) allPlaces.push_back(q + by);
        box |= run.boundingRect().translated(by);
    }
    e.outline = run;
    e.outline.setGlyphIndexes(allGlyphs);
    e.outline.setPositions(allPlaces);
    e.outline.setBoundingRect(box);
    e.hasOutline = glyphs.size() == places.size();
}

void SetKey(ShapedText& e, const QString& text, const QFont& font, const QPaintDevice* device) {
    e.text = text;
    e.font = font;
    e.dpiX = device ? device->logicalDpiX() : 0;
    e.dpiY = device ? device->logicalDpiY() : 0;
    e.used = true;
}

ShapedText Shape(const QString& text, const QFont& font, const QPaintDevice* device) {
    ShapedText e;
    QTextLayout layout(text, font, device);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    e.runs = line.isValid() ? layout.glyphRuns() : QList<QGlyphRun>();
    e.ascent = line.isValid() ? line.ascent() : 0;
    e.advance = line.isValid() ? line.horizontalAdvance() : 0;
    AddOutline(e);
    SetKey(e, text, font, device);
    return e;
}

// The tail's glyphs placed after the head's, as one run; false when either
// part is not one run or the two are not drawn alike.
bool Join(const ShapedText& head, const ShapedText& tail, ShapedText& out) {
    if (head.runs.size() != 1 || tail.runs.size() != 1 || head.ascent != tail.ascent) return false;
    const QGlyphRun& a = head.runs.front();
    const QGlyphRun& b = tail.runs.front();
    if (a.rawFont() != b.rawFont() || a.flags() != b.flags()) return false;
    const QList<quint32> glyphs = a.glyphIndexes() + b.glyphIndexes();
    QList<QPointF> places = a.positions();
    places.reserve(glyphs.size());
    const QPointF by(head.advance, 0);
    for (const QPointF& q : b.positions()) places.push_back(q + by);
    if (places.size() != glyphs.size()) return false;
    QGlyphRun run = a;
    run.setGlyphIndexes(glyphs);
    run.setPositions(places);
    run.setBoundingRect(a.boundingRect() | b.boundingRect().translated(by));
    out.runs = {run};
    out.ascent = head.ascent;
    out.advance = head.advance + tail.advance;
    AddOutline(out);
    return true;
}

bool SameShaping(const ShapedText& x, const ShapedText& y) {
    if (x.runs.size() != y.runs.size() || x.ascent != y.ascent || x.advance != y.advance) return false;
    for (qsizetype i = 0; i < x.runs.size(); ++i)
        if (x.runs[i] != y.runs[i] || x.runs[i].boundingRect() != y.runs[i].boundingRect()) return false;
    return true;
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ShapedText* Find(ShapedCache& c, const QString& text, const QFont& font, const QPaintDevice* device) {
    const int dpiX = device ? device->logicalDpiX() : 0, dpiY = device ? device->logicalDpiY() : 0;
    for (ShapedText& e : c.entries)
        if (e.used && e.dpiX == dpiX && e.dpiY == dpiY && e.text == text && e.font == font) {
            e.lastUse = ++c.uses;
            return &e;
        }
    return nullptr;
}

ShapedText& Keep(ShapedCache& c, ShapedText&& made) {
    if (c.cleared) {
        qAddPostRoutine(ClearShaped);
        c.cleared = false;
    }
    ShapedText* slot = &c.entries.front();
    for (ShapedText& e : c.entries)
        if (e.lastUse < slot->lastUse) slot = &e;
    *slot = std::move(made);
    slot->lastUse = ++c.uses;
    return *slot;
}

ShapedText Shaped(const QString& text, const QFont& font, const QPaintDevice* device) {
    if (!OnGuiThread()) return Shape(text, font, device);
    ShapedCache& c = Cache();
    if (const ShapedText* e = Find(c, text, font, device)) return *e;
    return Keep(c, Shape(text, font, device));
}

// `fromParts` tells whether the shaping is the parts' joined (the same as
// the whole's).
ShapedText ShapedJoined(const QString& head, const QString& tail, const QFont& font, const QPaintDevice* device,
                        bool* fromParts = nullptr) {
    if (fromParts) *fromParts = false;
    const QString whole = head + tail;
    if (!OnGuiThread() || head.isEmpty() || tail.isEmpty()) return Shaped(whole, font, device);
    ShapedCache& c = Cache();
    const int dpiX = device ? device->logicalDpiX() : 0, dpiY = device ? device->logicalDpiY() : 0;
    JoinVerdict* verdict = nullptr;
    for (JoinVerdict& v : c.verdicts)
        if (v.dpiX == dpiX && v.dpiY == dpiY && v.tailStart == tail.front() && v.head == head && v.font == font) {
            verdict = &v;
            break;
        }
    if (const ShapedText* e = Find(c, whole, font, device)) {
        if (fromParts) *fromParts = verdict && verdict->same;
        return *e;
    }
    if (verdict && !verdict->same) return Keep(c, Shape(whole, font, device));
    ShapedText joined;
    const bool joins = Join(Shaped(head, font, device), Shaped(tail, font, device), joined);
    if (verdict && joins) {
        SetKey(joined, whole, font, device);
        if (fromParts) *fromParts = true;
        return Keep(c, std::move(joined));
    }
    // The first time for this head and join: the whole is shaped too, and
    // joining is trusted from then on only when it came out the same.
    ShapedText made = Shape(whole, font, device);
    if (!verdict) {
        if (c.verdicts.size() >= kJoinVerdicts) c.verdicts.clear();
        c.verdicts.push_back({font, dpiX, dpiY, head, tail.front(), joins && SameShaping(joined, made)});
        if (fromParts) *fromParts = c.verdicts.back().same;
    }
    return Keep(c, std::move(made));
}

}  // namespace

int TextAdvance(const QString& text, const QFont& font, const QPaintDevice* device) {
    return qRound(Shaped(text, font, device).advance);
}

int TextAdvance(const QString& head, const QString& tail, const QFont& font, const QPaintDevice* device) {
    return qRound(ShapedJoined(head, tail, font, device).advance);
}

namespace {

// The shaped text outlined, its line starting at x on the baseline.
void DrawShaped(QPainter& painter, qreal x, int baseline, const ShapedText& shaped, const QString& text,
                uint32_t gdiColour) {
    const QList<QGlyphRun>& runs = shaped.runs;
    const QPointF origin(0, -shaped.ascent);
    auto draw = [&](qreal px, int py) {
        if (runs.isEmpty()) {
            painter.drawText(QPointF(px, py), text);
            return;
        }
        for (const QGlyphRun& run : runs) painter.drawGlyphRun(QPointF(px, py) + origin, run);
    };
    const QPen old = painter.pen();
    painter.setPen(QColor(0x80, 0x80, 0x80));
    if (shaped.hasOutline) {
        painter.drawGlyphRun(QPointF(x, baseline) + origin, shaped.outline);
    } else {
        for (const auto& d : kAround) draw(x + d[0], baseline + d[1]);
    }
    painter.setPen(GdiToQColor(gdiColour));
    draw(x, baseline);
    painter.setPen(old);
}

// The columns the glyphs of a one-run text ink, outline included, from its
// line's start: [left, right]; false when no glyph inks.
bool InkColumns(const ShapedText& shaped, qreal& left, qreal& right) {
    if (shaped.runs.size() != 1) return false;
    const QGlyphRun& run = shaped.runs.front();
    const QRawFont raw = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> places = run.positions();
    bool any = false;
    for (qsizetype i = 0; i < glyphs.size() && i < places.size(); ++i) {
        const QRectF box = raw.boundingRect(glyphs[i]);
        if (box.isEmpty()) continue;
        const qreal l = places[i].x() + box.left() - 1, r = places[i].x() + box.right() + 1;
        left = any ? std::min(left, l) : l;
        right = any ? std::max(right, r) : r;
        any = true;
    }
    return any;
}

// A caption's tail drawn alone, kept for the other captions that end in it.
struct TailPicture {
    QString tail;
    QFont font;
    uint32_t colour = 0;
    uint32_t background = 0;
    int y = 0;
    qreal start = 0;  // the tail's line start within the picture's first column
    QImage picture;
    uint64_t lastUse = 0;
};

// Whether captions drawn in parts came out as the whole drawn at once, for
// a font, resolution and picture format (glyphs drawn without smoothing
// onto 16-bit pictures do not).
struct SplitVerdict {
    QFont font;
    int dpiX = 0, dpiY = 0;
    QImage::Format format = QImage::Format_Invalid;
    bool same = false;
};

// Kept like the shapings: on the application's thread, emptied when the
// application goes.
struct TailCache {
    std::array<TailPicture, 4> entries;
    uint64_t uses = 0;
    int drawn = 0;
    std::vector<SplitVerdict> verdicts;
    bool cleared = true;
};

TailCache& Tails() {
    static TailCache* cache = new TailCache;
    return *cache;
}

void ClearTails() {
    Tails().entries.fill(TailPicture{});
    Tails().verdicts.clear();
    Tails().cleared = true;
}

}  // namespace

int CaptionTailsDrawn() { return Tails().drawn; }

void DrawOutlinedText(QPainter& painter, int x, int y, const QString& text, uint32_t gdiColour) {
    const int baseline = y + painter.fontMetrics().ascent();
    // The text is shaped once and its glyphs drawn nine times (drawing the
    // string shapes it again each time, most of a caption's cost); the
    // glyphs land where drawText puts them. Text runs on ask drawText.
    DrawShaped(painter, x, baseline, Shaped(text, painter.font(), painter.device()), text, gdiColour);
}

void DrawOutlinedCaption(QImage& target, uint32_t gdiBackground, int x, int y, const QFont& textFont,
                         const QString& head, const QString& tail, uint32_t gdiColour) {
    target.fill(GdiToQColor(gdiBackground));
    QPainter p(&target);
    p.setFont(textFont);
    // Shaped in the painter's font, as DrawOutlinedText shapes.
    const QFont font = p.font();
    const int baseline = y + p.fontMetrics().ascent();
    const QString whole = head + tail;
    if (!OnGuiThread() || head.isEmpty() || tail.isEmpty() ||
        (target.format() != QImage::Format_RGB16 && target.format() != QImage::Format_RGB32)) {
        DrawShaped(p, x, baseline, Shaped(whole, font, &target), whole, gdiColour);
        return;
    }
    // The tail's own pixels are the whole's where the whole's shaping is the
    // two parts' joined and the head's ink (outline included) ends two
    // columns short of a cut two columns short of the tail's ink: smoothing
    // of either part then never reaches the other's pixels.
    bool fromParts = false;
    const ShapedText joined = ShapedJoined(head, tail, font, &target, &fromParts);
    const ShapedText h = Shaped(head, font, &target), t = Shaped(tail, font, &target);
    qreal headLeft = 0, headRight = 0, tailLeft = 0, tailRight = 0;
    const bool parts = fromParts && InkColumns(h, headLeft, headRight) && InkColumns(t, tailLeft, tailRight);
    const qreal tailStart = x + h.advance;  // in the target
    const int shift = int(std::floor(tailStart));
    const int cut = int(std::floor(tailStart + tailLeft)) - 2;
    TailCache& c = Tails();
    SplitVerdict* verdict = nullptr;
    for (SplitVerdict& v : c.verdicts)
        if (v.format == target.format() && v.dpiX == target.logicalDpiX() && v.dpiY == target.logicalDpiY() &&
            v.font == font)
            verdict = &v;
    if (!parts || int(std::ceil(x + headRight)) + 2 > cut || cut < shift || cut >= target.width() ||
        (verdict && !verdict->same)) {
        DrawShaped(p, x, baseline, joined, whole, gdiColour);
        return;
    }
    DrawShaped(p, x, baseline, h, head, gdiColour);
    p.end();
    // The tail alone from column `shift` of the target on: the same fraction
    // of a pixel before its start, so its glyphs land the same, whole pixels
    // further left.
    const qreal start = tailStart - shift;
    const QSize size(target.width() - shift, target.height());
    TailPicture* kept = nullptr;
    for (TailPicture& e : c.entries)
        if (!e.picture.isNull() && e.picture.size() == size && e.picture.format() == target.format() &&
            e.start == start && e.y == y && e.colour == gdiColour && e.background == gdiBackground &&
            e.picture.logicalDpiX() == target.logicalDpiX() && e.picture.logicalDpiY() == target.logicalDpiY() &&
            e.tail == tail && e.font == font)
            kept = &e;
    if (!kept) {
        if (c.cleared) {
            qAddPostRoutine(ClearTails);
            c.cleared = false;
        }
        kept = &c.entries.front();
        for (TailPicture& e : c.entries)
            if (e.lastUse < kept->lastUse) kept = &e;
        // A picture of the size is drawn over again (its painting engine kept).
        if (kept->picture.size() != size || kept->picture.format() != target.format())
            kept->picture = QImage(size, target.format());
        kept->picture.setDotsPerMeterX(target.dotsPerMeterX());
        kept->picture.setDotsPerMeterY(target.dotsPerMeterY());
        kept->picture.fill(GdiToQColor(gdiBackground));
        {
            QPainter tp(&kept->picture);
            tp.setFont(font);
            // The tail's glyphs where the whole puts them, the line drawn from
            // a whole column: each glyph lands as in the whole, `shift` further left.
            ShapedText placed = t;
            QGlyphRun run = t.runs.front();
            QList<QPointF> places = run.positions();
            for (QPointF& q : places) q.rx() += h.advance;
            run.setPositions(places);
            run.setBoundingRect(run.boundingRect().translated(h.advance, 0));
            placed.runs = {run};
            AddOutline(placed);
            DrawShaped(tp, x - shift, baseline, placed, tail, gdiColour);
        }
        ++c.drawn;
        kept->tail = tail;
        kept->font = font;
        kept->colour = gdiColour;
        kept->background = gdiBackground;
        kept->y = y;
        kept->start = start;
    }
    kept->lastUse = ++c.uses;
    const size_t bytes = size_t(target.depth() / 8);
    for (int row = 0; row < target.height(); ++row)
        std::memcpy(target.scanLine(row) + size_t(cut) * bytes,
                    kept->picture.constScanLine(row) + size_t(cut - shift) * bytes,
                    size_t(target.width() - cut) * bytes);
    if (verdict) return;
    // The first caption of a font on a format: the whole drawn at once too,
    // and parts trusted from then on only when they came out the same.
    QImage at(target.size(), target.format());
    at.setDotsPerMeterX(target.dotsPerMeterX());
    at.setDotsPerMeterY(target.dotsPerMeterY());
    at.fill(GdiToQColor(gdiBackground));
    {
        QPainter wp(&at);
        wp.setFont(font);
        DrawShaped(wp, x, baseline, joined, whole, gdiColour);
    }
    if (c.verdicts.size() >= 16) c.verdicts.clear();
    c.verdicts.push_back({font, target.logicalDpiX(), target.logicalDpiY(), target.format(), at == target});
    if (!c.verdicts.back().same)
        for (int row = 0; row < target.height(); ++row)
            std::memcpy(target.scanLine(row), at.constScanLine(row), size_t(target.bytesPerLine()));
}

void COutlinedTextStamp::Render(QImage& target, const QFont& font, const QString& text, uint32_t gdiColour) {
    const int dpiX = target.logicalDpiX(), dpiY = target.logicalDpiY();
    // The glyphs' ink and the line's box from the text's corner, out of the
    // shapes DrawOutlinedText takes (measuring the string would shape it
    // again), with the outline's pixel and one more for the soft edges on
    // every side.
    const QFontMetrics m(font, &target);
    const ShapedText shaped = Shaped(text, font, &target);
    QRectF ink(0, 0, 1, std::max(1, m.height()));
    for (const QGlyphRun& run : shaped.runs) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        QRectF box = run.boundingRect();
        for (qsizetype i = 0; i < glyphs.size() && i < places.size(); ++i)
            box |= raw.boundingRect(glyphs[i]).translated(places[i]);
        ink |= box.translated(0, m.ascent() - shaped.ascent);
    }
    if (shaped.runs.isEmpty() && !text.isEmpty()) ink |= m.boundingRect(text).translated(0, m.ascent());
    const QRect box = ink.toAlignedRect().adjusted(-2, -2, 2, 2);
    if (stamp_.size() != box.size()) stamp_ = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
    // Glyphs are made for the target's resolution.
    stamp_.setDotsPerMeterX(target.dotsPerMeterX());
    stamp_.setDotsPerMeterY(target.dotsPerMeterY());
    stamp_.fill(Qt::transparent);
    {
        QPainter p(&stamp_);
        p.setFont(font);
        DrawOutlinedText(p, -box.left(), -box.top(), text, gdiColour);
    }
    // Each row's span from its first to its last inked pixel (a transparent
    // pixel between leaves the frame's as it is), and the span's channels
    // and keep in planes.
    runs_.clear();
    const int w = stamp_.width(), h = stamp_.height();
    size_t pixels = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(stamp_.constScanLine(y));
        int x0 = 0, x1 = w;
        while (x0 < w && qAlpha(row[x0]) == 0) ++x0;
        while (x1 > x0 && qAlpha(row[x1 - 1]) == 0) --x1;
        if (x0 == x1) continue;
        runs_.push_back({y, x0, x1, pixels});
        pixels += size_t(x1 - x0);
    }
    planes_.resize(pixels * 4);
    for (const Run& run : runs_) {
        const auto* row = reinterpret_cast<const QRgb*>(stamp_.constScanLine(run.y));
        for (int x = run.x0; x < run.x1; ++x) {
            const size_t i = run.at + size_t(x - run.x0);
            planes_[i] = uint16_t(qRed(row[x]));
            planes_[pixels + i] = uint16_t(qGreen(row[x]));
            planes_[2 * pixels + i] = uint16_t(qBlue(row[x]));
            planes_[3 * pixels + i] = uint16_t(255 - qAlpha(row[x]));
        }
    }
    origin_ = box.topLeft();
    text_ = text;
    font_ = font;
    colour_ = gdiColour;
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    ++renders_;
}

void COutlinedTextStamp::Draw(QImage& target, int x, int y, const QFont& font, const QString& text,
                              uint32_t gdiColour) {
    if (target.isNull()) return;
    if (stamp_.isNull() || text != text_ || gdiColour != colour_ || target.logicalDpiX() != dpiX_ ||
        target.logicalDpiY() != dpiY_ || font != font_)
        Render(target, font, text, gdiColour);
    const QPoint at = QPoint(x, y) + origin_;
    const QImage::Format format = target.format();
    if (format != QImage::Format_RGB16 && format != QImage::Format_RGB32) {
        QPainter p(&target);
        p.drawImage(at, stamp_);
        return;
    }
    const size_t pixels = planes_.size() / 4;
    for (const Run& run : runs_) {
        const int ty = at.y() + run.y;
        if (ty < 0 || ty >= target.height()) continue;
        const int x0 = std::max(run.x0, -at.x()), x1 = std::min(run.x1, target.width() - at.x());
        if (x1 <= x0) continue;
        const size_t i = run.at + size_t(x0 - run.x0);
        const platform::pixels::PremultipliedPixels src{planes_.data() + i, planes_.data() + pixels + i,
                                                        planes_.data() + 2 * pixels + i,
                                                        planes_.data() + 3 * pixels + i};
        if (format == QImage::Format_RGB16)
            platform::pixels::BlendOverRgb565Row(src, reinterpret_cast<uint16_t*>(target.scanLine(ty)) + at.x() + x0,
                                                 size_t(x1 - x0));
        else
            platform::pixels::BlendOverXrgbRow(src, reinterpret_cast<QRgb*>(target.scanLine(ty)) + at.x() + x0,
                                               size_t(x1 - x0));
    }
}

void CStretchBlit::Learn(const QSize& from, const QSize& to, QImage::Format source, QImage::Format format) {
    // The painter draws a picture whose pixels are their own column (then
    // row) numbers; what lands in each target pixel names its source. The
    // picks are learned in the formats they serve. A 5-5-5 number comes
    // back widened, its three fields at the tops of the channels; a target
    // pixel no widened word gives marks none.
    const bool wide = format == QImage::Format_RGB32, from555 = source == QImage::Format_RGB555;
    const uint32_t none = !wide ? 0xFFFFu : from555 ? 0xFF010101u : 0xFFFFFFFFu;
    auto picks = [&](bool rows) {
        QImage numbers(from, source);
        for (int y = 0; y < from.height(); ++y)
            for (int x = 0; x < from.width(); ++x) {
                const uint16_t v = uint16_t(rows ? y : x);
                if (source == QImage::Format_RGB32)
                    reinterpret_cast<uint32_t*>(numbers.scanLine(y))[x] = 0xFF000000u | v;
                else
                    reinterpret_cast<uint16_t*>(numbers.scanLine(y))[x] = v;
            }
        QImage out(to, format);
        out.fill(none);
        {
            QPainter p(&out);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(out.rect(), numbers);
        }
        std::vector<int32_t> got(size_t(rows ? to.height() : to.width()));
        for (size_t i = 0; i < got.size(); ++i) {
            const int row = rows ? int(i) : 0, column = rows ? 0 : int(i);
            const uint32_t v = wide ? reinterpret_cast<const uint32_t*>(out.constScanLine(row))[column]
                                    : reinterpret_cast<const uint16_t*>(out.constScanLine(row))[column];
            if (v == none)
                got[i] = -1;
            else if (from555)
                got[i] = int32_t((v >> 9 & 0x7C00) | (v >> 6 & 0x3E0) | (v >> 3 & 0x1F));
            else
                got[i] = int32_t(v & 0xFFFF);
        }
        return got;
    };
    columns_ = picks(false);
    rows_ = picks(true);
    ordered_ = true;
    for (size_t x = 0; x < columns_.size() && ordered_; ++x)
        ordered_ = columns_[x] >= 0 && (x == 0 || columns_[x] >= columns_[x - 1]);
    // The columns are those of a 16.16 fixed-point walk, half a pixel in,
    // when the walk gives every one of them: then a row needs no table.
    const double scale = double(from.width()) / double(to.width());
    step_ = uint32_t(0x10000 * scale);
    start_ = uint32_t(std::ceil(0.5 * scale * 0x10000) - 1);
    walk_ = true;
    for (size_t x = 0, at = start_; x < columns_.size() && walk_; ++x, at += step_)
        walk_ = columns_[x] == int(at >> 16);
    // 5-5-5 pictures go by the picker's plain form too: it widens as it picks.
    const bool allPicked = std::all_of(columns_.begin(), columns_.end(), [](int c) { return c >= 0; });
    pick_ = allPicked && (from555 || (!wide && platform::pixels::Rgb16RowPicker::HasVectorForm()));
    if (pick_) picker_.SetColumns(columns_, from.width());
    from_ = from;
    to_ = to;
    source_ = source;
    format_ = format;
}

void CStretchBlit::Draw(QImage& target, const QRect& to, const QImage& picture) {
    if (to.isEmpty() || picture.isNull()) return;
    const QImage::Format format = target.format();
    if ((format == QImage::Format_RGB16 && picture.format() == format) ||
        (format == QImage::Format_RGB32 && picture.format() == QImage::Format_RGB555)) {
        Draw(target, to,
             StretchSource{reinterpret_cast<const uint16_t*>(picture.constBits()), picture.bytesPerLine() / 2,
                           picture.size(), format == QImage::Format_RGB32});
        return;
    }
    if (format != QImage::Format_RGB32 || picture.format() != format || !target.rect().contains(to) ||
        picture.width() > 0xFFFF || picture.height() > 0xFFFF) {
        QPainter p(&target);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(to, picture);
        return;
    }
    if (picture.size() != from_ || to.size() != to_ || source_ != format || format_ != format)
        Learn(picture.size(), to.size(), format, format);
    const int w = to.width();
    // The target's rows from its base: scanLine would check for sharing at each.
    uint8_t* const top = target.bits() + qsizetype(to.top()) * target.bytesPerLine();
    const uint8_t* const from = picture.constBits();
    for (int y = 0; y < to.height(); ++y) {
        const int sy = rows_[size_t(y)];
        if (sy < 0) continue;
        const auto* src = reinterpret_cast<const uint32_t*>(from + qsizetype(sy) * picture.bytesPerLine());
        auto* dst = reinterpret_cast<uint32_t*>(top + qsizetype(y) * target.bytesPerLine()) + to.left();
        if (ordered_) {
            platform::pixels::PickRow32(src, size_t(picture.width()), columns_.data(), dst, size_t(w));
        } else {
            for (int x = 0; x < w; ++x)
                if (const int sx = columns_[size_t(x)]; sx >= 0) dst[x] = src[sx];
        }
    }
}

void CStretchBlit::Draw(QImage& target, const QRect& to, const StretchSource& source) {
    if (to.isEmpty() || !source.first || source.size.isEmpty()) return;
    const QImage::Format format = target.format();
    const bool wide = format == QImage::Format_RGB32 && source.rgb555;
    if ((format != QImage::Format_RGB16 && !wide) || !target.rect().contains(to) ||
        std::max(source.size.width(), source.size.height()) > (wide ? 0x7FFF : 0xFFFF)) {
        // The painter's own stretch, of the rows as an RGB16 picture, or
        // as the 5-5-5 picture it widens into 32 bits.
        QImage picture(source.size, wide ? QImage::Format_RGB555 : QImage::Format_RGB16);
        for (int y = 0; y < source.size.height(); ++y) {
            const uint16_t* src = source.first + y * source.step;
            auto* dst = reinterpret_cast<uint16_t*>(picture.scanLine(y));
            if (source.rgb555 && !wide)
                platform::pixels::Rgb555ToRgb565Row(src, dst, size_t(source.size.width()));
            else
                std::memcpy(dst, src, size_t(source.size.width()) * 2);
        }
        QPainter p(&target);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(to, picture);
        return;
    }
    const QImage::Format from = wide ? QImage::Format_RGB555 : QImage::Format_RGB16;
    if (source.size != from_ || to.size() != to_ || source_ != from || format_ != format)
        Learn(source.size, to.size(), from, format);
    if (wide)
        DrawWidened(target, to, source);
    else if (source.rgb555)
        DrawRows<true>(target, to, source);
    else
        DrawRows<false>(target, to, source);
}

// 5-5-5 rows into 32 bits: only the tile's pixels are widened.
void CStretchBlit::DrawWidened(QImage& target, const QRect& to, const StretchSource& source) const {
    const int w = to.width();
    uint8_t* const top = target.bits() + qsizetype(to.top()) * target.bytesPerLine();
    for (int y = 0; y < to.height(); ++y) {
        const int sy = rows_[size_t(y)];
        if (sy < 0) continue;
        const uint16_t* src = source.first + sy * source.step;
        auto* dst = reinterpret_cast<uint32_t*>(top + qsizetype(y) * target.bytesPerLine()) + to.left();
        if (pick_) {
            picker_.PickXrgb(src, dst);
        } else {
            for (int x = 0; x < w; ++x)
                if (const int sx = columns_[size_t(x)]; sx >= 0)
                    platform::pixels::Rgb555ToXrgbFullRow(src + sx, dst + x, 1);
        }
    }
}

template <bool From555>
void CStretchBlit::DrawRows(QImage& target, const QRect& to, const StretchSource& source) const {
    const auto px = [](uint16_t v) { return From555 ? uint16_t(((v >> 5) << 6) | (v & 0x1F)) : v; };
    const int w = to.width();
    uint8_t* bits = target.bits();
    const qsizetype pitch = target.bytesPerLine();
    for (int y = 0; y < to.height(); ++y) {
        const int sy = rows_[size_t(y)];
        if (sy < 0) continue;
        const uint16_t* src = source.first + sy * source.step;
        auto* dst = reinterpret_cast<uint16_t*>(bits + (to.top() + y) * pitch) + to.left();
        if (pick_) {
            picker_.Pick(src, dst, From555);
        } else if (walk_) {
            // Four pixels to a store.
            const uint32_t step = step_;
            uint32_t at = start_;
            int x = 0;
            for (; x + 4 <= w; x += 4, at += 4 * step) {
                const uint64_t four = uint64_t(px(src[at >> 16])) | uint64_t(px(src[(at + step) >> 16])) << 16 |
                                      uint64_t(px(src[(at + 2 * step) >> 16])) << 32 |
                                      uint64_t(px(src[(at + 3 * step) >> 16])) << 48;
                std::memcpy(dst + x, &four, sizeof four);
            }
            for (; x < w; ++x, at += step) dst[x] = px(src[at >> 16]);
        } else {
            for (int x = 0; x < w; ++x)
                if (const int sx = columns_[size_t(x)]; sx >= 0) dst[x] = px(src[sx]);
        }
    }
}

void CDrawSurface::Destroy() {
    image_ = QImage();
    packed_.clear();
    packed_.shrink_to_fit();
    desc_ = SurfaceDesc{};
}

int32_t CDrawSurface::Create(const SurfaceDesc& desc) {
    Destroy();
    if (desc.width <= 0 || desc.height <= 0 || desc.width > kMaxDimension || desc.height > kMaxDimension)
        return draw::kInvalidArg;
    SurfaceDesc d;
    d.width = desc.width;
    d.height = desc.height;
    d.fourcc = desc.fourcc;
    d.bitCount = 16;
    if (desc.fourcc == 0) {
        image_ = QImage(desc.width, desc.height, draw::kDisplayFormat);
        if (image_.isNull()) return draw::kOutOfMemory;
        image_.fill(0);
        d.pitch = int(image_.bytesPerLine());
    } else if (desc.fourcc == draw::kFourccYuy2) {
        d.pitch = (desc.width * 2 + 3) & ~3;
        try {
            packed_.resize(size_t(d.pitch) * size_t(desc.height));
        } catch (const std::bad_alloc&) {
            return draw::kOutOfMemory;
        }
        // Black: luma 16, both chroma samples 128.
        for (size_t i = 0; i + 1 < packed_.size(); i += 2) {
            packed_[i] = 16;
            packed_[i + 1] = 128;
        }
    } else {
        return draw::kInvalidArg;
    }
    desc_ = d;
    return draw::kOk;
}

uint8_t* CDrawSurface::Bits() {
    if (!IsValid()) return nullptr;
    return desc_.fourcc == 0 ? image_.bits() : packed_.data();
}

const uint8_t* CDrawSurface::Bits() const {
    if (!IsValid()) return nullptr;
    return desc_.fourcc == 0 ? image_.constBits() : packed_.data();
}

QSize CDrawSurface::GetSize() const { return IsValid() ? QSize(desc_.width, desc_.height) : QSize(0, 0); }

int32_t CDrawSurface::DrawBitmap(const CDibImage* bitmap, int x, int y, int width, int height) {
    if (!bitmap || !IsValid()) return draw::kInvalidArg;
    if (desc_.fourcc != 0) return draw::kNotImpl;
    uint32_t background = 0;
    uint32_t hatch = 0;
    bitmap->GetPaletteColor(0, &background);
    bitmap->GetPaletteColor(1, &hatch);
    const QRect rect(x, y, width, height);
    QPainter painter(&image_);
    painter.fillRect(rect, GdiToQColor(background));
    painter.fillRect(rect, QBrush(GdiToQColor(hatch), Qt::DiagCrossPattern));
    bitmap->Draw(painter, QRect(0, 0, bitmap->Width(), bitmap->Height()), rect, DibRop::SrcAnd);
    return draw::kOk;
}

int32_t CDrawSurface::SetColorKey(uint32_t gdiColour) {
    if (!IsValid()) return draw::kPointer;
    colourKeyFlag_ = 1;
    colourKey_ = ConvertGdiColor(gdiColour);
    return draw::kOk;
}

uint32_t CDrawSurface::ConvertGdiColor(uint32_t gdiColour) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    if (!IsValid()) return kNone;
    const bool setPixel = gdiColour != kNone;
    // Only an RGB surface can be painted on to learn the colour's value.
    if (setPixel && desc_.fourcc != 0) return kNone;
    const size_t bytes = size_t(desc_.bitCount / 8);
    uint8_t remembered[4] = {};
    if (setPixel) {
        std::memcpy(remembered, Bits(), bytes);
        image_.setPixelColor(0, 0, GdiToQColor(gdiColour));
    }
    uint32_t word = 0;
    std::memcpy(&word, Bits(), bytes);
    if (desc_.bitCount < 32) word &= (1u << desc_.bitCount) - 1;
    if (setPixel) std::memcpy(Bits(), remembered, bytes);
    return word;
}

int32_t FillSurface(CDrawSurface* surface, uint32_t gdiColour) {
    if (!surface || !surface->IsValid()) return draw::kPointer;
    if (QImage* img = surface->Image()) {
        img->fill(GdiToQColor(gdiColour));
        return draw::kOk;
    }
    const int r = int(gdiColour & 0xFF), g = int((gdiColour >> 8) & 0xFF), b = int((gdiColour >> 16) & 0xFF);
    const auto y = uint8_t(std::clamp((66 * r + 129 * g + 25 * b + 128) / 256 + 16, 0, 255));
    const auto u = uint8_t(std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255));
    const auto v = uint8_t(std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255));
    const SurfaceDesc& d = surface->Desc();
    for (int row = 0; row < d.height; ++row) {
        uint8_t* p = surface->Bits() + size_t(row) * size_t(d.pitch);
        for (int x = 0; x + 1 < d.width; x += 2, p += 4) {
            p[0] = y;
            p[1] = u;
            p[2] = y;
            p[3] = v;
        }
    }
    return draw::kOk;
}

int32_t CopyToSurface(CDrawSurface* surface, const uint8_t* pixels, int width, int height, int bitsPerPixel) {
    if (!surface || !pixels || !surface->IsValid()) return draw::kPointer;
    const bool bottomUp = bitsPerPixel < 0;
    const int bits = bottomUp ? -bitsPerPixel : bitsPerPixel;
    const SurfaceDesc& d = surface->Desc();
    const size_t rowBytes = size_t(width) * size_t(bits) / 8;
    if (width <= 0 || height <= 0 || bits <= 0 || height > d.height || rowBytes > size_t(d.pitch))
        return draw::kInvalidArg;
    for (int row = 0; row < height; ++row) {
        const int src = bottomUp ? height - 1 - row : row;
        std::memcpy(surface->Bits() + size_t(row) * size_t(d.pitch), pixels + size_t(src) * rowBytes, rowBytes);
    }
    return draw::kOk;
}

int32_t CopyFromSurface(const CDrawSurface* surface, uint8_t* pixels, int width, int height, int bitsPerPixel) {
    if (!surface || !pixels || !surface->IsValid()) return draw::kPointer;
    const SurfaceDesc& d = surface->Desc();
    const size_t rowBytes = size_t(width) * size_t(std::abs(bitsPerPixel)) / 8;
    if (width <= 0 || height <= 0 || height > d.height || rowBytes > size_t(d.pitch)) return draw::kInvalidArg;
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels + size_t(row) * rowBytes, surface->Bits() + size_t(row) * size_t(d.pitch), rowBytes);
    return draw::kOk;
}

int32_t CreateOffscreenSurface(std::unique_ptr<CDrawSurface>* out, int width, int height) {
    if (!out) return draw::kInvalidArg;
    auto s = std::make_unique<CDrawSurface>();
    const int32_t hr = s->Create(SurfaceDesc{width, height, 0, 0, 0});
    if (hr != draw::kOk) {
        out->reset();
        return hr;
    }
    *out = std::move(s);
    return draw::kOk;
}

bool IsLost(const CDrawSurface* surface) { return !surface || !surface->IsValid(); }

