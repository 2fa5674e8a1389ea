#pragma once
// The program's entry in the desktop's autostart folder, the counterpart of
// a shortcut in the Startup folder: $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when the variable is unset).

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Empty when the name is not a plain file name (letters, digits, '.', '-',
// '_') or no configuration folder is known.
std::filesystem::path startupShortcutPath(const std::string& name);

// Writes (atomically replaces) the entry that starts `program` with `args`.
bool writeStartupShortcut(const std::string& name, const std::string& title, const std::string& program,
                          const std::vector<std::string>& args, std::string* error = nullptr);
// True when no entry is left.
bool removeStartupShortcut(const std::string& name);

// One argument as the entry's Exec line needs it (quoted when needed).
std::string desktopExecArg(const std::string& arg);

}  // namespace platform
