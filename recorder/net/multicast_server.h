#pragma once
// The discovery responder: a member of the discovery group that answers
// every "Client Request" (any letter case, the text up to its NUL or the
// datagram's end) with "<host>,<control port>" and a NUL, sent to the group
// with TTL 1 and loop-back off. At most one answer per request and per
// 100 ms. The socket is read on the responder's own thread (thread
// "kx-discovery"), which polls it in 100 ms steps.

#include "platform/threads/owned_thread.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The request test: the bytes up to the first NUL (or all of them) equal
// "client request" without regard to case.
bool IsDiscoveryRequest(std::string_view datagram);
// "<host>,<port>" and its NUL.
std::string DiscoveryAnswer(const std::string& host, uint16_t port);

class CMulticastServer {
public:
    ~CMulticastServer();
    // Joins `group`:`port` on the interface (host order; 0 any) and starts
    // answering with `controlPort`. 0 on success, 1 when joining or the
    // send socket failed.
    int Start(const std::string& group, uint16_t port, uint16_t controlPort, uint32_t interfaceAddress = 0);
    // Ends the thread, leaves the group and closes both sockets; 1 when
    // leaving failed, else 0.
    int Stop();
    bool Running() const { return thread_.Running(); }
    uint64_t Answers() const { return answers_.load(); }

private:
    void run(std::stop_token stop);
    int fd_ = -1;
    int sendFd_ = -1;
    sockaddr_in group_{};
    ip_mreq membership_{};
    bool filterOwn_ = false;
    sockaddr_in own_{};
    uint16_t controlPort_ = 0;
    std::atomic<uint64_t> answers_{0};
    platform::OwnedThread thread_;
};
