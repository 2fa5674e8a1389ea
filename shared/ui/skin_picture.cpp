/*
 * Draws a named skin picture scaled to an element, and tests a point against the picture's
 * unscaled pixels.
 */
#include "shared/ui/skin_picture.h"

#include "shared/skin/skin_library.h"

#include <QPainter>

bool DrawSkinPicture(QPainter& p, const SkinLibrary* skin, const std::string& name, const QRect& element) {
    if (!skin || name.empty() || element.isEmpty()) return false;
    const QImage img = skin->transparentBitmap(name);
    if (img.isNull()) return false;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // nearest pixel, like a colour-on-colour stretch
    p.drawImage(element, img);
    // Restoring keeps the changed render hint from the caller's later drawing.
    p.restore();
    return true;
}

bool SkinPictureHit(const SkinLibrary* skin, const std::string& name, const QRect& element, int x, int y) {
    if (!element.contains(x, y)) return false;
    if (!skin) return true;
    const QImage img = skin->bitmap(name);
    // The contains check above keeps both offsets at zero or more.
    const int dx = x - element.left(), dy = y - element.top();
    if (img.isNull() || dx >= img.width() || dy >= img.height()) return true;
    // The mask drops alpha, so opaque black 0xFF000000 gives 0 and is no hit.
    return (img.pixel(dx, dy) & 0xFFFFFFu) != 0;
}
