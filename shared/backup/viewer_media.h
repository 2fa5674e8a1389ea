#pragma once
// What both programs' backups put on a medium beside the recordings: the
// playback viewer's ini file "Playbook.INI" and the viewer's files, named
// as the media layout names them and found in each installation under the
// names it stages them by (one table for both). The table in MEDIA.md.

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
    int modelId = 0;      // [System] xyz
    int languageId = 9;   // the language the program loaded
    int cameraCount = 0;  // [Camera] Number
    std::vector<PlaybookCamera> cameras;  // sections of their own, ascending
    bool audio = false;
};

// Writes the sections in order ([System] xyz, Language; [Camera] Number;
// [Camera%d] Name, Path per listed camera; [Audio]) through the ini
// writer, after removing an earlier file. False on an I/O error.
bool WritePlaybookIni(const std::filesystem::path& file, const PlaybookContent& content);

// Which installation a file is looked up in.
enum class Installation { Recorder, Client };

// A viewer file by its media name and its name in each installation ("" when
// that installation has none): skin libraries are resource bundles of the
// same stem, programs and shared libraries have this system's names.
struct PlayerFileName {
    const char* mediaName;
    const char* stagedName;  // the recorder's folder
    const char* clientName;  // the remote client's folder
};
const std::vector<PlayerFileName>& PlayerFileNames();
// The recorder's name of a media name (itself when the table has none).
std::string StagedNameOf(std::string_view mediaName);
// The name in the given installation (media names compared without case);
// the media name itself when the table has no row, "" when the
// installation has no such file.
std::string InstalledNameOf(Installation where, std::string_view mediaName);

// A logo named by "kxm.ini" is used only when it is a plain file name of
// the program folder: no separator, no "." or "..", no drive, at most 29
// characters.
bool IsPlainLogoName(std::string_view name);

}  // namespace backup
