/*
 * Answers three questions around a connection: whether the recorder accepts a TCP connect, whether
 * the stored browser version is high enough and whether the codec library starts. Results differ
 * in sense: PingServer gives 0 for success, which is what ProbeWithRetries waits for, while the
 * other two integer checks give 1.
 */
#include "webview/probe.h"

#include <cstring>

#include "platform/registry/registry.h"
#include "webview/camera_decoder.h"

namespace linkview {

int PingServer(const ServerAddress& to, std::stop_token stop) {
    CTcpExchange x(std::move(stop), kProbeTimeoutMs);
    return x.Connect(to) ? 0 : 1;
}

bool ProbeWithRetries(const std::function<int()>& probe, const std::function<bool(int ms)>& pause, int pauseMs) {
    for (int attempt = 0; attempt <= kProbeRetries; ++attempt) {
        // No pause precedes the first attempt: with 5 retries there are at most 6 probes and 5
        // pauses.
        if (attempt > 0 && !pause(pauseMs)) return false;
        if (probe() == 0) return true;
    }
    return false;
}

int CheckBrowserVersion(platform::Registry& store) {
    const auto value = store.getString("SOFTWARE\\Microsoft\\Internet Explorer", "Version");
    if (!value) return 1;
    // The zeroed buffer pads a short value with NULs: "6.0" ranks below "6.0.28" because its NUL
    // meets the second dot.
    unsigned char buffer[128] = {};
    std::memcpy(buffer, value->data(), std::min<size_t>(value->size(), sizeof(buffer) - 1));
    static const unsigned char kLowest[7] = {'6', '.', '0', '.', '2', '8', 0};
    return std::memcmp(buffer, kLowest, 7) < 0 ? 0 : 1;
}

int EnsureCodecInstalled() { return CodecLibraryStart() == 0 ? 1 : 0; }

}  // namespace linkview
