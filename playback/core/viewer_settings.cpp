/*
 * Gives the viewer its settings from one of two sources: an INI file in the program folder when
 * there is one, otherwise the product's registry branch. InitSettings has to run first, because it
 * stores the folder and picks the source that the readers then follow through the shared settings.
 * The model number leads on to the product line and the skin, and the date form to the caption
 * pattern. The debug log is written to the same program folder.
 */
#include "playback/core/viewer_settings.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "shared/logfile/rotating_log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace fs = std::filesystem;

namespace viewer {

namespace {

std::mutex g_lock;
Settings g_settings;

bool existsNoCase(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(platform::resolveNoCase(p), ec);
}

// The first four bytes are taken as they are, in the machine's byte order; digits stored as text
// are not parsed. ReadProductRegistry clears the buffer beforehand, so a shorter value is filled
// up with zeros.
uint32_t registryNumber(const char* section, const char* name, const char* def) {
    char buf[64];
    ReadProductRegistry(section, name, def, std::strlen(def) + 1, buf, sizeof buf);
    uint32_t v = 0;
    std::memcpy(&v, buf, sizeof v);
    return v;
}

}  // namespace

void InitSettings(const std::string& programFolder) {
    std::lock_guard lock(g_lock);
    g_settings.programFolder = programFolder;
    // WriteDebugLog joins the folder and the file name directly and relies on this slash. An empty
    // folder stays empty.
    if (!g_settings.programFolder.empty() && g_settings.programFolder.back() != '/')
        g_settings.programFolder += '/';
    g_settings.iniMode = existsNoCase(fs::path(g_settings.programFolder) / kPlaybookIni);
    g_settings.oemBranding = existsNoCase(fs::path(g_settings.programFolder) / kBrandingIni);
}

const Settings& CurrentSettings() { return g_settings; }

fs::path PlaybookIniPath() {
    return platform::resolveNoCase(fs::path(CurrentSettings().programFolder) / kPlaybookIni);
}

int ReadModelId() {
    if (CurrentSettings().iniMode) return platform::ini::getInt(PlaybookIniPath(), "system", "xyz", 0);
    // The default "0" is two bytes: a number read from it is 0x30.
    return int(registryNumber("system", "xyz", "0"));
}

int ReadCameraCount() {
    int n = CurrentSettings().iniMode ? platform::ini::getInt(PlaybookIniPath(), "Camera", "Number", 16)
                                      : int(registryNumber("system", "camera", ""));
    // The result is always 1 to 16: zero and negative numbers become 16, and larger ones are cut
    // to 16.
    if (n <= 0) n = 16;
    return std::min(n, 16);
}

int ReadDateForm() {
    if (CurrentSettings().iniMode) return platform::ini::getInt(PlaybookIniPath(), "system", "DateForm", 0);
    return int(registryNumber("system", "DateForm", ""));
}

int ProductLineOf(int modelId) {
    switch (modelId) {
        case 257: case 258: case 260: case 272: case 516: case 772: case 1028:
        case 66561: case 66562: case 66563: case 66564:
            return 0;
        default:
            return 1;
    }
}

const char* SkinBundleOf(int modelId) {
    return ProductLineOf(modelId) == 0 ? "orbsprorewindores1.rcc" : "rewindores1.rcc";
}

// The "-" in "%-d" is a glibc extension that drops the leading zero. Unknown forms get the month
// first.
const char* DateFormat(int dateForm) {
    switch (dateForm) {
        case 1: return "%y/%-m/%-d %H:%M:%S";
        case 2: return "%-d/%-m/%y %H:%M:%S";
        default: return "%-m/%-d/%y %H:%M:%S";
    }
}

std::string FormatDateTime(std::time_t t, int dateForm) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit, and building the string from n then gives an
    // empty caption instead of undefined buffer contents.
    const size_t n = std::strftime(buf, sizeof buf, DateFormat(dateForm), &tm);
    return std::string(buf, n);
}

}  // namespace viewer

int ReadProductRegistry(const char* section, const char* name, const void* def, size_t defLength, void* out,
                        size_t outSize) {
    if (!out || outSize == 0) return 1;
    std::memset(out, 0, outSize);
    platform::RegValue v;
    const std::string key = std::string(viewer::kRegistryBranch) + (section ? section : "");
    if (platform::Registry::instance().getValue(key, name ? name : "", v)) {
        std::memcpy(out, v.data.data(), std::min(outSize, v.data.size()));
    }
    // The default is used for a missing value and also for one that starts with a zero byte, such
    // as an empty text. Both copies are limited to the size of the buffer.
    if (static_cast<const char*>(out)[0] == '\0' && def && defLength > 0) {
        std::memcpy(out, def, std::min(outSize, defLength));
    }
    return 1;
}

void WriteDebugLog(const std::string& text) {
    const std::string folder = viewer::CurrentSettings().programFolder;
    // Until a program folder is set there is nowhere to write, and the text is dropped.
    if (folder.empty()) return;
    RotatingLogFile log;
    log.path = folder + viewer::kDebugLog;
    log.oldName = viewer::kDebugOld;
    log.lockName = "REWINDO DebugLog";
    log.limit = 0xA00000;
    AppendRotatingLog(log, text);
}
