#pragma once
// The private runtime folder of this user: lock files and local sockets live
// here. $XDG_RUNTIME_DIR/kestra when that variable is set, else
// /tmp/kestra-<uid>. Created with mode 0700; refused (empty result) when it
// is not a real folder, belongs to another user or can be written by others;
// one of ours that others could list or enter is set back to 0700.

#include <string>

namespace platform {

// The folder without a trailing '/', or "" when it cannot be made safe.
std::string runtimeDir();

// A file name made from an object name: letters, digits, '-' and '.' stay,
// every other byte becomes "_XX" (hex), so distinct names stay distinct.
std::string runtimeFileName(const std::string& name, const char* suffix);

}  // namespace platform
