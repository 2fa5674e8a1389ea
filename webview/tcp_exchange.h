#pragma once
// One TCP connection of the worker: connect, send and each receive bounded
// by the time-out, and every wait cut short by a stop request (the socket
// is also shut down from the stopping thread, which wakes a blocked call).

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace linkview {

struct ServerAddress {
    sockaddr_storage addr{};
    socklen_t length = 0;
};

// A dotted or colon address first, else a name lookup. False when neither gives one.
bool ResolveServer(const std::string& host, uint16_t port, ServerAddress* out);

class CTcpExchange {
public:
    CTcpExchange(std::stop_token stop, int timeoutMs) : stop_(std::move(stop)), timeoutMs_(timeoutMs) {}
    ~CTcpExchange() { Close(); }
    CTcpExchange(const CTcpExchange&) = delete;
    CTcpExchange& operator=(const CTcpExchange&) = delete;

    // True only for a completed connection within the time-out.
    bool Connect(const ServerAddress& to);
    bool SendAll(std::string_view bytes);
    // Bytes received (at most n), 0 when the peer closed, -1 on a failure,
    // the time-out or a stop.
    long Receive(void* buffer, size_t n);
    void Close();

private:
    // Waits for `events` until the time-out; false on the time-out or a stop.
    bool WaitFor(short events);

    std::stop_token stop_;
    int timeoutMs_;
    int fd_ = -1;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace linkview
