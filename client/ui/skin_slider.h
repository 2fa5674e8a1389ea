#pragma once
// CSkinSlider: the client's position slider. The track is not drawn: the
// widget paints no background, so its channel shows the panel beneath it;
// the thumb is a skin picture (the focused one while the slider has the
// keyboard focus), black transparent, centred on the style's handle. A
// slider whose skin was never set draws no thumb.

#include <QRect>
#include <QSlider>

#include <string>

class SkinLibrary;

namespace fl {

class CSkinSlider : public QSlider {
public:
    explicit CSkinSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Of the rectangle only right and bottom are used, as the thumb's size.
    void SetSkin(const std::string& thumb, const std::string& focusedThumb, const QRect& thumbRect,
                 const SkinLibrary* module);
    // Where the thumb was drawn last (empty before).
    const QRect& ThumbRect() const { return thumbRect_; }
    // The thumb rectangle for the style's handle rectangle r.
    QRect ThumbFor(const QRect& r) const;
    bool Focused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    const SkinLibrary* module_ = nullptr;
    std::string thumb_, focusedThumb_;
    int thumbWidth_ = 0, thumbHeight_ = 0;
    QRect thumbRect_;
    bool focused_ = false;
};

}  // namespace fl
