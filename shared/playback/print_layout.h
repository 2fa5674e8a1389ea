#pragma once
// Where printed pictures go on a page: a margin of a sixteenth of the page
// width, 2 x 4 cells on a portrait page and 3 x 3 on a landscape one,
// pictures of 4:3 in the printer's own pixel shape, shrunk until the rows
// fit. All values in printer pixels.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;

struct PrintGeometry {
    int margin = 0, width = 0, height = 0;  // usable width and height
    int columns = 0, rows = 0;
    int pictureWidth = 0, pictureHeight = 0;
    int hGap = 0, vGap = 0;
    // The cell's top-left corner (cell 0 .. columns x rows - 1, row by row).
    QPoint Cell(int index) const;
    int Cells() const { return columns * rows; }
};

// dpiX and dpiY give the printer's pixel shape (height = width x 3 / 4 x
// dpiY / dpiX, the same picture shape on paper).
PrintGeometry ComputePrintGeometry(int pageWidth, int pageHeight, int dpiX, int dpiY);

// One printed cell at the cell's corner (x, y): the title, a rule across
// the page at y + 160, the picture from y + 240, and below the picture
// "[ Channel %d ]" and "File Path: <path>". The caption lines stay inside
// the cell at any resolution: where the gap below has no room for them the
// picture is drawn smaller, in its own shape. Returns the picture's
// rectangle; *lastBaseline (when given) the second caption line's baseline.
QRect DrawPrintCell(QPainter& p, const PrintGeometry& g, int cell, const QString& title, const QImage& picture,
                    int channel, const QString& path, int* lastBaseline = nullptr);
