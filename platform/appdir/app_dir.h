#pragma once
// The program folder: the folder of the running program file, where an
// installation keeps the program's data. $KX_APPDIR overrides it (tests).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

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

// Names of that platform (files, settings keys, ini sections) compare
// without regard to ASCII letter case.
bool equalNoCase(std::string_view a, std::string_view b);
// The name in one letter case, for use as a look-up key.
std::string foldCase(std::string_view s);
// A hash that agrees with equalNoCase: names equal but for letter case hash alike.
size_t hashNoCase(std::string_view s);

}  // namespace platform
