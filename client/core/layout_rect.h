#pragma once
// The skin layout file "fllayo.bin" in the program folder: ini sections
// ("Control1", "ViewOne1".."ViewHex1", "ViewOne2".."ViewHex2", "playback")
// whose keys hold rectangles "left,top,right,bottom". One reader for the
// main frame, the live view and the control panel.

#include <string>

namespace fl {

inline constexpr const char* kLayoutFileName = "fllayo.bin";

std::string LayoutFilePath();

// Reads [section] key (at most 63 characters) into out[4] (left, top, right,
// bottom; each part as atoi reads it, a missing part 0) and returns true.
// An empty or missing value shows language string 119 (fallback 5002) with
// the layout path for "%1", leaves `out` untouched and returns false.
bool ReadLayoutRect(const std::string& section, const std::string& key, int out[4]);

// The live view's cell section of a layout (1, 4, 9, 16 tiles), "" for others.
const char* LayoutCellSection(int tiles);

}  // namespace fl
