#pragma once
// Tests that need an installation's users.dat run the tool that writes it.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fl {

// users.dat of a client program folder as an installation writes it
// (flusers, passwords on its standard input); the tool's exit status.
inline int WriteUsersFile(const std::string& tool, const std::filesystem::path& folder,
                          const std::vector<std::string>& args, const std::string& passwords) {
    std::string cmd = "'" + tool + "' '" + folder.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >/dev/null";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return -1;
    std::fputs(passwords.c_str(), p);
    return pclose(p);
}

}  // namespace fl
