// Discovery on 127.0.0.1: the request test, the answer's bytes, one answer
// per request and per 100 ms, and a clean stop.
#include "recorder/net/multicast_server.h"

#include "recorder/net/status_helpers.h"
#include "recorder/net/tests/remote_test_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace std::string_literals;
using namespace nettest;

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
