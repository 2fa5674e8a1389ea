/*
 * Draws and runs the skinned controls: bitmap buttons, sliders with a bitmap thumb or a backdrop,
 * and a coloured label, with helpers for layout rectangles and fonts. A button is no widget of its
 * own: its owner passes it mouse positions and a painter, and it asks the owner to repaint its
 * rectangle. Press, Release and Hover move it between three states, and a command is posted only
 * when a press is released on the button. Setup has to come before SetBitmaps, which takes the hit
 * mask from the skin.
 */
#include "playback/app/skin_controls.h"

#include "platform/ini/ini.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

int CSkinButton::Setup(QWidget* owner, const SkinLibrary* skin, const QRect& rect, int commandId, Poster post) {
    owner_ = owner;
    skin_ = skin;
    rect_ = rect;
    id_ = commandId;
    post_ = std::move(post);
    return 1;
}

int CSkinButton::SetBitmaps(const std::string& normal, const std::string& down, const std::string& hover,
                            const std::string& disabled) {
    normal_ = normal;
    down_ = down;
    hover_ = hover;
    disabled_ = disabled;
    shown_ = normal;
    // The mask comes from the normal picture and stays the same for the other images, so the
    // clickable shape does not change with the state.
    mask_ = skin_ ? skin_->bitmap(normal) : QImage();
    return 1;
}

int CSkinButton::HitTest(int x, int y) const {
    if (!rect_.contains(x, y) || mask_.isNull()) return 0;
    // The mask is stretched over the rectangle like the picture.
    const int mx = (x - rect_.left()) * mask_.width() / std::max(1, rect_.width());
    // With a mask 20 high over a rectangle 40 high, a point 30 below the top reads mask row 15.
    const int my = (y - rect_.top()) * mask_.height() / std::max(1, rect_.height());
    if (mx < 0 || my < 0 || mx >= mask_.width() || my >= mask_.height()) return 0;
    // Black mask pixels do not count as part of the button; the AND drops the alpha byte, which
    // would otherwise make opaque black non-zero.
    return (mask_.pixel(mx, my) & 0xFFFFFF) != 0 ? 1 : 0;
}

void CSkinButton::Draw(QPainter& painter) const {
    if (!skin_ || rect_.isEmpty()) return;
    const QImage img = skin_->transparentBitmap(shown_);
    if (img.isNull()) return;
    painter.drawImage(rect_, img);
}

void CSkinButton::Invalidate() const {
    if (owner_) owner_->update(rect_);
}

void CSkinButton::show(const std::string& name) {
    shown_ = name;
    Invalidate();
}

// On a disabled button the check is just remembered; Enable shows the matching image later.
void CSkinButton::SetCheck(bool on) {
    checked_ = on;
    if (enabled_) show(checkedImage());
}

void CSkinButton::Enable(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // The pointer may be resting on the button as it goes dead, so the owner's cursor is reset at
    // once.
    if (!on && owner_ && HitTest(owner_->mapFromGlobal(QCursor::pos()).x(), owner_->mapFromGlobal(QCursor::pos()).y()))
        owner_->unsetCursor();
    // This also drops a press in progress: a later Release finds the state not pressed and posts
    // nothing.
    state_ = kNormal;
    if (on)
        show(checkedImage());
    else if (!disabled_.empty())
        show(disabled_);
    // Without a disabled bitmap the last image stays.
}

bool CSkinButton::Press(int x, int y) {
    if (!owner_ || !enabled_ || !HitTest(x, y)) return false;
    state_ = kPressed;
    // A checked button shows its normal image while held, so that the press is visible.
    show(checked_ ? normal_ : down_);
    return true;
}

bool CSkinButton::Release(int x, int y) {
    if (!owner_ || !enabled_ || state_ != kPressed) return false;
    state_ = kNormal;
    show(checkedImage());
    // Letting go outside the button cancels the click, but the state and image have already been
    // put back.
    if (!HitTest(x, y)) return false;
    // Comes last, so the handler finds the button already settled and may disable or check it.
    if (post_) post_(id_);
    return true;
}

void CSkinButton::Hover(bool leftHeld, int x, int y) {
    if (!owner_ || state_ == kPressed || leftHeld || !enabled_) return;
    const bool in = HitTest(x, y);
    // Without a hover image the state stays normal, so there is nothing to undo when the pointer
    // leaves.
    if (in && state_ == kNormal && !hover_.empty()) {
        state_ = kHover;
        show(hover_);
    } else if (!in && state_ == kHover) {
        state_ = kNormal;
        show(checkedImage());
    }
}

// Reads "left, top, right, bottom" from the layout file. The result is emptied first, so a missing
// or malformed entry leaves an empty rectangle and returns false. An entry wholly outside the
// bounds still returns true, with an empty rectangle.
bool ReadLayoutRect(const std::string& layoutPath, const std::string& key, const QRect& bounds, QRect* out) {
    const std::string v = platform::ini::getString(layoutPath, kLayoutSection, key, "");
    int l = 0, t = 0, r = 0, b = 0;
    char tail = 0;
    *out = QRect();
    // The extra %c catches trailing text: "10,20,110,60" converts 4 items, while "10,20,110,60x"
    // converts 5 and is refused.
    if (v.empty() || std::sscanf(v.c_str(), "%d , %d , %d , %d %c", &l, &t, &r, &b, &tail) != 4) return false;
    // A reversed rectangle is empty.
    *out = QRect(QPoint(l, t), QPoint(r - 1, b - 1)).intersected(bounds);
    return true;
}

// Styles 2 to 8 are bold, and 6 to 8 repeat the sizes of 3 to 5 in italics. Other numbers give
// plain 12 pixel text.
QFont CreateStyledFont(int style, const QWidget* window) {
    QFont f = window ? window->font() : QApplication::font();
    int px = 12;
    bool bold = true, italic = false;
    switch (style) {
        case 2: break;
        case 3: px = 21; break;
        case 4: px = 16; break;
        case 5: px = 13; break;
        case 6: px = 21; italic = true; break;
        case 7: px = 16; italic = true; break;
        case 8: px = 13; italic = true; break;
        default: bold = false; break;
    }
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    return f;
}

CPositionSlider::CPositionSlider(QWidget* parent, Qt::Orientation o) : QSlider(o, parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void CPositionSlider::SetThumbBitmaps(const std::string& normal, const std::string& focused, int, int, int width,
                                      int height, const SkinLibrary* skin) {
    normal_ = normal;
    focused_ = focused;
    // At least one pixel, so the thumb never has an empty rectangle.
    thumbWidth_ = std::max(1, width);
    thumbHeight_ = std::max(1, height);
    skin_ = skin;
    update();
}

// Scales the value to the distance the thumb can travel. For a range of 0 to 320, a width of 330
// and a thumb 10 wide, the travel is 320 and value 160 puts the left edge at 160. The product is
// formed in 64 bits so that a wide range cannot overflow it.
QRect CPositionSlider::ThumbRect() const {
    const int span = std::max(1, maximum() - minimum());
    if (orientation() == Qt::Vertical) {
        // The maximum at the top.
        const int travel = std::max(0, height() - thumbHeight_);
        const int y = int(int64_t(maximum() - value()) * travel / span);
        return QRect((width() - thumbWidth_) / 2, y, thumbWidth_, thumbHeight_);
    }
    const int travel = std::max(0, width() - thumbWidth_);
    const int x = int(int64_t(value() - minimum()) * travel / span);
    return QRect(x, (height() - thumbHeight_) / 2, thumbWidth_, thumbHeight_);
}

// The reverse of ThumbRect, centring the thumb on the pointer: in the same example x 165 gives
// (165 - 5) * 320 / 320 = 160. Points beyond the ends clamp to the range.
int CPositionSlider::valueAt(int x, int y) const {
    if (orientation() == Qt::Vertical) {
        const int travel = std::max(1, height() - thumbHeight_);
        const int v = maximum() - int(int64_t(y - thumbHeight_ / 2) * (maximum() - minimum()) / travel);
        return std::clamp(v, minimum(), maximum());
    }
    const int travel = std::max(1, width() - thumbWidth_);
    const int v = minimum() + int(int64_t(x - thumbWidth_ / 2) * (maximum() - minimum()) / travel);
    return std::clamp(v, minimum(), maximum());
}

void CPositionSlider::mousePressEvent(QMouseEvent* e) {
    setFocus();
    // Set before the value changes, so that listeners already see the slider as held and can tell
    // a drag from a programmed move.
    setSliderDown(true);
    setValue(valueAt(int(e->position().x()), int(e->position().y())));
}

void CPositionSlider::mouseReleaseEvent(QMouseEvent*) { setSliderDown(false); }

void CPositionSlider::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) setValue(valueAt(int(e->position().x()), int(e->position().y())));
}

void CPositionSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Drawn first, as the groove and thumb go on top. The groove starts and ends half a thumb from
    // the edges, following the path of the thumb's centre.
    if (!backdrop_.isNull()) p.drawImage(0, 0, backdrop_);
    // The channel: a thin groove along the middle.
    if (orientation() == Qt::Vertical)
        p.fillRect(QRect(width() / 2 - 1, thumbHeight_ / 2, 3, height() - thumbHeight_), QColor(0x30, 0x30, 0x34));
    else
        p.fillRect(QRect(thumbWidth_ / 2, height() / 2 - 1, width() - thumbWidth_, 3), QColor(0x30, 0x30, 0x34));
    // Without a skin or a thumb picture a grey block is drawn instead, so the slider stays usable.
    const QImage thumb = skin_ ? skin_->transparentBitmap(ThumbShown()) : QImage();
    if (!thumb.isNull())
        p.drawImage(ThumbRect(), thumb);
    else
        p.fillRect(ThumbRect(), QColor(0x90, 0x90, 0x90));
}

CBackdropSlider::CBackdropSlider(Qt::Orientation o, QWidget* parent) : QSlider(o, parent) {
    // Qt then no longer clears the background, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CBackdropSlider::paintEvent(QPaintEvent* e) {
    {
        // The inner block ends this painter before QSlider::paintEvent opens its own; two painters
        // may not be active on one widget.
        QPainter p(this);
        if (!backdrop_.isNull())
            p.drawImage(0, 0, backdrop_);
        else
            p.fillRect(rect(), palette().window());
    }
    QSlider::paintEvent(e);
}

CColorStatic::CColorStatic(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void CColorStatic::SetFontStyle(int style) {
    style_ = style;
    setFont(CreateStyledFont(style, parentWidget()));
}

void CColorStatic::SetTextColour(const QColor& c) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c);
    setPalette(pal);
}

void CColorStatic::paintEvent(QPaintEvent* e) {
    // Style 0 counts as not chosen and becomes style 5, 13 pixel bold, at the first paint; style_
    // is then 5, so this does not repeat.
    if (style_ == 0) SetFontStyle(5);
    QLabel::paintEvent(e);
}
