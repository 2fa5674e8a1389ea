#pragma once
// Off-screen pictures of a video window's display: RGB565 surfaces that a
// QPainter can draw on, and packed YUY2 surfaces that frames are copied
// into. GUI thread only, like the window they belong to.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "platform/bytes/fourcc.h"
#include "platform/pixels/rgb16_rows.h"

class CDibImage;
class QColor;
class QPainter;

// Result codes, with the values of the platform's COM results so callers
// can pass them on unchanged.
namespace draw {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNotImpl = int32_t(0x80004001);
inline constexpr int32_t kPointer = int32_t(0x80004003);
inline constexpr int32_t kFail = int32_t(0x80004005);
inline constexpr int32_t kOutOfMemory = int32_t(0x8007000E);
inline constexpr int32_t kInvalidArg = int32_t(0x80070057);

inline constexpr uint32_t kFourccYuy2 = platform::MakeFourCC("YUY2");

// The display's own pixel format: 16-bit RGB565.
inline constexpr QImage::Format kDisplayFormat = QImage::Format_RGB16;
}  // namespace draw

// What a surface is: size, pitch in bytes, and either a FourCC (packed YUV,
// no painter) or the display's RGB format (fourcc 0).
struct SurfaceDesc {
    int width = 0;
    int height = 0;
    int pitch = 0;
    uint32_t fourcc = 0;
    int bitCount = 0;
};

class CDrawSurface {
public:
    static constexpr int kMaxDimension = 8192;

    CDrawSurface() = default;
    ~CDrawSurface() { Destroy(); }
    CDrawSurface(const CDrawSurface&) = delete;
    CDrawSurface& operator=(const CDrawSurface&) = delete;

    void Destroy();
    // Makes a surface of the description's width and height in its FourCC
    // (0 = the display's format); kInvalidArg for sizes out of range.
    int32_t Create(const SurfaceDesc& desc);

    // Fills (x, y, width, height) with a diagonal-cross hatch in palette
    // colour 1 over palette colour 0, then ANDs the whole bitmap stretched
    // onto the same rectangle. kNotImpl on a FourCC surface.
    int32_t DrawBitmap(const CDibImage* bitmap, int x, int y, int width, int height);

    // Blits from this surface skip pixels of this colour (GDI colour).
    int32_t SetColorKey(uint32_t gdiColour);
    // The surface's pixel value for a GDI colour; with 0xFFFFFFFF, the raw
    // first pixel. 0xFFFFFFFF when the surface is missing.
    uint32_t ConvertGdiColor(uint32_t gdiColour);
    QSize GetSize() const;

    bool IsValid() const { return desc_.width > 0; }
    const SurfaceDesc& Desc() const { return desc_; }
    bool HasColorKey() const { return colourKeyFlag_ != 0; }
    uint32_t ColorKey() const { return colourKey_; }
    // The pixels ("locked" surface), desc().pitch bytes per row.
    uint8_t* Bits();
    const uint8_t* Bits() const;
    // The picture to paint on; nullptr for a FourCC surface.
    QImage* Image() { return desc_.fourcc == 0 && IsValid() ? &image_ : nullptr; }
    const QImage* Image() const { return desc_.fourcc == 0 && IsValid() ? &image_ : nullptr; }

private:
    QImage image_;
    std::vector<uint8_t> packed_;
    SurfaceDesc desc_;
    int32_t colourKeyFlag_ = 0;
    uint32_t colourKey_ = 0;
};

// GDI colour (red in the low byte) as a QColor.
QColor GdiToQColor(uint32_t gdiColour);

// The text in grey 0x808080 at the eight neighbours of (x, y), then in the
// colour at (x, y); (x, y) is the top-left of the text (callers place
// captions by their corner, not by the baseline). Uses the painter's font.
void DrawOutlinedText(QPainter& painter, int x, int y, const QString& text, uint32_t gdiColour);
// The text's advance in the font on the device, as QFontMetrics gives it,
// from the shaping that DrawOutlinedText keeps: measuring a caption before
// drawing it on a device of the same resolution shapes it once.
int TextAdvance(const QString& text, const QFont& font, const QPaintDevice* device);
// The same for head + tail, whose shaping is made of the two parts' own
// where, for this font, head and the tail's first character, that once came
// out the same as shaping the whole (no kerning or shaping across the join):
// parts that recur, such as a camera's number and a second's time, are then
// shaped once for all the texts they make.
int TextAdvance(const QString& head, const QString& tail, const QFont& font, const QPaintDevice* device);

// DrawOutlinedText of head + tail at (x, y) over the whole target filled
// with the background (a text surface), the same pixels, where a caption's
// changing tail (a second's time) is drawn once and laid again on the
// captions of all the heads (camera numbers) that put it a like fraction of
// a pixel along: when the parts shape as the whole does and the head's ink
// keeps clear of the tail's. Other targets than RGB16 and RGB32, and texts
// off the application's thread, are drawn whole.
void DrawOutlinedCaption(QImage& target, uint32_t gdiBackground, int x, int y, const QFont& font, const QString& head,
                         const QString& tail, uint32_t gdiColour);
// Tails DrawOutlinedCaption drew alone so far (tests).
int CaptionTailsDrawn();

// An outlined text drawn once into a transparent picture and laid over each
// frame that shows it again: a camera's caption changes once a second, the
// picture under it every frame. The pixels are DrawOutlinedText's in 32
// bits (taken down to 16 on an RGB16 target), but at smoothed glyphs' soft
// edges: their nine blends are made once over transparency and then once
// over the frame, which rounds apart by a few steps.
class COutlinedTextStamp {
public:
    // (x, y) is the text's top-left, as for DrawOutlinedText; the part
    // outside the target is left out. RGB16 and RGB32 targets are laid over
    // directly, others through a painter.
    void Draw(QImage& target, int x, int y, const QFont& font, const QString& text, uint32_t gdiColour);
    // Times the text was drawn anew (tests).
    int Renders() const { return renders_; }

private:
    void Render(QImage& target, const QFont& font, const QString& text, uint32_t gdiColour);

    // A row's span from the first to the last pixel the text touches, in
    // stamp coordinates, and where its pixels begin in each plane.
    struct Run {
        int y, x0, x1;
        size_t at;
    };
    QString text_;
    QFont font_;
    uint32_t colour_ = 0;
    int dpiX_ = 0, dpiY_ = 0;
    QImage stamp_;  // premultiplied
    std::vector<Run> runs_;
    std::vector<uint16_t> planes_;  // red, green, blue and keep (255 - alpha) of the runs' pixels
    QPoint origin_;  // the stamp's top-left from the text's
    int renders_ = 0;
};

// Rows of 16-bit pixels a stretch reads: row y starts at first + y * step
// (a negative step for a bottom-up picture); RGB565, or 5-5-5 taken to
// RGB565 on the way as Rgb555ToRgb565 does (to 32 bits as the painter
// widens a 5-5-5 picture, on an RGB32 target).
struct StretchSource {
    const uint16_t* first = nullptr;
    ptrdiff_t step = 0;  // in pixels
    QSize size;
    bool rgb555 = false;
};

// An RGB16 or RGB32 picture, or 16-bit rows, stretched into a rectangle of
// an image of the same format (rows: an RGB16 image), or a 5-5-5 picture
// or rows into an RGB32 image, widened as the painter does, each target pixel the
// source pixel QPainter::drawImage picks (nearest, no smoothing). The picks
// are learned from the painter once per pair of sizes; a frame then costs the
// copies alone. A rectangle not wholly inside the target, or other formats,
// go through a painter.
class CStretchBlit {
public:
    void Draw(QImage& target, const QRect& to, const QImage& picture);
    void Draw(QImage& target, const QRect& to, const StretchSource& source);

private:
    void Learn(const QSize& from, const QSize& to, QImage::Format source, QImage::Format format);
    template <bool From555>
    void DrawRows(QImage& target, const QRect& to, const StretchSource& source) const;
    void DrawWidened(QImage& target, const QRect& to, const StretchSource& source) const;

    QSize from_, to_;
    QImage::Format source_ = QImage::Format_Invalid, format_ = QImage::Format_Invalid;
    std::vector<int32_t> columns_, rows_;  // source column and row of each target pixel, -1 none
    // Every column picked, in order: rows go by the vector pick.
    bool ordered_ = false;
    // The columns as a fixed-point walk, when they are one.
    bool walk_ = false;
    uint32_t start_ = 0, step_ = 0;
    // The columns' vector picks, when every target column has a source one.
    bool pick_ = false;
    platform::pixels::Rgb16RowPicker picker_;
};

// ---- surface operations of the playback programs -----------------------------

// Fills the whole surface with a GDI colour (a YUY2 surface with the
// colour's luma and chroma). kPointer without a surface.
int32_t FillSurface(CDrawSurface* surface, uint32_t gdiColour);
// Copies `height` rows of width x |bitsPerPixel| / 8 bytes into the surface
// at its pitch; a negative bit count marks a bottom-up source, whose last
// row goes first. kPointer for a missing surface or pixels; kInvalidArg
// when the rows do not fit the surface.
int32_t CopyToSurface(CDrawSurface* surface, const uint8_t* pixels, int width, int height, int bitsPerPixel);
// The reverse: rows of the surface into `pixels`, top row first.
int32_t CopyFromSurface(const CDrawSurface* surface, uint8_t* pixels, int width, int height,
                        int bitsPerPixel);
// A new surface of the display's format; kInvalidArg without `out` or for
// sizes out of range (out is then empty).
int32_t CreateOffscreenSurface(std::unique_ptr<CDrawSurface>* out, int width, int height);
// A surface that is missing or was never made counts as lost.
bool IsLost(const CDrawSurface* surface);

