/*
 * Fills a backup folder with what is needed to play the recordings: the run's ini file, the viewer
 * program, its language files and, with branding on, the branding ini and its logos. The value of
 * backupAp picks between two viewer sets and their language folders. Files tied to this run or to
 * the branding replace those on the medium, while the others go through the keeping copy. Errors
 * on single files do not stop the run.
 */
#include "recorder/ui/backup/backup_media.h"

#include "platform/appdir/app_dir.h"
#include "platform/files/replace_file.h"
#include "platform/ini/ini.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace backup {

namespace {

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Only a file that cannot be opened gives nullopt; an empty one gives an empty string.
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
    // The copy takes the name as it is spelled in the program folder, not the spelling asked for.
    platform::copyFileWhole(from, folder / from.filename());
}

void writeReplace(const fs::path& to, const std::string& bytes) { platform::replaceFile(to, bytes); }

// Copy replacing an existing target file.
void copyReplace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return;
    // The source is read completely before the target is touched, so an unreadable source leaves
    // the old target in place.
    if (auto bytes = readWhole(from)) writeReplace(to, *bytes);
}

}  // namespace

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
    // Resolved only after the folders may have been made, so that an existing folder in another
    // letter case is found too.
    const fs::path targetLang = platform::resolveNoCase(targetLangRoot / lang);
    const fs::path sourceLang = platform::resolveNoCase(src.programFolder / "setuplang" / lang);
    int found = 0;
    for (fs::directory_iterator it(sourceLang, ec), end; !ec && it != end; it.increment(ec)) {
        // Subfolders and links count as well, so 0 means that the source folder is missing,
        // unreadable or really empty.
        ++found;
        // is_regular_file follows links, so a link to a file passes it and needs the second test.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        platform::copyFileWhole(it->path(), targetLang / it->path().filename());
    }
    if (found == 0) return 0;

    if (src.branding) {
        const fs::path kxm = programFile(src, kBrandingIni);
        copyReplace(kxm, folder / kBrandingIni);
        for (const char* key : {"LOGO", "LOGO_Pan"}) {
            const std::string name = platform::ini::getString(kxm, "PLAYBACK", key, "", kLogoNameChars);
            // The name comes from an ini file and is joined to both folder paths, so one that
            // fails this test is skipped.
            if (!IsPlainLogoName(name)) continue;
            const fs::path logo = platform::resolveNoCase(src.programFolder / name);
            // The logo is stored under the spelling used in the ini file, so the copied ini still
            // matches it on a medium that distinguishes letter case.
            if (fs::is_regular_file(logo, ec) && !fs::is_symlink(logo, ec)) copyReplace(logo, folder / name);
        }
    }
    return 1;
}

}  // namespace backup
