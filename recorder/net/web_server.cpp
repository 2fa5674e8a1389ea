/*
 * Accepts browser connections and moves their bytes between the sockets and two protocol handlers.
 * Socket notices enter through OnNotice, which passes a new connection to OnAccept and finds the
 * connection for the others in the slot table by socket number. A connection's OnRead feeds either
 * the HTTP request or the text channel, then Flush sends what is ready; write notices resume Flush
 * where a send stopped. A closed connection only turns dead and keeps its slot until a later
 * accept or DeleteConnections destroys it. Configure must come before Start, which binds the
 * stored port.
 */
#include "recorder/net/web_server.h"

#include "platform/messages/message_target.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/live_sender.h"
#include "recorder/net/remote_server.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kServerKind = 1;  // "WebCam" in traffic lines

std::string& webUserName() {
    static std::string name = "$$";
    return name;
}

LiveFrameSource& channelFrames() {
    static LiveFrameSource source;
    return source;
}

// Failure is ignored because corking changes only how bytes are packed into segments, not which
// bytes go out. Clearing the option pushes out a last partial segment.
void SetCork(int fd, bool on) {
    const int v = on ? 1 : 0;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

void MakeFolder(const std::string& path) {
    if (!path.empty()) ::mkdir(path.c_str(), 0755);
}

}  // namespace

std::string GetWebUserName() { return webUserName(); }
void SetWebUserName(const std::string& name) { webUserName() = name; }

// Indexed by camera from 0 and shared by all connections: a "$$0" line on one connection moves the
// reader that the others see too.
std::array<CRingReader, 16>& WebFrameReaders() {
    static std::array<CRingReader, 16> readers;
    return readers;
}

// ---- connection ------------------------------------------------------------------------

CAsyncConnection::CAsyncConnection(CAsyncServer* owner) : owner_(owner), lastActivity_(std::chrono::steady_clock::now()) {}

CAsyncConnection::~CAsyncConnection() {
    socket_.Close();
    request_.Reset();
    text_.Reset();
}

void CAsyncConnection::Touch() { lastActivity_ = std::chrono::steady_clock::now(); }

int CAsyncConnection::Select(platform::MessageTarget* window, uint32_t events) {
    return socket_.AsyncSelect(window, WM_WEB_SOCKET, events);
}

// Both protocol handlers are cleared and linked before the socket is taken, and notices are asked
// for last, when the peer address and activity time are set. On a nonzero return OnAccept drops
// the object instead of storing it.
int CAsyncConnection::Accept(platform::MessageTarget* window, CTcpSocket& listener) {
    request_.Reset();
    request_.Link(owner_, this);
    text_.Reset();
    text_.Link(owner_, this);
    textMode_ = false;
    dispatched_ = responded_ = false;
    const int r = socket_.Accept(listener);
    if (r != 0) return r;
    peer_ = IpToString(socket_.GetPeerAddress());
    Touch();
    return Select(window, kWebRead | kWebWrite | kWebClose);
}

// Writes nothing once the socket is closed. The sink's last argument is the inverse of sent: true
// for text that came from the peer.
void CAsyncConnection::LogText(const std::string& text, bool sent) {
    if (socket_.Handle() < 0 || !owner_) return;
    if (INetworkStatusSink* s = owner_->Links().status) s->AddTraffic(kServerKind, peer_, text, !sent);
}

int CAsyncConnection::OnRead(platform::MessageTarget* window) {
    const int n = socket_.BytesAvailable();
    if (n <= 0) {
        // Nothing waiting: a zero-length receive only asks for the next notice.
        size_t none = 0;
        socket_.Receive(buffer_, 0, &none);
        return 0;
    }
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* data = buffer_;
    // Up to 1024 bytes use the member buffer; a larger amount, say 3000, gets a heap block of that
    // size, which the unique_ptr frees on every return.
    if (size_t(n) > sizeof buffer_) {
        heap.reset(new (std::nothrow) uint8_t[size_t(n)]);
        if (!heap) return kWebNoMemory;
        data = heap.get();
    }
    size_t got = 0;
    const int r = socket_.Receive(data, size_t(n), &got);
    if (r != 0) return r;
    if (got > 0) Touch();
    if (got != size_t(n)) return kWebShortReceive;
    if (textMode_) {
        text_.Parse(data, got);
    } else if (dispatched_) {
        // Bytes after a request head (a body, or anything else) are dropped.
        return 0;
    } else if (IsLiveTextCommand(data, got)) {
        textMode_ = true;
        text_.Parse(data, got);
    } else {
        request_.ProcessData(data, got);
    }
    if (textMode_) {
        if (text_.HasLine()) Flush(window);
        return 0;
    }
    if (request_.IsComplete()) {
        request_.Dispatch();
        // Set before Flush, which sends nothing for an undispatched request. It also makes OnRead
        // drop later bytes, so Dispatch runs once per connection.
        dispatched_ = true;
        Flush(window);
    }
    return 0;
}

int CAsyncConnection::OnWrite(platform::MessageTarget* window) {
    Flush(window);
    return 0;
}

// Sends what is due. The socket is writable nearly always, so a reply goes
// out at once; when it would block, the socket's next write notice goes on
// from where this stopped (reads stay on meanwhile: the peer's close is
// seen, and bytes after a request head are read and dropped).
void CAsyncConnection::Flush(platform::MessageTarget* window) {
    size_t sent = 0;
    bool finished = false;
    if (textMode_) {
        // A line that asks for nothing still goes through SendReply, which reports it finished at
        // once, so the reset below makes room for the next line.
        if (!text_.ReplyDue() && !text_.HasLine()) return;
        const int r = text_.SendReply(socket_, &sent, &finished);
        if (sent > 0) Touch();
        // The line is answered: the channel waits for the next one.
        if (r == 0 && finished) text_.Reset();
        return;
    }
    if (!dispatched_ || responded_) return;
    // The body leaves the output buffer in 1024-byte pieces; corked, the
    // wire carries them in full segments.
    SetCork(socket_.Handle(), true);
    const int r = request_.SendResponse(socket_, &sent, &finished);
    if (sent > 0) Touch();
    // When the socket would block, the cork stays on and responded_ stays false, so the next write
    // notice carries on with the same response.
    if (r != 0) return;
    if (finished) {
        SetCork(socket_.Handle(), false);
        // One request per connection: the sending half closes; the peer's
        // close then ends the connection (the idle limit, if it never does).
        responded_ = true;
        socket_.Shutdown(SHUT_WR);
    } else if (sent > 0) {
        // A send call moves a bounded amount; the rest on the next notice.
        Select(window, kWebRead | kWebWrite | kWebClose);
    }
}

// Only marks the object dead; it stays allocated, so a handler still holding the pointer can
// return. The server checks Alive before each call, which keeps the count from going below 0.
void CAsyncConnection::OnClose() {
    socket_.Close();
    request_.Reset();
    text_.Reset();
    --alive_;
}

// ---- server ----------------------------------------------------------------------------

CAsyncServer::CAsyncServer(WebServerLinks links) : links_(std::move(links)) {}

CAsyncServer::~CAsyncServer() {
    DeleteConnections();
    listener_.Close();
}

void CAsyncServer::Configure(const std::string& serverName, uint16_t port, const std::string& webRoot,
                             const std::string& errorLogPath, int cameraCount, const std::string& captureFolder,
                             const std::string& filePrefix) {
    serverName_ = serverName;
    port_ = port;
    webRoot_ = webRoot;
    errorLog_ = errorLogPath;
    cameraCount_ = cameraCount;
    captureFolder_ = captureFolder;
    filePrefix_ = filePrefix;
    // Trailing slashes are cut for the folder calls only; webRoot_ keeps them. "/srv/www//"
    // becomes "/srv/www", and "/" stays as it is.
    std::string root = webRoot_;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    MakeFolder(root);
    if (!root.empty() && !captureFolder_.empty()) MakeFolder(root + "/" + captureFolder_);
    realRoot_.clear();
}

// Bits at or above count are ignored: mask 5 with count 2 offers only camera 0, and OfferedMask
// then returns 1.
void CAsyncServer::SetOfferedCameras(uint32_t mask, int count) {
    offeredCount_ = std::clamp(count, 0, 16);
    offered_.fill(false);
    for (int i = 0; i < offeredCount_; ++i) offered_[size_t(i)] = (mask >> i) & 1u;
}

uint32_t CAsyncServer::OfferedMask() const {
    uint32_t m = 0;
    for (int i = 0; i < offeredCount_; ++i)
        if (offered_[size_t(i)]) m |= 1u << i;
    return m;
}

// Resolved on first need and cached until the next Configure. A failed realpath leaves the cache
// empty, so a root folder created later is found by a later call.
std::string CAsyncServer::RealWebRoot() {
    if (realRoot_.empty() && !webRoot_.empty()) {
        char buf[PATH_MAX];
        if (::realpath(webRoot_.c_str(), buf)) realRoot_ = buf;
    }
    return realRoot_;
}

int CAsyncServer::Startup() { return listener_.Startup(); }

int CAsyncServer::Cleanup() { return listener_.Cleanup(); }

// Closes an earlier listener first, so a repeated call can take a new port. A failing step skips
// the remaining socket steps and closes the listener; existing connections are not touched.
int CAsyncServer::Start(platform::MessageTarget* window) {
    listener_.Close();
    bindErrno_ = 0;
    int r = listener_.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (r == 0) {
        r = listener_.Bind(AF_INET, htonl(links_.address), port_);
        if (r != 0) bindErrno_ = errno;
    }
    if (r == 0) r = listener_.AsyncSelect(window, WM_WEB_ACCEPT, kWebAccept);
    if (r == 0) r = listener_.Listen(kBacklog);
    if (r != 0) {
        listener_.Close();
        return r;
    }
    // Connections without a byte either way for the idle limit are closed.
    if (!idleTimer_) {
        idleTimer_ = std::make_unique<QTimer>();
        QObject::connect(idleTimer_.get(), &QTimer::timeout, [this] { CloseIdle(); });
    }
    // Four checks per limit, held between 10 ms and 1 s: 30000 ms gives 7500, cut to 1000; 20 ms
    // gives 5, raised to 10. A connection can thus outlive its limit by about one period.
    const auto period = std::clamp<long long>(links_.idleLimit.count() / 4, 10, 1000);
    idleTimer_->start(int(period));
    return 0;
}

// Ends accepting and idle checks only; open connections live on until they close or
// DeleteConnections runs.
void CAsyncServer::Stop() {
    listener_.Close();
    if (idleTimer_) idleTimer_->stop();
}

void CAsyncServer::DeleteConnections() {
    bySocket_.clear();
    table_.clear();
    table_.shrink_to_fit();
}

uint16_t CAsyncServer::LocalPort() const {
    if (listener_.Handle() < 0) return 0;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(listener_.Handle(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

int CAsyncServer::OpenConnections() const {
    int n = 0;
    for (const auto& c : table_)
        if (c && c->Alive()) ++n;
    return n;
}

// Destroys dead connections only as far as the first free slot; those behind it wait for a later
// walk. A full table grows by 1024 empty slots, and the first of them is used. Growth moves only
// the owning pointers, so connection addresses stay valid.
int CAsyncServer::FreeSlot(size_t* slot) {
    for (size_t i = 0; i < table_.size(); ++i) {
        auto& c = table_[i];
        if (c && !c->Alive()) c.reset();
        if (!c) {
            *slot = i;
            return 0;
        }
    }
    try {
        const size_t old = table_.size();
        table_.resize(old + kTableStep);
        *slot = old;
    } catch (const std::bad_alloc&) {
        return kWebNoMemory;
    }
    return 0;
}

int CAsyncServer::OnAccept(platform::MessageTarget* window, uintptr_t, uint32_t event) {
    if (event >> 16) return kWebAcceptError;
    size_t slot = 0;
    const int r = FreeSlot(&slot);
    if (r != 0) return r;
    if (OpenConnections() >= int(links_.maxConnections)) {
        // Over the cap: taken from the queue and closed at once.
        CTcpSocket refused;
        refused.Accept(listener_);
        return 0;
    }
    std::unique_ptr<CAsyncConnection> c(new (std::nothrow) CAsyncConnection(this));
    if (!c) return kWebNoMemory;
    c->SetOwner(this);
    const int a = c->Accept(window, listener_);
    if (a != 0) return a;
    // The system reuses descriptors, so a new connection with an old number overwrites the stale
    // entry here. Notices arrive as messages on this same thread, so none for this socket is
    // handled before the entry exists.
    bySocket_[c->Socket().Handle()] = slot;
    table_[slot] = std::move(c);
    return 0;
}

CAsyncConnection* CAsyncServer::FindConnection(int socket) {
    // The slot the socket was accepted into; dead connections are left to
    // the next accept's walk over the table.
    const auto it = bySocket_.find(socket);
    if (it == bySocket_.end() || it->second >= table_.size()) return nullptr;
    CAsyncConnection* c = table_[it->second].get();
    // The map entry can be stale: its slot may be empty, hold a dead connection, or hold one with
    // another socket.
    if (!c || !c->Alive() || !c->Socket().IsHandle(socket)) return nullptr;
    return c;
}

int CAsyncServer::OnRead(platform::MessageTarget* window, uintptr_t socket, uint32_t event) {
    if (event >> 16) return kWebReadError;
    CAsyncConnection* c = FindConnection(int(socket));
    return c ? c->OnRead(window) : 0;
}

int CAsyncServer::OnWrite(platform::MessageTarget* window, uintptr_t socket, uint32_t event) {
    if (event >> 16) return kWebWriteError;
    CAsyncConnection* c = FindConnection(int(socket));
    return c ? c->OnWrite(window) : 0;
}

int CAsyncServer::OnClose(platform::MessageTarget*, uintptr_t socket, uint32_t) {
    CAsyncConnection* c = FindConnection(int(socket));
    if (c) c->OnClose();
    return 0;
}

// The low 16 bits of lParam are the event, the upper 16 an error: 0x00680001 is a read notice with
// error 0x68, which OnRead answers with kWebReadError. A close notice is handled whatever its
// error half says.
int CAsyncServer::OnNotice(platform::MessageTarget* window, uint32_t msg, uintptr_t socket, intptr_t lParam) {
    const auto event = uint32_t(lParam);
    if (msg == WM_WEB_ACCEPT) return OnAccept(window, socket, event);
    if (msg != WM_WEB_SOCKET) return 0;
    switch (event & 0xFFFF) {
        case kWebRead: return OnRead(window, socket, event);
        case kWebWrite: return OnWrite(window, socket, event);
        case kWebClose: return OnClose(window, socket, event);
        default: return 0;
    }
}

void CAsyncServer::CloseIdle() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : table_)
        if (c && c->Alive() && now - c->LastActivity() >= links_.idleLimit) c->OnClose();
}

std::optional<uint32_t> CAsyncServer::PeerRights(const std::string& peer) const {
    const auto it = verified_.find(peer);
    if (it == verified_.end()) return std::nullopt;
    return it->second.rights;
}

// Rights belong to an address, so connections from one host share them. Each call, also for a
// known peer, gives the entry a fresh order number and makes it the newest. A call adds at most
// one entry, so one removal restores the limit of 1024.
void CAsyncServer::SetPeerRights(const std::string& peer, uint32_t rights) {
    verified_[peer] = {rights, ++verifiedOrder_};
    if (verified_.size() <= kMaxVerifiedPeers) return;
    // The address verified longest ago makes room.
    auto oldest = verified_.begin();
    for (auto it = verified_.begin(); it != verified_.end(); ++it)
        if (it->second.order < oldest->second.order) oldest = it;
    verified_.erase(oldest);
}

int CAsyncServer::KeepNetworkEncoding(int camera, CRingReader& reader) {
    LiveFrameSource& source = links_.frames ? *links_.frames : channelFrames();
    return source.KeepNetworkEncoding(camera, reader);
}

// A linked callback decides alone. Otherwise a camera outside the channel table counts as without
// signal, while one with no channel or capture object counts as having it.
bool CAsyncServer::NoSignal(int camera) const {
    if (links_.noSignal) return links_.noSignal(camera);
    if (camera < 0 || camera >= kMaxChannels) return true;
    VideoChannel* ch = g_channels[camera];
    CCaptureChannel* cap = ch ? ch->GetCaptureChannel() : nullptr;
    return cap ? cap->NoSignal() != 0 : false;
}
