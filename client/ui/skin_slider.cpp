/*
 * Paints only a slider's thumb and leaves value, range and mouse handling to QSlider. SetSkin
 * supplies picture names and size; each paint asks the style for the handle, centres the thumb on
 * it and picks the picture by the flag the focus events keep.
 */
#include "client/ui/skin_slider.h"

#include "shared/skin/skin_library.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace fl {

CSkinSlider::CSkinSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setTickPosition(QSlider::NoTicks);
}

// A rectangle built as QRect(2, 3, 18, 27) gives a thumb 20 wide and 30 high.
void CSkinSlider::SetSkin(const std::string& thumb, const std::string& focusedThumb, const QRect& thumbRect,
                          const SkinLibrary* module) {
    thumb_ = thumb;
    focusedThumb_ = focusedThumb;
    // (left, top, right, bottom) read as a rectangle: right and bottom are the size.
    thumbWidth_ = thumbRect.left() + thumbRect.width();
    thumbHeight_ = thumbRect.top() + thumbRect.height();
    module_ = module;
    update();
}

QRect CSkinSlider::ThumbFor(const QRect& r) const {
    const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
    // QRect corners are inclusive, hence the -1: a 20 by 10 thumb on QRect(40, 0, 10, 20) spans
    // (35, 5) to (54, 14).
    return QRect(QPoint(cx - thumbWidth_ / 2, cy - thumbHeight_ / 2), QPoint(cx + thumbWidth_ / 2 - 1, cy + thumbHeight_ / 2 - 1));
}

void CSkinSlider::paintEvent(QPaintEvent*) {
    if (!module_ || thumbWidth_ <= 0 || thumbHeight_ <= 0) return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // Stored before the picture loads, so ThumbRect() follows the handle even when loading fails.
    thumbRect_ = ThumbFor(handle);
    const QImage img = module_->transparentBitmap(focused_ ? focusedThumb_ : thumb_);
    if (img.isNull()) return;
    QPainter p(this);
    p.drawImage(thumbRect_.topLeft(), img);
}

void CSkinSlider::focusInEvent(QFocusEvent* e) {
    QSlider::focusInEvent(e);
    focused_ = true;
    update();
}

void CSkinSlider::focusOutEvent(QFocusEvent* e) {
    QSlider::focusOutEvent(e);
    focused_ = false;
    update();
}

}  // namespace fl
