/*
 * Builds the client side of a conversation with the server under test, on one thread. Packet and
 * LoginPacket make byte vectors that Client::Send writes; replies pass from the Qt socket through
 * the assembler into a queue that Next empties. Qt delivers those bytes only while an event loop
 * runs, so PumpUntil alternates a condition with short turns of the loop until a deadline.
 * ReadToClose polls its plain socket inside the same pump, which lets a server on this thread keep
 * sending. GroupClient stands apart: its Receive blocks in poll and runs no Qt events.
 */
#pragma once
// Clients of the remote-view service for tests on 127.0.0.1: a control
// connection (Qt, on the test's thread, pumped while waiting), raw playback
// connections and a discovery group member. Waits are bounded and never
// assume the machine's speed.

#include "platform/bytes/little_endian.h"
#include "platform/registry/registry.h"
#include "recorder/core/reg_settings.h"
#include "recorder/net/multicast_server.h"
#include "recorder/net/remote_protocol.h"
#include "recorder/net/user_accounts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace nettest {

using namespace rproto;

// Account i of the recorder's users (the accounts' count becomes i + 1).
inline void Account(int i, const std::string& id, const std::string& pw, int level, uint32_t camera) {
    // Accounts must be added in ascending order, because n is set to i + 1 and not to the highest
    // index seen. ASSERT_TRUE leaves only this function: when the password is refused, level,
    // camera and n stay unwritten and the calling test goes on.
    auto& reg = platform::Registry::instance();
    const std::string key = RecorderKeyPath(("Users\\" + std::to_string(i)).c_str());
    reg.setString(key, "", id);
    ASSERT_TRUE(SetUserPassword(i, pw));
    reg.setDword(key, "level", uint32_t(level));
    reg.setDword(key, "camera", camera);
    reg.setDword(RecorderKeyPath("Users"), "n", uint32_t(i + 1));
}

inline void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F>
inline bool PumpUntil(F f, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        // Asks once more at the deadline, so a condition met while the thread was held up still
        // counts. f can thus run twice with no pumping between and must tolerate that.
        if (std::chrono::steady_clock::now() >= end) return f();
        Pump(5);
    }
    return true;
}

inline std::vector<uint8_t> Packet(uint16_t command, std::initializer_list<uint16_t> words = {}, std::string texts = {}) {
    PacketBuilder b(command);
    for (uint16_t w : words) b.AddU16(w);
    const auto bytes = b.Bytes();
    std::vector<uint8_t> p(bytes.begin(), bytes.end());
    p.insert(p.end(), texts.begin(), texts.end());
    // The size at offset 4 covers header, words and texts, so it is written after the texts are
    // appended. It is 16 bits wide, which limits a packet to 65535 bytes.
    platform::le::put16(p.data() + 4, uint16_t(p.size()));
    return p;
}

inline std::vector<uint8_t> LoginPacket(const std::string& user, const std::string& pw) {
    // Each text ends in its own NUL: user "ab" with password "c" gives five text bytes.
    // std::string(1, '\0') is needed because a "\0" literal would append nothing.
    return Packet(CMD_LOGIN, {}, user + std::string(1, '\0') + pw + std::string(1, '\0'));
}

// A control connection of the test: raw bytes out, whole packets in.
class Client : public PacketAssembler::Sink {
public:
    explicit Client(uint16_t port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The connection completes through Qt events, hence the pumping. A time-out isn't reported
        // here; Closed or an empty Next shows it later.
        PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray b = socket.readAll();
            // One readyRead can carry part of a packet or several, so the bytes go through the
            // assembler, which calls OnPacket for the whole ones.
            asmb.Feed({reinterpret_cast<const uint8_t*>(b.data()), size_t(b.size())}, *this);
        });
    }
    void Send(const std::vector<uint8_t>& p) {
        socket.write(reinterpret_cast<const char*>(p.data()), qint64(p.size()));
        socket.flush();
    }
    // The next packet received (waits for it); empty when none came.
    std::vector<uint8_t> Next(int ms = 30000) {
        // A packet already queued is returned without running the loop; otherwise the oldest one
        // to arrive is taken.
        PumpUntil([&] { return !in.empty(); }, ms);
        if (in.empty()) return {};
        auto p = in.front();
        in.erase(in.begin());
        return p;
    }
    // Reads four bytes with no bounds check: p must hold at least at + 4 bytes, so test the result
    // of Next for emptiness first.
    uint32_t U32(const std::vector<uint8_t>& p, size_t at) { return platform::le::get32(p.data() + at); }
    // The span is only a view, so the bytes are copied to outlive this call.
    void OnPacket(std::span<const uint8_t> p) override { in.emplace_back(p.begin(), p.end()); }
    void OnDrop(PacketAssembler::Drop, const PacketHeader&, size_t) override { ADD_FAILURE() << "bad reply"; }
    // Reports the state as last seen by Qt; wrap it in PumpUntil to notice a close by the peer.
    bool Closed() { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    PacketAssembler asmb;
    std::vector<std::vector<uint8_t>> in;
};

inline int ConnectRaw(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The kernel completes a loopback connect from the listen backlog, so this blocking call needs
    // no pumping and no accept beforehand. The caller owns the returned descriptor.
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Bytes until the peer closes (pumping the server meanwhile); -1 on time-out.
inline int ReadToClose(int fd, std::vector<uint8_t>* out = nullptr) {
    int total = 0;
    uint8_t b[4096];
    const bool closed = PumpUntil([&] {
        pollfd p{fd, POLLIN, 0};
        // The zero time-out keeps poll from holding the thread the server may need. All waiting
        // bytes are drained before the pump gets its next turn.
        while (poll(&p, 1, 0) > 0) {
            const ssize_t k = recv(fd, b, sizeof b, MSG_DONTWAIT);
            // Zero is an orderly close and a negative result an error such as a reset; both end
            // the read as closed.
            if (k <= 0) return true;
            total += int(k);
            if (out) out->insert(out->end(), b, b + k);
        }
        return false;
    });
    // On a time-out the count is lost, but bytes already appended to out remain. The descriptor
    // stays open either way.
    return closed ? total : -1;
}

// A client on 127.0.0.1: sends to the group, receives the group's datagrams.
struct GroupClient {
    int fd;
    sockaddr_in group{};
    GroupClient(const char* g, uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        // Must precede bind, so that other sockets that also set it can share the group's port.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ip_mreq m{};
        inet_pton(AF_INET, g, &m.imr_multiaddr);
        // Joining and sending both name the loopback interface; otherwise the routing table would
        // choose one and the traffic could leave the machine.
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
        // ms limits the wait for the first datagram only; after each one, 300 ms of silence ends
        // the loop. With ms = 2000 and a single reply at 1500, it returns at about 1800.
        while (poll(&p, 1, ms) > 0) {
            const ssize_t k = recv(fd, b, sizeof b, 0);
            // A length of zero is a valid empty datagram and is kept, so only negative results
            // stop the loop.
            if (k < 0) break;
            // On lo the client hears its own requests too.
            const std::string d(b, size_t(k));
            if (!IsDiscoveryRequest(d) && d.rfind("client request", 0) != 0 && d != "hello") got.push_back(d);
            ms = 300;
        }
        return got;
    }
};

inline uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 makes the kernel choose a free port, which getsockname then reads back. The socket is
    // closed before returning, so the number is not reserved for the caller.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace nettest
