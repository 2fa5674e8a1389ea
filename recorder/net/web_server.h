#pragma once
// The web server for browsers and the browser viewing control: one TCP port
// (`Network\WebCam` `port`, default 80), HTTP/1.0 with one request per
// connection (CWebRequest), and the "$$" live text channel on the same port
// (CLiveTextChannel) for connections whose data begins with "$$". Wire
// format and limits: WEB_PROTOCOL.md beside this file.
//
// No threads: the sockets (CTcpSocket) post their readiness as messages
// 2035 (listening socket) and 2036 (connections) to a message target, the
// operator view, which calls OnAccept, OnRead, OnWrite and OnClose. GUI
// thread only.
//
// Codes: -6001 no memory, -9009 / -9010 / -9011 an error reported with an
// accept / read / write notice, -9013 fewer bytes received than announced,
// and the socket wrapper's codes.

#include "recorder/core/encoded_frame_ring.h"
#include "recorder/net/tcp_socket.h"
#include "recorder/net/web_request.h"
#include "recorder/net/web_text_channel.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class QTimer;
class INetworkStatusSink;
class LiveFrameSource;
class CAsyncServer;

inline constexpr uint32_t WM_WEB_ACCEPT = 2035;  // 0x07F3
inline constexpr uint32_t WM_WEB_SOCKET = 2036;  // 0x07F4

inline constexpr int kWebNoMemory = -6001;
inline constexpr int kWebAcceptError = -9009;
inline constexpr int kWebReadError = -9010;
inline constexpr int kWebWriteError = -9011;
inline constexpr int kWebShortReceive = -9013;

// Event bits of the notices (the asynchronous-select values).
inline constexpr uint32_t kWebRead = 1;
inline constexpr uint32_t kWebWrite = 2;
inline constexpr uint32_t kWebAccept = 8;
inline constexpr uint32_t kWebClose = 32;

// What the server reaches outside itself; null members take the program's own.
struct WebServerLinks {
    INetworkStatusSink* status = nullptr;  // traffic lines (kind 1)
    LiveFrameSource* frames = nullptr;     // null: the channels' rings
    std::function<bool(int camera)> noSignal;  // null: the camera's capture channel
    uint32_t address = 0;                  // listening address, host order; 0 any
    std::chrono::milliseconds idleLimit{30000};
    size_t maxConnections = 256;
};

// The program-wide state of the web server (from program start to exit):
// the web user name and one frame reader per camera, moved by "$$0" and
// read by the camera URLs.
std::string GetWebUserName();
void SetWebUserName(const std::string& name);
std::array<CRingReader, 16>& WebFrameReaders();

class CAsyncConnection {
public:
    explicit CAsyncConnection(CAsyncServer* owner);
    virtual ~CAsyncConnection();
    CAsyncConnection(const CAsyncConnection&) = delete;
    CAsyncConnection& operator=(const CAsyncConnection&) = delete;

    void SetOwner(CAsyncServer* owner) { owner_ = owner; }
    int Accept(platform::MessageTarget* window, CTcpSocket& listener);
    int OnRead(platform::MessageTarget* window);
    int OnWrite(platform::MessageTarget* window);
    void OnClose();
    void LogText(const std::string& text, bool sent);

    bool Alive() const { return alive_ > 0; }
    bool TextMode() const { return textMode_; }
    const std::string& Peer() const { return peer_; }
    CTcpSocket& Socket() { return socket_; }
    CWebRequest& Request() { return request_; }
    CLiveTextChannel& TextChannel() { return text_; }
    std::chrono::steady_clock::time_point LastActivity() const { return lastActivity_; }

private:
    int Select(platform::MessageTarget* window, uint32_t events);
    void Flush(platform::MessageTarget* window);
    void Touch();

    CAsyncServer* owner_;
    int alive_ = 1;
    CTcpSocket socket_;
    std::string peer_;
    CWebRequest request_;
    CLiveTextChannel text_;
    bool textMode_ = false;
    // The request was answered (HTTP): later bytes are read and dropped.
    bool dispatched_ = false;
    // The response is out and the sending half shut.
    bool responded_ = false;
    std::chrono::steady_clock::time_point lastActivity_;
    uint8_t buffer_[1024];
};

class CAsyncServer {
public:
    static constexpr size_t kTableStep = 1024;
    static constexpr int kBacklog = 16;
    static constexpr size_t kMaxVerifiedPeers = 1024;

    explicit CAsyncServer(WebServerLinks links = {});
    virtual ~CAsyncServer();
    CAsyncServer(const CAsyncServer&) = delete;
    CAsyncServer& operator=(const CAsyncServer&) = delete;

    void SetLinks(WebServerLinks links) { links_ = std::move(links); }
    const WebServerLinks& Links() const { return links_; }

    // Stores the seven values; creates the web root (one level) and the
    // capture folder inside it when they do not exist.
    void Configure(const std::string& serverName, uint16_t port, const std::string& webRoot,
                   const std::string& errorLogPath, int cameraCount, const std::string& captureFolder,
                   const std::string& filePrefix);
    void SetOfferedCameras(uint32_t mask, int count);
    int Startup();
    // 0, or the failing step's code (the errno of a failed bind is kept).
    int Start(platform::MessageTarget* window);
    void Stop();
    void DeleteConnections();
    int Cleanup();

    int OnAccept(platform::MessageTarget* window, uintptr_t socket, uint32_t event);
    int OnRead(platform::MessageTarget* window, uintptr_t socket, uint32_t event);
    int OnWrite(platform::MessageTarget* window, uintptr_t socket, uint32_t event);
    int OnClose(platform::MessageTarget* window, uintptr_t socket, uint32_t event);
    // Routes one notice (message 2035 or 2036) by its event; the handler's result.
    int OnNotice(platform::MessageTarget* window, uint32_t msg, uintptr_t socket, intptr_t lParam);
    CAsyncConnection* FindConnection(int socket);

    // Closes every connection without a byte either way for the idle limit.
    void CloseIdle();

    // Configuration.
    uint16_t Port() const { return port_; }
    const std::string& WebRoot() const { return webRoot_; }
    const std::string& ErrorLogPath() const { return errorLog_; }
    int CameraCount() const { return cameraCount_; }
    uint32_t OfferedMask() const;
    // The web root as the file system resolves it; "" when it does not exist.
    std::string RealWebRoot();

    // Observers.
    bool Listening() const { return listener_.Handle() >= 0; }
    uint16_t LocalPort() const;
    int LastBindErrno() const { return bindErrno_; }
    size_t TableSize() const { return table_.size(); }
    int OpenConnections() const;

    // Rights of the user last verified from a peer address (none: nullopt).
    std::optional<uint32_t> PeerRights(const std::string& peer) const;
    void SetPeerRights(const std::string& peer, uint32_t rights);

    // The camera's frame source and signal.
    int KeepNetworkEncoding(int camera, CRingReader& reader);
    bool NoSignal(int camera) const;

private:
    int FreeSlot(size_t* slot);

    WebServerLinks links_;
    CTcpSocket listener_;
    std::vector<std::unique_ptr<CAsyncConnection>> table_;
    std::unordered_map<int, size_t> bySocket_;
    std::unique_ptr<QTimer> idleTimer_;
    std::string serverName_, webRoot_, realRoot_, errorLog_, captureFolder_, filePrefix_;
    uint16_t port_ = 80;
    int cameraCount_ = 0;
    int offeredCount_ = 0;
    std::array<bool, 16> offered_{};
    int bindErrno_ = 0;
    struct Verified {
        uint32_t rights;
        uint64_t order;
    };
    std::unordered_map<std::string, Verified> verified_;
    uint64_t verifiedOrder_ = 0;
};
