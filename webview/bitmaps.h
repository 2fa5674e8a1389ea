#pragma once
// The control's bitmaps by resource id (202-228, 236, 243, 244, 248), from
// the library's own Qt resource (drawn by tools/skingen's lv_skingen).
// Pure black is transparent on the buttons.

#include <QImage>

namespace linkview {

// The bitmap as stored; a null image when the id has none.
QImage LinkviewBitmap(int id);
// Every id the library holds.
const int* LinkviewBitmapIds(int* count);

}  // namespace linkview
