#pragma once
// Which files some process holds open for writing: a recording writer keeps
// the hour it records open, and the watchdog must never take such a file.
// Looked up in /proc (every process whose descriptors we may read: those of
// our own user, or all of them for root).

#include <sys/types.h>

#include <set>
#include <utility>

namespace watchdog_core {

using FileId = std::pair<dev_t, ino_t>;

std::set<FileId> FilesOpenForWriting();

}  // namespace watchdog_core
