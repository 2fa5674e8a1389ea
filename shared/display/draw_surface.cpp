#include "shared/display/draw_surface.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <QColor>
#include <QCoreApplication>
#include <QThread>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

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
    // A text of one run: its glyphs at the eight outline offsets, one pass
    // after the other, as one run (the same blends in the same order, in one
    // call instead of eight).
    QGlyphRun outline;
    bool hasOutline = false;
    bool used = false;
};

// Enough for every channel of a view and its name lines; the oldest entry
// goes first. Kept on the application's thread only (glyph runs hold that
// thread's font engines) and emptied when the application goes, before
// the fonts do; never destroyed at exit itself.
constexpr size_t kShapedTexts = 40;

struct ShapedCache {
    std::array<ShapedText, kShapedTexts> entries;
    size_t next = 0;
    bool cleared = true;  // no clean-up registered with the running application
};

ShapedCache& Cache() {
    static ShapedCache* cache = new ShapedCache;
    return *cache;
}

void ClearShaped() {
    ShapedCache& c = Cache();
    c.entries.fill(ShapedText{});
    c.cleared = true;
}

ShapedText Shape(const QString& text, const QFont& font, QPaintDevice* device) {
    ShapedText e;
    QTextLayout layout(text, font, device);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    e.runs = line.isValid() ? layout.glyphRuns() : QList<QGlyphRun>();
    e.ascent = line.isValid() ? line.ascent() : 0;
    if (e.runs.size() == 1) {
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
    e.text = text;
    e.font = font;
    e.dpiX = device ? device->logicalDpiX() : 0;
    e.dpiY = device ? device->logicalDpiY() : 0;
    e.used = true;
    return e;
}

ShapedText Shaped(const QString& text, const QFont& font, QPaintDevice* device) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return Shape(text, font, device);
    ShapedCache& c = Cache();
    const int dpiX = device ? device->logicalDpiX() : 0, dpiY = device ? device->logicalDpiY() : 0;
    for (const ShapedText& e : c.entries)
        if (e.used && e.dpiX == dpiX && e.dpiY == dpiY && e.text == text && e.font == font) return e;
    if (c.cleared) {
        qAddPostRoutine(ClearShaped);
        c.cleared = false;
    }
    ShapedText& e = c.entries[c.next];
    c.next = (c.next + 1) % kShapedTexts;
    e = Shape(text, font, device);
    return e;
}

}  // namespace

void DrawOutlinedText(QPainter& painter, int x, int y, const QString& text, uint32_t gdiColour) {
    const int baseline = y + painter.fontMetrics().ascent();
    // The text is shaped once and its glyphs drawn nine times (drawing the
    // string shapes it again each time, most of a caption's cost); the
    // glyphs land where drawText puts them. Text runs on ask drawText.
    const ShapedText shaped = Shaped(text, painter.font(), painter.device());
    const QList<QGlyphRun>& runs = shaped.runs;
    const QPointF origin(0, -shaped.ascent);
    auto draw = [&](int px, int py) {
        if (runs.isEmpty()) {
            painter.drawText(px, py, text);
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

void COutlinedTextStamp::Draw(QPainter& painter, int x, int y, const QString& text, uint32_t gdiColour) {
    QPaintDevice* device = painter.device();
    const int dpiX = device ? device->logicalDpiX() : 0, dpiY = device ? device->logicalDpiY() : 0;
    const QFont& font = painter.font();
    if (stamp_.isNull() || text != text_ || gdiColour != colour_ || dpiX != dpiX_ || dpiY != dpiY_ ||
        font != font_) {
        // The glyphs' ink from the text's corner, with the outline's pixel
        // and one more for the soft edges on every side.
        const QFontMetrics m(font, device);
        const QRect ink = m.boundingRect(text).translated(0, m.ascent()) |
                          QRect(0, 0, std::max(1, m.horizontalAdvance(text)), std::max(1, m.height()));
        const QRect box = ink.adjusted(-2, -2, 2, 2);
        stamp_ = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        // Glyphs are made for the target's resolution.
        if (dpiX > 0 && dpiY > 0) {
            stamp_.setDotsPerMeterX(qRound(dpiX / 0.0254));
            stamp_.setDotsPerMeterY(qRound(dpiY / 0.0254));
        }
        stamp_.fill(Qt::transparent);
        {
            QPainter p(&stamp_);
            p.setFont(font);
            DrawOutlinedText(p, -box.left(), -box.top(), text, gdiColour);
        }
        origin_ = box.topLeft();
        text_ = text;
        font_ = font;
        colour_ = gdiColour;
        dpiX_ = dpiX;
        dpiY_ = dpiY;
        ++renders_;
    }
    painter.drawImage(QPoint(x, y) + origin_, stamp_);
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

