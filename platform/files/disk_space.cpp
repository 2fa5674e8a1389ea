/*
 * Reports the size, free space and device id of the file system that holds a path.
 */
#include "platform/files/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

namespace {
// Blocks of the file system (available or all) times the fragment size.
uint64_t BytesAt(const std::string& path, bool total, bool* ok) {
    struct statvfs s {};
    if (path.empty() || statvfs(path.c_str(), &s) != 0) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    // Both factors are widened first, so the product is formed in 64 bits. f_bavail leaves out the
    // blocks reserved for root.
    return uint64_t(total ? s.f_blocks : s.f_bavail) * uint64_t(s.f_frsize);
}
}  // namespace

uint64_t FreeBytesAt(const std::string& path, bool* ok) { return BytesAt(path, false, ok); }

uint64_t TotalBytesAt(const std::string& path, bool* ok) { return BytesAt(path, true, ok); }

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return st.st_dev;
}

}  // namespace platform
