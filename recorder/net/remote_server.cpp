/*
 * Serves remote clients from a fixed set of reusable slots, each with a control connection, a
 * live-video sender thread and a playback thread. Control bytes run from onReadyRead through the
 * assembler to HandlePacket, which decodes a packet, checks the client's level and calls the run
 * specialization for its type. Playback connects on a second port and is matched to a logged-in
 * slot by address, while its request arrives over the control connection and is handed across
 * under playbackMutex_. Closing asks both threads to stop, joins them and only then frees the
 * slot, so a new client cannot meet the old one's threads.
 */
#include "recorder/net/remote_server.h"

#include "recorder/core/history_log.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/devices/ptz_device.h"
#include "recorder/net/login_throttle.h"
#include "recorder/net/remote_playback.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/tcp_socket.h"
#include "recorder/net/user_accounts.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

namespace {

// Peer addresses are compared as text when a playback connection looks for its client and when PTZ
// ownership is tested, so both listeners must format them through this one function.
std::string dotted(uint32_t ipv4HostOrder) { return IpToString(htonl(ipv4HostOrder)); }

// A function-local static exists from its first use, whatever order other static objects are set
// up in. While no route is set, NotifyRemoteClients does nothing.
std::function<void(const std::string&)>& notifyRoute() {
    static std::function<void(const std::string&)> r;
    return r;
}

// Indexed by the command code minus CMD_PTZ_AUTOPAN, so the order must follow the codes and both
// tables need the same length. Code 41 gives index 5, "Zoom Out" here and "PTZ zoom out" below.
const char* const kPtzScripts[] = {
    // 36..50
    "Auto Pan", "Auto Pan Stop", "Focus In", "Focus Out", "Zoom In", "Zoom Out", "Tilt Up", "Tilt Down",
    "Pan Left", "Pan Right", "Up Left", "Up Right", "Down Left", "Down Right", "Tilt Up",
};
const char* const kPtzTraffic[] = {
    "PTZ autopan",  "PTZ stoppan",  "PTZ focus in", "PTZ focus out", "PTZ zoom in",
    "PTZ zoom out", "PTZ pan up",   "PTZ pan down", "PTZ pan left",  "PTZ pan right",
    "PTZ left up",  "PTZ right up", "PTZ left down", "PTZ right down", "PTZ stop stop",
};

}  // namespace

void SetRemoteNotifyRoute(std::function<void(const std::string&)> route) { notifyRoute() = std::move(route); }

void NotifyRemoteClients(const std::string& text) {
    if (notifyRoute()) notifyRoute()(text);
}

// ---- CRemoteClient ---------------------------------------------------------------------------

class CRemoteClient::Assembler : public rproto::PacketAssembler::Sink {
public:
    explicit Assembler(CRemoteClient& c) : c_(c) {}
    void OnPacket(std::span<const uint8_t> packet) override {
        // One read can hold several packets. Once a failed send has asked for the close, the
        // remaining ones are skipped instead of being run for a dying connection.
        if (!c_.closeAfterReceive_) c_.HandlePacket(packet);
    }
    void OnDrop(rproto::PacketAssembler::Drop why, const rproto::PacketHeader& h, size_t buffered) override {
        if (why == rproto::PacketAssembler::Drop::WrongMagic)
            LogHistory("Wrong Magic :Magic = 0x%x, m_wLength = 0x%x, type = 0x%x, cBytes = %d", h.magic,
                       unsigned(h.length), unsigned(h.command), int(buffered));
        else
            LogDebug("Packet length %u below the header from %s: %d bytes dropped", unsigned(h.length),
                     c_.peer_.c_str(), int(buffered));
    }

private:
    CRemoteClient& c_;
};

CRemoteClient::CRemoteClient(CRemoteViewServer* server, int slot, ClientSlotPacing& pacing)
    : server_(server), slot_(slot), pacing_(pacing) {
    // The timers are connected once, here, because the slot object outlives its clients; the
    // socket's signals are connected anew in each Accept.
    loginTimer_.setSingleShot(true);
    connect(&loginTimer_, &QTimer::timeout, this, [this] { onLoginTimeout(); });
    reapTimer_.setInterval(200);
    // Polls with a zero bound, so the event loop is not held up while slow threads finish. The
    // slot is freed on the first tick that finds both joined.
    connect(&reapTimer_, &QTimer::timeout, this, [this] {
        if (joinThreads(std::chrono::milliseconds(0))) {
            reapTimer_.stop();
            finishClose();
        }
    });
}

// Both threads use this object, so both are told to stop before either is joined, and the joins
// have no time limit. The flag is set under the mutex so that the playback thread cannot miss it
// between testing its condition and going to sleep.
CRemoteClient::~CRemoteClient() {
    sender_.RequestStop();
    {
        std::lock_guard lock(playbackMutex_);
        playbackStop_ = true;
    }
    playbackCv_.notify_all();
    senderThread_.Join();
    playbackThread_.Join();
}

// Takes ownership of the socket and wipes what the slot's last client left: level, user, PTZ
// camera, half-received bytes, camera list and any playback request not yet picked up.
void CRemoteClient::Accept(QTcpSocket* socket) {
    socket_ = socket;
    socket_->setParent(this);
    used_ = true;
    closing_ = false;
    closeAfterReceive_ = false;
    assembler_.Clear();
    peerIp_ = socket->peerAddress().toIPv4Address();
    peer_ = dotted(peerIp_);
    level_ = -1;
    user_.clear();
    ptzCamera_ = -1;
    {
        std::lock_guard lock(playbackMutex_);
        playbackCameras_.clear();
        requestPending_ = false;
        playbackStop_ = false;
    }
    sender_.Reset();
    sender_.SetCameras({});
    // Port 0 holds the place until a video request brings the client's own port.
    sender_.SetDestination(peerIp_, 0);
    pacing_.used = true;
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { OnClose(); });
    // The peer closing its end is an ordinary goodbye and is not logged as an error, but it closes
    // the slot all the same.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) LogHistory("OnReceiver error : %d", int(e));
        OnClose();
    });
    // A client that connects and stays silent would otherwise hold a slot indefinitely. A
    // successful log-in stops this timer and a failed one restarts it.
    loginTimer_.start(server_->Config().loginGrace);
}

void CRemoteClient::onLoginTimeout() {
    if (!used_ || level_ >= 0) return;
    LogHistory("ClientNo=%d ip=%s closed: no log-in in time", slot_, peer_.c_str());
    OnClose();
}

void CRemoteClient::onReadyRead() {
    if (!socket_ || closing_) return;
    // Handlers run inside Feed and may find that the connection has to go. While this flag is set,
    // OnClose puts off joining the threads and freeing the slot, and the last line here finishes
    // the job.
    inReceive_ = true;
    Assembler sink(*this);
    // A packet may span several reads; the assembler is a member, while the sink is built for each
    // call, so a partial packet survives until the next readyRead.
    char buf[4096];
    for (;;) {
        const qint64 n = socket_->read(buf, sizeof buf);
        if (n <= 0) break;
        assembler_.Feed({reinterpret_cast<const uint8_t*>(buf), size_t(n)}, sink);
        if (closeAfterReceive_) break;
    }
    inReceive_ = false;
    if (closeAfterReceive_) OnClose();
}

// False means the connection is closed or failing. A packet dropped for a full queue still returns
// true: it is left out whole, so the client's stream keeps its packet boundaries.
bool CRemoteClient::sendPacket(const rproto::PacketBuilder& p) {
    if (!socket_ || closing_) return false;
    if (size_t(socket_->bytesToWrite()) + p.Size() > kMaxQueuedBytes) return true;  // would block: dropped
    const auto bytes = p.Bytes();
    if (socket_->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        // The caller is still using this client, so the close waits: to the end of onReadyRead
        // when inside it, otherwise to the next turn of the event loop.
        if (inReceive_)
            closeAfterReceive_ = true;
        else
            QTimer::singleShot(0, this, [this] { OnClose(); });
        return false;
    }
    return true;
}

void CRemoteClient::traffic(const std::string& text) {
    if (INetworkStatusSink* s = server_->Links().status) s->AddTraffic(2, peer_, text, true);
}

IPanelPtz* CRemoteClient::ptz() { return server_->Links().ptz ? server_->Links().ptz() : nullptr; }

// True only if this client connected a camera, that camera's port slot still carries it, and the
// slot's owner is this peer's address. The slot number is written only on success. Asked before
// each PTZ action, since the slot may have changed hands since the connect.
bool CRemoteClient::ownsPtz(IPanelPtz* p, int* slotOut) {
    if (!p || ptzCamera_ < 0) return false;
    const int slot = p->GetPtzComPort(ptzCamera_);
    if (slot < 0 || p->SlotCamera(slot) != ptzCamera_ || p->SlotOwner(slot) != peer_) return false;
    if (slotOut) *slotOut = slot;
    return true;
}

// Exists so that std::visit has a handler for every alternative; HandlePacket returns before an
// Ignored request gets this far.
template <>
void CRemoteClient::run(const rproto::Ignored&) {}

template <>
void CRemoteClient::run(const rproto::Login& r) {
    user_ = r.user;
    LoginThrottle& throttle = NetworkLoginThrottle();
    // Kept local until the log-in succeeds, so a failed check does not overwrite rights_.
    uint32_t rights = 0;
    // A locked-out address is refused before any password is looked at.
    const bool locked = throttle.Locked(peer_);
    level_ = locked ? -1 : CheckUserLogin(r.user.c_str(), r.password.c_str(), &rights);
    rproto::PacketBuilder p(rproto::CMD_LOGIN);
    if (level_ >= 0) {
        throttle.Succeeded(peer_);
        loginTimer_.stop();
        rights_ = rights;
        // Read at log-in and kept; the video and playback handlers test against this copy.
        GetNetworkCameraMask(0xFFFFFFFF, &offered_);
        GetPtzCameraMask(0xFFFF, &ptzMask_);
        traffic(r.user + " login successfully. ");
        p.AddU32(rproto::kStatusOk);
        p.AddU32(rights_);
        p.AddU32(offered_);
        p.AddU32(ptzMask_);
    } else {
        // Folds any negative result into the one value for not logged in. A failed second log-in
        // thus also takes away the level gained by the first.
        level_ = -1;
        // Attempts made while locked out are not reported as failures, so they do not feed the
        // throttle again.
        if (!locked) throttle.Failed(peer_);
        loginTimer_.start(server_->Config().loginGrace);
        traffic(r.user + " login failed. ");
        // The refusal carries the same four 32-bit words as the acceptance, so the client reads
        // one layout for both.
        p.AddU32(rproto::kStatusRefused);
        p.AddU32(0);
        p.AddU32(0);
        p.AddU32(0);
    }
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::TransferVideo& r) {
    std::vector<uint16_t> list;
    const int count = GetCameraCount();
    // The range tests come before the shift, which is undefined from 32 up. With rights 7 and
    // offered 5, a request for cameras 0, 1 and 2 keeps 0 and 2. Cameras that fail are left out
    // without an error.
    for (uint16_t c : r.cameras)
        if (c < count && c < 32 && (rights_ & offered_ & (1u << c))) list.push_back(c);
    sender_.SetCameras(std::move(list));
    // Without a port in the request the destination stays as it was.
    if (r.hasPort) sender_.SetPort(r.port);
    traffic("Transfer Video");
    startSender();
}

template <>
void CRemoteClient::run(const rproto::QueryServerName&) {
    serverName_ = GetServerHostName();
    traffic("Query Server Name.");
    rproto::PacketBuilder p(rproto::CMD_QUERY_SERVER_NAME);
    p.AddTextCut(serverName_);
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::QueryCameras&) {
    traffic("Query Camera ID and Name.");
    rproto::PacketBuilder p(rproto::CMD_QUERY_CAMERAS);
    std::string name;
    const int count = GetCameraCount();
    // Turns false when an entry no longer fits, which ends the loop and also holds back the audio
    // entry, so the list stops after its last complete camera.
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
        name.clear();
        GetCameraName(i, &name);
        whole = p.AddCameraEntry(uint16_t(i), name);
    }
    name.clear();
    // Index 16 supplies the name of the audio entry, which goes out under its own id after the
    // cameras.
    GetCameraName(16, &name);
    if (whole) p.AddCameraEntry(rproto::kAudioCameraId, name);
    sendPacket(p);
}

namespace {

template <class Count, class Name, class Mask>
void statusTable(rproto::PacketBuilder& p, Count count, Name name, Mask mask) {
    // States travel in one 32-bit mask, so at most 32 items are listed.
    const int n = std::min(count(), 32);
    uint32_t states = 0;
    // Asks only for the items that exist: 12 items give 0xFFF. A full 32 needs its own case,
    // because shifting a 32-bit value by 32 is undefined.
    mask(n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1, &states);
    std::string text;
    for (int i = 0; i < n; ++i) {
        text.clear();
        name(i, &text);
        if (!p.AddStatusEntry(uint16_t(i), uint16_t((states >> i) & 1u), text)) break;  // cut after the last whole entry
    }
}

}  // namespace

template <>
void CRemoteClient::run(const rproto::QueryAlarms&) {
    traffic("Query alarm status.");
    rproto::PacketBuilder p(rproto::CMD_QUERY_ALARMS);
    statusTable(p, GetAlarmCount, GetAlarmName, GetAlarmEnabledMask);
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::QuerySensors&) {
    traffic("Query sensor status.");
    rproto::PacketBuilder p(rproto::CMD_QUERY_SENSORS);
    statusTable(p, GetSensorCount, GetSensorName, GetSensorStateMask);
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::QueryRelays&) {
    traffic("Query relay status.");
    rproto::PacketBuilder p(rproto::CMD_QUERY_RELAYS);
    statusTable(p, GetRelayCount, GetRelayName, GetRelayStateMask);
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::SetAlarms& r) {
    // select marks the rules to change and values their new state, so unnamed rules keep theirs.
    // Enabling 3 and disabling 5 gives select 0x28 and values 0x08. If a rule is named twice, a
    // nonzero enable in either entry wins.
    uint32_t select = 0, values = 0;
    for (const auto& e : r.entries) {
        if (e.alarm >= 32) continue;  // no such rule: a shift that wide means nothing
        select |= 1u << e.alarm;
        if (e.enable != 0) values |= 1u << e.alarm;
    }
    SetAlarmEnabledMask(select, values);
    traffic("Set alarm status");
}

template <>
void CRemoteClient::run(const rproto::SetRelays& r) {
    // Pulse times exist for relays 0 to 11 only. Relays 12 to 31 can still be switched, but their
    // pulse value is not passed on, nor is that of a relay being switched off.
    std::vector<uint16_t> pulses(12, 0);
    uint32_t select = 0, values = 0;
    for (const auto& e : r.entries) {
        if (e.relay >= 32) continue;
        select |= 1u << e.relay;
        if (e.on != 0) {
            values |= 1u << e.relay;
            if (e.relay < 12) pulses[e.relay] = e.pulseSeconds;
        }
    }
    SetRelayOutputs(select, values, pulses);
    traffic("Set relay status");
}

template <>
void CRemoteClient::run(const rproto::SetInterval& r) {
    const int ms = rproto::ClampInterval(r.ms);
    pacing_.intervalMs = ms;
    rproto::PacketBuilder p(rproto::CMD_SET_INTERVAL);
    // The reply carries the clamped value, so the client learns the interval in force and not the
    // one it asked for.
    p.AddU16(uint16_t(ms));
    sendPacket(p);
    // Raised after the interval is stored, so that whoever sees the count change finds the new
    // interval in place.
    pacing_.intervalCommands.fetch_add(1);
    sender_.Wake();
}

template <>
void CRemoteClient::run(const rproto::PtzConnect& r) {
    traffic("connect to PTZ!");
    ptzCamera_ = r.camera;
    rproto::PacketBuilder p(rproto::CMD_PTZ_CONNECT);
    IPanelPtz* z = ptz();
    // A missing PTZ link or a camera number of 16 or more becomes slot -1, which takes the refusal
    // path without touching z.
    const int slot = z && r.camera < 16 ? z->GetPtzComPort(r.camera) : -1;
    // The slot must carry no camera at all, so a second client is refused while the first holds
    // it. The peer address is recorded as owner, which ownsPtz compares later.
    if (slot >= 0 && z->SlotCamera(slot) == -1 && z->ConnectPtzCamera(r.camera, peer_)) {
        traffic("PTZ connect");
        p.AddU32(rproto::kStatusOk);
        for (int i = 0; i < 16; ++i) {
            p.AddU16(uint16_t(z->PresetDwell(r.camera, i)));
            p.AddU16(uint16_t(z->PresetSpeed(r.camera, i)));
        }
    } else {
        ptzCamera_ = -1;
        p.AddU32(rproto::kStatusRefused);
        // Zeros fill the place of the 16 dwell and speed pairs, so both replies have a 68-byte
        // body: 4 for the status and 64 for the values.
        for (int i = 0; i < 32; ++i) p.AddU16(0);
    }
    sendPacket(p);
}

template <>
void CRemoteClient::run(const rproto::PtzDisconnect& r) {
    IPanelPtz* z = ptz();
    int slot = -1;
    // Only the camera this client holds can be released; a request naming another one is dropped
    // without a reply.
    if (r.camera != ptzCamera_ || !ownsPtz(z, &slot)) return;
    z->DisconnectPtzSlot(slot);
    ptzCamera_ = -1;
    traffic("PTZ disconnect");
}

template <>
void CRemoteClient::run(const rproto::PtzCommand& r) {
    IPanelPtz* z = ptz();
    int slot = -1;
    if (!ownsPtz(z, &slot)) return;
    std::string script, traffics;
    if (r.command == rproto::CMD_PTZ_GROUP || r.command == rproto::CMD_PTZ_SPEED) {
        const bool group = r.command == rproto::CMD_PTZ_GROUP;
        // Wire values count from 0 and script names from 1: value 2 runs "Group 3". Above 3 the
        // script stays empty, so nothing is run, though the traffic entry is still made.
        if (r.value <= 3) script = std::string(group ? "Group " : "Speed ") + std::to_string(r.value + 1);
        traffics = group ? "PTZ group" : "PTZ speed";
    } else {
        const size_t i = size_t(r.command - rproto::CMD_PTZ_AUTOPAN);
        script = kPtzScripts[i];
        traffics = kPtzTraffic[i];
    }
    // A movement starts with the "Down" event and runs until stop sends "Up", like a button held
    // and let go.
    const char* event = r.command == rproto::CMD_PTZ_STOP ? "Up" : "Down";
    if (!script.empty() && z->SlotHasDevice(slot)) z->ExecuteScript(slot, script, event);
    traffic(traffics);
}

template <>
void CRemoteClient::run(const rproto::PtzPreset& r) {
    IPanelPtz* z = ptz();
    int slot = -1;
    if (!ownsPtz(z, &slot) || r.preset > 15) return;  // presets are 0-15
    const int speed = std::clamp(int(r.speed), 0, 3);
    const std::string path = z->ProtocolPath(ptzCamera_);
    if (!path.empty()) {
        // Stored under the preset's own section, where wire preset 4 becomes "Preset 5", and again
        // under "Globals". Both are written before the script starts, so a script that reads them
        // finds the new values.
        for (const std::string& section : {"Preset " + std::to_string(r.preset + 1), std::string("Globals")}) {
            WriteIniInt(section, "DwellTime", r.dwell, path);
            WriteIniInt(section, "PresetSpeed", speed, path);
        }
    }
    if (z->SlotHasDevice(slot)) z->ExecuteScript(slot, "Set Preset", "Down");
    traffic("PTZ preset");
}

template <>
void CRemoteClient::run(const rproto::PlaybackRequest& r) {
    std::vector<uint16_t> cameras;
    // A camera must be requested, permitted and offered to be played. The rest are left out
    // silently, and the list may end up empty.
    for (uint16_t c = 0; c < 16; ++c)
        if ((r.cameraMask & rights_ & offered_) & (1u << c)) cameras.push_back(c);
    platform::SystemTime b = r.begin, e = r.end;
    b.milliseconds = e.milliseconds = 0;
    LogHistory("ReceiveFLCPRequestQMRFile BeginTime.Minute = %d, EndTime.Munute = %d ", int(r.begin.minute),
               int(r.end.minute));
    {
        // The request may arrive before or after the playback connection. The pending flag covers
        // the first case and the notify the second; a newer request replaces one not yet taken.
        std::lock_guard lock(playbackMutex_);
        playbackCameras_ = std::move(cameras);
        playbackBegin_ = platform::Clock::fromLocal(b);
        playbackEnd_ = platform::Clock::fromLocal(e);
        requestPending_ = true;
    }
    playbackCv_.notify_all();
}

void CRemoteClient::HandlePacket(std::span<const uint8_t> packet) {
    const rproto::Request request = rproto::DecodeRequest(packet);
    // The typed request does not carry its command code, which the level gate needs, so it is read
    // again from the header. The size test matters because short packets also reach this line.
    const uint16_t command = packet.size() >= 8 ? rproto::DecodeHeader(packet.data()).command : 0;
    if (const auto* ignored = std::get_if<rproto::Ignored>(&request)) {
        LogDebug("Request from %s ignored: %s", peer_.c_str(), ignored->why.c_str());
        return;
    }
    // A refused command gets no reply. This is the only level check before the handlers, which do
    // not repeat it.
    if (!rproto::LevelMayUse(level_, command)) return;
    std::visit([this](const auto& r) { run(r); }, request);
}

void CRemoteClient::startSender() {
    // A live sender keeps running and gets its new cameras through sender_. A finished one must be
    // joined before its thread object can start again, and before Reset, so nothing else is using
    // sender_ by then.
    if (senderThread_.Running()) {
        if (!senderThread_.Ended()) return;
        senderThread_.Join();
    }
    sender_.Reset();
    const LiveSenderLinks links = server_->SenderLinks();
    senderThread_.Start(platform::numberedThreadName("kx-live-", slot_),
                        [this, links](std::stop_token) { LiveVideoSenderThread(sender_, links); });
}

bool CRemoteClient::PlaybackActive() {
    std::lock_guard lock(playbackMutex_);
    return runActive_;
}

// Takes ownership of fd either way: it is closed here on refusal, or handed to the thread, which
// closes it.
bool CRemoteClient::StartPlayback(int fd) {
    if (playbackThread_.Running() && playbackThread_.Ended()) playbackThread_.Join();
    {
        std::lock_guard lock(playbackMutex_);
        // The thread clears runActive_ shortly before it ends, so Running() still refuses a
        // connection that arrives in that gap.
        if (runActive_ || playbackThread_.Running() || closing_) {
            ::close(fd);
            return false;
        }
        // Set before the thread starts, so that the slot counts as busy from this moment on.
        runActive_ = true;
        playbackStop_ = false;
    }
    LogHistory("accept %s ok", peer_.c_str());
    LogHistory("RemotePlayback client accepted!");
    playbackThread_.Start(platform::numberedThreadName("kx-play-", slot_),
                          [this, fd](std::stop_token) { playbackThread(fd); });
    return true;
}

void CRemoteClient::playbackThread(int fd) {
    const RemoteViewConfig& config = server_->Config();
    PlaybackJob job;
    {
        std::unique_lock lock(playbackMutex_);
        // The condition is tested before sleeping, so a request already pending is taken at once,
        // and a stray wake-up goes back to waiting. If none arrives in time, the job keeps its
        // default camera list and the run still goes ahead.
        playbackCv_.wait_for(lock, config.playbackRequestWait, [&] { return requestPending_ || playbackStop_; });
        if (requestPending_) {
            // One run per request: a later connection waits for a new one.
            job.cameras = playbackCameras_;
            job.begin = playbackBegin_;
            job.end = playbackEnd_;
            requestPending_ = false;
        }
    }
    job.root = config.playbackRoot;
    job.pace = config.playbackPace;
    auto beginLocal = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(job.begin));
    auto endLocal = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(job.end));
    LogHistory("RemotePlaybackProc BeginTime.Minute = %d, EndTime.Munute = %d ", int(beginLocal.minute),
               int(endLocal.minute));
    // The sending side expects a blocking socket, but the descriptor comes from Qt's listener and
    // may be non-blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int buffer = config.datagramSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    SocketPlaybackOut out(
        fd,
        [this] {
            std::lock_guard lock(playbackMutex_);
            return playbackStop_;
        },
        config.playbackSendTimeout);
    out.SetCoalesce(job.pace.count() == 0);
    const PlaybackResult result = RunRemotePlayback(job, out);
    if (result.completed)
        LogHistory("RemotePlaybackProc Send TotalBytes : %d \n", int(result.bytes));
    else if (out.LastError() != 0)
        LogHistory("RemotePlayback send error : %d", out.LastError());
    if (result.oversized > 0)
        LogHistory("RemotePlayback skipped %d frames above the unit size", int(result.oversized));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    // Comes after the socket is closed, so the slot reports a run as active for as long as its
    // connection is open.
    std::lock_guard lock(playbackMutex_);
    runActive_ = false;
}

// Both joins share one deadline, so together they wait no longer than the bound. They are separate
// statements so that a sender that is late does not keep the playback thread from being joined.
bool CRemoteClient::joinThreads(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool sender = senderThread_.JoinUntil(deadline);
    const bool playback = playbackThread_.JoinUntil(deadline);
    return sender && playback;
}

// True means the slot is free. False means the close has begun and will be finished later, by
// onReadyRead or by the reap timer.
bool CRemoteClient::OnClose() {
    if (!used_) return true;
    // The teardown runs once per close; later calls go straight to the joining below.
    if (!closing_) {
        closing_ = true;
        loginTimer_.stop();
        {
            std::lock_guard lock(playbackMutex_);
            playbackStop_ = true;
        }
        playbackCv_.notify_all();
        sender_.RequestStop();
        // The PTZ slot this client holds is freed with its connection, so a
        // client that went away cannot keep the camera from everyone else.
        int slot = -1;
        // Must run before ptzCamera_ is cleared, because ownsPtz depends on it.
        if (IPanelPtz* z = ptz(); z && ownsPtz(z, &slot)) z->DisconnectPtzSlot(slot);
        ptzCamera_ = -1;
        if (socket_) {
            // Signals are cut first, since abort would emit disconnected and enter OnClose again.
            socket_->disconnect(this);
            socket_->abort();
        }
    }
    if (inReceive_) {
        closeAfterReceive_ = true;
        return false;
    }
    if (!joinThreads(std::chrono::milliseconds(5000))) {
        LogHistory("ClientNo=%d ip=%s: its threads did not end in time; the slot stays taken", slot_, peer_.c_str());
        // The slot keeps counting as used until the timer sees both threads gone, so accept cannot
        // give it to a new client in the meantime.
        reapTimer_.start();
        return false;
    }
    finishClose();
    return true;
}

void CRemoteClient::finishClose() {
    // Both OnClose and the reap timer can lead here; the second arrival finds the slot free and
    // does nothing.
    if (!used_) return;
    if (socket_) {
        // This may be running inside one of the socket's own signals, so its deletion is left to
        // the event loop.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    used_ = false;
    closing_ = false;
    level_ = -1;
    pacing_.used = false;
    // Last, because the server counts used slots to decide whether the network indicator goes off.
    server_->slotFreed();
}

void CRemoteClient::NotifyText(const std::string& text) {
    // Notices go only to levels 0 and 1, the same levels that may query alarms, sensors and
    // relays.
    if (!used_ || closing_ || (level_ != 0 && level_ != 1)) return;
    rproto::PacketBuilder p(rproto::CMD_NOTIFY);
    p.AddTextCut(text);
    sendPacket(p);
}

// ---- listeners -------------------------------------------------------------------------------

CListenSocket::CListenSocket(CRemoteViewServer* server) : server_(server) {}

bool CListenSocket::Start(uint32_t address, uint16_t port) {
    setMaxPendingConnections(5);
    return listen(QHostAddress(address), port);
}

int CListenSocket::ClientCount() const { return server_->ClientCount(); }

void CListenSocket::incomingConnection(qintptr fd) {
    auto* socket = new QTcpSocket;
    // If Qt does not adopt the descriptor, deleting the socket does not close it, so it is closed
    // by hand.
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(int(fd));
        return;
    }
    server_->accept(socket);
}

CRemotePlaybackListener::CRemotePlaybackListener(CRemoteViewServer* server) : server_(server) {}

// Passes the raw descriptor on without a QTcpSocket, because the playback thread writes to it
// directly, outside the event loop.
void CRemotePlaybackListener::incomingConnection(qintptr fd) { server_->acceptPlayback(int(fd)); }

// ---- CRemoteViewServer -----------------------------------------------------------------------

CRemoteViewServer::CRemoteViewServer(RemoteViewLinks links)
    : links_(std::move(links)), listener_(this), playback_(this) {
    // Clients and pacing entries are paired for the server's lifetime; a new connection reuses a
    // free pair.
    for (int i = 0; i < kSlots; ++i)
        slots_[size_t(i)] = std::make_unique<CRemoteClient>(this, i, pacing_[size_t(i)]);
}

CRemoteViewServer::~CRemoteViewServer() { Stop(); }

LiveSenderLinks CRemoteViewServer::SenderLinks() {
    LiveSenderLinks l;
    // The pointers lead into this server, so every sender must be joined before the datagram
    // socket closes or the server goes away. Stop keeps that order.
    l.frames = links_.frames ? links_.frames : &defaultFrames_;
    l.out = &datagram_;
    l.cpuLoad = links_.cpuLoad;
    l.timing = links_.senderTiming;
    return l;
}

int CRemoteViewServer::Start(const RemoteViewConfig& config) {
    // Copied before listening starts, since an accepted client reads its log-in grace from here.
    config_ = config;
    if (!listener_.Start(config.address, config.controlPort)) {
        LogHistory("Remote view: listening on port %u failed: %s", unsigned(config.controlPort),
                   listener_.errorString().toStdString().c_str());
        // Zero is the success result and Qt's ConnectionRefusedError is also 0, hence the shift by
        // one.
        return int(listener_.serverError()) + 1;
    }
    if (!playback_.listen(QHostAddress(config.address), config.playbackPort)) {
        LogHistory("Remote view: listening on port %u failed: %s", unsigned(config.playbackPort),
                   playback_.errorString().toStdString().c_str());
        return int(playback_.serverError()) + 1;
    }
    if (const int e = datagram_.Open(config.address, config.datagramPort, config.datagramSendBuffer); e != 0) {
        LogHistory("Remote view: datagram port %u failed: %s", unsigned(config.datagramPort), strerror(e));
        return e;
    }
    if (links_.status) links_.status->AddServerState(2);
    return 0;
}

void CRemoteViewServer::Stop() {
    // Taken before anything closes. The destructor calls Stop again after an explicit one, and the
    // status count must not be lowered twice.
    const bool wasOpen = listener_.isListening() || playback_.isListening() || datagram_.IsOpen();
    // Every slot is asked first, then all are joined within one bound.
    for (auto& s : slots_) {
        if (!s->used_) continue;
        s->sender_.RequestStop();
        {
            std::lock_guard lock(s->playbackMutex_);
            s->playbackStop_ = true;
        }
        s->playbackCv_.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    for (auto& s : slots_) {
        if (!s->used_) continue;
        // Each slot gets what remains of the shared bound. Once an earlier slot has used it up,
        // the later ones get 0 and not a negative wait.
        const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline - std::chrono::steady_clock::now()));
        // Resetting both flags makes OnClose run its whole teardown and free the slot at once,
        // even if an earlier close was left waiting. The threads are joined by then, so its own
        // join has nothing to wait for.
        s->closing_ = false;
        s->inReceive_ = false;
        if (!s->joinThreads(left)) {
            // Stuck past the bound: joined whatever it takes, since the
            // datagram socket closes next.
            LogHistory("ClientNo=%d: its threads did not end in time", s->slot_);
            s->joinThreads(std::chrono::hours(1));
        }
        s->OnClose();
    }
    listener_.close();
    playback_.close();
    datagram_.Close();
    if (!wasOpen) return;
    if (links_.status) links_.status->AddServerState(-2);
    if (links_.networkIndicator) links_.networkIndicator(false);
}

void CRemoteViewServer::accept(QTcpSocket* socket) {
    // A closing slot whose threads still run is marked used and is therefore passed over.
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->used_; });
    if (free == slots_.end()) {
        // All 32 slots are taken: the connection is closed at once, later
        // ones are taken again as soon as a slot is free.
        LogHistory("Client from %s refused: all slots are taken",
                   dotted(socket->peerAddress().toIPv4Address()).c_str());
        socket->abort();
        socket->deleteLater();
        return;
    }
    CRemoteClient& c = **free;
    c.Accept(socket);
    LogHistory(" ClientNo=%d ip=%s has been accepted! ClientNumbers=%d", c.slot_, c.peer_.c_str(), ClientCount());
    if (links_.networkIndicator) links_.networkIndicator(true);
}

void CRemoteViewServer::acceptPlayback(int fd) {
    LogHistory("RemotePlayback client connected!");
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) {
        ::close(fd);
        return;
    }
    // Brought to host order first, because dotted expects that and the result must match the
    // control connection's text exactly.
    const std::string address = dotted(ntohl(peer.sin_addr.s_addr));
    for (auto& s : slots_) {
        // Only a logged-in control connection of the same address may download.
        if (s->used_ && !s->closing_ && s->level_ >= 0 && s->peer_ == address) {
            if (!s->StartPlayback(fd)) LogHistory("RemotePlayback from %s refused: a run is active", address.c_str());
            return;
        }
    }
    LogHistory("RemotePlayback from %s refused: no logged-in client there", address.c_str());
    ::close(fd);
}

void CRemoteViewServer::slotFreed() {
    if (ClientCount() == 0 && links_.networkIndicator) links_.networkIndicator(false);
}

// Includes slots that are still closing, since used_ drops only when their threads have been
// joined.
int CRemoteViewServer::ClientCount() const {
    return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->used_; }));
}

void CRemoteViewServer::NotifyText(const std::string& text) {
    for (auto& s : slots_) s->NotifyText(text);
}

// The array belongs to the server and is indexed by slot number; each entry's used flag tells
// whether a client is there.
ClientSlotPacing* CRemoteViewServer::Pacing(int* count) {
    if (count) *count = kSlots;
    return pacing_.data();
}
