#include "webview/tile_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "webview/bitmaps.h"
#include "webview/tiles.h"

namespace linkview {

void DrawRedText(QPainter& p, const QRect& r, const std::string& text) {
    QString t = QString::fromStdString(text);
    t.remove(QLatin1Char('\r'));
    p.setPen(Qt::red);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t);
}

CTilePainter::CTilePainter(std::shared_ptr<CaptionLines> shared) : shared_(std::move(shared)) {}
CTilePainter::~CTilePainter() = default;
CTilePainter::CTilePainter(CTilePainter&&) noexcept = default;
CTilePainter& CTilePainter::operator=(CTilePainter&&) noexcept = default;

// DrawRedText's text as the painter lays it out, with each line of the
// text (between the line breaks) laid out on its own and kept: the lines
// wrap and stand where the painter puts them, on whole pixels one below the
// other, cut at the rectangle when they leave it.
void CTilePainter::DrawCaption(QPainter& p, const QRect& rect, const std::string& caption) {
    QString text = QString::fromStdString(caption);
    text.remove(QLatin1Char('\r'));
    const QStringList parts = text.split(QLatin1Char('\n'));
    // Others are left to the painter: empty lines, tabs, and scripts that
    // may run right to left (their direction is the whole text's).
    bool plain = p.layoutDirection() != Qt::RightToLeft;
    for (const QString& part : parts) {
        plain = plain && !part.isEmpty();
        for (const QChar c : part) plain = plain && c != QLatin1Char('\t') && c.unicode() < 0x590;
    }
    if (!plain) {
        paragraphs_.clear();
        DrawRedText(p, rect, caption);
        return;
    }
    const QRectF r(rect);
    const QFont font = p.font();
    const qreal lineWidth = std::max<qreal>(0, r.width());
    // The metrics look the font's engine up: once per font.
    if (!leadingKnown_ || !(font == leadingFont_)) {
        leading_ = QFontMetricsF(font).leading();
        leadingFont_ = font;
        leadingKnown_ = true;
    }
    const qreal leading = leading_;
    std::vector<CaptionLine> laid;
    for (const QString& part : parts) {
        const auto same = [&](const CaptionLine& k) {
            return k.layout && k.text == part && k.width == lineWidth && k.font == font;
        };
        auto kept = std::find_if(paragraphs_.begin(), paragraphs_.end(), same);
        if (kept != paragraphs_.end()) {
            laid.push_back(std::move(*kept));
            continue;
        }
        if (shared_) {
            auto other = std::find_if(shared_->lines.rbegin(), shared_->lines.rend(), same);
            if (other != shared_->lines.rend()) {
                laid.push_back(*other);
                continue;
            }
        }
        auto layout = std::make_shared<QTextLayout>(part, font);
        QTextOption option;
        option.setTextDirection(p.layoutDirection());
        option.setAlignment(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WordWrap);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        qreal height = -leading;
        for (QTextLine l = layout->createLine(); l.isValid(); l = layout->createLine()) {
            l.setLineWidth(lineWidth);
            height = std::ceil(height + leading);
            l.setPosition(QPointF(0, height));
            height += l.ascent() + l.descent();
        }
        layout->endLayout();
        laid.push_back(CaptionLine{part, font, lineWidth, std::move(layout)});
        if (shared_) {
            // Enough for a name and a time in every tile.
            if (shared_->lines.size() >= 2 * kMaxCameras) shared_->lines.pop_front();
            shared_->lines.push_back(laid.back());
        }
    }
    paragraphs_ = std::move(laid);
    // Where each paragraph starts, and how many of its lines are drawn: the
    // painter stops at the first line that reaches the bottom.
    struct Placed {
        qreal top;
        int lines;
    };
    std::vector<Placed> placed;
    qreal height = -leading, width = 0;
    bool full = false;
    for (const CaptionLine& g : paragraphs_) {
        if (full) break;
        Placed at{std::ceil(height + leading), 0};
        for (int i = 0; i < g.layout->lineCount() && !full; ++i) {
            const QTextLine l = g.layout->lineAt(i);
            height = std::ceil(height + leading);
            height += l.ascent() + l.descent();
            width = std::max(width, l.naturalTextWidth());
            ++at.lines;
            full = height >= r.height();
        }
        placed.push_back(at);
    }
    p.setPen(Qt::red);
    const bool clip = !r.contains(QRectF(r.x(), r.y(), width, height));
    if (clip) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    for (size_t k = 0; k < placed.size(); ++k)
        for (int i = 0; i < placed[k].lines; ++i)
            paragraphs_[k].layout->lineAt(i).draw(&p, QPointF(r.x(), r.y() + placed[k].top));
    if (clip) p.restore();
}

void CTilePainter::Paint(QImage& surface, const QRect& tile, const QImage& picture, bool bottomUp,
                         bool noPicture, int position, const std::string& name, const std::string& timeText,
                         const QFont* font) {
    std::string caption = "[" + std::to_string(position) + "]" + name;
    QPainter p;
    if (noPicture) {
        p.begin(&surface);
        p.drawImage(tile, LinkviewBitmap(248));
    } else {
        // An opaque picture is copied as the painter would draw it; one with
        // alpha is laid over what is there.
        if (bottomUp) {
            if (picture.format() == QImage::Format_RGB555 && !picture.isNull())
                stretch_.Draw(surface, tile,
                              StretchSource{reinterpret_cast<const uint16_t*>(
                                                picture.constScanLine(picture.height() - 1)),
                                            -picture.bytesPerLine() / 2, picture.size(), true});
            p.begin(&surface);
        } else if (picture.hasAlphaChannel()) {
            p.begin(&surface);
            p.drawImage(tile, picture);
        } else {
            stretch_.Draw(surface, tile, picture);
            p.begin(&surface);
        }
        caption += " " + timeText;
    }
    if (font) p.setFont(*font);
    DrawCaption(p, QRect(QPoint(tile.x() + 2, tile.y() + 2), QPoint(tile.x() + tile.width() - 10, tile.y() + 50)),
                caption);
}

std::vector<CTilePainter> TilePainters(size_t count) {
    const auto shared = std::make_shared<CaptionLines>();
    std::vector<CTilePainter> painters;
    for (size_t i = 0; i < count; ++i) painters.emplace_back(shared);
    return painters;
}

}  // namespace linkview
