// The socket wrapper's codes on real sockets over 127.0.0.1.
#include "recorder/net/tcp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A listening wrapper on a free port of 127.0.0.1 and a connected pair.
struct Pair {
    // Both ends live on one thread. That works because the listen backlog lets connect finish
    // before Accept is called.
    CTcpSocket listener, server;
    int client = -1;
    Pair() {
        EXPECT_EQ(listener.Startup(), 0);
        EXPECT_EQ(listener.Create(AF_INET, SOCK_STREAM, 0), 0);
        EXPECT_EQ(listener.Bind(AF_INET, htonl(INADDR_LOOPBACK), 0), 0);
        EXPECT_EQ(listener.Listen(5), 0);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        // Bind asked for port 0, so the port the kernel chose has to be read back before the
        // client can connect.
        getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&a), &n);
        client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(server.Accept(listener), 0);
    }
    ~Pair() {
        if (client >= 0) close(client);
    }
};

}  // namespace

TEST(TcpSocket, CodesWithoutASocket) {
    CTcpSocket s;
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.IsHandle(-1), 0);
    EXPECT_EQ(s.Bind(AF_INET, 0, 0), kSockNone);
    EXPECT_EQ(s.Listen(5), kSockNone);
    EXPECT_EQ(s.AsyncSelect(nullptr, 0, 0), kSockNone);
    // Starts nonzero to show that Receive resets the count even when it fails for lack of a
    // socket.
    size_t count = 7;
    char b[4];
    EXPECT_EQ(s.Receive(b, sizeof b, &count), kSockNone);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.Send(b, sizeof b, &count), kSockNone);
    EXPECT_EQ(s.GetPeerAddress(), 0u);
    EXPECT_EQ(s.BytesAvailable(), 0);
    EXPECT_EQ(s.Startup(), 0);
    EXPECT_EQ(s.Cleanup(), 0);
    EXPECT_EQ(IpToString(htonl(0x7F000001)), "127.0.0.1");
}

TEST(TcpSocket, PeerReceiveAndClose) {
    Pair p;
    EXPECT_EQ(IpToString(p.server.GetPeerAddress()), "127.0.0.1");
    EXPECT_EQ(p.server.IsHandle(p.server.Handle()), 1);
    ASSERT_EQ(send(p.client, "hello", 5, 0), 5);
    char b[16];
    size_t count = 0;
    EXPECT_EQ(p.server.Receive(b, sizeof b, &count), 0);
    EXPECT_EQ(count, 5u);
    close(p.client);
    // Keeps the destructor from closing the descriptor again, which by then could belong to
    // something else.
    p.client = -1;
    count = 9;
    // A close by the peer is code 0 with count 0, so callers must check the count to tell it from
    // data.
    EXPECT_EQ(p.server.Receive(b, sizeof b, &count), 0);  // the peer closed
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p.server.Close(), 0);
    EXPECT_EQ(p.server.Handle(), -1);
}

TEST(TcpSocket, FullNonBlockingSocketWouldBlock) {
    Pair p;
    const int fd = p.server.Handle();
    // Nobody reads at the client end, so a blocking socket would hang in Send once the buffers
    // were full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int small = 4096;
    // A small send buffer fills after fewer rounds; the loop's limit of 10000 ends the test if it
    // never does.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<char> block(65536, 'x');
    size_t count = 0;
    int rc = 0;
    for (int i = 0; i < 10000 && rc == 0; ++i) rc = p.server.Send(block.data(), block.size(), &count);
    ASSERT_EQ(rc, kSockWouldBlock);
    // Once full, even 100 bytes are refused whole, and count must be 0, not a leftover from an
    // earlier send.
    EXPECT_EQ(p.server.Send(block.data(), 100, &count), kSockWouldBlock);
    EXPECT_EQ(count, 0u);
}
