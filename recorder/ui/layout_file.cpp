#include "recorder/ui/layout_file.h"

#include "platform/ini/ini.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <mutex>

namespace {

std::mutex g_pathLock;
std::string g_layoutPath;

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
    int values[4];
    platform::ini::parseIntList(value, values, 4);
    for (int i = 0; i < 4; ++i) out[i] = values[i];
    return 1;
}
