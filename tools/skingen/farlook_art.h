#pragma once
// Farlook's skin bundle "FarlookRES.rcc" (the bitmaps the client core
// names; the panel's own come with the client interface) and its layout
// file "fllayo.bin": live view at "opviewarea" of Control1, tiles of the
// normal (ViewOne1..ViewHex1, keys "a".."p") and full-screen views
// (ViewOne2..ViewHex2, keys "0".."15"), the panel's elements (Control1) and
// the playback bar ("playback").

#include <QImage>

#include <filesystem>
#include <map>
#include <string>

namespace skingen {

// Needs a QGuiApplication (fonts).
std::map<std::string, QImage> drawFarlookSkin(std::string* error);
bool writeFarlookLayout(const std::filesystem::path& dir, std::string* error);

}  // namespace skingen
