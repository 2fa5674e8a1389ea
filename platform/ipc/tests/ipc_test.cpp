/*
 * Exercises the window-message transport from single frames up to separate processes. The frame
 * and peer-check tests work on plain values; the fixture tests point XDG_RUNTIME_DIR at a
 * temporary folder and use real Unix sockets beneath it. Listeners run on the test's own thread
 * and make progress when that thread processes Qt events, so the helpers that wait for a child or
 * a closed socket pump the loop as they go. Clients are a forked peer program, raw sockets
 * carrying hand-made frames, or a second thread. What a target received is checked from the record
 * it kept.
 */
#include "platform/ipc/ipc_frame.h"
#include "platform/ipc/ipc_socket.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/message_target.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::ipc::Frame;
using platform::ipc::FrameKind;
using platform::ipc::FrameReader;

namespace {

const std::string kClass = "Quillon Systems : KX Main Frame";

// The statics create the application on the first call and keep argc and argv alive with it,
// because QCoreApplication goes on referring to both.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_ipc_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Records what arrives; answers sends with wParam + lParam, copy data with
// its length, and a status query (1039/100) by posting 1039/101 back.
class Recorder : public platform::MessageTarget {
public:
    // For copy data, l holds dwData in place of the message's lParam: that is a pointer to a
    // struct which lives on the listener's stack and is gone once the handler returns.
    struct Got {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
        std::string data;
    };
    std::vector<Got> got;

protected:
    long onMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
        if (msg == platform::kCopyDataMessage) {
            const auto* cd = reinterpret_cast<const platform::CopyData*>(l);
            // The bytes are copied here because lpData points into the frame being dispatched.
            got.push_back({msg, w, intptr_t(cd->dwData),
                           std::string(static_cast<const char*>(cd->lpData), cd->cbData)});
            return long(cd->cbData);
        }
        got.push_back({msg, w, l, {}});
        if (msg == 1039 && w == 100) {
            // The peer can be had only while the message is being handled. Posting before
            // returning puts 1039/101 on the wire ahead of the reply, so the client's send() meets
            // it first and has to keep it in the inbox for receive().
            auto peer = platform::currentIpcPeer();
            if (!peer || !peer->post(1039, 101, 4242)) return 0;
            return 1;
        }
        // The client's 0x501 send carries 40 and 2 and expects 42 from this line.
        return long(w) + long(l);
    }
};

// Gives each test its own socket folder and ends the child programs it leaves running. A pid
// leaves children_ as soon as it has been reaped, since the system may hand the number to an
// unrelated process.
class IpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // Set before any path is worked out or child forked: the peer program inherits the
        // variable and so looks in the same folder.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t p : children_) {
            // A stalled peer sleeps for a minute, so it is killed rather than waited for; waitpid
            // then clears the zombie.
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        unsetenv("XDG_RUNTIME_DIR");
    }

    // Starts the peer program; with waitReady, returns once it printed "ready".
    pid_t spawn(const char* mode, const std::string& cls, bool waitReady) {
        int out[2];
        if (pipe(out) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(KX_IPC_PEER, KX_IPC_PEER, mode, cls.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process.
            _exit(127);
        }
        // While the parent held this write end, a child that died before printing "ready" would
        // never show up as end of file, and the read below would hang.
        close(out[1]);
        children_.push_back(pid);
        if (waitReady) {
            char buf[6] = {};
            size_t got = 0;
            // A pipe may deliver the six bytes in pieces. On an early end the short string makes
            // the expectation fail.
            while (got < 6) {
                ssize_t n = read(out[0], buf + got, 6 - got);
                if (n <= 0) break;
                got += size_t(n);
            }
            EXPECT_EQ(std::string(buf, got), "ready\n");
        }
        close(out[0]);
        return pid;
    }

    // Runs our event loop until the child ends; its exit code.
    int serveUntilExit(pid_t pid) {
        // A blocking waitpid would deadlock, since the child waits for answers that only this
        // thread's event loop can give. processEvents returns once nothing is pending, so the
        // sleep paces the quiet rounds; 3000 of them take at least three seconds before -1 is
        // returned.
        for (int i = 0; i < 3000; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children_, pid);
                // The client's last act is a one-shot post, whose bytes and end of stream may
                // still lie unread when it exits. This pass handles them before the caller looks
                // at the target.
                QCoreApplication::processEvents();
                // 100 marks death by a signal; it differs from the client's own codes, 10 to 16,
                // and from 127 for a failed exec.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
            }
            usleep(1000);
        }
        return -1;
    }

    // A raw connection to the listener of `cls`, for feeding it bad bytes.
    static int rawConnect(const std::string& cls) {
        return platform::ipc::connectUnix(platform::ipc::windowSocketPath(cls));
    }
    static void writeFrame(int fd, const Frame& f) {
        auto b = platform::ipc::encodeFrame(f);
        ASSERT_TRUE(platform::ipc::writeAll(fd, b.data(), b.size(), std::chrono::steady_clock::now() + 1s));
    }
    static Frame hello(const std::string& cls) {
        Frame f;
        f.kind = FrameKind::Hello;
        f.payload.assign(cls.begin(), cls.end());
        return f;
    }
    // True when the listener closed the connection (served by our loop).
    static bool closedByListener(int fd) {
        // recv gives 0 at end of stream and -1 while there is nothing to read. The loop must run
        // in between, as the listener closes connections on this same thread.
        for (int i = 0; i < 500; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char c;
            ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
            if (n == 0) return true;
            usleep(1000);
        }
        return false;
    }

    // Declared before dir_, which is initialised from it. The length limit matters because a Unix
    // socket path has to fit in sun_path, 108 bytes on Linux.
    platform::test::TempDir tmp_{"kx-ipc", platform::test::kSocketFolderMaxLength};
    fs::path dir_ = tmp_.path();
    std::vector<pid_t> children_;
};

TEST(IpcFrameTest, RoundTripAcrossSplitDelivery) {
    Frame f;
    f.kind = FrameKind::CopyData;
    f.seq = 77;
    f.msg = platform::kCopyDataMessage;
    f.wParam = 0x1122334455667788ull;
    f.lParam = uint64_t(-5);
    f.payload = {1, 2, 3};
    auto bytes = platform::ipc::encodeFrame(f);
    ASSERT_EQ(bytes.size(), platform::ipc::kFrameHeaderSize + 3);
    EXPECT_EQ(bytes[0], 'K');  // little-endian magic
    // Offset 24 is the start of wParam; its lowest byte, 0x88, comes first.
    EXPECT_EQ(bytes[24], 0x88);

    FrameReader r;
    Frame out;
    // Stops one byte short of the end, so that every append up to there must leave the frame
    // incomplete, inside the header as well as inside the payload.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        r.append(&bytes[i], 1);
        ASSERT_EQ(r.next(out), FrameReader::Result::NeedMore);
    }
    r.append(&bytes.back(), 1);
    ASSERT_EQ(r.next(out), FrameReader::Result::Frame);
    EXPECT_EQ(out.seq, 77u);
    EXPECT_EQ(out.wParam, f.wParam);
    EXPECT_EQ(int64_t(out.lParam), -5);
    EXPECT_EQ(out.payload, f.payload);
    EXPECT_EQ(r.next(out), FrameReader::Result::NeedMore);
}

TEST(IpcFrameTest, MalformedHeadersAreRefused) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        FrameKind kind;
    };
    const Case cases[] = {
        {"magic", 0, 'X', FrameKind::Post},
        {"kind 0", 8, 0, FrameKind::Post},
        {"kind 9", 8, 9, FrameKind::Post},
        {"flags on a post", 10, 1, FrameKind::Post},
        {"reserved word", 20, 1, FrameKind::Post},
        {"payload on a post", 4, 1, FrameKind::Post},
        // Copy data's lParam is a pointer on the receiving side: only a copy
        // data frame builds it, from its own payload.
        {"copy-data number on a post", 16, 0x4A, FrameKind::Post},
        {"copy-data number on a send", 16, 0x4A, FrameKind::Send},
        {"copy data with another number", 16, 0x4B, FrameKind::CopyData},
    };
    // Each row encodes a frame and overwrites one byte of it. The "payload on a post" row claims
    // one payload byte that never follows, yet must give Malformed and not NeedMore: the header
    // alone decides.
    for (const auto& c : cases) {
        Frame post;
        post.kind = c.kind;
        if (c.kind == FrameKind::CopyData) post.msg = platform::kCopyDataMessage;
        auto bytes = platform::ipc::encodeFrame(post);
        bytes[c.offset] = c.value;
        FrameReader r;
        r.append(bytes.data(), bytes.size());
        Frame out;
        EXPECT_EQ(r.next(out), FrameReader::Result::Malformed) << c.what;
        EXPECT_EQ(r.next(out), FrameReader::Result::Malformed) << c.what << " (sticky)";
    }
    // Copy data over the cap: refused from its header, before any payload.
    Frame big;
    big.kind = FrameKind::CopyData;
    auto bytes = platform::ipc::encodeFrame(big);
    const uint32_t len = platform::ipc::kMaxCopyData + 1;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(len >> (8 * i));
    FrameReader r;
    r.append(bytes.data(), bytes.size());
    Frame out;
    EXPECT_EQ(r.next(out), FrameReader::Result::Malformed);
}

TEST(IpcPeerCheck, OnlyTheSameUserIsAllowed) {
    // The second peer shares the last number, 1000, with the allowed one and differs in its uid,
    // which is enough to refuse it. Root gets no exception.
    platform::ipc::PeerCredentials same{123, 1000, 1000}, other{124, 1001, 1000}, root{1, 0, 0};
    EXPECT_TRUE(platform::ipc::peerAllowed(same, 1000));
    EXPECT_FALSE(platform::ipc::peerAllowed(other, 1000));
    EXPECT_FALSE(platform::ipc::peerAllowed(root, 1000));
}

TEST_F(IpcTest, SocketPathIsDerivedNotTaken) {
    const std::string p1 = platform::ipc::windowSocketPath("../../etc/passwd");
    ASSERT_FALSE(p1.empty());
    EXPECT_EQ(fs::path(p1).parent_path(), dir_ / "kestra");
    EXPECT_EQ(p1.find("passwd"), std::string::npos);
    EXPECT_NE(platform::ipc::windowSocketPath("A"), platform::ipc::windowSocketPath("a"));
    // An empty path means the name cannot be used; listen() turns it into a failure.
    EXPECT_EQ(platform::ipc::windowSocketPath(""), "");
    EXPECT_EQ(platform::ipc::windowSocketPath(std::string(300, 'x')), "");
}

TEST_F(IpcTest, OtherProgramPostsSendsAndCopiesData) {
    Recorder target;
    platform::WindowListener listener(&target);
    std::string error;
    ASSERT_TRUE(listener.listen(kClass, &error)) << error;

    // The listening socket exists before the fork, so the client can connect at once and there is
    // no ready line to wait for.
    const pid_t child = spawn("client", kClass, false);
    EXPECT_EQ(serveUntilExit(child), 0);

    // Post 0x500, send 0x501, the copy data, the status query and the one-shot post 0x503, in the
    // order the client issued them.
    ASSERT_EQ(target.got.size(), 5u);
    EXPECT_EQ(target.got[0].msg, 0x500u);
    EXPECT_EQ(target.got[0].w, 7u);
    EXPECT_EQ(target.got[0].l, -3);
    EXPECT_EQ(target.got[1].msg, 0x501u);
    EXPECT_EQ(target.got[2].msg, platform::kCopyDataMessage);
    EXPECT_EQ(target.got[2].w, 9u);
    EXPECT_EQ(target.got[2].l, 0x00030002);
    EXPECT_EQ(target.got[2].data, "hello");
    EXPECT_EQ(target.got[3].msg, 1039u);
    EXPECT_EQ(target.got[4].msg, 0x503u);
    EXPECT_EQ(listener.connectionCount(), 0u);  // both connections ended
}

TEST_F(IpcTest, SendToOtherProgramAndStaleSocketAfterItDies) {
    const pid_t server = spawn("serve", "Peer Window", true);
    platform::IpcStatus st{};
    EXPECT_EQ(platform::IpcSendMessage("Peer Window", 1, 21, 0, 5s, &st), 42);
    EXPECT_EQ(st, platform::IpcStatus::Done);
    EXPECT_TRUE(platform::IpcWindowExists("Peer Window"));

    // Killed: its socket file stays behind until someone looks for it.
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    std::erase(children_, server);
    const std::string path = platform::ipc::windowSocketPath("Peer Window");
    ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
    // Looking up the class finds a socket that refuses connections, so the call ends without using
    // its 60 seconds and removes the file.
    EXPECT_EQ(platform::IpcSendMessage("Peer Window", 1, 21, 0, 60s, &st), 0);
    EXPECT_EQ(st, platform::IpcStatus::NoWindow);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

    // A new program can take the name again.
    Recorder target;
    platform::WindowListener listener(&target);
    EXPECT_TRUE(listener.listen("Peer Window"));
}

TEST_F(IpcTest, SendToMissingClassFailsAtOnce) {
    platform::IpcStatus st = platform::IpcStatus::Done;
    // A generous time-out: the failure must not wait for it.
    EXPECT_EQ(platform::IpcSendMessage("Nobody Here", 1, 2, 3, 60s, &st), 0);
    EXPECT_EQ(st, platform::IpcStatus::NoWindow);
    EXPECT_FALSE(platform::IpcPostMessage("Nobody Here", 1));
    EXPECT_EQ(platform::RemoteWindow::find("Nobody Here"), nullptr);
}

TEST_F(IpcTest, SendToWindowThatNeverAnswersTimesOut) {
    spawn("stall", "Stuck Window", true);
    auto w = platform::RemoteWindow::find("Stuck Window");
    ASSERT_NE(w, nullptr);
    // find() and post() succeed without the peer's event loop, because the kernel completes the
    // connection and buffers the bytes.
    EXPECT_TRUE(w->post(5));  // handed over to its socket; nobody reads it
    platform::IpcStatus st{};
    EXPECT_EQ(w->send(1, 2, 3, 200ms, &st), 0);
    EXPECT_EQ(st, platform::IpcStatus::TimedOut);
    // A time-out is not a break: the same connection takes a second request and still counts as
    // connected afterwards.
    EXPECT_EQ(w->copyData(1, "x", 1, 0, 100ms, &st), 0);
    EXPECT_EQ(st, platform::IpcStatus::TimedOut);
    EXPECT_TRUE(w->connected());
}

TEST_F(IpcTest, ClassIsHeldByOneLiveListener) {
    Recorder a, b;
    platform::WindowListener first(&a), second(&b);
    ASSERT_TRUE(first.listen(kClass));
    std::string error;
    // The second listener probes the socket and gets through, although the first one's event loop
    // is not running: the kernel queues the connection.
    EXPECT_FALSE(second.listen(kClass, &error));
    EXPECT_FALSE(error.empty());
    first.close();
    EXPECT_FALSE(fs::exists(fs::symlink_status(platform::ipc::windowSocketPath(kClass))));
    // The refused attempt left no state behind in this object, so it can simply try again.
    EXPECT_TRUE(second.listen(kClass, &error)) << error;
}

TEST_F(IpcTest, BadPeersAreDroppedAndTheWindowGoesOn) {
    Recorder target;
    platform::WindowListener listener(&target);
    ASSERT_TRUE(listener.listen(kClass));

    {  // no hello first
        int fd = rawConnect(kClass);
        ASSERT_GE(fd, 0);
        Frame f;
        f.kind = FrameKind::Post;
        f.msg = 1;
        writeFrame(fd, f);
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }
    {  // hello naming another class (a hash collision would look like this)
        int fd = rawConnect(kClass);
        writeFrame(fd, hello("Another Class"));
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }
    {  // garbage after a good hello
        int fd = rawConnect(kClass);
        writeFrame(fd, hello(kClass));
        const char junk[64] = "not a frame at all, but long enough for a header";
        ASSERT_EQ(send(fd, junk, sizeof junk, 0), ssize_t(sizeof junk));
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }
    {  // a client may not send replies
        int fd = rawConnect(kClass);
        writeFrame(fd, hello(kClass));
        Frame f;
        f.kind = FrameKind::Reply;
        writeFrame(fd, f);
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }
    for (const FrameKind kind : {FrameKind::Post, FrameKind::Send}) {
        // The copy-data number with a made-up pointer never reaches the target.
        int fd = rawConnect(kClass);
        writeFrame(fd, hello(kClass));
        Frame f;
        f.kind = kind;
        f.msg = platform::kCopyDataMessage;
        // Recorder casts the lParam of this message number to a CopyData pointer, so a delivered
        // frame would make it read from this address. It has to be refused before dispatch.
        f.lParam = 0x4141414141414141ull;
        writeFrame(fd, f);
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }
    EXPECT_TRUE(target.got.empty());
    // The client side refuses to build such frames at all.
    {
        const auto remote = platform::RemoteWindow::find(kClass);
        ASSERT_TRUE(remote);
        EXPECT_FALSE(remote->post(platform::kCopyDataMessage, 0, 0x10));
    }

    // A good peer is still served.
    const pid_t child = spawn("client", kClass, false);
    EXPECT_EQ(serveUntilExit(child), 0);
    EXPECT_EQ(target.got.size(), 5u);
}

// Connections that never greet cannot lock well-behaved clients out: a
// newcomer takes the place of the one that waited longest, and silent ones
// are dropped after kHelloTimeout.
TEST_F(IpcTest, SilentConnectionsLeaveRoomAndAreDropped) {
    Recorder target;
    platform::WindowListener listener(&target);
    ASSERT_TRUE(listener.listen(kClass));
    std::vector<int> silent;
    // All these connects succeed, yet few connections remain: from kMaxWaitingForHello on, each
    // newcomer displaces the oldest silent one.
    for (size_t i = 0; i < platform::WindowListener::kMaxConnections; ++i) {
        int fd = -1;
        // A connect can fail while the listen queue is full; running the loop lets the listener
        // accept and empty it.
        for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
            fd = rawConnect(kClass);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_LE(listener.connectionCount(), platform::WindowListener::kMaxWaitingForHello);

    const pid_t child = spawn("client", kClass, false);
    EXPECT_EQ(serveUntilExit(child), 0);
    EXPECT_EQ(target.got.size(), 5u);

    // Without a hello they go, on the listener's own timer.
    const auto deadline = std::chrono::steady_clock::now() + platform::WindowListener::kHelloTimeout + 30s;
    while (listener.connectionCount() > 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(listener.connectionCount(), 0u);
    for (int fd : silent) close(fd);
}

// A handler that runs a nested loop (a message box) sees other connections'
// messages inside it, but never the next one of its own connection.
class NestingTarget : public platform::MessageTarget {
public:
    std::vector<std::string> order;

protected:
    long onMessage(uint32_t msg, uintptr_t, intptr_t) override {
        if (msg == 1) {
            order.push_back("modal begins");
            QEventLoop loop;
            // 300 ms keeps the nested loop open well past the 100 ms after which the second client
            // sends.
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            order.push_back("modal ends");
        } else {
            order.push_back(std::to_string(msg));
        }
        return 7;
    }
};

TEST_F(IpcTest, NestedLoopKeepsEachConnectionInOrder) {
    NestingTarget target;
    platform::WindowListener listener(&target);
    ASSERT_TRUE(listener.listen(kClass));
    std::atomic<long> answer{0};
    // The clients need a thread of their own, as send() blocks until this thread's event loop has
    // answered it.
    std::thread clients([&] {
        auto first = platform::RemoteWindow::find(kClass);
        auto second = platform::RemoteWindow::find(kClass);
        if (!first || !second) return;
        first->post(1);
        first->post(2);  // waits for the modal handler of its own connection
        std::this_thread::sleep_for(100ms);
        answer = second->send(3, 0, 0, 5s);  // answered from inside the modal loop
    });
    while (target.order.size() < 4 && answer.load() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    clients.join();
    // Both clients are gone by now, but message 2 may still be waiting. The listener finishes
    // buffered frames before it acts on the end of a stream.
    for (int i = 0; i < 50 && target.order.size() < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(answer.load(), 7);
    // Message 3 comes in between because it belongs to the other connection; message 2 was posted
    // earlier but has to wait until the handler of message 1 returns.
    EXPECT_EQ(target.order, (std::vector<std::string>{"modal begins", "3", "modal ends", "2"}));
    EXPECT_EQ(platform::currentIpcPeer(), nullptr);  // only set while a message is handled
}

TEST_F(IpcTest, CopyDataOverTheCapFailsBeforeSending) {
    Recorder target;
    platform::WindowListener listener(&target);
    ASSERT_TRUE(listener.listen(kClass));
    auto w = platform::RemoteWindow::find(kClass);
    ASSERT_NE(w, nullptr);
    std::vector<char> big(platform::ipc::kMaxCopyData + 1, 'x');
    platform::IpcStatus st{};
    // One byte over the cap. The listener would drop the connection for such a header, so the
    // sender refuses first and stays connected.
    EXPECT_EQ(w->copyData(1, big.data(), big.size(), 0, 1s, &st), 0);
    EXPECT_EQ(st, platform::IpcStatus::Failed);
    EXPECT_TRUE(w->connected());
}

TEST_F(IpcTest, ListenerOffItsTargetsThreadIsRefused) {
    Recorder target;
    QThread other;
    // Changing the target's thread affinity is enough for the check in listen(); the other thread
    // need not be started.
    target.moveToThread(&other);
    platform::WindowListener listener(&target);
    std::string error;
    EXPECT_FALSE(listener.listen(kClass, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
