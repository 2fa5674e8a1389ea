#pragma once
// What the listener and the client side of the window messages share: the
// socket's place, the peer check, bounded writes and the log hook.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::ipc {

// The socket of a window class: "<runtime folder>/wnd-<hash>.sock". The
// class name only feeds the hash, so no name can steer the path; the name
// itself travels in the hello frame and the listener compares it. "" when
// the name is empty or too long, or the runtime folder is not safe.
std::string windowSocketPath(const std::string& className);
// The name of the named lock that orders registering and clean-up of it.
std::string windowLockName(const std::string& className);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials the kernel recorded for the other end of `fd`.
bool peerCredentials(int fd, PeerCredentials& out);
// Only processes of the same user may talk to our windows.
bool peerAllowed(const PeerCredentials& peer, uid_t self);

// A non-blocking, close-on-exec connection to `path`; -1 with errno set
// (ECONNREFUSED: a socket file with nobody listening; ENOENT: none).
int connectUnix(const std::string& path);

// Writes everything before `deadline` (the fd is non-blocking); false on
// error or time-out.
bool writeAll(int fd, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline);

// Where refusals and faults are reported; the programs route this into
// their history log. Default: standard error.
void setIpcLog(std::function<void(const std::string&)> log);
void ipcLog(const std::string& line);

}  // namespace platform::ipc
