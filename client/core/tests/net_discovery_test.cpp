// Discovery: the answer table, and a pass against the recorder's responder
// on 127.0.0.1 (a port of the test's own, so parallel runs do not meet).

#include "client/core/discovery_socket.h"
#include "client/core/tests/net_test_support.h"
#include "recorder/net/multicast_server.h"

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

TEST_F(DiscoveryTest, RequestOnLoopbackListsTheRecorder) {
    // A port of this process (6000 is for real recorders).
    const uint16_t port = uint16_t(20000 + getpid() % 20000);
    CMulticastServer server;
    ASSERT_EQ(server.Start(CDiscoverySocket::kGroup, port, 9093, INADDR_LOOPBACK), 0);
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
    server.Stop();
}

}  // namespace
}  // namespace fl
