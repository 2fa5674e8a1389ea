#include "platform/files/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

uint64_t FreeBytesAt(const std::string& path, bool* ok) {
    struct statvfs s {};
    if (path.empty() || statvfs(path.c_str(), &s) != 0) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    return uint64_t(s.f_bavail) * uint64_t(s.f_frsize);
}

uint64_t TotalBytesAt(const std::string& path, bool* ok) {
    struct statvfs s {};
    if (path.empty() || statvfs(path.c_str(), &s) != 0) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    return uint64_t(s.f_blocks) * uint64_t(s.f_frsize);
}

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return st.st_dev;
}

}  // namespace platform
