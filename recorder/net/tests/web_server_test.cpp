// The web server on 127.0.0.1 with raw clients of this test: HTTP and text
// connections, chunks that switch (or not) to the text channel, error
// halves, the connection cap and slot reuse, the idle limit, the half
// close after a response with a body still coming, per-peer rights and the
// log-in lock-out for Basic credentials.
#include "recorder/net/tests/web_test_env.h"

#include "recorder/net/login_throttle.h"
#include "recorder/net/status_helpers.h"

using namespace webtest;

namespace {

// A test body begins with a listening server and one page, index.htm. The security value is 1 at
// that point, so a test that wants pages without credentials sets it to 0 first.
class WebServerTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        WriteFile(root_ / "index.htm", "<html>index</html>");
        Start();
    }
    // Probes the descriptor numbers 0 to 4095 and returns the lowest one the server knows, or null
    // when there is none. The result is a definite connection only while the test keeps a single
    // one open.
    CAsyncConnection* Only() {
        CAsyncConnection* found = nullptr;
        for (int fd = 0; fd < 4096 && !found; ++fd) found = server_->FindConnection(fd);
        return found;
    }
    // Waits until the server has read everything sent so far.
    void Delivered() {
        ASSERT_TRUE(PumpUntil([&] {
            CAsyncConnection* c = Only();
            return c && c->Socket().BytesAvailable() == 0;
        }));
        // An empty socket buffer shows that the bytes were taken; the extra pumping leaves time
        // for notices still on their way.
        Pump(20);
    }
    // A recv of 0 is the orderly end, and an error other than EAGAIN, such as a reset, counts as
    // closed too. Pending bytes are read and thrown away, so a reply that matters must be read
    // before this call.
    static bool ClosedByServer(int fd, int ms = 30000) {
        return PumpUntil(
            [&] {
                char b[256];
                const ssize_t k = recv(fd, b, sizeof b, MSG_DONTWAIT);
                return k == 0 || (k < 0 && errno != EAGAIN);
            },
            ms);
    }
};

}  // namespace

TEST_F(WebServerTest, AGetOverTheSocketThenTheServerClosesItsHalf) {
    RegSetInt("Network\\WebCam", "security", 0);
    const std::string r = Exchange("GET / HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(r), "<html>index</html>");
    EXPECT_TRUE(PumpUntil([&] { return server_->OpenConnections() == 0; }));
    // The fixture stores non-zero notice results there, so an empty list means that no notice
    // reported an error.
    EXPECT_TRUE(results_.empty());
    // The test never creates this directory, so finding it shows that the server did.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Capture"));
}

TEST_F(WebServerTest, OneDollarStaysHttpTwoSwitchEvenLater) {
    RegSetInt("Network\\WebCam", "security", 0);
    SetHostNameForTesting("room-7");
    {
        const int fd = Connect();
        SendAll(fd, "$");
        Delivered();
        EXPECT_FALSE(Only()->TextMode());
        SendAll(fd, "GET / HTTP/1.0\r\n\r\n");
        // The request line was "$GET ...": no such method.
        EXPECT_EQ(StatusLine(ReadToEnd(fd)), "HTTP/1.0 501 Not Implemented");
        close(fd);
    }
    // The first connection must be gone before the second opens, or Only() could return the wrong
    // one.
    PumpUntil([&] { return server_->OpenConnections() == 0; });
    {
        const int fd = Connect();
        SendAll(fd, "GET / HT");
        Delivered();
        EXPECT_FALSE(Only()->TextMode());
        // The first eight bytes were already read as the start of an HTTP request; the two dollars
        // at the start of this later chunk still switch the connection.
        SendAll(fd, "$$A\r\n");
        EXPECT_EQ(ReadLine(fd), "$$A#room-7\r\n");
        EXPECT_TRUE(Only()->TextMode());
        // The text connection waits for its next line.
        // A line without reply; what follows a line in its chunk is dropped.
        SendAll(fd, "$$D\r\n$$B#2\r\n");
        Delivered();
        // Had the dropped $$B#2 been answered after all, its reply would arrive first and the
        // comparison below would fail.
        SendAll(fd, "$$B#1\r\n");
        EXPECT_EQ(ReadLine(fd), "$$B#1-" + channels_[1]->CameraName() + "\r\n");
        close(fd);
    }
    SetHostNameForTesting("");
    EXPECT_TRUE(traffic_.Has("1 127.0.0.1 >>Connected"));
}

TEST_F(WebServerTest, CameraStateFrameAndPictureOverOneRecorder) {
    RegSetInt("Network\\WebCam", "security", 0);
    // One repeated byte value lets the whole body be compared with a single string further down.
    frames_.bytes.assign(20000, 0x33);
    const int fd = Connect();
    SendAll(fd, "$$0#-2\r\n / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The values come from Frames: camera 2 gives the width 320 + 2 = 322, the time is its fixed
    // stamp with second 5, and 1196444237 is 0x47504A4D in decimal.
    EXPECT_EQ(ReadLine(fd), "$$1 <2><10:14:05:123><322,240><1196444237,0>\r\n");
    // The same connection answers again, the rest of that request ignored.
    SendAll(fd, "$$0#-2#-3\r\n");
    // Two cameras asked for in one line are answered in one line, with no CR LF between the two
    // parts; one ReadLine therefore returns both.
    EXPECT_EQ(ReadLine(fd),
              "$$1 <2><10:14:05:123><322,240><1196444237,0>$$1 <3><10:14:05:123><323,240><1196444237,0>\r\n");
    SendAll(fd, "$$V#2.1\r\n");
    EXPECT_EQ(ReadLine(fd).substr(0, 4), "$$V#");
    close(fd);
    const std::string picture = Exchange("GET /cam2.jpg?35 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(picture), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(picture), std::string(20000, 0x33));
    EXPECT_TRUE(traffic_.Has(">>Request for Camera 3"));
    EXPECT_TRUE(traffic_.Has("<<Send camera 3"));
    EXPECT_TRUE(traffic_.Has(">>WebCam Version: 2.1"));
}

// Calls the notice handlers directly, so the error codes are checked without having to provoke
// real network errors.
TEST_F(WebServerTest, ErrorHalvesOfTheNotices) {
    // A notice carries the event in its low 16 bits and the error in its high 16 bits. With
    // ECONNRESET being 104 on x86 Linux, this is 0x00680000.
    const uint32_t error = uint32_t(ECONNRESET) << 16;
    EXPECT_EQ(server_->OnAccept(target_.get(), 0, kWebAccept | error), kWebAcceptError);
    EXPECT_EQ(server_->OnRead(target_.get(), 0, kWebRead | error), kWebReadError);
    EXPECT_EQ(server_->OnWrite(target_.get(), 0, kWebWrite | error), kWebWriteError);
    // A socket that is no connection's: nothing.
    EXPECT_EQ(server_->OnRead(target_.get(), 9999, kWebRead), 0);
    EXPECT_EQ(server_->OnWrite(target_.get(), 9999, kWebWrite), 0);
    // A close is handled whatever its error half.
    const int fd = Connect();
    ASSERT_TRUE(PumpUntil([&] { return Only() != nullptr; }));
    // The handle is the server's end of the connection, a different descriptor from fd although
    // both live in this process. It is read before OnClose, after which the connection can no
    // longer be found.
    const int s = Only()->Socket().Handle();
    EXPECT_EQ(server_->OnClose(target_.get(), uintptr_t(s), kWebClose | error), 0);
    EXPECT_EQ(server_->OpenConnections(), 0);
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
}

TEST_F(WebServerTest, ALargeChunkIsReadInOneGo) {
    RegSetInt("Network\\WebCam", "security", 0);
    std::string head = "GET /index.htm HTTP/1.0\r\n";
    for (int i = 0; i < 60; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    head += "\r\n";
    // Ten headers of 54 bytes and fifty of 55, the request line of 25 and the closing 2 make 3317
    // bytes: well past 1024, yet below the 8 KiB at which the next request fails.
    ASSERT_GT(head.size(), 1024u);
    EXPECT_EQ(StatusLine(Exchange(head)), "HTTP/1.0 200 OK");
    // Past 8 KiB: 400, and the server closes its half.
    const std::string big = "GET / HTTP/1.0\r\nX: " + std::string(9000, 'a') + "\r\n\r\n";
    EXPECT_EQ(StatusLine(Exchange(big)), "HTTP/1.0 400 Bad Request");
}

TEST_F(WebServerTest, ABodyIsNotWaitedForAndTheConnectionHalfCloses) {
    RegSetInt("Network\\WebCam", "security", 0);
    const int fd = Connect();
    // A billion bytes are announced and 11 are sent, so a server that waited for the body would
    // never answer and the wait below would run out.
    SendAll(fd, "POST /index.htm HTTP/1.0\r\nContent-Length: 1000000000\r\n\r\nfirst bytes");
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        char b[512];
        const ssize_t k = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (k > 0) got.append(b, size_t(k));
        return k == 0;
    }));
    EXPECT_EQ(StatusLine(got), "HTTP/1.0 400 Bad Request");
    // The server still reads (and drops) what comes; no reset.
    const std::string more(200000, 'b');
    SendAll(fd, more);
    // SendAll returns quietly on an error, so this is the real check: if the server had dropped
    // the connection, Only() would be null and the wait would fail.
    Delivered();
    EXPECT_EQ(server_->OpenConnections(), 1);
    close(fd);
    EXPECT_TRUE(PumpUntil([&] { return server_->OpenConnections() == 0; }));
}

TEST_F(WebServerTest, TheConnectionOverTheCapIsClosedAtOnceAndASlotIsReused) {
    std::vector<int> fds;
    // Each one accepted before the next (the listen queue is short).
    for (size_t i = 0; i < server_->Links().maxConnections; ++i) {
        fds.push_back(Connect());
        ASSERT_TRUE(PumpUntil([&] { return server_->OpenConnections() == int(fds.size()); }));
    }
    // As many connections as the cap allows fit into the first step of the table, so it has not
    // grown.
    EXPECT_EQ(server_->TableSize(), CAsyncServer::kTableStep);
    // Connect succeeds even here, because the kernel completes the handshake before the server
    // accepts; the refusal shows only as the close that follows.
    const int over = Connect();
    EXPECT_TRUE(ClosedByServer(over));
    close(over);
    EXPECT_EQ(server_->OpenConnections(), int(fds.size()));
    // One closes; the next accept takes its place.
    close(fds.back());
    fds.pop_back();
    // Without this wait the request below could arrive while the server still counts the closed
    // connection, and would be turned away as one over the cap.
    ASSERT_TRUE(PumpUntil([&] { return server_->OpenConnections() == int(fds.size()); }));
    RegSetInt("Network\\WebCam", "security", 0);
    EXPECT_EQ(StatusLine(Exchange("GET / HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
    EXPECT_EQ(server_->TableSize(), CAsyncServer::kTableStep);
    for (int fd : fds) close(fd);
    EXPECT_TRUE(PumpUntil([&] { return server_->OpenConnections() == 0; }));
}

TEST_F(WebServerTest, IdleConnectionsAreClosed) {
    WebServerLinks links = server_->Links();
    // 300 ms is far below the 30 seconds ClosedByServer waits, so a slow machine does not fail the
    // test.
    links.idleLimit = std::chrono::milliseconds(300);
    server_->SetLinks(links);
    server_->Stop();
    // Connect asks for LocalPort on each call, so the restarted server may listen on another port.
    Start();
    // Three ways to be idle: a client that sends nothing, one that stops inside the request head,
    // and a text connection that already had an answer.
    const int silent = Connect();
    const int halfHead = Connect();
    SendAll(halfHead, "GET / HTTP/1.0\r\nHost");
    const int text = Connect();
    SendAll(text, "$$A\r\n");
    EXPECT_FALSE(ReadLine(text).empty());
    EXPECT_TRUE(ClosedByServer(silent));
    EXPECT_TRUE(ClosedByServer(halfHead));
    EXPECT_TRUE(ClosedByServer(text));
    EXPECT_EQ(server_->OpenConnections(), 0);
    for (int fd : {silent, halfHead, text}) close(fd);
}

TEST_F(WebServerTest, CameraRightsOfTheUserLastVerifiedFromThatPeer) {
    // Each call opens a new connection, so rights that persist between calls belong to the peer
    // address and not to a connection.
    const auto state = [&](const char* from) {
        const int fd = Connect(from);
        SendAll(fd, "$$C\r\n");
        std::string line = ReadLine(fd);
        close(fd);
        return line;
    };
    EXPECT_EQ(state("127.0.0.1"), "$$C <16><65535><0>\r\n");
    EXPECT_EQ(StatusLine(Exchange("GET /index.htm HTTP/1.0\r\n" + Basic("user", "pw") + "\r\n", "127.0.0.1")),
              "HTTP/1.0 200 OK");
    // 9 is the camera value 0x9 stored for this account, bits 0 and 3; 65535 is the mask of the 16
    // offered cameras.
    EXPECT_EQ(state("127.0.0.1"), "$$C <16><65535><9>\r\n");
    // Another address has verified nobody.
    EXPECT_EQ(state("127.0.0.2"), "$$C <16><65535><0>\r\n");
    Exchange("GET /index.htm HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n", "127.0.0.2");
    // 131071 is 0x1FFFF. The stored camera value of this account is 0, but CheckUserLogin gives
    // level 0 all camera rights instead.
    EXPECT_EQ(state("127.0.0.2"), "$$C <16><65535><131071>\r\n");
    EXPECT_EQ(state("127.0.0.1"), "$$C <16><65535><9>\r\n");
    RegSetInt("Network\\WebCam", "security", 0);
    // With security off, all rights are reported, whoever was verified from this address before.
    EXPECT_EQ(state("127.0.0.1"), "$$C <16><65535><131071>\r\n");
    EXPECT_TRUE(traffic_.Has("User admin (0) access verified OK."));
}

TEST_F(WebServerTest, FailedBasicLogInsLockThePeerOut) {
    // Failures count per address, so this test uses one that no other test in the file connects
    // from.
    const char* peer = "127.0.0.3";
    for (int i = 0; i < LoginThrottle::kFailuresBeforeLock; ++i)
        EXPECT_EQ(StatusLine(Exchange("GET / HTTP/1.0\r\n" + Basic("user", "bad") + "\r\n", peer)),
                  "HTTP/1.0 401 Authorization Required");
    // Now even the right password is refused from there, not from elsewhere.
    EXPECT_EQ(StatusLine(Exchange("GET / HTTP/1.0\r\n" + Basic("user", "pw") + "\r\n", peer)),
              "HTTP/1.0 401 Authorization Required");
    EXPECT_EQ(StatusLine(Exchange("GET / HTTP/1.0\r\n" + Basic("user", "pw") + "\r\n", "127.0.0.4")),
              "HTTP/1.0 200 OK");
    EXPECT_GT(NetworkLoginThrottle().LockSecondsLeft(peer), 0);
}

TEST_F(WebServerTest, StopClosesTheListenerAndEveryConnection) {
    const int fd = Connect();
    ASSERT_TRUE(PumpUntil([&] { return server_->OpenConnections() == 1; }));
    // Read while the listener still exists, for the connection attempt at the end.
    const uint16_t port = server_->LocalPort();
    server_->Stop();
    server_->DeleteConnections();
    EXPECT_EQ(server_->Cleanup(), 0);
    EXPECT_FALSE(server_->Listening());
    EXPECT_EQ(server_->TableSize(), 0u);
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
    const int again = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Nobody listens on the port any more, so the attempt has to fail.
    EXPECT_NE(connect(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(again);
}

TEST_F(WebServerTest, ABindFailureKeepsItsReason) {
    CAsyncServer second(server_->Links());
    second.Configure("//LocalHost", server_->LocalPort(), root_.string(), "", 16, "Capture", "Camera_");
    EXPECT_EQ(second.Start(target_.get()), kSockBind);
    // The server keeps the reason itself, since later calls may overwrite errno before anyone
    // asks.
    EXPECT_EQ(second.LastBindErrno(), EADDRINUSE);
    EXPECT_FALSE(second.Listening());
}
