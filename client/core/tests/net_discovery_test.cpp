// Discovery: the answer table, and a pass against a responder written from
// the protocol's layout on 127.0.0.1 (a port of the test's own, so parallel
// runs do not meet).

#include "client/core/discovery_socket.h"
#include "client/core/tests/net_test_support.h"
#include "platform/threads/owned_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fl {
namespace {

using namespace fltest;

class DiscoveryTest : public NetTest {};

TEST_F(DiscoveryTest, AnswerTable) {
    CDiscoverySocket d;
    struct Step {
        std::string text;
        std::string from;
        std::vector<DiscoveredServer> after;
    };
    const std::string big(1024, 'x');
    const std::vector<Step> steps = {
        {std::string("HOST1,9090\0", 11), "192.168.0.5", {{"HOST1", "192.168.0.5", 9090}}},
        {"OTHER,7000", "192.168.0.5", {{"HOST1", "192.168.0.5", 9090}}},  // keyed by the sender
        {"HOST1", "192.168.0.6", {{"HOST1", "192.168.0.5", 9090}}},       // no comma
        {"HOST2,9090,extra", "192.168.0.7", {{"HOST1", "192.168.0.5", 9090}, {"HOST2", "192.168.0.7", 9090}}},
        {std::string("CLIENT REQUEST\0", 15), "192.168.0.9", {}},
        {"NAME,port", "192.168.0.8", {{"NAME", "192.168.0.8", 0}}},  // not a number: 0
        {std::string("client request"), "192.168.0.9", {}},
        {std::string("Caf\xe9,1\0trailing", 16), "10.0.0.1", {{"Caf\xc3\xa9", "10.0.0.1", 1}}},
        {big, "10.0.0.2", {{"Caf\xc3\xa9", "10.0.0.1", 1}}},  // 1024 characters, no comma
    };
    for (const Step& s : steps) {
        d.HandleDatagram(s.text, s.from);
        EXPECT_EQ(d.Servers(), s.after) << s.text.substr(0, 40);
    }
}

TEST_F(DiscoveryTest, ListIsCappedAgainstAFloodOfOffers) {
    CDiscoverySocket d;
    for (int i = 0; i < 1000; ++i)
        d.HandleDatagram("r,1", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_EQ(d.Servers().size(), CDiscoverySocket::kMaxServers);
}

// A recorder's responder: a member of the group on 127.0.0.1 that answers
// every request with "<host>,9093" and its NUL, to the group.
class Responder {
public:
    explicit Responder(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ip_mreq m{};
        inet_pton(AF_INET, CDiscoverySocket::kGroup, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        in_addr lo{htonl(INADDR_LOOPBACK)};
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        sockaddr_in group = a;
        inet_pton(AF_INET, CDiscoverySocket::kGroup, &group.sin_addr);
        thread_.Start("fl-test-disc", [this, group](std::stop_token stop) {
            char host[256] = {0};
            gethostname(host, sizeof host - 1);
            const std::string answer = std::string(host) + ",9093" + '\0';
            char buf[1024];
            while (!stop.stop_requested()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n > 0 && std::string(buf, size_t(n)).rfind("client request", 0) == 0)
                    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                             sizeof group);
            }
        });
    }
    ~Responder() {
        thread_.StopFor(std::chrono::seconds(30));
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    platform::OwnedThread thread_;
};

TEST_F(DiscoveryTest, RequestOnLoopbackListsTheRecorder) {
    // A port of this process (6000 is for real recorders).
    const uint16_t port = uint16_t(20000 + getpid() % 20000);
    Responder server(port);
    ASSERT_TRUE(server.ok());
    CDiscoverySocket d("127.0.0.1", port);
    ASSERT_TRUE(d.Open());
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    // Answers can be lost: ask again until one comes, within the bound.
    EXPECT_TRUE(PumpUntil([&] {
        if (d.Servers().empty()) d.SendRequest();
        Pump(100);
        return !d.Servers().empty();
    }));
    ASSERT_FALSE(d.Servers().empty());
    EXPECT_EQ(d.Servers()[0].name, host);
    EXPECT_EQ(d.Servers()[0].address, "127.0.0.1");
    EXPECT_EQ(d.Servers()[0].port, 9093u);
    d.Close();
}

}  // namespace
}  // namespace fl
