#pragma once
// The checks around a connection: the reachability probe, the browser
// version test and the start of the codec library.

#include <functional>
#include <stop_token>

#include "webview/tcp_exchange.h"

namespace platform {
class Registry;
}

namespace linkview {

inline constexpr int kProbeTimeoutMs = 1000;
inline constexpr int kProbeRetries = 5;
inline constexpr int kProbeRetryPauseMs = 1000;

// A TCP connect to the recorder's web port within 1000 ms: 0 when the
// connection completed, 1 for anything else.
int PingServer(const ServerAddress& to, std::stop_token stop);

// The first probe and up to kProbeRetries more, `pause` between them
// (false from pause: stopped). True at the first answer (probe gives 0).
bool ProbeWithRetries(const std::function<int()>& probe, const std::function<bool(int ms)>& pause, int pauseMs);

// The "Version" value of "SOFTWARE\Microsoft\Internet Explorer" in the
// store: 1 (acceptable) when absent or not lower than "6.0.28" in its first
// 7 bytes (NUL included, compared unsigned).
int CheckBrowserVersion(platform::Registry& store);

// Nothing to install here (the MP42 decoder comes with the codec library);
// starts the codec library: 1 when it registered a codec.
int EnsureCodecInstalled();

}  // namespace linkview
