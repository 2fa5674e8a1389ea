/*
 * Writes the ini file that describes a backup's cameras and audio, and translates file names used
 * on the media into those of an installation. Both name lookups go through one fixed table,
 * matched without regard to case. A separate check accepts logo names that are a single path
 * component.
 */
#include "shared/backup/viewer_media.h"

#include "platform/ini/ini.h"

#include <strings.h>

namespace fs = std::filesystem;

namespace backup {

namespace {

bool writeKey(const fs::path& file, const char* section, const char* key, const std::string& value) {
    return platform::ini::writeString(file, section, key, value);
}

// The length test comes first: strncasecmp alone would let "kxm" match "kxm.ini".
const PlayerFileName* rowOf(std::string_view mediaName) {
    for (const PlayerFileName& n : PlayerFileNames())
        if (mediaName.size() == std::string_view(n.mediaName).size() &&
            strncasecmp(mediaName.data(), n.mediaName, mediaName.size()) == 0)
            return &n;
    return nullptr;
}

}  // namespace

bool WritePlaybookIni(const fs::path& file, const PlaybookContent& c) {
    std::error_code ec;
    // Keys are written one by one, so a file left from a backup with more cameras would keep its
    // extra sections.
    fs::remove(file, ec);
    bool ok = writeKey(file, "System", "xyz", std::to_string(c.modelId));
    // The write stands left of `&& ok`, so it still runs after an earlier failure.
    ok = writeKey(file, "System", "Language", std::to_string(c.languageId)) && ok;
    ok = writeKey(file, "Camera", "Number", std::to_string(c.cameraCount)) && ok;
    for (const PlaybookCamera& cam : c.cameras) {
        const std::string section = "Camera" + std::to_string(cam.number);
        ok = writeKey(file, section.c_str(), "Name", cam.name) && ok;
        ok = writeKey(file, section.c_str(), "Path", section) && ok;
    }
    if (c.audio) {
        ok = writeKey(file, "Audio", "Name", "Audio") && ok;
        ok = writeKey(file, "Audio", "Path", "Audio") && ok;
    }
    return ok;
}

const std::vector<PlayerFileName>& PlayerFileNames() {
    // The client's viewer is the staged Rewindo; "Histlook" of the recorder
    // is an outside program a site may install beside Kestra.
    static const std::vector<PlayerFileName> names = {
        {"REWINDO.ini", "REWINDO.ini", "REWINDO.ini"},
        {"Playbook.INI", "Playbook.INI", "Playbook.ini"},
        {"rewindores1.dll", "rewindores1.rcc", "rewindores1.rcc"},
        {"orbsprorewindores1.dll", "orbsprorewindores1.rcc", ""},
        {"Tracelook3.exe", "Tracelook3", ""},
        {"Histlook.exe", "Histlook", "Rewindo"},
        {"Pictran.dll", "libpictran.so", "libpictran.so"},
        {"setuplang\\log", "setuplang/log", "SetupLang/REWINDO"},
        {"kxm.ini", "kxm.ini", "kxm.ini"},
    };
    return names;
}

std::string StagedNameOf(std::string_view mediaName) { return InstalledNameOf(Installation::Recorder, mediaName); }

std::string InstalledNameOf(Installation where, std::string_view mediaName) {
    const PlayerFileName* row = rowOf(mediaName);
    // A name without a row comes back unchanged, while a row may hold "": "Tracelook3.exe" gives
    // "Tracelook3" for the recorder and "" otherwise.
    if (!row) return std::string(mediaName);
    return where == Installation::Recorder ? row->stagedName : row->clientName;
}

bool IsPlainLogoName(std::string_view name) {
    if (name.empty() || name.size() > kLogoNameChars || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    // A string_view may hold a NUL, which would cut the name short in C calls.
    return name.find('\0') == std::string_view::npos;
}

}  // namespace backup
