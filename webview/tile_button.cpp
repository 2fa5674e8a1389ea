/*
 * Turns mouse events and changes of the enabled and latched flags into a state and a current
 * bitmap, which the owner's painter draws. Create comes first, since presses and releases do
 * nothing without a painter. Paint works the bitmap out afresh from the flags, while the mouse
 * methods set it directly. The command is posted on release, if the button was in the pressed
 * state and the point still hits it.
 */
#include "webview/tile_button.h"

#include "webview/bitmaps.h"

namespace linkview {

void CTileButton::Create(const QRect& rect, int command, int normal, int pressed, int hover, int disabled,
                         bool enabled, Painter paint, Poster post) {
    rect_ = rect;
    command_ = command;
    normal_ = normal;
    pressed_ = pressed;
    hover_ = hover;
    disabled_ = disabled;
    enabled_ = enabled;
    latched_ = false;
    state_ = kButtonStateNormal;
    current_ = enabled ? normal : disabled;
    paint_ = std::move(paint);
    post_ = std::move(post);
}

void CTileButton::Draw() {
    if (current_ && paint_) paint_(rect_, current_);
}

void CTileButton::Paint() {
    current_ = enabled_ ? (latched_ ? pressed_ : normal_) : disabled_;
    Draw();
}

bool CTileButton::HitTest(QPoint p) const {
    if (!rect_.contains(p) || !current_) return false;
    const QImage img = LinkviewBitmap(current_);
    const QPoint at = p - rect_.topLeft();
    // Beyond the bitmap's own size counts as a hit.
    if (img.isNull() || at.x() >= img.width() || at.y() >= img.height()) return true;
    return (img.pixel(at) & 0xFFFFFF) != 0;
}

void CTileButton::OnPress(QPoint p) {
    if (!paint_ || !enabled_ || !HitTest(p)) return;
    state_ = kButtonStatePressed;
    // A latched button already looks pressed, so pressing it shows the normal bitmap to make the
    // press visible.
    current_ = latched_ ? normal_ : pressed_;
    Draw();
}

void CTileButton::OnRelease(QPoint p) {
    if (!paint_ || !enabled_ || state_ != kButtonStatePressed) return;
    // Set before the hit test below, which therefore reads the pixels of the resting bitmap and
    // not of the pressed one.
    current_ = latched_ ? pressed_ : normal_;
    Draw();
    state_ = kButtonStateNormal;
    if (HitTest(p) && post_) post_(command_);
}

void CTileButton::OnHover(bool leftButtonOnly, QPoint p) {
    if (state_ == kButtonStatePressed || leftButtonOnly || !enabled_) return;
    if (HitTest(p)) {
        if (state_ == kButtonStateNormal && !latched_ && hover_) {
            current_ = hover_;
            state_ = kButtonStateHover;
            Draw();
        }
    } else if (state_ == kButtonStateHover) {
        current_ = latched_ ? pressed_ : normal_;
        state_ = kButtonStateNormal;
        Draw();
    }
}

void CTileButton::Enable(bool enable) {
    if (enable == enabled_) return;
    enabled_ = enable;
    // A press under way is dropped, so its release posts nothing.
    state_ = kButtonStateNormal;
    Paint();
}

void CTileButton::SetLatched(bool latched) {
    latched_ = latched;
    state_ = latched ? kButtonStatePressed : kButtonStateNormal;
    Paint();
}

}  // namespace linkview
