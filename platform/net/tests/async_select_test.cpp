// Readiness notices: one per readiness until the owner re-arms, accept on a
// listening socket, close once when the peer goes.
#include "platform/net/async_select.h"

#include "platform/messages/message_target.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

QCoreApplication& App() {
    // Static because QCoreApplication keeps using argc and argv for as long as it lives. The first
    // call creates the application and later ones return the same object.
    static int argc = 1;
    static char name[] = "platform_net_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Recorder : platform::MessageTarget {
    std::vector<std::pair<uint32_t, intptr_t>> seen;
    long onMessage(uint32_t msg, uintptr_t, intptr_t l) override {
        seen.emplace_back(msg, l);
        return 0;
    }
    int count(uint32_t event) const {
        int n = 0;
        // The low 16 bits hold the event and the high ones the error, so a close with error 5
        // (0x50020) still counts as kClose (32).
        for (auto& s : seen) n += (uint32_t(s.second) & 0xFFFF) == event;
        return n;
    }
};

template <class F>
bool PumpUntil(F f, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f() && std::chrono::steady_clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asked once more, so a condition that came true during the last 10 ms round still counts.
    return f();
}

// Runs the loop for the full time whatever arrives, which is how the tests show that no further
// notice comes.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

TEST(AsyncSelect, AcceptReadRearmAndCloseNotices) {
    App();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname below reads it back into a for the
    // connect.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 5), 0);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);

    Recorder target;
    platform::AsyncSelect listen(listener, &target, 0x7F3, platform::AsyncSelect::kAccept);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The system completes the connection from the listen queue, so this blocking call returns
    // although nobody has accepted yet.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(PumpUntil([&] { return target.count(platform::AsyncSelect::kAccept) == 1; }));
    EXPECT_EQ(target.seen[0].first, 0x7F3u);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    Recorder conn;
    platform::AsyncSelect watch(server, &conn, 0x7F4,
                                platform::AsyncSelect::kRead | platform::AsyncSelect::kWrite |
                                    platform::AsyncSelect::kClose);
    // A new connection has room to send, so the write notice comes without any traffic. It is not
    // re-armed while the connection is open, so the count stays at 1.
    ASSERT_TRUE(PumpUntil([&] { return conn.count(platform::AsyncSelect::kWrite) == 1; }));
    ::send(client, "ab", 2, 0);
    ASSERT_TRUE(PumpUntil([&] { return conn.count(platform::AsyncSelect::kRead) == 1; }));
    // Not acted on: more data posts nothing more.
    ::send(client, "cd", 2, 0);
    Pump(100);
    EXPECT_EQ(conn.count(platform::AsyncSelect::kRead), 1);
    char buf[8];
    // "ab" and "cd" together: the watch only peeks at the data, so all of it is still there for
    // the owner.
    EXPECT_EQ(::recv(server, buf, sizeof buf, 0), 4);
    watch.Rearm(platform::AsyncSelect::kRead);
    ::send(client, "e", 1, 0);
    ASSERT_TRUE(PumpUntil([&] { return conn.count(platform::AsyncSelect::kRead) == 2; }));
    EXPECT_EQ(::recv(server, buf, sizeof buf, 0), 1);
    // The close is noticed through read readiness, so without this the peer's close would bring no
    // notice.
    watch.Rearm(platform::AsyncSelect::kRead);
    ::close(client);
    ASSERT_TRUE(PumpUntil([&] { return conn.count(platform::AsyncSelect::kClose) == 1; }));
    // After the close notice Rearm does nothing, even though a socket at end of stream stays
    // readable.
    watch.Rearm(platform::AsyncSelect::kRead | platform::AsyncSelect::kWrite);
    Pump(100);
    EXPECT_EQ(conn.count(platform::AsyncSelect::kClose), 1);
    EXPECT_EQ(conn.count(platform::AsyncSelect::kWrite), 1);
    ::close(server);
    ::close(listener);
}

// The usual owner acts inside its handler: it receives, re-arms, and on the
// peer's close destroys its watch there and then. Every readiness gets its
// notice, and the close comes once.
TEST(AsyncSelect, AnOwnerActingInItsHandlerGetsEveryReadinessAndMayEndThere) {
    App();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    struct Owner : Recorder {
        int fd = -1;
        std::string got;
        // Declared last, so it is destroyed before the other members and before the target it
        // posts to.
        std::unique_ptr<platform::AsyncSelect> watch;
        long onMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
            Recorder::onMessage(msg, w, l);
            const uint32_t event = uint32_t(l) & 0xFFFF;
            if (event == platform::AsyncSelect::kRead) {
                char buf[16];
                const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k > 0) got.append(buf, size_t(k));
                // Re-armed after the receive: with the data taken, the next notice stands for new
                // data or the close.
                watch->Rearm(platform::AsyncSelect::kRead);
            } else if (event == platform::AsyncSelect::kClose) {
                // Destroys the watch while its own notice is still being handled. This relies on
                // AsyncSelect touching none of its members after the send returns.
                watch.reset();
            }
            return 0;
        }
    } owner;
    owner.fd = pair[0];
    owner.watch = std::make_unique<platform::AsyncSelect>(
        pair[0], &owner, 0x7F4, platform::AsyncSelect::kRead | platform::AsyncSelect::kClose);
    for (const char* piece : {"one", "two", "three"}) {
        const size_t before = owner.got.size();
        ::send(pair[1], piece, std::strlen(piece), 0);
        // Each piece must be received before the next is sent; otherwise one recv could take two
        // pieces and fewer than three read notices would come.
        ASSERT_TRUE(PumpUntil([&] { return owner.got.size() > before; })) << piece;
    }
    EXPECT_EQ(owner.got, "onetwothree");
    EXPECT_EQ(owner.count(platform::AsyncSelect::kRead), 3);
    ::close(pair[1]);
    // The pointer becomes empty only in the close branch of the handler, so this waits for that
    // notice.
    ASSERT_TRUE(PumpUntil([&] { return !owner.watch; }));
    Pump(100);
    EXPECT_EQ(owner.count(platform::AsyncSelect::kClose), 1);
    ::close(pair[0]);
}
