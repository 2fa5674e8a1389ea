/*
 * Turns an owner window's forwarded mouse events into picture changes and posted commands. Create
 * and SetBitmaps supply the owner, rectangle and picture names first; the mouse handlers do
 * nothing without an owner or while disabled. A handler changes state and calls ShowLook, which
 * swaps the current picture, marks it pending and asks the owner's widget to repaint. Draw
 * recomputes the picture from enabled and checked, so a pressed or hover look shows only if the
 * owner takes the pending mark and calls PaintBitmap.
 */
#include "client/ui/skin_button.h"

#include "shared/skin/skin_library.h"
#include "shared/ui/skin_picture.h"

#include <QCursor>
#include <QPainter>
#include <QWidget>

namespace fl {

int CSkinButton::Create(SkinButtonHost* owner, const SkinLibrary* module, const QRect& first, const QRect& rect,
                        uint32_t id, const std::string& name) {
    owner_ = owner;
    module_ = module;
    first_ = first;
    rect_ = rect;
    id_ = id;
    name_ = name;
    return 1;
}

int CSkinButton::SetBitmaps(const std::string& normal, const std::string& down, const std::string& hover,
                            const std::string& disabled) {
    normal_ = normal;
    down_ = down;
    hover_ = hover;
    disabled_ = disabled;
    current_ = normal_;
    return 1;
}

void CSkinButton::Draw(QPainter& p) {
    if (!enabled) {
        if (!disabled_.empty()) current_ = disabled_;
    } else {
        current_ = restingName();
    }
    PaintBitmap(p);
}

bool CSkinButton::PaintBitmap(QPainter& p) const {
    return DrawSkinPicture(p, module_, current_, rect_);
}

bool CSkinButton::TakeLookPending() {
    const bool pending = lookPending_;
    lookPending_ = false;
    return pending;
}

bool CSkinButton::HitTest(int x, int y) const {
    return SkinPictureHit(module_, current_, rect_, x, y);
}

void CSkinButton::ShowLook(const std::string& name) {
    current_ = name;
    lookPending_ = true;
    Invalidate();
}

void CSkinButton::OnLButtonDown(unsigned, int x, int y) {
    if (!owner_ || !enabled || !HitTest(x, y)) return;
    state = kPressed;
    ShowLook(checked ? normal_ : down_);
}

void CSkinButton::OnLButtonDownCommand(unsigned flags, int x, int y) {
    if (!owner_ || !enabled || !HitTest(x, y)) return;
    // The post is handled later: the owner sees the pressed state either way.
    state = kPressed;
    ShowLook(checked ? normal_ : down_);
    // A release over the button posts the same id again through OnLButtonUp, by then with state
    // back at kNormal.
    owner_->PostCommand(id_);
    (void)flags;
}

void CSkinButton::OnLButtonUp(unsigned, int x, int y) {
    if (!owner_ || !enabled || state != kPressed) return;
    // The resting picture goes in before the hit test, so its shape decides whether the release
    // counts; outside it the press ends without a command.
    ShowLook(restingName());
    state = kNormal;
    if (HitTest(x, y)) owner_->PostCommand(id_);
}

void CSkinButton::OnMouseMove(unsigned flags, int x, int y) {
    // A press keeps its look until release, and a drag with only the left button down starts no
    // hover.
    if (!owner_ || state == kPressed || flags == kMouseLeftOnly || !enabled) return;
    if (HitTest(x, y)) {
        if (state == kNormal && !checked && !hover_.empty()) {
            state = kHover;
            ShowLook(hover_);
        }
    } else if (state == kHover) {
        state = kNormal;
        ShowLook(restingName());
    }
}

void CSkinButton::Enable(bool enable) {
    const int e = enable ? 1 : 0;
    if (e == enabled) return;
    enabled = e;
    QWidget* w = owner_ ? owner_->SkinWidget() : nullptr;
    if (!e && w && rect_.contains(w->mapFromGlobal(QCursor::pos()))) w->setCursor(Qt::ArrowCursor);
    if (e)
        ShowLook(restingName());
    else if (!disabled_.empty())
        ShowLook(disabled_);
}

void CSkinButton::Invalidate() {
    if (!owner_) return;
    if (QWidget* w = owner_->SkinWidget()) w->update(rect_);
}

}  // namespace fl
