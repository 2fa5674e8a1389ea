/*
 * Finds the skin's layout file, reads single rectangles from it and maps a tile count to its cell
 * section. The path is resolved anew at each read, and a missing entry is reported to the user at
 * once.
 */
#include "client/core/layout_rect.h"

#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"

namespace fl {

std::string LayoutFilePath() { return platform::resolveNoCase(platform::appDir() + kLayoutFileName).string(); }

bool ReadLayoutRect(const std::string& section, const std::string& key, int out[4]) {
    const std::string path = LayoutFilePath();
    const std::string value = platform::ini::getString(path, section, key, "", 63);
    // Only an empty value counts as missing; "0,0,0,0" is a valid rectangle.
    if (value.empty()) {
        AppMessageBox(InsertArgument(GetString(119, 5002), path), nullptr, MB_OK);
        return false;
    }
    platform::ini::parseIntList(value, out, 4);
    return true;
}

const char* LayoutCellSection(int tiles) {
    switch (tiles) {
        case 1: return "ViewOne1";
        case 4: return "ViewQua1";
        case 9: return "ViewNin1";
        case 16: return "ViewHex1";
        default: return "";
    }
}

}  // namespace fl
