#include "recorder/ui/backup/backup_media.h"

#include "platform/appdir/app_dir.h"
#include "platform/files/replace_file.h"
#include "platform/ini/ini.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace fs = std::filesystem;

namespace backup {

namespace {

bool writeKey(const fs::path& file, const char* section, const char* key, const std::string& value) {
    return platform::ini::writeString(file, section, key, value);
}

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of the program folder, found whatever its letter case.
fs::path programFile(const PlayerSource& src, std::string_view mediaName) {
    return platform::resolveNoCase(src.programFolder / StagedNameOf(mediaName));
}

// Copy keeping an existing target file.
void copyKeep(const PlayerSource& src, std::string_view mediaName, const fs::path& folder) {
    const fs::path from = programFile(src, mediaName);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return;
    platform::copyFileWhole(from, folder / from.filename());
}

void writeReplace(const fs::path& to, const std::string& bytes) { platform::replaceFile(to, bytes); }

// Copy replacing an existing target file.
void copyReplace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return;
    if (auto bytes = readWhole(from)) writeReplace(to, *bytes);
}

}  // namespace

bool WritePlaybookIni(const fs::path& file, const PlaybookContent& c) {
    std::error_code ec;
    fs::remove(file, ec);
    bool ok = writeKey(file, "System", "xyz", std::to_string(c.modelId));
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
    static const std::vector<PlayerFileName> names = {
        {"REWINDO.ini", "REWINDO.ini"},
        {"Playbook.INI", "Playbook.INI"},
        {"rewindores1.dll", "rewindores1.rcc"},
        {"orbsprorewindores1.dll", "orbsprorewindores1.rcc"},
        {"Tracelook3.exe", "Tracelook3"},
        {"Histlook.exe", "Histlook"},
        {"kxm.ini", "kxm.ini"},
    };
    return names;
}

std::string StagedNameOf(std::string_view mediaName) {
    for (const PlayerFileName& n : PlayerFileNames())
        if (mediaName.size() == std::string_view(n.mediaName).size() &&
            strncasecmp(mediaName.data(), n.mediaName, mediaName.size()) == 0)
            return n.stagedName;
    return std::string(mediaName);
}

bool IsPlainLogoName(std::string_view name) {
    if (name.empty() || name.size() > kLogoNameChars || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

int CopyPlayerToMedia(const fs::path& folder, const PlayerSource& src) {
    std::error_code ec;
    const bool full = src.backupAp == 1;
    // Playbook.INI is always replaced: it describes this run.
    if (!src.playbook.empty()) writeReplace(folder / kPlaybookIni, src.playbook);
    if (full) {
        copyKeep(src, "REWINDO.ini", folder);
        for (const char* skin : {"rewindores1.dll", "orbsprorewindores1.dll"}) {
            const fs::path from = programFile(src, skin);
            copyReplace(from, folder / from.filename());
        }
        copyKeep(src, "Tracelook3.exe", folder);
    } else {
        copyKeep(src, "Histlook.exe", folder);
    }
    const std::string lang = full ? "REWINDO" : "log";

    // Language files: the target's "setuplang/<lang>" is made only together
    // with a new "setuplang".
    fs::path targetLangRoot = platform::resolveNoCase(folder / "setuplang");
    if (!fs::exists(targetLangRoot, ec)) {
        targetLangRoot = folder / "setuplang";
        if (fs::create_directory(targetLangRoot, ec)) fs::create_directory(targetLangRoot / lang, ec);
    }
    const fs::path targetLang = platform::resolveNoCase(targetLangRoot / lang);
    const fs::path sourceLang = platform::resolveNoCase(src.programFolder / "setuplang" / lang);
    int found = 0;
    for (fs::directory_iterator it(sourceLang, ec), end; !ec && it != end; it.increment(ec)) {
        ++found;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        platform::copyFileWhole(it->path(), targetLang / it->path().filename());
    }
    if (found == 0) return 0;

    if (src.branding) {
        const fs::path kxm = programFile(src, kBrandingIni);
        copyReplace(kxm, folder / kBrandingIni);
        for (const char* key : {"LOGO", "LOGO_Pan"}) {
            const std::string name = platform::ini::getString(kxm, "PLAYBACK", key, "", kLogoNameChars);
            if (!IsPlainLogoName(name)) continue;
            const fs::path logo = platform::resolveNoCase(src.programFolder / name);
            if (fs::is_regular_file(logo, ec) && !fs::is_symlink(logo, ec)) copyReplace(logo, folder / name);
        }
    }
    return 1;
}

}  // namespace backup
