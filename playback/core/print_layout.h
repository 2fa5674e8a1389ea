#pragma once
// Where printed pictures go on a page: a margin of a sixteenth of the page
// width, 2 x 4 cells on a portrait page and 3 x 3 on a landscape one,
// pictures of 4:3 in the printer's own pixel shape, shrunk until the rows
// fit. All values in printer pixels.

#include <QPoint>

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
