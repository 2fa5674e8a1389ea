/*
 * Two simple widgets that stand in for the live view and the control panel: they keep what the
 * frame sets, count its calls, and paint from a skin they do not own and that may be null.
 */
#include "client/app/frame_standins.h"

#include "shared/skin/skin_library.h"

#include <QPainter>

namespace fl {

StandInLiveView::StandInLiveView(QWidget* parent, const SkinLibrary* skin) : QWidget(parent), skin_(skin) {
    // paintEvent fills the whole widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StandInLiveView::SetSlotRects(const std::vector<LayoutRectValue>& rects) {
    rects_ = rects;
    update();
}

void StandInLiveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(16, 16, 16));
    const QImage nosignal = skin_ ? skin_->bitmap("NOSIGNAL") : QImage();
    for (const LayoutRectValue& r : rects_) {
        // The layout's right and bottom are exclusive, QRect's corners inclusive: 0 to 100 becomes
        // 0 to 99, still 100 wide.
        const QRect tile(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        if (!nosignal.isNull())
            p.drawImage(tile, nosignal);
        else
            p.fillRect(tile, Qt::black);
        p.setPen(QColor(60, 60, 60));
        p.drawRect(tile.adjusted(0, 0, -1, -1));
    }
}

StandInControlPanel::StandInControlPanel(QWidget* parent, const SkinLibrary* skin) : QWidget(parent), skin_(skin) {
    // The panel frames the live view: only its own parts take the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StandInControlPanel::OnRecord() {
    ++records_;
    // Read during the command, so a caller that switches asking off around OnRecord leaves this
    // count unchanged.
    if (ask_) ++askedDuringRecord_;
    recording_ = !recording_;
}

void StandInControlPanel::paintEvent(QPaintEvent*) {
    if (!skin_) return;
    QPainter p(this);
    const QImage bottom = skin_->transparentBitmap("PANEL_BOTTOM_2");
    if (!bottom.isNull()) p.drawImage(QPoint(0, height() - bottom.height()), bottom);
    const QImage logo = skin_->transparentBitmap("FLLOGO");
    if (!logo.isNull()) p.drawImage(QPoint(width() - logo.width() - 4, 4), logo);
}

}  // namespace fl
