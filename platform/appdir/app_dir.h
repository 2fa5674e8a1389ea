#pragma once
// The program folder: the folder of the running program file, as on the
// original platform. $KX_APPDIR overrides it (tests).

#include <filesystem>
#include <string>

namespace platform {

// The folder, with a trailing '/'.
std::string appDir();
std::filesystem::path appDirPath();
// Tests: force a folder for this process (empty string: back to normal).
void setAppDirForTesting(const std::string& dir);

// Finds an existing file whose path matches without regard to letter case
// (names that came from media where case did not count). Returns the path
// as given when nothing matches.
std::filesystem::path resolveNoCase(const std::filesystem::path& p);

}  // namespace platform
