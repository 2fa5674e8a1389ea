/*
 * Runs the client's TCP conversation with one recorder, driven by socket events and two
 * single-shot timers. Connect starts a non-blocking attempt, OnWritable or the timeout settles it,
 * and a log-in held back meanwhile is sent from OnConnected. A granted log-in asks for the camera
 * list, whose reply starts the timer for the live video request. Incoming bytes pass from
 * OnReceive through the assembler to HandlePacket, which fills the public fields; requests go
 * through BuildPacket, SendPacket and SendBytes, with unsent remains kept in tail_. A Close called
 * while a block is being split waits until the split returns.
 */
#include "client/core/control_socket.h"

#include "client/core/async_socket.h"
#include "client/core/client_history_log.h"
#include "client/core/client_panel.h"
#include "client/core/client_settings.h"
#include "client/core/messages.h"
#include "client/core/recorder_text.h"
#include "client/core/startup_rules.h"
#include "platform/bytes/little_endian.h"
#include "platform/net/async_select.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace fl {

using namespace rproto;
using platform::le::get16;
using platform::le::get32;
using platform::le::put16;

namespace {

constexpr size_t kReadBytes = 4096;
constexpr size_t kTailCap = 65536;  // unsent bytes held behind a partial send

// Body words of a request.
class Body {
public:
    Body& U16(uint16_t v) {
        uint8_t b[2];
        put16(b, v);
        bytes.insert(bytes.end(), b, b + 2);
        return *this;
    }
    // The NUL keeps texts apart when they follow each other, as in the log-in: "ab" and "c" become
    // 5 bytes.
    Body& Text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// BuildPacket refuses a command that is not let through here, so a new request needs an entry
// first. The PTZ commands pass as one numeric range, from CMD_PTZ_CONNECT to CMD_PTZ_PRESET.
bool ClientSends(uint16_t command) {
    switch (command) {
        case CMD_LOGIN:
        case CMD_TRANSFER_VIDEO:
        case CMD_QUERY_SERVER_NAME:
        case CMD_QUERY_CAMERAS:
        case CMD_QUERY_ALARMS:
        case CMD_SET_ALARMS:
        case CMD_QUERY_SENSORS:
        case CMD_QUERY_RELAYS:
        case CMD_SET_RELAYS:
        case CMD_SET_INTERVAL:
        case CMD_PLAYBACK_REQUEST: return true;
        default: return command >= CMD_PTZ_CONNECT && command <= CMD_PTZ_PRESET;
    }
}

// A name from `p` up to its NUL or the end of the packet.
std::string NameAt(std::span<const uint8_t> body, size_t pos, size_t* consumed) {
    // `pos` may equal the body's size, which gives an empty name and 0 consumed, but must not lie
    // beyond it. "Gate" with its NUL consumes 5 bytes, an unterminated "Gate" at the end 4.
    const auto* begin = body.data() + pos;
    const auto* end = body.data() + body.size();
    const auto* nul = std::find(begin, end, uint8_t(0));
    *consumed = size_t(nul - begin) + (nul == end ? 0 : 1);
    return DecodeRecorderText(std::string_view(reinterpret_cast<const char*>(begin), size_t(nul - begin)));
}

}  // namespace

CControlSocket::CControlSocket() : socket_(std::make_unique<AsyncSocket>()) {
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(kConnectWaitMs);
    QObject::connect(&connectTimer_, &QTimer::timeout, &context_, [this] { OnConnectTimeout(); });
    liveVideoTimer_.setSingleShot(true);
    liveVideoTimer_.setInterval(kLiveVideoDelayMs);
    QObject::connect(&liveVideoTimer_, &QTimer::timeout, &context_, [this] { RequestLiveVideo(); });
}

CControlSocket::~CControlSocket() {
    // With feeding_ set, Close would only note the request and leave the socket to the split.
    feeding_ = false;
    Close();
}

// A close that waits for the split counts as closed already, so later handlers of the same block
// can't send.
bool CControlSocket::IsOpen() const { return socket_->IsOpen() && !closeRequested_; }

int CControlSocket::Create(uint16_t localPort) {
    Close();
    if (!socket_->Open(SOCK_STREAM)) return -1;
    const int on = 1;
    setsockopt(socket_->Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(localPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_->Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        socket_->Close();
        return -1;
    }
    const int size = kControlReceiveBuffer;
    return setsockopt(socket_->Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 ? 0 : -1;
}

uint16_t CControlSocket::CreateInRange(PortRange range, uint16_t base, unsigned tries) {
    // The ends may come in either order. 5000 and 5003 give 4, so at most 4 attempts are made even
    // with 32 tries.
    const unsigned span = unsigned(std::max(range.start, range.end) - std::min(range.start, range.end)) + 1;
    for (unsigned i = 0; i < std::min(tries, span); ++i) {
        const uint16_t local = RecorderLocalPort(range, base, i);
        if (Create(local) == 0) return local;
    }
    return 0;
}

bool CControlSocket::Connect(const std::string& addr, uint32_t newPort) {
    if (!addr.empty() && newPort != 0) {
        address = addr;
        port = newPort;
    }
    // The port is a 32-bit field and is checked before it is narrowed below: 65537 would turn into
    // port 1.
    if (!socket_->IsOpen() || port == 0 || port > 65535) {
        Close();
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, ResolveSlotAddress(address).c_str(), &to.sin_addr) != 1) {
        Close();
        return false;
    }
    if (::connect(socket_->Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        OnConnected();
        return true;
    }
    if (errno != EINPROGRESS) {
        Close();
        return false;
    }
    connecting_ = true;
    // Only writability is watched for now: a connecting TCP socket turns writable when the attempt
    // ends, whether it succeeded or failed, and OnWritable then reads the outcome from SO_ERROR.
    socket_->Select(platform::AsyncSelect::kWrite, {{}, [this] { OnWritable(); }, {}});
    connectTimer_.start();
    return true;
}

// Reached straight from Connect or later from OnWritable. connecting_ has to be cleared before the
// held-back log-in is sent, or SendLogin would hold it back again.
void CControlSocket::OnConnected() {
    connecting_ = false;
    connectTimer_.stop();
    socket_->Select(
        platform::AsyncSelect::kRead | platform::AsyncSelect::kWrite | platform::AsyncSelect::kClose,
        {[this] { OnReceive(); }, [this] { OnWritable(); },
         [this] {
             // Close leaves `connected` alone, so it is cleared separately.
             Close();
             connected = 0;
         }});
    if (loginPending_) {
        loginPending_ = false;
        SendLogin(user, password);
    }
}

void CControlSocket::OnWritable() {
    if (connecting_) {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(socket_->Fd(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            WriteHistoryLog("Connect to %s:%u failed (%d)", address.c_str(), unsigned(port), error);
            Close();
            return;
        }
        OnConnected();
        return;
    }
    FlushTail();
}

void CControlSocket::OnConnectTimeout() {
    if (!connecting_) return;
    WriteHistoryLog("Connect to %s:%u not made within %d ms", address.c_str(), unsigned(port),
                    kConnectWaitMs);
    Close();
}

// Drops half-received packets and unsent bytes, so that a later connection doesn't start with
// remains of this one. Error boxes already queued stay, and `connected` keeps its value unless the
// caller clears it.
void CControlSocket::Close() {
    if (feeding_) {
        // A handler closes while its block is being split: the rest of the
        // block is dropped and the socket closes once the split returns.
        closeRequested_ = true;
        return;
    }
    closeRequested_ = false;
    connectTimer_.stop();
    liveVideoTimer_.stop();
    connecting_ = false;
    loginPending_ = false;
    assembler_.Clear();
    tail_.clear();
    socket_->Close();
}

// The header's length counts header and body together, and SendPacket reads it back to know how
// much to send. On failure the packet is left untouched.
int CControlSocket::BuildPacket(PacketBuffer& packet, uint16_t command, std::span<const uint8_t> body) const {
    const size_t total = kHeaderBytes + body.size();
    if (!ClientSends(command) || total > size_t(kMaxRequestBytes)) return kBuildFailed;
    EncodeHeader(packet.data(), {kMagic, uint16_t(total), command});
    std::copy(body.begin(), body.end(), packet.begin() + kHeaderBytes);
    return 0;
}

// 0 means sent or queued, not received by the recorder. While older bytes wait, new ones line up
// behind them; a packet that would push the tail above kTailCap is refused whole with EAGAIN, so
// the stream holds no cut packet.
int CControlSocket::SendBytes(const uint8_t* data, size_t n) {
    if (!IsOpen() || connecting_) return ENOTCONN;
    if (!tail_.empty()) {
        // Behind bytes a partial send left: they go first, in order.
        if (tail_.size() + n > kTailCap) return EAGAIN;
        tail_.insert(tail_.end(), data, data + n);
        return 0;
    }
    const ssize_t sent = ::send(socket_->Fd(), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        // errno is saved first, since later calls may change it. On a full buffer no byte was
        // taken, so nothing is queued and the caller gets the error.
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) socket_->RearmWrite();
        return error;
    }
    if (size_t(sent) < n) {
        // The stream already holds the packet's beginning, so the remainder must follow before
        // anything else: with 60 of 100 bytes taken, the last 40 wait in tail_.
        tail_.assign(data + sent, data + n);
        socket_->RearmWrite();
    }
    return 0;
}

void CControlSocket::FlushTail() {
    // A partial send shortens the tail and the loop tries again, until the tail is empty or the
    // socket takes no more.
    while (!tail_.empty() && IsOpen()) {
        const ssize_t sent = ::send(socket_->Fd(), tail_.data(), tail_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) socket_->RearmWrite();
            return;
        }
        tail_.erase(tail_.begin(), tail_.begin() + sent);
    }
}

// Failures count only in a row, as one success resets them: the 30th leaves the socket open, the
// 31st closes it. Requests that BuildPacket refused don't get here from SendSimple and so don't
// count.
int CControlSocket::SendPacket(const PacketBuffer& packet) {
    const uint16_t total = get16(packet.data() + 4);
    const int error = SendBytes(packet.data(), total);
    if (error == 0) {
        sendFailures = 0;
        connected = 1;
        return 0;
    }
    if (++sendFailures > kSendFailureLimit) {
        connected = 0;
        Close();
    }
    return error;
}

void CControlSocket::OnReceive() {
    uint8_t buf[kReadBytes + 1];
    const ssize_t n = ::recv(socket_->Fd(), buf, kReadBytes, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket_->RearmRead();
        return;
    }
    if (n <= 0) {
        Close();
        connected = 0;
        return;
    }
    // Rearmed before the split, because the socket may be closed by the time the split returns.
    socket_->RearmRead();
    buf[n] = 0;
    SplitPackets({buf, size_t(n)});
}

// feeding_ covers the whole Feed call, during which OnPacket and OnDrop are called back. Without
// it, a handler that closes the connection would clear the assembler in the middle of its work.
int CControlSocket::SplitPackets(std::span<const uint8_t> bytes) {
    dropped_ = false;
    feeding_ = true;
    assembler_.Feed(bytes, *this);
    feeding_ = false;
    if (closeRequested_) Close();
    return dropped_ ? 0 : 1;
}

void CControlSocket::OnPacket(std::span<const uint8_t> packet) {
    // Packets behind the one whose handler asked to close are skipped, as their connection is
    // already given up.
    if (closeRequested_) return;
    HandlePacket(packet);
}

void CControlSocket::OnDrop(PacketAssembler::Drop why, const PacketHeader&, size_t) {
    if (why == PacketAssembler::Drop::WrongMagic) dropped_ = true;
}

// A known command with a body too short to use still counts as handled; 0 is left for an unknown
// command or a packet shorter than its header.
int CControlSocket::HandlePacket(std::span<const uint8_t> packet) {
    if (packet.size() < kHeaderBytes) return 0;
    const PacketHeader h = DecodeHeader(packet.data());
    const auto body = packet.subspan(kHeaderBytes);
    const int handled = int(packet.size());
    switch (h.command) {
        case CMD_LOGIN: HandleLoginReply(body); return handled;
        case CMD_QUERY_SERVER_NAME: {
            if (body.empty()) return handled;
            size_t used = 0;
            recorderName = NameAt(body, 0, &used);
            if (onServerName) onServerName(recorderName);
            return handled;
        }
        case CMD_QUERY_CAMERAS: {
            cameraIds.clear();
            cameraNames.clear();
            uint16_t pos = 0;
            // An entry is a 16-bit id and a name: an id with "Gate" and its NUL moves pos by 2 + 5
            // = 7. A single leftover byte ends the list.
            while (pos < body.size()) {
                if (body.size() - pos < 2) break;
                const uint16_t id = get16(body.data() + pos);
                size_t used = 0;
                std::string name = NameAt(body, pos + 2u, &used);
                cameraIds.push_back(id);
                cameraNames.push_back(std::move(name));
                pos = uint16_t(pos + 2 + used);
                if (used == 0 && pos >= body.size()) break;
            }
            // Starting a running timer begins the wait anew, so several lists within 750 ms lead
            // to one live video request.
            liveVideoTimer_.start();
            return handled;
        }
        case CMD_QUERY_ALARMS: HandleStatusList(body, alarmIds, alarmStates, alarmNames); return handled;
        case CMD_QUERY_SENSORS: HandleStatusList(body, sensorIds, sensorStates, sensorNames); return handled;
        case CMD_QUERY_RELAYS:
            HandleStatusList(body, relayIds, relayStates, relayNames);
            relayPulse.resize(relayIds.size(), 0);  // known relays keep what the user set
            return handled;
        case CMD_NOTIFY: {
            IClientPanel* panel = RunningPanel();
            if (!panel) return handled;
            size_t used = 0;
            const std::string text = body.empty() ? std::string() : NameAt(body, 0, &used);
            panel->StartAlarmBlink();
            panel->Beep();
            panel->AppendAlarmText(recorderName + " -> " + text + "\r\n");
            return handled;
        }
        case CMD_SET_INTERVAL: {
            if (body.size() < 2) return handled;
            probeReplies_.fetch_add(1);
            const uint32_t v = std::max<uint32_t>(get16(body.data()), 10);
            // Keeps the sum clear of 32-bit overflow: past the limit it shrinks to the mean with a
            // count of 1, and this reply's own value is left out.
            if (intervalSum > 0x80000000u) {
                intervalSum /= intervalCount;
                intervalCount = 1;
            } else {
                // From 4000 over 1, a reply of 200 gives 4200 over 2, and SendProbe(0) would then
                // send 2100.
                intervalSum += v;
                intervalCount += 1;
            }
            return handled;
        }
        case CMD_PTZ_CONNECT: HandlePtzReply(body); return handled;
        default: return 0;
    }
}

void CControlSocket::HandleLoginReply(std::span<const uint8_t> body) {
    if (body.size() < kLoginReplyBodyBytes) {
        WriteHistoryLog("%s: log-in reply of %zu bytes ignored", address.c_str(), body.size());
        return;
    }
    const LoginReply r = DecodeLoginReply(body.data());
    if (r.status != kStatusOk) {
        QueueMessage(120, 5003);
        Close();  // the connected flag keeps its value: the failing probes clear it
        return;
    }
    // The masks are stored before onLoggedIn runs, so that the hook can read them. The camera list
    // asked for afterwards is what leads on to live video.
    cameraRights = r.rights;
    offeredCameras = r.offered;
    ptzCameraMask = r.ptzMask;
    if (onLoggedIn) onLoggedIn();
    RequestCameraList();
    SendProbe(0);
}

void CControlSocket::HandlePtzReply(std::span<const uint8_t> body) {
    if (body.size() < kPtzConnectReplyBodyBytes) {
        WriteHistoryLog("%s: PTZ reply of %zu bytes ignored", address.c_str(), body.size());
        return;
    }
    if (get32(body.data()) != kStatusOk) {
        QueueMessage(132, 5015);
        return;
    }
    ptzConnected = 1;
    // Behind the 4-byte status come pairs of 16-bit dwell and speed: preset 2 has its dwell at
    // offset 12 and its speed at 14.
    for (int i = 0; i < kPtzPresets; ++i)
        ptzPresets[size_t(i)] = {get16(body.data() + 4 + 4 * i), get16(body.data() + 6 + 4 * i)};
    if (IClientPanel* panel = RunningPanel()) panel->RefreshPtzPane();
}

// Serves alarms, sensors and relays, whose entries share one layout: 16-bit id, 16-bit state,
// name. The three vectors grow together, so an index means the same entry in each. Fewer than 4
// leftover bytes end the list.
void CControlSocket::HandleStatusList(std::span<const uint8_t> body, std::vector<uint16_t>& ids,
                                      std::vector<uint16_t>& states, std::vector<std::string>& names) {
    ids.clear();
    states.clear();
    names.clear();
    uint16_t pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 4) break;
        const uint16_t id = get16(body.data() + pos);
        const uint16_t state = get16(body.data() + pos + 2);
        size_t used = 0;
        std::string name = NameAt(body, pos + 4u, &used);
        ids.push_back(id);
        states.push_back(state);
        names.push_back(std::move(name));
        pos = uint16_t(pos + 4 + used);
    }
}

// Boxes are told apart by textIndex alone. The entry on show stays at the front until its box
// closes, so a repeat is dropped during that time too. The first entry schedules ShowNextMessage,
// which schedules itself for the rest.
void CControlSocket::QueueMessage(int textIndex, int textId) {
    for (const Message& m : messages_)
        if (m.textIndex == textIndex) return;  // already waiting
    messages_.push_back({textIndex, textId});
    if (!showing_ && messages_.size() == 1) QTimer::singleShot(0, &context_, [this] { ShowNextMessage(); });
}

void CControlSocket::ShowNextMessage() {
    if (showing_ || messages_.empty()) return;
    // Set before the box opens: a queued call delivered by its modal loop must not open a second
    // box or pop the front.
    showing_ = true;
    const Message m = messages_.front();
    ShowLocalizedError(m.textIndex, m.textId);  // may run a modal loop: handlers can run meanwhile
    messages_.pop_front();
    showing_ = false;
    if (!messages_.empty()) QTimer::singleShot(0, &context_, [this] { ShowNextMessage(); });
}

// ---- requests --------------------------------------------------------------------------

int CControlSocket::SendSimple(uint16_t command, std::span<const uint8_t> body) {
    PacketBuffer packet;
    const int built = BuildPacket(packet, command, body);
    if (built != 0) return built;
    return SendPacket(packet);
}

int CControlSocket::SendU16(uint16_t command, uint16_t value) {
    Body body;
    body.U16(value);
    return SendSimple(command, body.bytes);
}

int CControlSocket::SendLogin(const std::string& newUser, const std::string& newPassword) {
    user = newUser;
    password = newPassword;
    // Checked before the log-in may be held back, because that path reports 0 and OnConnected
    // ignores the later result. The 2 stands for the NULs behind the two texts.
    if (kHeaderBytes + 2 + user.size() + password.size() > size_t(kMaxRequestBytes)) return kBuildFailed;
    if (connecting_) {
        loginPending_ = true;  // goes out once the connection stands
        return 0;
    }
    Body b;
    b.Text(user).Text(password);
    const int r = SendSimple(CMD_LOGIN, b.bytes);
    std::fill(b.bytes.begin(), b.bytes.end(), 0);
    return r;
}

uint16_t CControlSocket::LiveVideoPort() { return uint16_t(ReadRegistryDword("network", "UDP_Port", 9190)); }

int CControlSocket::RequestLiveVideo() {
    // A camera must be wanted, granted and offered. Requested 0111, rights 0101 and offered 1111
    // leave bits 0 and 2, so the body reads 2, 0, 2, port.
    const uint32_t mask = requestedCameraMask & cameraRights & offeredCameras;
    std::vector<uint16_t> cameras;
    for (uint16_t b = 0; b < 16; ++b)
        if (mask & (1u << b)) cameras.push_back(b);
    Body body;
    body.U16(uint16_t(cameras.size()));
    for (uint16_t c : cameras) body.U16(c);
    body.U16(LiveVideoPort());
    return SendSimple(CMD_TRANSFER_VIDEO, body.bytes);
}

int CControlSocket::StopLiveVideo() {
    Body body;
    body.U16(0).U16(0);
    return SendSimple(CMD_TRANSFER_VIDEO, body.bytes);
}

int CControlSocket::RequestServerInfo() { return SendSimple(CMD_QUERY_SERVER_NAME); }
int CControlSocket::RequestCameraList() { return SendSimple(CMD_QUERY_CAMERAS); }
int CControlSocket::RequestAlarmList() { return SendSimple(CMD_QUERY_ALARMS); }
int CControlSocket::RequestSensorList() { return SendSimple(CMD_QUERY_SENSORS); }
int CControlSocket::RequestRelayList() { return SendSimple(CMD_QUERY_RELAYS); }

int CControlSocket::SendAlarmEnables() {
    Body body;
    // A nonzero state goes out as 1, an id without a state as 0. The whole list must fit one
    // packet; above kMaxRequestBytes the result is kBuildFailed.
    for (size_t i = 0; i < alarmIds.size(); ++i)
        body.U16(alarmIds[i]).U16(i < alarmStates.size() && alarmStates[i] != 0 ? 1 : 0);
    return SendSimple(CMD_SET_ALARMS, body.bytes);
}

int CControlSocket::SendRelaySettings() {
    Body body;
    for (size_t i = 0; i < relayIds.size(); ++i)
        body.U16(relayIds[i])
            .U16(i < relayStates.size() && relayStates[i] != 0 ? 1 : 0)
            .U16(i < relayPulse.size() ? relayPulse[i] : 0);
    return SendSimple(CMD_SET_RELAYS, body.bytes);
}

int CControlSocket::SendProbe(uint32_t interval) {
    // A given interval restarts the mean from that single value; 0 sends the mean so far.
    if (interval != 0) {
        intervalSum = interval;
        intervalCount = 1;
    }
    return SendU16(CMD_SET_INTERVAL, uint16_t(intervalSum / std::max<uint32_t>(intervalCount, 1)));
}

int CControlSocket::PtzConnect(uint16_t camera) { return SendU16(CMD_PTZ_CONNECT, camera); }

int CControlSocket::PtzDisconnect(uint16_t camera) {
    const int r = SendU16(CMD_PTZ_DISCONNECT, camera);
    // Cleared whatever the send returned, so the pane shows PTZ as released even on a dead
    // connection.
    ptzConnected = 0;
    if (IClientPanel* panel = RunningPanel()) panel->RefreshPtzPane();
    return r;
}

int CControlSocket::PtzSetGroup(uint16_t group) { return SendU16(CMD_PTZ_GROUP, group); }

int CControlSocket::PtzSetSpeed(uint16_t speed) { return SendU16(CMD_PTZ_SPEED, speed); }

uint16_t CControlSocket::PtzCommandOf(int panelId) {
    static constexpr uint16_t kTable[] = {
        CMD_PTZ_AUTOPAN,   CMD_PTZ_AUTOPAN_STOP, CMD_PTZ_FOCUS_IN,  CMD_PTZ_FOCUS_OUT,  CMD_PTZ_ZOOM_IN,
        CMD_PTZ_ZOOM_OUT,  CMD_PTZ_UP_LEFT,      CMD_PTZ_TILT_UP,   CMD_PTZ_UP_RIGHT,   CMD_PTZ_PAN_LEFT,
        CMD_PTZ_PAN_RIGHT, CMD_PTZ_DOWN_LEFT,    CMD_PTZ_TILT_DOWN, CMD_PTZ_DOWN_RIGHT, CMD_PTZ_STOP};
    // The table follows the order of the panel ids, and its 15 entries match this range: 2072
    // gives index 6, CMD_PTZ_UP_LEFT.
    if (panelId < 2066 || panelId > 2080) return 0;
    return kTable[panelId - 2066];
}

int CControlSocket::PtzOperation(int panelId) {
    const uint16_t command = PtzCommandOf(panelId);
    if (command == 0) return kBuildFailed;
    return SendSimple(command);
}

int CControlSocket::PtzSetPreset(uint16_t preset, uint16_t dwell, uint16_t speed) {
    Body body;
    body.U16(preset).U16(dwell).U16(speed);
    const int r = SendSimple(CMD_PTZ_PRESET, body.bytes);
    // The local copy takes the new values even when the send failed. A preset number past the
    // table is sent but not stored.
    if (preset < kPtzPresets) ptzPresets[preset] = {dwell, speed};
    return r;
}

// The cameras come from playbackCameraMask, which the caller must set first. Both times are
// converted to local time and carry whole seconds.
int CControlSocket::RequestRemotePlayback(std::time_t begin, std::time_t end) {
    auto local = [](std::time_t t) {
        platform::SystemTime st = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(t));
        st.milliseconds = 0;
        return st;
    };
    uint8_t body[kPlaybackRequestBodyBytes];
    EncodePlaybackRequest(body, {playbackCameraMask, local(begin), local(end)});
    return SendSimple(CMD_PLAYBACK_REQUEST, body);
}

}  // namespace fl
