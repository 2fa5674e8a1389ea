#pragma once
// Free space and file-system identity of a path. A "drive" of this system is
// a file system, known by the device id of its mount.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// Free bytes available to an unprivileged writer on the file system of the
// path (statvfs: available blocks times fragment size); 0 with ok = false
// when it cannot be read.
uint64_t FreeBytesAt(const std::string& path, bool* ok = nullptr);
// The size of the file system holding the path; 0 with ok = false when
// it cannot be read.
uint64_t TotalBytesAt(const std::string& path, bool* ok = nullptr);
// The device id of the file system holding the path; 0 when it cannot be read.
dev_t DeviceOf(const std::string& path);

}  // namespace platform
