#pragma once
// Our own artwork for every bitmap the recorder's windows name: flat buttons
// with their labels or glyphs in four clearly different looks, indicators,
// panel and e-map backgrounds, logos and e-map icons. Pure black (0,0,0) is
// the transparent colour: it is used only outside a button's shape (rounded
// corners, the gap beside an indicator lamp); anything meant to look dark is
// at least (8,8,8).

#include <QImage>
#include <map>
#include <string>

namespace skingen {

enum class SkinLine { Kx, Orbsp };  // the two product lines differ only in accent colour

// Needs a QGuiApplication (fonts). Empty when no usable font is found.
std::map<std::string, QImage> drawSkin(SkinLine line, std::string* error);

// String resources of the skin module, by id.
std::map<int, std::string> skinStrings();

// ---- Farlook ----
// The artwork's fixed font family (loaded on first use); empty with the
// reason when no usable font is found.
QString artworkFontFamily(std::string* error);
// ---- end of Farlook ----

}  // namespace skingen
