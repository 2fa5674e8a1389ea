#pragma once
// Where the viewer's settings come from, decided once at start-up: the ini
// file "Playbook.INI" that a backup leaves beside the program (INI mode), or
// the recorder's settings store on the recorder's own PC. In INI mode the
// viewer never opens the settings store, so playing from media creates no
// store file there.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace viewer {

inline constexpr const char* kPlaybookIni = "Playbook.INI";
inline constexpr const char* kBrandingIni = "kxm.ini";
inline constexpr const char* kLayoutFile = "REWINDO.ini";
inline constexpr const char* kDebugLog = "Debug.log";
inline constexpr const char* kDebugOld = "Debug.old";
inline constexpr const char* kRegistryBranch = "SOFTWARE\\Quillon Systems\\QMR\\";
inline constexpr const char* kCompanyKey = "SOFTWARE\\Quillon Systems";

struct Settings {
    std::string programFolder;  // with a trailing '/'
    bool iniMode = false;
    bool oemBranding = false;
};

// Reads the program folder's files (Playbook.INI and kxm.ini, any letter
// case) and fixes the settings for the rest of the run.
void InitSettings(const std::string& programFolder);
const Settings& CurrentSettings();
// The Playbook.INI beside the program, as found on disk.
std::filesystem::path PlaybookIniPath();

// Model id, camera count (0 becomes 16, capped at 16) and date form, from
// the source of the settings.
int ReadModelId();
int ReadCameraCount();
int ReadDateForm();

// The skin bundle of a model id, and the product line it belongs to.
int ProductLineOf(int modelId);
const char* SkinBundleOf(int modelId);

// The strftime form of a DateForm value (glibc "%-m" for a number without
// its leading zero).
const char* DateFormat(int dateForm);
// Local time of t in the date form.
std::string FormatDateTime(std::time_t t, int dateForm);

}  // namespace viewer

// Reads a value under "SOFTWARE\Quillon Systems\QMR\<section>" into out
// (zeroed first, at most outSize bytes). When the key or value cannot be
// read and out still holds an empty string, the default bytes are copied
// in. Always 1. Callers read numbers as a 32-bit value and strings as text.
int ReadProductRegistry(const char* section, const char* name, const void* def, size_t defLength, void* out,
                        size_t outSize);

// Appends one finished line to Debug.log in the program folder; beyond
// 10 MiB the log moves to Debug.old and a new one starts. Lines are lost,
// never reported, when the file cannot be written.
void WriteDebugLog(const std::string& text);
