/*
 * Sets the brightness, contrast, saturation and hue of the played pictures with four sliders, each
 * with a reset button below it. Slider moves, resets and the end of a drag all reach changed(),
 * which hands the four values to the player and repaints the playback panel. Dragging a slider
 * pauses a running player until the release, and pausedByDrag_ links the two steps.
 */
#include "client/ui/image_adjust_panel.h"

#include "client/core/player.h"
#include "client/ui/playback_panel.h"
#include "shared/skin/skin_library.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <cstdlib>

namespace fl {

namespace {
constexpr int kWidth = 232, kHeight = 200;
const char* kNames[4] = {"Bright", "Contrast", "Color", "Hue"};
}  // namespace

CImageAdjustPanel::CImageAdjustPanel(QWidget* parent, const SkinLibrary* skin, QWidget* video)
    : QWidget(parent), skin_(skin), video_(video) {
    setWindowTitle("Image Adjustment");
    resize(kWidth, kHeight);
    if (parent) move((parent->width() - kWidth) / 2, (parent->height() - kHeight) / 2);
    // The index ties slider, label and reset command together: i = 2 gives "Color", x = 22 + 2 *
    // 56 = 134 and command 1532. Values() relies on this order.
    for (int i = 0; i < 4; ++i) {
        auto* s = new QSlider(Qt::Vertical, this);
        s->setRange(-100, 100);
        s->setValue(0);
        s->setGeometry(22 + i * 56, 32, 20, 124);
        s->setToolTip(kNames[i]);
        connect(s, &QSlider::sliderPressed, this, [this] { OnSliderPressed(); });
        connect(s, &QSlider::sliderReleased, this, [this] { OnSliderReleased(); });
        connect(s, &QSlider::valueChanged, this, [this] { changed(); });
        sliders_[size_t(i)] = s;
        auto* b = new QPushButton(kNames[i], this);
        b->setGeometry(6 + i * 56, 166, 52, 24);
        connect(b, &QPushButton::clicked, this, [this, i] { OnCommand(kFirstReset + i); });
        resets_[size_t(i)] = b;
    }
}

ImageAdjustment CImageAdjustPanel::Values() const {
    ImageAdjustment a;
    a.brightness = sliders_[0]->value();
    a.contrast = sliders_[1]->value();
    a.saturation = sliders_[2]->value();
    a.hue = sliders_[3]->value();
    return a;
}

void CImageAdjustPanel::changed() {
    PlayerSetImageAdjustment(Values());
    // The cast gives null for a null or different widget, and the repaint is then skipped.
    if (auto* panel = dynamic_cast<CPlaybackPanelDlg*>(video_)) panel->Repaint();
}

void CImageAdjustPanel::OnCommand(int id) {
    const int i = id - kFirstReset;
    if (i < 0 || i > 3) return;
    sliders_[size_t(i)]->setFocus();
    sliders_[size_t(i)]->setValue(0);
    // setValue signals just when the value differs, so this call covers a slider already at 0.
    changed();
}

void CImageAdjustPanel::OnSliderPressed() {
    if (PlayerIsPlaying()) {
        PlayerCommand(6);
        // Set just when this drag did the pausing, so the release does not start a player that was
        // already stopped.
        pausedByDrag_ = true;
    }
}

void CImageAdjustPanel::OnSliderReleased() {
    if (pausedByDrag_) {
        pausedByDrag_ = false;
        PlayerCommand(7);
    } else {
        update();
    }
    changed();
}

void CImageAdjustPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage face = skin_ ? skin_->bitmap("IMAGE_ADJUST_UP") : QImage();
    if (face.isNull())
        p.fillRect(rect(), QColor(58, 63, 74));
    else
        p.drawImage(QRect(0, 0, width(), height()), face);
}

void CImageAdjustPanel::mousePressEvent(QMouseEvent* e) {
    grabMouse();
    dragging_ = true;
    last_ = e->globalPosition().toPoint();
    QWidget::mousePressEvent(e);
}

void CImageAdjustPanel::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) {
        const QPoint now = e->globalPosition().toPoint();
        const QPoint d = now - last_;
        // last_ advances when the window moves, so small steps add up: two moves of 2 pixels give
        // 4, and the window moves by 4.
        if (std::abs(d.x()) >= 3 || std::abs(d.y()) >= 3) {
            move(pos() + d);
            last_ = now;
        }
    }
    QWidget::mouseMoveEvent(e);
}

void CImageAdjustPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (dragging_) {
        releaseMouse();
        dragging_ = false;
    }
    QWidget::mouseReleaseEvent(e);
}

}  // namespace fl
