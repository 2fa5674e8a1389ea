/*
 * Keeps one camera's picture on screen by composing it on a back surface and presenting that
 * whole. Requests from the channel's threads go through LinkView into the Target mailbox, which
 * runs Redraw, Draw or OnViewMessage on the GUI thread. Draw picks a logo, the no-signal picture
 * or the newest frame by the capture state, and a layout code of 0 stops it. lastFrame_ remembers
 * the frame last drawn so that an unchanged one is skipped; resetting it to null forces a repaint.
 * Mouse drags are scaled to capture coordinates and written to the channel's mask or shield.
 */
#include "recorder/views/video_view.h"

#include "recorder/core/capture_device.h"
#include "recorder/core/frame_buffer.h"
#include "platform/messages/message_target.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "shared/display/draw_surface.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

std::atomic<int> g_layoutCode{0};
std::atomic<bool> g_fullScreenActive{false};
std::atomic<bool> g_viewerOpen{false};
std::atomic<bool> g_noSignalBeep{false};
std::atomic<bool> g_measureFps{false};

namespace {

// Colours are in GDI order, blue in the high byte and red in the low one, so 0xC00000 is dark blue
// and 0x0000FF is red.
constexpr uint32_t kNoSignalFill = 0xC00000;
constexpr uint32_t kNoSignalText = 0x0000FF;
constexpr uint32_t kMotionMark = 0x629F00;
constexpr uint32_t kRecordMark = 0x2900DF;
constexpr uint32_t kIdleMark = 0x4E4E4E;
// Differs from pure black, so caption text drawn in colour 0 is not mistaken for the key.
constexpr uint32_t kTextKey = 0x010101;

}  // namespace

// Private messages of the link to its view.
constexpr uint32_t kLinkRedraw = 0x7E10;
constexpr uint32_t kLinkInvalidate = 0x7E11;

// The view's mailbox on the GUI thread. Work from other threads travels in
// its own locked queue, never inside a Qt event.
class VideoView::Target : public platform::MessageTarget {
public:
    explicit Target(VideoView* v) : view_(v) {}
    // Set by LinkView::Redraw on the channel's threads and cleared on the GUI thread, hence
    // atomic.
    std::atomic<bool> redrawQueued{false};

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (msg == kLinkRedraw) {
            // Cleared before drawing: a frame that arrives during Redraw can then queue another
            // pass instead of being missed.
            redrawQueued = false;
            view_->Redraw();
        } else if (msg == kLinkInvalidate) {
            // Goes straight to Draw, so unlike a redraw request it also takes effect while the
            // view is paused.
            if (view_->isVisible()) view_->Draw();
        } else {
            view_->OnViewMessage(msg, wParam, lParam);
        }
        return 0;
    }

private:
    VideoView* view_;
};

// What the channel's link and the view share: the view's mailbox while the
// view lives.
struct VideoView::Link {
    // Held for the whole of each LinkView call, so the view's destructor cannot get past clearing
    // the pointer while a post is under way.
    std::mutex lock;
    VideoView* view = nullptr;
};

// The channel's handle on the view. Called from the pump and capture
// threads with the channel lock held: it only queues work for the GUI thread.
class VideoView::LinkView : public IVideoView {
public:
    explicit LinkView(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    void PostViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> g(link_->lock);
        if (link_->view) link_->view->target_->post(message, wParam, lParam);
    }

    void Redraw() override {
        std::lock_guard<std::mutex> g(link_->lock);
        VideoView* v = link_->view;
        // A paused view drops the request here, before anything is queued.
        if (!v || v->paused.load()) return;
        // One queued redraw at a time: a slow GUI thread gets the newest frame
        // once, not a backlog of stale ones.
        if (v->target_->redrawQueued.exchange(true)) return;
        v->target_->post(kLinkRedraw);
    }

    void Invalidate() override {
        std::lock_guard<std::mutex> g(link_->lock);
        if (link_->view) link_->view->target_->post(kLinkInvalidate);
    }

private:
    // Shared ownership keeps the lock and the pointer valid for a channel thread even after the
    // view is gone.
    std::shared_ptr<Link> link_;
};

VideoView::VideoView(QWidget* parent)
    : QWidget(parent), link_(std::make_shared<Link>()), target_(std::make_unique<Target>(this)) {
    link_->view = this;
    // Qt must not erase the widget first, because paintEvent does not repaint the picture and the
    // erased area would stay blank.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves must arrive without a pressed button too, so that mouseMoveEvent can show the cross
    // cursor in edit mode.
    setMouseTracking(true);
    resize(320, 240);
}

VideoView::~VideoView() {
    {
        // Cutting the link comes first: from here on, calls from the channel's threads find a null
        // view and queue nothing.
        std::lock_guard<std::mutex> g(link_->lock);
        link_->view = nullptr;
    }
    // Called after the link lock is released. The channel's threads take the channel lock and then
    // the link lock, so calling into the channel with the link lock held would risk the reverse
    // order.
    if (channel_ && linkInChannel_) channel_->DetachView(linkInChannel_);
    maskOverlay_.reset();
    nameSurface_.reset();
    for (auto& s : captionSurfaces_) s.reset();
    display_.DestroyObjects();
}

// The old link is detached before channel_ changes, since it belongs to the old channel. A null
// channel is accepted and leaves the view detached, showing the logo.
bool VideoView::AttachChannel(VideoChannel* channel) {
    if (channel_ && linkInChannel_) channel_->DetachView(linkInChannel_);
    linkInChannel_ = nullptr;
    maskOverlay_.reset();
    channel_ = channel;
    lastFrame_ = nullptr;
    if (channel_) {
        auto link = std::make_unique<LinkView>(link_);
        // The channel takes ownership of the link; this plain pointer is kept to detach it later
        // and to recognise the main window in Draw.
        linkInChannel_ = link.get();
        channel_->AttachView(std::move(link));
    }
    MakeDisplay();
    OnUpdateCaption();
    return true;
}

// Sizes the display for the widget and the capture picture, taking 320 by 240 when there is no
// capture channel. An empty widget keeps the display it has.
void VideoView::MakeDisplay() {
    if (width() <= 0 || height() <= 0) return;
    int vw = 320, vh = 240;
    if (channel_ && channel_->GetCaptureChannel()) channel_->GetCaptureSize(vw, vh, false);
    display_.CreateWindowedDisplay(this, width(), height(), vw, vh, true);
    // The new surfaces do not hold the last frame, so even an unchanged one has to be drawn again.
    lastFrame_ = nullptr;
}

void VideoView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (width() > 0 && height() > 0) {
        // The overlay is painted at widget size, so a resize makes it stale.
        maskOverlay_.reset();
        MakeDisplay();
        if (isVisible()) Draw();
    }
}

void VideoView::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    display_.UpdateDestRect();
}

void VideoView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Without this an unchanged frame would be skipped and the newly shown widget would get no
    // picture.
    lastFrame_ = nullptr;
    Draw();
}

void VideoView::Redraw() {
    // Checked again on delivery, as the pause may have been set after the request was queued.
    if (paused.load()) return;
    Draw();
}

void VideoView::paintEvent(QPaintEvent*) {
    // The display has painted the presented picture already; only a mask
    // rectangle being dragged goes over it.
    if (dragging_ && !dragRect_.isEmpty()) {
        QPainter p(this);
        QPen pen(Qt::white);
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // With a one-pixel pen drawRect reaches one pixel past the rectangle's right and bottom,
        // so both are pulled in by one.
        p.drawRect(dragRect_.adjusted(0, 0, -1, -1));
    }
}

void VideoView::Draw() {
    // One composition at a time, even if drawing re-enters through events.
    if (++paintCounter_ != 0) {
        --paintCounter_;
        return;
    }
    try {
        if (isVisible() && display_.BackSurface() && g_layoutCode.load() != 0) {
            // Drawing ends a pause, so a direct call such as the one in showEvent resumes the
            // view.
            paused = false;
            // Without a capture channel the state stays disabled and the logo branch is taken, so
            // the later branches can use cap without a null check.
            int state = CCaptureChannel::kDisabled;
            CCaptureChannel* cap = channel_ ? channel_->GetCaptureChannel() : nullptr;
            if (cap) state = cap->state.load();
            if (state == CCaptureChannel::kDisabled || state == CCaptureChannel::kConstructed) {
                DrawLogo(0);
            } else if (state == CCaptureChannel::kHidden) {
                DrawLogo(1);
            } else if (cap->NoSignal()) {
                if (g_noSignalBeep.load()) RequestAlertSound(4);
                DrawNoSignal();
            } else if (!DrawVideoFrame()) {
                // Nothing new was presented, so the frame count below is skipped, but the counter
                // still has to be restored.
                --paintCounter_;
                return;
            }
            // One camera may have several views; counting for the main window alone keeps the
            // display rate from being multiplied.
            if (channel_ && channel_->GetMainWindow() == linkInChannel_)
                channel_->CountFrame(VideoChannel::kDisplay);
        }
    } catch (const std::exception& e) {
        LogException(catch_site::kViewPaint, e.what());
    } catch (...) {
        LogException(catch_site::kViewPaintUnknown, "VideoView::OnPaint");
    }
    --paintCounter_;
}

void VideoView::PresentBack() {
    QPoint g = mapToGlobal(QPoint(0, 0));
    display_.Present(g.x(), g.y(), false);
}

void VideoView::DrawLogo(int which) {
    CDrawSurface* back = display_.BackSurface();
    if (!back || !back->Image()) return;
    {
        QPainter p(back->Image());
        p.fillRect(rect(), Qt::black);
        auto logos = channel_ ? channel_->Logos() : AcquireChannelLogos();
        if (logos && !logos->pictures[which].isNull()) p.drawImage(rect(), logos->pictures[which]);
    }
    // Makes the first frame after the logo draw even if it is the same one as before.
    lastFrame_ = nullptr;
    PresentBack();
}

QFont VideoView::CaptionQFont() {
    QFont f = font();
    if (!channel_) return f;
    LogFont lf = channel_->CaptionFont();
    char face[33] = {};
    // Copies at most 32 bytes into a zeroed array of 33, so the name is terminated even when the
    // source fills its field.
    std::memcpy(face, lf.faceName, std::min(sizeof face - 1, sizeof lf.faceName));
    if (face[0]) f.setFamily(QString::fromLatin1(face));
    // GDI heights may be negative, so the magnitude counts: -12 gives 12 pixels and 100 is limited
    // to 72. Zero keeps the widget font's size.
    if (lf.height != 0) f.setPixelSize(std::clamp(std::abs(int(lf.height)), 6, 72));
    if (lf.weight > 0) f.setBold(lf.weight >= 600);
    f.setItalic(lf.italic != 0);
    f.setUnderline(lf.underline != 0);
    return f;
}

void VideoView::DrawNoSignal() {
    CDrawSurface* back = display_.BackSurface();
    if (!back || !back->Image()) return;
    {
        QPainter p(back->Image());
        const QRect r = rect();
        p.fillRect(r, GdiToQColor(kNoSignalFill));
        p.setFont(CaptionQFont());
        const uint32_t colour = channel_ ? channel_->CaptionColor() : 0xFFFFFF;
        const int number = channel_ ? channel_->GetChannelNumber() : 0;
        // Channel numbers start at 0 and are shown from 1, so channel 0 reads "[1] ".
        const QString name = QString::asprintf("[%d] ", number + 1) +
                             QString::fromStdString(channel_ ? channel_->CameraName() : std::string());
        DrawOutlinedText(p, 25, 4, name, colour);
        if (channel_) {
            QFontMetrics fm(p.font());
            auto lines = channel_->CaptionLines();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].empty()) continue;
                QString t = QString::fromStdString(lines[i]);
                int x = (r.width() - fm.horizontalAdvance(t)) / 2;
                int y = r.height() - int(i + 1) * fm.height() - 4;
                DrawOutlinedText(p, x, y, t, colour);
            }
        }
        p.setPen(GdiToQColor(kNoSignalText));
        QRect textRect(QPoint(15, 30), QPoint(r.width() - 15, r.height() - 30));
        p.drawText(textRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(GetLangString(209)));
    }
    // DrawMarks opens its own painter on the same image, so the one above must have ended. The
    // record mark is always grey here.
    DrawMarks(false, true, true);
    lastFrame_ = nullptr;
    PresentBack();
}

// Returns true when something was presented. GetLatestFrame hands over a reference that is
// released once on each path after the null check.
bool VideoView::DrawVideoFrame() {
    // While the playback viewer runs the views keep their last picture.
    if (g_viewerOpen.load()) return false;
    CFrameBuffer* frame = channel_ ? channel_->GetLatestFrame() : nullptr;
    if (!frame) {
        DrawNoSignal();
        return true;
    }
    if (frame == lastFrame_) {
        // An unchanged picture is not painted again nor counted as displayed.
        frame->Release();
        return false;
    }
    // Kept for comparing addresses and never dereferenced, since the reference is given back
    // below.
    lastFrame_ = frame;
    try {
        CDrawSurface* video = display_.VideoSurface();
        CDrawSurface* back = display_.BackSurface();
        // The frame normally goes to the video surface and is stretched from there to the back
        // surface. If that surface is missing or refuses the frame, it is drawn on the back
        // surface directly.
        if (video && frame->DrawToSurface(*video)) {
            display_.Blt(QRect(QPoint(0, 0), back->GetSize()), video, nullptr);
        } else {
            frame->DrawToSurface(*back);
        }
    } catch (const std::exception& e) {
        LogException(catch_site::kDrawFrame, e.what());
    } catch (...) {
        LogException(catch_site::kDrawFrameUnknown, "DrawVideoFrame BitBlt");
    }
    // Sits after the handlers so that a frame whose drawing threw is released as well.
    frame->Release();
    ++framesDrawn_;
    // The order decides what covers what: captions over the picture, the mask over both and the
    // marks on top.
    DrawOverlays();
    if (showMask) DrawMask();
    const bool recording = channel_->GetSetting(VideoChannel::kEncodeState) == VideoChannel::kRecording;
    DrawMarks(channel_->Motion(), recording, false);
    PresentBack();
    return true;
}

template <class F>
void VideoView::Notify(F notice) {
    // The view may be destroyed before the queued call runs, so the guarded pointer is tested
    // then. The parent is also looked up at delivery, and one that is not an IViewOwner gets
    // nothing.
    QPointer<VideoView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, notice] {
            if (!self) return;
            if (auto* owner = dynamic_cast<IViewOwner*>(self->parentWidget())) notice(owner, self.data());
        },
        Qt::QueuedConnection);
}

void VideoView::DrawOverlays() {
    const QRect r = rect();
    if (nameSurface_) display_.BltFast(25, 4, nameSurface_.get(), nullptr);
    for (int i = 0; i < 4; ++i) {
        CDrawSurface* s = captionSurfaces_[i].get();
        if (!s) continue;
        QSize sz = s->GetSize();
        int x = (r.width() - sz.width()) / 2;
        // Same bottom-up placement as in DrawNoSignal, using each surface's own height; r.bottom()
        // is the last pixel row, hence the added 1.
        int y = r.bottom() + 1 - (i + 1) * sz.height() - r.top() - 4;
        display_.BltFast(x, y, s, nullptr);
    }
}

// The hatched overlay is built once and reused for later frames until the size changes or a mask
// message drops it.
void VideoView::DrawMask() {
    if (!channel_ || !channel_->MaskEnabled()) return;
    if (maskOverlay_ && maskSize_ != size()) maskOverlay_.reset();
    if (!maskOverlay_) {
        auto surface = std::make_unique<CDrawSurface>();
        SurfaceDesc d;
        d.width = width();
        d.height = height();
        if (surface->Create(d) != draw::kOk || !surface->Image()) return;
        QImage* img = surface->Image();
        // Black is the colour key set below, so only the hatch lines reach the picture.
        img->fill(Qt::black);
        QPainter p(img);
        QBrush hatch(GdiToQColor(channel_->MotionMask().Color()), Qt::DiagCrossPattern);
        const int w = width(), h = height();
        channel_->MotionMask().WithCells([&](const uint8_t* cells) {
            for (int row = 0; row < CMotionMask::kRows; ++row)
                for (int col = 0; col < CMotionMask::kColumns; ++col) {
                    // Cells are stored bottom row first, so the top row on screen reads the last
                    // stored row.
                    if (!cells[(CMotionMask::kRows - 1 - row) * CMotionMask::kColumns + col]) continue;
                    // Each cell ends one pixel before the next begins, so rounding leaves no gaps:
                    // 3 columns over 100 pixels would cover 0-32, 33-65 and 66-99.
                    QRect cell(QPoint(col * w / CMotionMask::kColumns, row * h / CMotionMask::kRows),
                               QPoint((col + 1) * w / CMotionMask::kColumns - 1,
                                      (row + 1) * h / CMotionMask::kRows - 1));
                    p.fillRect(cell, hatch);
                }
            return 0;
        });
        // The painter must let go of the image before the surface is changed and handed over.
        p.end();
        surface->SetColorKey(0);
        maskOverlay_ = std::move(surface);
        maskSize_ = size();
    }
    display_.BltFast(0, 0, maskOverlay_.get(), nullptr);
}

void VideoView::DrawMarks(bool motion, bool recording, bool grey) {
    CDrawSurface* back = display_.BackSurface();
    if (!back || !back->Image()) return;
    QPainter p(back->Image());
    p.setPen(Qt::NoPen);
    if (motion) {
        p.setBrush(GdiToQColor(kMotionMark));
        // The motion triangle has its right angle at the lower right and the record triangle at
        // the upper left, so both fit in one square and meet along its diagonal.
        const QPoint tri[3] = {{19, 4}, {4, 19}, {19, 19}};
        p.drawPolygon(tri, 3);
    }
    if (recording) {
        p.setBrush(GdiToQColor(grey ? kIdleMark : kRecordMark));
        const QPoint tri[3] = {{4, 4}, {19, 4}, {4, 19}};
        p.drawPolygon(tri, 3);
    }
}

void VideoView::OnUpdateCaption() {
    try {
        if (!channel_) return;
        QFont f = CaptionQFont();
        const uint32_t colour = channel_->CaptionColor();
        // The text over its key colour; the blit leaves the key out.
        auto make = [&](const QString& text) {
            std::unique_ptr<CDrawSurface> s;
            if (display_.CreateSurfaceFromText(&s, &f, text, kTextKey, colour) != draw::kOk) return s;
            s->SetColorKey(kTextKey);
            return s;
        };
        nameSurface_ = make(QString::fromStdString(channel_->CameraName()));
        auto lines = channel_->CaptionLines();
        // Goes through all four slots so that lines which were removed or emptied lose their old
        // surface; lines past the fourth are not shown here.
        for (size_t i = 0; i < 4; ++i) {
            captionSurfaces_[i].reset();
            if (i < lines.size() && !lines[i].empty())
                captionSurfaces_[i] = make(QString::fromStdString(lines[i]));
        }
        // Lets the new text appear at the next redraw even if the frame has not changed.
        lastFrame_ = nullptr;
    } catch (const std::exception& e) {
        LogException(catch_site::kUpdateCaption, e.what());
    } catch (...) {
        LogException(catch_site::kUpdateCaptionUnknown, "VideoView::OnUpdateCaption");
    }
}

void VideoView::OnViewMessage(uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case WM_VIEW_PRUNE:
            if (channel_) channel_->PruneFrames();
            break;
        case WM_VIEW_INVALIDATE:
            if (channel_) channel_->InvalidateViews();
            break;
        case WM_VIEW_MOTION:
            if (notifyFlags & 1) {
                const bool motion = wParam != 0;
                // The flag is captured by value because the notice runs after this message has
                // been handled.
                Notify([motion](IViewOwner* owner, VideoView* view) { owner->OnViewMotion(view, motion); });
            }
            break;
        case WM_VIEW_RECORD:
            if (channel_) channel_->SetRecording(wParam != 0);
            break;
        case WM_VIEW_NO_DEADLINE:
            if (channel_) channel_->SetRecordUntil(VideoChannel::kNoDeadline);
            break;
        case WM_VIEW_SHOW_MASK: showMask = wParam != 0; break;
        case WM_VIEW_STATISTICS:
            if (channel_) {
                std::string text = channel_->UpdateStatistics(g_measureFps.load());
                // Has the channel's views rebuild their captions after the statistics update.
                channel_->PostToViews(WM_VIEW_CAPTION, 0, 0);
                if (g_measureFps.load() && g_debugLog.load())
                    LogHistory("FPSC(%d): %s", channel_->GetChannelNumber(), text.c_str());
            }
            break;
        case WM_VIEW_REDRAW: Redraw(); break;
        case WM_VIEW_CAPTION: OnUpdateCaption(); break;
        case WM_VIEW_PAUSE: paused = wParam != 0; break;
        // DrawMask rebuilds the overlay from the current cells when it next runs.
        case WM_VIEW_MASK_CHANGED: maskOverlay_.reset(); break;
        default: break;
    }
}

void VideoView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        if (parentWidget()) {
            // The parent gets a right press at position 0,0 in place of the real position, whether
            // or not editing is on.
            QMouseEvent fwd(QEvent::MouseButtonPress, QPointF(0, 0), QPointF(0, 0), Qt::RightButton,
                            e->buttons(), e->modifiers());
            QApplication::sendEvent(parentWidget(), &fwd);
        }
        return;
    }
    if (e->button() != Qt::LeftButton || editMode == 0) return;
    setCursor(Qt::CrossCursor);
    // Keeps moves and the release coming when the pointer leaves the widget during a drag.
    grabMouse();
    dragging_ = true;
    dragStart_ = dragEnd_ = e->position().toPoint();
    dragRect_ = QRect();
}

void VideoView::mouseMoveEvent(QMouseEvent* e) {
    if (editMode == 0) return;
    if (dragging_) {
        dragEnd_ = e->position().toPoint();
        dragRect_ = QRect(dragStart_, dragEnd_).normalized();
        update();
        Notify([](IViewOwner* owner, VideoView* view) { owner->OnViewMaskDragged(view); });
    } else {
        setCursor(Qt::CrossCursor);
    }
}

void VideoView::mouseReleaseEvent(QMouseEvent* e) {
    if (editMode == 0 || !dragging_) return;
    unsetCursor();
    releaseMouse();
    dragging_ = false;
    // The grab lets a drag end outside the widget, so the rectangle is clipped to it; an empty
    // result changes no cells.
    QRect r = QRect(dragStart_, e->position().toPoint()).normalized() & rect();
    dragRect_ = QRect();
    update();
    if (channel_ && !r.isEmpty() && width() > 0 && height() > 0) {
        int cw = 320, ch = 240;
        channel_->GetCaptureSize(cw, ch, false);
        // Edges as the rectangle's corners: right and bottom exclusive.
        int l = r.left() * cw / width(), t = r.top() * ch / height();
        // QRect's right and bottom are the last pixels inside, so 1 is added before scaling. In a
        // widget 320 wide with a 640 wide capture, pixels 10 to 19 become 20 to 40.
        int rr = (r.right() + 1) * cw / width(), b = (r.bottom() + 1) * ch / height();
        if (editMode == 1)
            channel_->SetMaskRect(editValue, l, t, rr, b);
        else if (editMode == 2)
            channel_->FillShieldRect(editValue, l, t, rr, b);
    }
    dragStart_ = dragEnd_ = QPoint();
}

void VideoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) return;
    if (e->button() != Qt::LeftButton || !channel_) return;
    // A low byte of 5 means a single camera is already shown, so there is nothing to enlarge.
    if (g_fullScreenActive.load() || (g_layoutCode.load() & 0xFF) == 5) return;
    CCaptureChannel* cap = channel_->GetCaptureChannel();
    if (!cap || cap->state.load() != CCaptureChannel::kShown) return;
    // The low byte holds the mode and the rest the camera: channel 3 gives 3 * 256 + 5 = 773. It
    // is set before the notice so that the owner finds the new code.
    g_layoutCode = channel_->GetChannelNumber() * 256 + 5;
    Notify([](IViewOwner* owner, VideoView* view) { owner->OnViewChosen(view); });
}
