#pragma once
// A rectangle of four ints as the layout files give it: left, top, right,
// bottom, right and bottom exclusive.

#include <QRect>

QRect RectFromLtrb(const int r[4]);
