/*
 * Shows four sliders with reset buttons on a movable tool window and reports each change through
 * one hook, after which the owner can read the values. A slider change pauses a playing player,
 * and the release resumes it only if the panel did the pausing. A move without a drag passes
 * straight on to the release step. Resets bypass both steps and only report the change.
 */
#include "playback/app/image_adjust_panel.h"

#include "playback/core/player.h"
#include "shared/skin/skin_library.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

CImageAdjustPanel::CImageAdjustPanel(const SkinLibrary* skin, std::string layoutPath, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), skin_(skin), layoutPath_(std::move(layoutPath)) {
    setWindowTitle("Image Adjustment");
    setMouseTracking(true);
}

bool CImageAdjustPanel::Init() {
    const QImage face = skin_ ? skin_->bitmap("IMAGE_ADJUST") : QImage();
    setFixedSize(face.isNull() ? QSize(200, 260) : face.size());
    // The size is fixed just before, because centring uses rect().
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    bool ok = true;
    QRect unused;
    // These keys are only checked for presence; their rectangles are not used.
    for (const char* key : {"b1", "rcBackGround", "rcImage"})
        ok = ReadLayoutRect(layoutPath_, key, QRect(0, 0, 1024, 768), &unused) && ok;
    auto post = [this](int id) {
        QPointer<CImageAdjustPanel> self(this);
        QMetaObject::invokeMethod(this, [self, id] { if (self) self->OnResetSlider(id); }, Qt::QueuedConnection);
    };
    // Slider k takes its place from "sd" and its reset button from "s", both numbered from 1. For
    // k = 2 that means sd3, s3, command 3056 and bitmaps starting with b30.
    for (int k = 0; k < 4; ++k) {
        QRect sliderRect, buttonRect;
        ok = ReadLayoutRect(layoutPath_, "sd" + std::to_string(k + 1), rect(), &sliderRect) && ok;
        ok = ReadLayoutRect(layoutPath_, "s" + std::to_string(k + 1), rect(), &buttonRect) && ok;
        // Sliders 1000..1002 carry skin thumbs; 1003 is a plain slider on the skin.
        QSlider* slider = nullptr;
        if (k < 3) {
            auto* s = new CPositionSlider(this, Qt::Vertical);
            s->SetThumbBitmaps("b27-d", "b27", 0, 0, 24, 12, skin_);
            // The slider gets the piece of the panel's picture that lies beneath it, so it blends
            // in with the face.
            if (!face.isNull()) s->SetBackdrop(face.copy(sliderRect));
            slider = s;
        } else {
            auto* s = new CBackdropSlider(Qt::Vertical, this);
            if (!face.isNull()) s->SetBackdrop(face.copy(sliderRect));
            s->setTickPosition(QSlider::NoTicks);
            slider = s;
        }
        slider->setGeometry(sliderRect);
        slider->setRange(-100, 100);
        // Set before the signals are connected, so the set-up neither pauses the player nor calls
        // the changed hook.
        slider->setValue(0);
        slider->show();
        connect(slider, &QSlider::valueChanged, this, [this, k](int v) { OnSliderMoved(k, v); });
        connect(slider, &QSlider::sliderReleased, this, [this, k] { OnSliderReleased(k); });
        sliders_[size_t(k)] = slider;
        // Reset buttons: 3054 for slider 1000 ... 3057 for 1003.
        const std::string base = "b" + std::to_string(28 + k);
        resets_[size_t(k)].Setup(this, skin_, buttonRect, 3054 + k, post);
        resets_[size_t(k)].SetBitmaps(base, base + "-d", base + "-on", base + "-un");
    }
    return ok;
}

// A slider that does not exist yet counts as 0, the neutral value.
ImageAdjustment CImageAdjustPanel::Values() const {
    auto v = [&](int k) { return sliders_[size_t(k)] ? sliders_[size_t(k)]->value() : 0; };
    return ImageAdjustment{v(0), v(1), v(2), v(3)};
}

void CImageAdjustPanel::OnSliderMoved(int, int) {
    // The flag records that the pause came from here. A player that was already paused is
    // therefore not started by the release.
    if (PlayerIsPlaying()) {
        PlayerCommand(6);
        pausedPlayback_ = true;
    }
    // Without a drag (keys, a click on the channel) the move is its own end.
    if (!sliders_[0] || std::none_of(sliders_.begin(), sliders_.end(), [](QSlider* s) { return s && s->isSliderDown(); }))
        OnSliderReleased(-1);
    else if (changed)
        changed();
}

// The index is ignored, which is why OnSliderMoved can pass -1. A key press during playback runs
// through here at once: command 6, then command 0, then one call of the hook.
void CImageAdjustPanel::OnSliderReleased(int) {
    if (pausedPlayback_) {
        pausedPlayback_ = false;
        PlayerCommand(0);
    } else {
        update();
    }
    if (changed) changed();
}

void CImageAdjustPanel::OnResetSlider(int id) {
    const int k = id - 3054;
    if (k < 0 || k > 3 || !sliders_[size_t(k)]) return;
    QSlider* s = sliders_[size_t(k)];
    s->setFocus();
    {
        // With its signals blocked the slider does not reach OnSliderMoved, so a reset does not
        // pause playback. The hook is then called once by hand.
        const QSignalBlocker block(s);
        s->setValue(0);
    }
    if (changed) changed();
}

void CImageAdjustPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage face = skin_ ? skin_->bitmap("IMAGE_ADJUST") : QImage();
    if (!face.isNull())
        p.drawImage(0, 0, face);
    else
        p.fillRect(rect(), QColor(50, 50, 56));
    for (const auto& b : resets_) b.Draw(p);
}

void CImageAdjustPanel::mousePressEvent(QMouseEvent* e) {
    for (auto& b : resets_) b.Press(int(e->position().x()), int(e->position().y()));
    dragging_ = true;
    // Kept in screen coordinates, since positions relative to the panel would shift as it moves.
    last_ = e->globalPosition().toPoint();
}

void CImageAdjustPanel::mouseMoveEvent(QMouseEvent* e) {
    for (auto& b : resets_) b.Hover(e->buttons() & Qt::LeftButton, int(e->position().x()), int(e->position().y()));
    if (!dragging_) return;
    // The distance counts from the last carried position, so slow movement adds up: three steps of
    // 1 pixel move the panel by 3.
    const QPoint now = e->globalPosition().toPoint(), d = now - last_;
    // Moves of more than 2 pixels carry the panel.
    if (std::abs(d.x()) > 2 || std::abs(d.y()) > 2) {
        move(pos() + d);
        last_ = now;
    }
}

void CImageAdjustPanel::mouseReleaseEvent(QMouseEvent* e) {
    for (auto& b : resets_) b.Release(int(e->position().x()), int(e->position().y()));
    dragging_ = false;
}
