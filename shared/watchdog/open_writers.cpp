/*
 * Walks the numbered entries of /proc and collects the device and inode of regular files that a
 * process holds open for writing. The result is a snapshot: a file opened after its process was
 * visited is not in it.
 */
#include "shared/watchdog/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace watchdog_core {

namespace {

// Skips ".", ".." and named entries such as /proc/self.
bool allDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The open flags of one descriptor from /proc/<pid>/fdinfo/<fd> ("flags:" in octal).
bool openForWriting(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string value;
            in >> value;
            const unsigned long flags = std::strtoul(value.c_str(), nullptr, 8);
            // The access mode is a field to compare, not a bit to test, since O_RDONLY is 0. Octal
            // 0100002 masks to 2, which is O_RDWR.
            return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
        }
        std::getline(in, key);
    }
    return false;
}

}  // namespace

std::set<FileId> FilesOpenForWriting() {
    std::set<FileId> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* p = ::readdir(proc)) {
        if (!allDigits(p->d_name)) continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;  // not ours to read, or gone
        while (dirent* f = ::readdir(fds)) {
            if (!allDigits(f->d_name)) continue;
            struct stat st;
            // stat follows the descriptor's link to the open file itself.
            if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // The set keeps one entry however many descriptors share a file.
            if (openForWriting(base + "/fdinfo/" + f->d_name)) out.insert({st.st_dev, st.st_ino});
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

}  // namespace watchdog_core
