#pragma once
// CImageAdjustPanel: the playback panel's small image adjustment window
// over the skin bitmap "IMAGE_ADJUST_UP": four sliders (brightness,
// contrast, saturation, hue; -100..100) applied when the channels' pictures
// are drawn, four reset buttons (commands 1530-1533), the player paused
// while a slider is dragged and resumed after it, and the window dragged by
// the mouse once it moved 3 pixels or more.

#include "shared/playback/image_adjust.h"

#include <QPoint>
#include <QWidget>

#include <array>

class QSlider;
class QPushButton;
class SkinLibrary;

namespace fl {

class CImageAdjustPanel : public QWidget {
public:
    static constexpr int kFirstReset = 1530;

    // `video`: the playback panel, whose video area is repainted on changes.
    CImageAdjustPanel(QWidget* parent, const SkinLibrary* skin, QWidget* video);

    void OnCommand(int id);
    // The scroll handler's rule: dragging pauses a playing player; the end
    // of the drag resumes it, or only repaints when it was not playing.
    void OnSliderPressed();
    void OnSliderReleased();
    ImageAdjustment Values() const;
    QSlider* Slider(int i) const { return sliders_[size_t(i)]; }
    QPushButton* ResetButton(int i) const { return resets_[size_t(i)]; }
    bool PausedByDrag() const { return pausedByDrag_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void changed();

    const SkinLibrary* skin_;
    QWidget* video_;
    std::array<QSlider*, 4> sliders_{};
    std::array<QPushButton*, 4> resets_{};
    QPoint last_;
    bool dragging_ = false;
    bool pausedByDrag_ = false;
};

}  // namespace fl
