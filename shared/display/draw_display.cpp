/*
 * Composes pictures on an off-screen back surface and shows them in a widget. Blt and BltFast draw
 * into the back surface, Present copies it into the Primary's image and requests a repaint, and
 * the Primary, an event filter on the window, paints the exposed part of that image when the paint
 * event arrives. CreateWindowedDisplay has to succeed first, since without a back surface these
 * calls return an error. The window is held through QPointer, which turns null when the widget is
 * deleted.
 */
#include "shared/display/draw_display.h"

#include <algorithm>
#include <cstring>

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "shared/image/dib_image.h"
#include "shared/image/yuv_tables.h"

// The picture last presented to the window, painted there on every paint
// event; it keeps every presented rectangle, so views that present several
// tiles through one display keep them all.
class CDrawDisplay::Primary : public QObject {
public:
    // Qt removes an event filter when the filter object is destroyed, so resetting primary_ is
    // enough to end the painting.
    explicit Primary(QWidget* window) : window_(window) {
        Fit();
        window->installEventFilter(this);
    }

    // Refits first, so a caller about to draw gets an image of the window's current size; the
    // const version returns it as it last was.
    QImage& Image() {
        Fit();
        return image_;
    }
    const QImage& Image() const { return image_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !image_.isNull()) {
            const QRect area = static_cast<QPaintEvent*>(event)->rect() & image_.rect();
            if (!area.isEmpty()) {
                // Qt allows painting on a widget only while its paint event is being handled,
                // which is the case here.
                QPainter painter(window_);
                painter.drawImage(area.topLeft(), image_, area);
            }
        }
        // False lets the event go on to the window, whose own paintEvent then draws over the
        // picture.
        return false;
    }

private:
    // Follows the window's size, keeping what is already there.
    void Fit() {
        if (!window_) return;
        // At least 1 x 1, because a painter cannot work on the null image an empty window would
        // give.
        const QSize size = window_->size().expandedTo(QSize(1, 1));
        if (image_.size() == size) return;
        QImage grown(size, QImage::Format_RGB32);
        grown.fill(Qt::black);
        if (!image_.isNull()) {
            QPainter painter(&grown);
            // Unscaled at the top left: a smaller window crops the old picture, a larger one shows
            // black beside it until the next Present.
            painter.drawImage(0, 0, image_);
        }
        image_ = std::move(grown);
    }

    QPointer<QWidget> window_;
    QImage image_;
};

CDrawDisplay::CDrawDisplay() = default;

// Inside a destructor the virtual call resolves to this class's version, so a derived class's
// override does not run here.
CDrawDisplay::~CDrawDisplay() { DestroyObjects(); }

void CDrawDisplay::DestroyObjects() {
    back_.reset();
    primary_.reset();
    video_.reset();
    rgbVideo_.reset();
    scratch_ = QImage();
    window_.clear();
    windowed_ = 0;
}

// When only the back surface fails, the primary and video surfaces stay, but back_ is null and
// Present returns kPointer until a later call succeeds.
int32_t CDrawDisplay::CreateWindowedDisplay(QWidget* window, int width, int height, int videoWidth,
                                            int videoHeight, bool noRgb) {
    DestroyObjects();
    if (!window || QThread::currentThread() != window->thread()) return draw::kFail;
    window_ = window;
    primary_ = std::make_unique<Primary>(window);
    windowed_ = 1;

    // Failure comes back as a null surface instead of an error, so a missing video surface does
    // not stop the display from being made.
    auto make = [](int w, int h, uint32_t fourcc) {
        auto surface = std::make_unique<CDrawSurface>();
        if (surface->Create(SurfaceDesc{w, h, 0, fourcc, 0}) != draw::kOk) surface.reset();
        return surface;
    };
    video_ = make(videoWidth, videoHeight, draw::kFourccYuy2);
    if (!noRgb) rgbVideo_ = make(videoWidth, videoHeight, 0);
    auto back = std::make_unique<CDrawSurface>();
    const int32_t hr = back->Create(SurfaceDesc{width, height, 0, 0, 0});
    if (hr != draw::kOk) return hr;
    back_ = std::move(back);
    UpdateDestRect();
    return draw::kOk;
}

int32_t CDrawDisplay::ResizeFrameSurfaces(int width, int height) {
    int32_t hr = draw::kOk;
    if (video_) hr = video_->Create(SurfaceDesc{width, height, 0, draw::kFourccYuy2, 0});
    // After a creation with noRgb there is none yet, so this call adds it.
    if (!rgbVideo_) rgbVideo_ = std::make_unique<CDrawSurface>();
    hr = rgbVideo_->Create(SurfaceDesc{width, height, 0, 0, 0});
    return hr;
}

// Takes a snapshot in screen coordinates, to be renewed after the window moves or resizes. Present
// maps it back: a rectangle stored at x 100 lands at x -10 once the window stands at 110.
int32_t CDrawDisplay::UpdateDestRect() {
    if (windowed_) {
        if (window_) destRect_ = QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        destRect_ = QRect(QPoint(0, 0), screen->size());
    }
    return 0;
}

int32_t CDrawDisplay::CreateSurfaceFromBitmap(std::unique_ptr<CDrawSurface>* out, const CDibImage* bitmap,
                                              QSize size) {
    if (!primary_ || !bitmap || !out) return draw::kInvalidArg;
    auto surface = std::make_unique<CDrawSurface>();
    int32_t hr = surface->Create(SurfaceDesc{size.width(), size.height(), 0, 0, 0});
    if (hr == draw::kOk) hr = surface->DrawBitmap(bitmap, 0, 0, size.width(), size.height());
    // A failed creation or drawing empties *out, so no earlier surface is left there; the argument
    // check above leaves it untouched.
    if (hr != draw::kOk) {
        out->reset();
        return hr;
    }
    *out = std::move(surface);
    return draw::kOk;
}

int32_t CDrawDisplay::CreateSurfaceFromText(std::unique_ptr<CDrawSurface>* out, const QFont* font,
                                            const QString& text, uint32_t background, uint32_t textColour) {
    // Only a null string is refused. An empty one passes, measures 0 wide and gets the fallback
    // extent below.
    if (!primary_ || text.isNull() || !out) return draw::kInvalidArg;
    QFont f = font ? *font : QGuiApplication::font();
    // Smoothed edges would blend into the background and escape the colour
    // key as a fringe.
    f.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(f);
    QSize extent(metrics.horizontalAdvance(text), metrics.height());
    if (extent.width() <= 0 || extent.height() <= 0) extent = QSize(125, 16);

    auto surface = std::make_unique<CDrawSurface>();
    // The outline reaches one pixel beyond the glyphs on each side, hence 2 more each way and the
    // text at (1, 1). The fallback gives 127 x 18.
    const int32_t hr = surface->Create(SurfaceDesc{extent.width() + 2, extent.height() + 2, 0, 0, 0});
    if (hr != draw::kOk) {
        out->reset();
        return hr;
    }
    // Qt's raster engine garbles one-bit glyphs drawn straight onto a 16-bit
    // image, so the text is drawn in 32 bits and copied down; the colours
    // come out as a direct fill of the surface would give them.
    QImage* image = surface->Image();
    QImage text32(image->size(), QImage::Format_RGB32);
    text32.fill(GdiToQColor(background));
    {
        // The inner scope ends this painter before text32 is read as a source.
        QPainter painter(&text32);
        painter.setFont(f);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        DrawOutlinedText(painter, 1, 1, text, textColour);
    }
    {
        QPainter painter(image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, text32);
    }
    *out = std::move(surface);
    return draw::kOk;
}

// Draws into the primary's image, not the window itself; the picture appears when Qt delivers the
// paint event that update() schedules.
int32_t CDrawDisplay::Present(int x, int y, bool useDest) {
    if (!primary_ || !back_) return draw::kPointer;
    if (!window_ || QThread::currentThread() != window_->thread()) return draw::kFail;
    const QImage& back = *back_->Image();
    // Both forms arrive in screen coordinates and are mapped to the window's, in which the primary
    // image is kept.
    const QRect target = useDest ? QRect(window_->mapFromGlobal(destRect_.topLeft()), destRect_.size())
                                 : QRect(window_->mapFromGlobal(QPoint(x, y)), back.size());
    QImage& primary = primary_->Image();
    {
        QPainter painter(&primary);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, back);
    }
    // A target partly outside the window invalidates only its visible part, and one wholly outside
    // requests no repaint.
    const QRect shown = target & primary.rect();
    if (!shown.isEmpty()) window_->update(shown);
    return draw::kOk;
}

// Copies 16-bit pixels row by row without a painter or scaling; a source without an image, such as
// YUY2, is refused because its words are not RGB.
int32_t CDrawDisplay::BltFast(int x, int y, const CDrawSurface* src, const QRect* srcRect) {
    if (!back_) return draw::kPointer;
    if (!src || !src->Image()) return draw::kInvalidArg;
    QRect from =
        srcRect ? (*srcRect & QRect(QPoint(0, 0), src->GetSize())) : QRect(QPoint(0, 0), src->GetSize());
    QRect to(QPoint(x, y), from.size());
    const QRect clipped = to & QRect(QPoint(0, 0), back_->GetSize());
    if (clipped.isEmpty()) return draw::kOk;
    // What the clipping cuts off at the left or top is skipped in the source too: 100 columns
    // drawn at x = -10 start at source column 10 and are 90 wide.
    from.translate(clipped.topLeft() - to.topLeft());
    from.setSize(clipped.size());
    to = clipped;

    const SurfaceDesc& sd = src->Desc();
    const SurfaceDesc& dd = back_->Desc();
    // Two bytes per pixel; the pitch counts bytes and can exceed width * 2 through row padding.
    const uint8_t* s = src->Bits() + size_t(from.y()) * size_t(sd.pitch) + size_t(from.x()) * 2;
    uint8_t* d = back_->Bits() + size_t(to.y()) * size_t(dd.pitch) + size_t(to.x()) * 2;
    const int w = to.width();
    if (!src->HasColorKey()) {
        for (int row = 0; row < to.height(); ++row)
            std::memmove(d + size_t(row) * size_t(dd.pitch), s + size_t(row) * size_t(sd.pitch),
                         size_t(w) * 2);
        return draw::kOk;
    }
    // The key is compared as the surface's own 16-bit word, so only exact matches are transparent.
    const uint16_t key = uint16_t(src->ColorKey());
    for (int row = 0; row < to.height(); ++row) {
        const auto* sp = reinterpret_cast<const uint16_t*>(s + size_t(row) * size_t(sd.pitch));
        auto* dp = reinterpret_cast<uint16_t*>(d + size_t(row) * size_t(dd.pitch));
        // On a match the destination's own pixel is written back, which leaves it unchanged.
        for (int i = 0; i < w; ++i) dp[i] = sp[i] == key ? dp[i] : sp[i];
    }
    return draw::kOk;
}

int32_t CDrawDisplay::Blt(const QRect& dst, const CDrawSurface* src, const QRect* srcRect) {
    if (!back_) return draw::kPointer;
    if (!src || !src->IsValid()) return draw::kInvalidArg;
    const QRect whole(QPoint(0, 0), src->GetSize());
    const QRect from = srcRect ? (*srcRect & whole) : whole;
    const QImage* picture = src->Image();
    if (!picture) {
        const SurfaceDesc& sd = src->Desc();
        // Kept between calls and allocated again only when the source size changes, so repeated
        // frames of one size reuse it.
        if (scratch_.size() != whole.size()) {
            scratch_ = QImage(whole.size(), draw::kDisplayFormat);
            if (scratch_.isNull()) return draw::kOutOfMemory;
            scratch_.fill(0);
        }
        // The whole source is converted even when srcRect asks for a part, so `from` applies to
        // the converted picture unchanged.
        ConvertYuy2ToRgb565(&SharedYuvTables(), src->Bits(), size_t(sd.pitch),
                            reinterpret_cast<uint16_t*>(scratch_.bits()), size_t(scratch_.bytesPerLine()),
                            sd.width, sd.height);
        picture = &scratch_;
    }
    QPainter painter(back_->Image());
    // Source mode replaces the pixels under dst instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(dst, *picture, from);
    return draw::kOk;
}

// Does not refit, so the image can differ from the window's present size until the next Present;
// without a display it is null.
QImage CDrawDisplay::PrimaryImage() const { return primary_ ? primary_->Image() : QImage(); }
