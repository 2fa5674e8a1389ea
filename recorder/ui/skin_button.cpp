/*
 * Implements a bitmap button that lives inside its owner's widget and has no window of its own.
 * The owner forwards mouse events; each handler picks a bitmap name into current_ and asks the
 * owner's widget to repaint, and Draw later paints that name. Hit tests use the same current_, so
 * the clickable shape follows the picture shown. While mouseLook_ is set, Draw keeps the name
 * chosen by the mouse; otherwise it derives it again from the checked field. Create and SetBitmaps
 * have to run before the button can draw or react.
 */
#include "recorder/ui/skin_button.h"

#include "shared/skin/skin_library.h"
#include "shared/ui/skin_picture.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

int CSkinButton::Create(SkinButtonOwner* owner, const SkinLibrary* module, const int first[4],
                        const int rect[4], uint32_t id, const std::string& name) {
    owner_ = owner;
    module_ = module;
    first_ = RectFromLtrb(first);
    rect_ = RectFromLtrb(rect);
    id_ = id;
    name_ = name;
    return 1;
}

int CSkinButton::SetBitmaps(const std::string& normal, const std::string& checked, const std::string& hover,
                            const std::string& disabled) {
    normal_ = normal;
    checkedName_ = checked;
    hover_ = hover;
    disabled_ = disabled;
    current_ = normal_;
    return 1;
}

void CSkinButton::Draw(QPainter& p) {
    if (enabled) {
        // Recomputed at each paint because the owner writes checked directly; a pressed or hover
        // picture has to survive the repaint it asked for.
        if (!mouseLook_) current_ = restingName();
    } else if (!disabled_.empty()) {
        current_ = disabled_;
    }
    DrawBitmap(p);
}

int CSkinButton::DrawBitmap(QPainter& p) {
    return DrawSkinPicture(p, module_, current_, rect_) ? 1 : 0;
}

bool CSkinButton::HitTest(int x, int y) const {
    return SkinPictureHit(module_, current_, rect_, x, y);
}

void CSkinButton::OnLButtonDown(unsigned, int x, int y) {
    if (!owner_ || !enabled || !HitTest(x, y)) return;
    state = kPressed;
    // With checked 0 the press shows the checked picture, with checked 1 the normal one, a preview
    // of the toggled look. The checked field itself is left to the owner.
    current_ = checked ? normal_ : checkedName_;  // the opposite of the checked look
    mouseLook_ = true;
    Invalidate();
}

void CSkinButton::OnLButtonDownNotify(unsigned flags, int x, int y) {
    if (!owner_ || !enabled || !HitTest(x, y)) return;
    owner_->PostCommand(id_);
    OnLButtonDown(flags, x, y);
}

void CSkinButton::OnLButtonUp(unsigned, int x, int y) {
    // Only a press that began on this element counts, so releasing a button pressed elsewhere
    // posts nothing.
    if (!owner_ || !enabled || state != kPressed) return;
    current_ = restingName();
    mouseLook_ = false;
    Invalidate();
    state = kNormal;
    // Tested after current_ went back to the resting picture, so that picture's shape decides.
    // Releasing outside it cancels the click.
    if (HitTest(x, y)) owner_->PostCommand(id_);
}

void CSkinButton::OnMouseMove(unsigned flags, int x, int y) {
    if (!owner_ || state == kPressed || flags == MK_LBUTTON || !enabled) return;
    const bool hit = HitTest(x, y);
    // Requiring kNormal means further moves inside the element do not repaint it. A checked
    // element, or one without a hover bitmap, has no hover look.
    if (hit && state == kNormal && !checked && !hover_.empty()) {
        current_ = hover_;
        state = kHover;
        mouseLook_ = true;
        Invalidate();
    } else if (!hit && state == kHover) {
        current_ = restingName();
        state = kNormal;
        mouseLook_ = false;
        Invalidate();
    }
}

bool CSkinButton::OnSetCursor(int x, int y, const QCursor& cursor) {
    if (!owner_ || !enabled || !HitTest(x, y)) return false;
    if (QWidget* w = owner_->SkinWidget()) w->setCursor(cursor);
    return true;
}

void CSkinButton::Enable(bool enable) {
    const int e = enable ? 1 : 0;
    if (e == enabled) return;
    enabled = e;
    QWidget* w = owner_ ? owner_->SkinWidget() : nullptr;
    // A disabled element no longer answers OnSetCursor, so a cursor it had set would stay; the
    // arrow is restored if the pointer is over the rectangle.
    if (!e && w && rect_.contains(w->mapFromGlobal(QCursor::pos()))) w->setCursor(Qt::ArrowCursor);
    // Hands the choice of picture back to Draw, whatever the mouse had set before.
    mouseLook_ = false;
    if (e) {
        current_ = restingName();
        if (state == kHover) state = kNormal;
    } else if (disabled_.empty()) {
        return;  // nothing drawn: the last picture stays
    } else {
        current_ = disabled_;
    }
    Invalidate();
}

void CSkinButton::Invalidate() {
    if (!owner_) return;
    // Only schedules a repaint, so several changes in one event can end in a single Draw.
    if (QWidget* w = owner_->SkinWidget()) w->update(rect_);
}

void CSkinButton::DrawGrid(QPainter& p, const int* states, int count, int gapX, int gapY, int perRow) {
    if (!module_ || !states || count <= 0) return;
    const QImage off = module_->transparentBitmap(disabled_);
    const QImage on = module_->transparentBitmap(checkedName_);
    const QImage normal = module_->transparentBitmap(normal_);
    // All three bitmaps are required, even when the states would use only one of them.
    if (off.isNull() || on.isNull() || normal.isNull()) return;
    const int cellW = rect_.width(), cellH = rect_.height();
    const int columns = perRow > 0 ? perRow : count;
    const int rows = perRow > 0 ? count / perRow : 1;
    p.save();
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            // Cells are numbered row by row: with perRow 4, index 5 is row 1, column 1, one cell
            // size plus one gap from the left and from the top.
            const int k = row * columns + col;
            if (k >= count) break;
            const QImage* img = nullptr;
            if (!enabled || states[k] == -1)
                img = &off;
            else if (states[k] == 0)
                img = &normal;
            else if (states[k] == 1)
                img = &on;
            if (!img) continue;
            const QRect cell(rect_.left() + col * (cellW + gapX), rect_.top() + row * (cellH + gapY), cellW,
                             cellH);
            // Unscaled, clipped to the cell.
            p.drawImage(cell.topLeft(), *img,
                        QRect(0, 0, std::min(cellW, img->width()), std::min(cellH, img->height())));
        }
    }
    p.restore();
}
