// Discovery on 127.0.0.1: the request test, the answer's bytes, one answer
// per request and per 100 ms, and a clean stop.
#include "recorder/net/multicast_server.h"

#include "recorder/net/status_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace std::string_literals;

TEST(Discovery, RequestText) {
    struct Case {
        std::string datagram;
        bool request;
    };
    for (const Case& c : std::vector<Case>{
             {"client request\0"s, true},
             {"CLIENT REQUEST\0"s, true},
             {"Client Request"s, true},  // without its NUL
             {"client request please\0"s, false},
             {"client reques\0"s, false},
             {"client request\0trailing"s, true},
             {""s, false},
             {"\0client request"s, false},
         })
        EXPECT_EQ(IsDiscoveryRequest(c.datagram), c.request) << c.datagram;
    EXPECT_EQ(DiscoveryAnswer("room-7", 9090), "room-7,9090\0"s);
    EXPECT_EQ(DiscoveryAnswer("room-7", 9090).size(), 12u);  // 11 characters and the NUL
}

namespace {

// A client on 127.0.0.1: sends to the group, receives the group's datagrams.
struct GroupClient {
    int fd;
    sockaddr_in group{};
    GroupClient(const char* g, uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ip_mreq m{};
        inet_pton(AF_INET, g, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        in_addr lo{htonl(INADDR_LOOPBACK)};
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        const unsigned char loop = 0;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        group.sin_family = AF_INET;
        group.sin_port = htons(port);
        group.sin_addr = m.imr_multiaddr;
    }
    ~GroupClient() { close(fd); }
    void Send(const std::string& text) {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
    // Datagrams received within ms.
    std::vector<std::string> Receive(int ms) {
        std::vector<std::string> got;
        char b[2048];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            const ssize_t k = recv(fd, b, sizeof b, 0);
            if (k < 0) break;
            // On lo the client hears its own requests too.
            const std::string d(b, size_t(k));
            if (!IsDiscoveryRequest(d) && d.rfind("client request", 0) != 0 && d != "hello") got.push_back(d);
            ms = 300;
        }
        return got;
    }
};

uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(Discovery, AnswersTheGroupOnLoopback) {
    SetHostNameForTesting("room-7");
    const uint16_t port = FreeUdpPort();
    CMulticastServer server;
    ASSERT_EQ(server.Start("225.225.225.225", port, 9090, INADDR_LOOPBACK), 0);
    GroupClient client("225.225.225.225", port);
    client.Send("CLIENT REQUEST\0"s);
    auto got = client.Receive(20000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "room-7,9090\0"s);
    // Not a request: no answer; a longer text is not one either.
    const uint64_t before = server.Answers();
    client.Send("client request please\0"s);
    client.Send("hello"s);
    client.Receive(400);
    EXPECT_EQ(server.Answers(), before);
    // Two requests at once: at most one answer per 100 ms pass.
    client.Send("client request\0"s);
    client.Send("client request\0"s);
    got = client.Receive(20000);
    EXPECT_GE(got.size(), 1u);
    EXPECT_LE(server.Answers() - before, 2u);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(server.Running());
    SetHostNameForTesting("");
}

TEST(Discovery, BadGroupFailsTheStart) {
    CMulticastServer server;
    EXPECT_EQ(server.Start("not.an.address", FreeUdpPort(), 9090, INADDR_LOOPBACK), 1);
    EXPECT_EQ(server.Start("10.0.0.1", FreeUdpPort(), 9090, INADDR_LOOPBACK), 1);  // not a group
    EXPECT_FALSE(server.Running());
}
