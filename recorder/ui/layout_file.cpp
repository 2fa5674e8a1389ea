#include "recorder/ui/layout_file.h"

#include "platform/ini/ini.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_pathLock;
std::string g_layoutPath;

// atoi without its undefined overflow: leading blanks, a sign, digits.
int toInt(const std::string& piece) {
    const long v = std::strtol(piece.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

void SetLayoutFilePath(const std::string& path) {
    std::lock_guard lock(g_pathLock);
    g_layoutPath = path;
}

std::string GetLayoutFilePath() {
    std::lock_guard lock(g_pathLock);
    return g_layoutPath;
}

int ReadIniRect(const char* section, const char* key, int out[4]) {
    const std::string file = GetLayoutFilePath();
    const std::string sec = section ? section : "";
    const std::string k = key ? key : "";
    const std::string value = file.empty() ? std::string() : platform::ini::getString(file, sec, k, "", 63);
    if (value.empty()) {
        // The section, key and file each get a place of their own, so the
        // operator can tell which entry of which layout file is missing.
        AppMessageBox(GetLangString(49, 5002) + "\n[" + sec + "] " + k + "\n" + file, nullptr, MB_OK);
        return 0;
    }
    int values[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= value.size(); ++i) {
        const size_t comma = value.find(',', start);
        values[i] =
            toInt(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (int i = 0; i < 4; ++i) out[i] = values[i];
    return 1;
}
