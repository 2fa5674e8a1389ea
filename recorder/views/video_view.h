#pragma once
// VideoView: the child window that shows one camera live. It composes the
// channel's newest frame with the camera name, caption lines, motion and
// recording marks and, on request, the motion mask on the back surface of
// its display and presents it; hidden and disabled cameras show a logo, a
// camera without signal a dark blue picture with the no-signal text. The
// operator draws mask and shield rectangles on it with the mouse.
//
// GUI thread only. The channel reaches the view from its pump and capture
// threads through a link object it owns (IVideoView), which queues the
// work for the GUI thread and forgets the view once the view is gone.

#include "recorder/core/app_globals.h"
#include "recorder/core/video_channel.h"
#include "shared/display/draw_display.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <memory>

class CDrawSurface;
class CFrameBuffer;
class VideoView;

// The window that holds views (the operator view, a setup page) gets their
// notices through this, later on the GUI thread, like posted messages. An
// owner overrides the notices it wants; the others do nothing.
class IViewOwner {
public:
    virtual ~IViewOwner() = default;
    // The camera's motion changed (views with notifyFlags bit 0).
    virtual void OnViewMotion(VideoView* /*from*/, bool /*motion*/) {}
    // A mask or shield rectangle is being dragged.
    virtual void OnViewMaskDragged(VideoView* /*from*/) {}
    // A double click chose this camera alone; the layout code names it.
    virtual void OnViewChosen(VideoView* /*from*/) {}
};

class VideoView : public QWidget {
public:
    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    // Leaves the old channel, attaches to the new one and rebuilds the
    // captions. Always true.
    bool AttachChannel(VideoChannel* channel);
    VideoChannel* Channel() const { return channel_; }

    // Composes and presents the picture now, unless paused.
    void Redraw();
    // One private view message (0x23A4-0x23AF).
    void OnViewMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnUpdateCaption();

    // Composes the picture for the camera's state (GUI thread).
    void Draw();

    // What was presented (tests, screens).
    QImage PresentedImage() const { return display_.PrimaryImage(); }

    // Mask and shield editing (the setup page sets these).
    int editMode = 0;       // 0 none, 1 motion mask, 2 privacy shield
    uint8_t editValue = 1;  // 1 sets cells, 0 clears them
    uint8_t showMask = 0;
    int notifyFlags = 0;  // bit 0: forward motion notices to the parent
    std::atomic<bool> paused{false};

    // Frames drawn (not counting unchanged ones); tests.
    int FramesDrawn() const { return framesDrawn_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    struct Link;
    class LinkView;
    class Target;
    void MakeDisplay();
    void DrawLogo(int which);
    void DrawNoSignal();
    // False when the newest frame was drawn already (not counted again).
    bool DrawVideoFrame();
    // Hands the notice to the owner once the current handler has returned.
    template <class F>
    void Notify(F notice);
    void DrawOverlays();
    void DrawMask();
    void DrawMarks(bool motion, bool recording, bool greyRecording);
    void PresentBack();
    QFont CaptionQFont();

    std::shared_ptr<Link> link_;
    std::unique_ptr<Target> target_;
    CDrawDisplay display_;
    QSize maskSize_;
    std::unique_ptr<CDrawSurface> maskOverlay_;
    std::unique_ptr<CDrawSurface> nameSurface_;
    std::unique_ptr<CDrawSurface> captionSurfaces_[4];
    int paintCounter_ = -1;
    VideoChannel* channel_ = nullptr;
    IVideoView* linkInChannel_ = nullptr;
    QPoint dragStart_, dragEnd_;
    QRect dragRect_;
    bool dragging_ = false;
    const CFrameBuffer* lastFrame_ = nullptr;
    int framesDrawn_ = 0;
};

// Layout code of the operator view (0: no layout shown, views draw nothing).
// Set by the operator view; the views read it.
extern std::atomic<int> g_layoutCode;
// The operator view runs full screen (a double click then does nothing).
extern std::atomic<bool> g_fullScreenActive;
// The playback viewer reported itself open: live views keep their picture.
extern std::atomic<bool> g_viewerOpen;
// `system` `NoSignal_beep`: a view without signal asks for alert sound 4.
extern std::atomic<bool> g_noSignalBeep;
// `system` `MeasureFPS`: the statistics pass shows the frame rates.
extern std::atomic<bool> g_measureFps;
