#include "platform/locks/runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Ours, a real folder (no link), and nobody else may write into it; one
// that others may only look into is closed to them (the instance file in it
// names the process, host and machine).
bool makeSafeDir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
              !(st.st_mode & (S_IWGRP | S_IWOTH));
    if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string runtimeDir() {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        dir = std::string(xdg) + "/kestra";
    } else {
        dir = "/tmp/kestra-" + std::to_string(getuid());
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return makeSafeDir(dir) ? dir : std::string();
}

std::string runtimeFileName(const std::string& name, const char* suffix) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.';
        if (keep && !(c == '.' && out.empty())) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.empty()) out = "_";
    return out + suffix;
}

}  // namespace platform
