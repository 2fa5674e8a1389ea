#pragma once
// A toolbar button of the control: bitmaps by id for its normal, pressed,
// hover and disabled looks, drawn onto the control's surface with black
// transparent. The button of the selected layout is latched: drawn pressed,
// without hover. Hits count only on the current bitmap's non-black pixels.

#include <QImage>
#include <QRect>

#include <functional>

namespace linkview {

inline constexpr int kButtonStateNormal = 1, kButtonStatePressed = 2, kButtonStateHover = 3;

class CTileButton {
public:
    // Draws a bitmap into the button's rectangle; what the owner gives.
    using Painter = std::function<void(const QRect& rect, int bitmapId)>;
    // Posts a command to the owner.
    using Poster = std::function<void(int command)>;

    void Create(const QRect& rect, int command, int normal, int pressed, int hover, int disabled, bool enabled,
                Painter paint, Poster post);

    // Paint: the current bitmap from the state, then draw.
    void Paint();
    bool HitTest(QPoint p) const;
    void OnPress(QPoint p);
    void OnRelease(QPoint p);
    void OnHover(bool leftButtonOnly, QPoint p);
    bool OnCursor(QPoint p) const { return enabled_ && HitTest(p); }
    void Enable(bool enable);
    void SetLatched(bool latched);

    bool Enabled() const { return enabled_; }
    bool Latched() const { return latched_; }
    int State() const { return state_; }
    int Current() const { return current_; }
    int Command() const { return command_; }
    const QRect& Rect() const { return rect_; }

private:
    void Draw();

    QRect rect_;
    int command_ = 0;
    int normal_ = 0, pressed_ = 0, hover_ = 0, disabled_ = 0;
    int current_ = 0;
    int state_ = kButtonStateNormal;
    bool enabled_ = true;
    bool latched_ = false;
    Painter paint_;
    Poster post_;
};

}  // namespace linkview
