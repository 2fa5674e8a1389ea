#pragma once
// The client's GUI-thread sockets: one POSIX socket whose readiness arrives
// as notices on the GUI thread (platform::AsyncSelect), handed to the
// owner's handlers. Discovery, the control connections and the live-video
// socket are built on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class AsyncSelect;
class ForwardingTarget;
}  // namespace platform

namespace fl {

class AsyncSocket {
public:
    struct Handlers {
        std::function<void()> read, write, close;
    };

    AsyncSocket();
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // A new non-blocking IPv4 socket (SOCK_STREAM or SOCK_DGRAM); false when
    // the system refuses one. Closes an earlier one first.
    bool Open(int type);
    // Readiness notices from now on; `events` of platform::AsyncSelect.
    void Select(uint32_t events, Handlers handlers);
    // After a read: the next readiness is noticed again.
    void RearmRead();
    void RearmWrite();
    void Close();
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    Handlers handlers_;
    std::unique_ptr<platform::ForwardingTarget> target_;
    std::unique_ptr<platform::AsyncSelect> select_;
};

// "a.b.c.d" of a socket address in network order.
std::string DottedAddress(uint32_t networkOrder);

}  // namespace fl
