#include "webview/tile_paint.h"

#include <QPainter>

#include "webview/bitmaps.h"

namespace linkview {

void DrawRedText(QPainter& p, const QRect& r, const std::string& text) {
    QString t = QString::fromStdString(text);
    t.remove(QLatin1Char('\r'));
    p.setPen(Qt::red);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t);
}

void CTilePainter::Paint(QImage& surface, const QRect& tile, const QImage& picture, bool noPicture, int position,
                         const std::string& name, const std::string& timeText, const QFont* font) {
    std::string caption = "[" + std::to_string(position) + "]" + name;
    QPainter p;
    if (noPicture) {
        p.begin(&surface);
        p.drawImage(tile, LinkviewBitmap(248));
    } else {
        // An opaque picture is copied as the painter would draw it; one with
        // alpha is laid over what is there.
        if (picture.hasAlphaChannel()) {
            p.begin(&surface);
            p.drawImage(tile, picture);
        } else {
            stretch_.Draw(surface, tile, picture);
            p.begin(&surface);
        }
        caption += " " + timeText;
    }
    if (font) p.setFont(*font);
    DrawRedText(p, QRect(QPoint(tile.x() + 2, tile.y() + 2), QPoint(tile.x() + tile.width() - 10, tile.y() + 50)),
                caption);
}

}  // namespace linkview
