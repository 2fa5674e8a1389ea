#pragma once
// The floating image adjustment panel: four vertical sliders (-100..100,
// 0 neutral) with a reset button each, dragged about by any point of its
// face. A slider moved while playing pauses playback until it is let go;
// every change repaints the main window, which applies the values to its
// tiles.

#include "playback/app/skin_controls.h"
#include "shared/playback/image_adjust.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>

class SkinLibrary;

class CImageAdjustPanel : public QWidget {
public:
    CImageAdjustPanel(const SkinLibrary* skin, std::string layoutPath, QWidget* parent);
    // Places the sliders and buttons; false when a layout key is missing.
    bool Init();
    void OnResetSlider(int id);
    // A slider (0..3) moved to v (as by the mouse), and let go.
    void OnSliderMoved(int k, int v);
    void OnSliderReleased(int k);
    ImageAdjustment Values() const;
    QSlider* Slider(int k) const { return sliders_[size_t(k)]; }
    CSkinButton& ResetButton(int k) { return resets_[size_t(k)]; }
    // The main window repaints (after every change).
    std::function<void()> changed;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    const SkinLibrary* skin_;
    std::string layoutPath_;
    std::array<QSlider*, 4> sliders_{};
    std::array<CSkinButton, 4> resets_;
    bool pausedPlayback_ = false;
    bool dragging_ = false;
    QPoint last_;
};
