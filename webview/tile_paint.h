#pragma once
// The painting of a camera's picture into its tile with the caption over
// it: the control's own drawing, and what its throughput is measured by.

#include <QFont>
#include <QImage>
#include <QRect>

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

    CTilePainter();
    ~CTilePainter();
    CTilePainter(CTilePainter&&) noexcept;
    CTilePainter& operator=(CTilePainter&&) noexcept;

private:
    // A caption's line of text laid out once: the name's stays from one
    // picture to the next, the time's is laid out anew.
    struct Paragraph {
        QString text;
        QFont font;
        qreal width = 0;
        std::unique_ptr<QTextLayout> layout;
    };
    void DrawCaption(QPainter& p, const QRect& r, const std::string& caption);

    CStretchBlit stretch_;
    std::vector<Paragraph> paragraphs_;  // the last caption's
};

}  // namespace linkview
