#pragma once
// Starting a helper program: an argument vector, never a shell, and the
// program is not waited for (it outlives the caller when it wants to).

#include <string>
#include <vector>

namespace platform {

// False, with the reason, when the file is missing or does not start.
bool startProgram(const std::string& program, const std::vector<std::string>& args, std::string* error = nullptr);

}  // namespace platform
