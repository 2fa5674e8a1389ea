/*
 * Turns edges into origin and size: {10, 20, 30, 25} is 20 wide, 5 high.
 */
#include "shared/ui/rect_ltrb.h"

QRect RectFromLtrb(const int r[4]) { return QRect(r[0], r[1], r[2] - r[0], r[3] - r[1]); }
