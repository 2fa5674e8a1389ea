#pragma once
// The painting of a camera's picture into its tile with the caption over
// it: the control's own drawing, and what its throughput is measured by.

#include <QFont>
#include <QImage>
#include <QRect>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shared/display/draw_surface.h"

class QPainter;
class QTextLayout;

namespace linkview {

// Texts of the control: red, transparent background, word-wrapped; a
// camera name ends with its reply's CR LF, which puts the time on a new line.
void DrawRedText(QPainter& p, const QRect& r, const std::string& text);

// A caption's line of text laid out once, as the painter lays it out.
struct CaptionLine {
    QString text;
    QFont font;
    qreal width = 0;
    std::shared_ptr<const QTextLayout> layout;
};

// The lines a set of tile painters laid out lately, the latest last: the
// time under the pictures of one moment is laid out once for every tile.
struct CaptionLines {
    std::deque<CaptionLine> lines;
};

// One tile's painting, keeping what it learns from one picture to the next.
class CTilePainter {
public:
    // The picture stretched into the tile (the no-picture bitmap instead
    // when noPicture), then "[position]name" and, under a picture, the
    // time after a space, at the tile's top-left; in the font given, else
    // the painter's own. A bottom-up picture is 5-5-5 rows as the codec
    // writes them, its first row the picture's last.
    void Paint(QImage& surface, const QRect& tile, const QImage& picture, bool bottomUp, bool noPicture,
               int position, const std::string& name, const std::string& timeText, const QFont* font);

    // Lines laid out are shared with the painters given the same set.
    explicit CTilePainter(std::shared_ptr<CaptionLines> shared = nullptr);
    ~CTilePainter();
    CTilePainter(CTilePainter&&) noexcept;
    CTilePainter& operator=(CTilePainter&&) noexcept;

private:
    void DrawCaption(QPainter& p, const QRect& r, const std::string& caption);

    CStretchBlit stretch_;
    // The last caption's lines: the name's stays from one picture to the
    // next; the time's is laid out anew, or found among the shared ones.
    std::vector<CaptionLine> paragraphs_;
    std::shared_ptr<CaptionLines> shared_;
    // The leading of the last caption's font.
    QFont leadingFont_;
    qreal leading_ = 0;
    bool leadingKnown_ = false;
};

// Painters for `count` tiles sharing their laid-out lines.
std::vector<CTilePainter> TilePainters(size_t count);

}  // namespace linkview
