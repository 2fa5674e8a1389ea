#pragma once
// Finding recorders on the LAN: "client request" to the discovery group,
// and every answer "<name>,<control port>" kept once per answering
// address. Answers are offers from anyone on the LAN: the list is capped
// and the user confirms every recorder it adds from it.

#include "client/core/async_socket.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fl {

struct DiscoveredServer {
    std::string name;     // text before the first comma, decoded from the recorder's code page
    std::string address;  // dotted IPv4 the answer came from
    uint32_t port = 0;    // number after the first comma; 0 when it is not one
    bool operator==(const DiscoveredServer&) const = default;
};

class CDiscoverySocket {
public:
    static constexpr const char* kGroup = "225.225.225.225";
    static constexpr uint16_t kPort = 6000;
    static constexpr size_t kMaxServers = 256;
    static constexpr size_t kMaxDatagram = 1024;

    // interfaceAddress: the interface that joins the group ("0.0.0.0": any;
    // tests 127.0.0.1). port: 6000 but for tests.
    explicit CDiscoverySocket(std::string interfaceAddress = "0.0.0.0", uint16_t port = kPort);
    ~CDiscoverySocket();

    // Socket, address reuse, bind to the port, membership, loop-back on.
    // False when the socket cannot be made or bound (requests and answers
    // are then lost; nothing is shown).
    bool Open();
    void SendRequest();
    void Close();
    // One datagram's text from `from`: an answer or a request.
    void HandleDatagram(std::string_view bytes, const std::string& from);

    const std::vector<DiscoveredServer>& Servers() const { return servers_; }
    const std::string& LocalAddress() const { return localAddress_; }
    bool IsOpen() const { return socket_.IsOpen(); }

private:
    void OnReceive();

    std::string interface_;
    uint16_t port_;
    std::string localAddress_;
    bool joined_ = false;
    AsyncSocket socket_;
    std::vector<DiscoveredServer> servers_;
};

// Text of a datagram: up to its first NUL or its end.
std::string_view DatagramText(std::string_view bytes);

}  // namespace fl
