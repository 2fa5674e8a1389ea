#pragma once
// What a backup leaves on its medium besides the recordings: the playback
// viewer's ini file "Playbook.INI" (model, language, the backed-up cameras)
// and the viewer's files from the program folder. Layout in
// BACKUP_FORMAT.md beside this file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

inline constexpr const char* kPlaybookIni = "Playbook.INI";
inline constexpr const char* kBrandingIni = "kxm.ini";
inline constexpr size_t kLogoNameChars = 29;

struct PlaybookCamera {
    int number = 0;  // from 1
    std::string name;
};

struct PlaybookContent {
    int modelId = 0;      // registry "system" "xyz"
    int languageId = 9;   // the language the program loaded
    int cameraCount = 0;  // all cameras of the recorder
    std::vector<PlaybookCamera> cameras;  // the selected ones, ascending
    bool audio = false;
};

// Writes the sections in order ([System] xyz, Language; [Camera] Number;
// [Camera%d] Name, Path per selected camera; [Audio]) through the ini
// writer, after removing an earlier file. False on an I/O error.
bool WritePlaybookIni(const std::filesystem::path& file, const PlaybookContent& content);

// The viewer's files by the names the media layout gives them, and the
// names they have in this installation: the skin libraries are resource
// bundles of the same stem, programs have no extension.
struct PlayerFileName {
    const char* mediaName;
    const char* stagedName;
};
const std::vector<PlayerFileName>& PlayerFileNames();
// The staged name of a media name (itself when the table has none).
std::string StagedNameOf(std::string_view mediaName);

// A logo named by "kxm.ini" is used only when it is a plain file name of
// the program folder: no separator, no "." or "..", no drive, at most 29
// characters.
bool IsPlainLogoName(std::string_view name);

struct PlayerSource {
    std::filesystem::path programFolder;
    int backupAp = 0;        // registry "Backup" "BackupAp"
    bool branding = false;   // "kxm.ini" was there at start-up
    std::string playbook;    // the run's Playbook.INI bytes
};

// Puts the viewer's files into `folder` (a target or one CD image folder)
// by the copy, keep and replace rules. 1 when done, 0 when the language
// source folder held nothing (no branding files are copied then). A failed
// copy is passed over; the next file is tried.
int CopyPlayerToMedia(const std::filesystem::path& folder, const PlayerSource& source);

}  // namespace backup
