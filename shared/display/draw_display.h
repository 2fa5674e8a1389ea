#pragma once
// The display of one video window: a back surface of the window's size on
// which a picture is composed (video, captions, mask overlay, marks), a
// YUY2 video surface and an optional RGB video surface of the video's size,
// and a primary surface that holds what was presented to the window.
//
// GUI thread only. The display paints its primary surface onto the window
// at the start of each paint event, before the window's own paintEvent, so
// a window draws only what goes over the video (a dragged rectangle) there.

#include <cstdint>
#include <memory>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "shared/display/draw_surface.h"

class CDibImage;
class QFont;
class QString;

class CDrawDisplay {
public:
    CDrawDisplay();
    virtual ~CDrawDisplay();
    CDrawDisplay(const CDrawDisplay&) = delete;
    CDrawDisplay& operator=(const CDrawDisplay&) = delete;

    // Releases every surface and lets go of the window; always safe.
    virtual void DestroyObjects();

    // Makes the display for the window: back surface width x height, YUY2
    // video surface videoWidth x videoHeight (left out when that fails) and,
    // unless noRgb, an RGB video surface of the same size. kFail without a
    // window or off its thread; the back surface's error when it fails.
    int32_t CreateWindowedDisplay(QWidget* window, int width, int height, int videoWidth, int videoHeight,
                                  bool noRgb);
    // Destination = the window's client area in screen coordinates.
    int32_t UpdateDestRect();

    // A new surface of `size` with the bitmap drawn into it (hatched,
    // CDrawSurface::DrawBitmap). kInvalidArg without display, bitmap or out.
    int32_t CreateSurfaceFromBitmap(std::unique_ptr<CDrawSurface>* out, const CDibImage* bitmap, QSize size);
    // A surface of the text's extent + 2 filled with the background, the
    // text outlined at (1, 1). font nullptr = the default font; 125 x 16
    // when the text cannot be measured.
    int32_t CreateSurfaceFromText(std::unique_ptr<CDrawSurface>* out, const QFont* font, const QString& text,
                                  uint32_t background, uint32_t textColour);

    // Copies the back surface to the window: stretched over the destination
    // rectangle when useDest, else at screen position (x, y) at its own
    // size. kPointer without back or primary surface.
    int32_t Present(int x, int y, bool useDest);
    int32_t PresentToDestRect() { return Present(0, 0, true); }

    // Copies src (or its srcRect) onto the back surface at (x, y), skipping
    // pixels of src's colour key; clipped to the back surface. kPointer
    // without back surface, kInvalidArg for a missing or YUY2 source.
    int32_t BltFast(int x, int y, const CDrawSurface* src, const QRect* srcRect);
    // Stretches src (or its srcRect) over dst of the back surface without
    // filtering; a YUY2 source is converted to RGB on the way.
    int32_t Blt(const QRect& dst, const CDrawSurface* src, const QRect* srcRect);

    // Makes the video surfaces again at a new picture size: the YUY2 one
    // only when it exists, and the RGB one. The result of the last creation.
    int32_t ResizeFrameSurfaces(int width, int height);

    CDrawSurface* BackSurface() { return back_.get(); }
    CDrawSurface* VideoSurface() { return video_.get(); }
    CDrawSurface* RgbVideoSurface() { return rgbVideo_.get(); }
    QRect DestRect() const { return destRect_; }
    bool IsWindowed() const { return windowed_ != 0; }
    QWidget* Window() const { return window_.data(); }
    // What was presented, in window coordinates (for tests and printing).
    QImage PrimaryImage() const;

private:
    class Primary;

    std::unique_ptr<Primary> primary_;
    std::unique_ptr<CDrawSurface> back_;
    std::unique_ptr<CDrawSurface> video_;
    std::unique_ptr<CDrawSurface> rgbVideo_;
    QPointer<QWidget> window_;
    QRect destRect_;
    int32_t windowed_ = 0;
    QImage scratch_;
};
