#pragma once
// The two rules every skin button of the programs shares: a picture of the
// skin library stretched onto an element with pure black transparent, and
// the hit test by the picture's own shape (sampled unscaled: a black pixel
// is no hit, a point beyond the picture is).

#include <QRect>

#include <string>

class QPainter;
class SkinLibrary;

// False (nothing drawn) without a library, a name, an element or the picture.
bool DrawSkinPicture(QPainter& p, const SkinLibrary* skin, const std::string& name, const QRect& element);
// Outside the element: false. Without a library or the picture: true.
bool SkinPictureHit(const SkinLibrary* skin, const std::string& name, const QRect& element, int x, int y);
