#pragma once
// CControlSocket: the client's end of one recorder's control connection
// (TCP, GUI thread). Requests are built into one packet each and sent with
// one send; replies are reassembled across reads and handled by command.
// Byte layouts: shared/protocol/PROTOCOL.md.
//
// The connect does not block: it is bounded by 750 ms on a timer, and a
// log-in asked for meanwhile goes out once the connection stands. The
// camera-list reply asks for live video 750 ms later on a single-shot timer
// (cancelled when the socket closes). Error boxes are queued and shown
// after the handler returns, one at a time per connection.

#include "client/core/startup_rules.h"
#include "shared/protocol/remote_records.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fl {

class AsyncSocket;

inline constexpr int kBuildFailed = -6044;
inline constexpr int kMaxRequestBytes = 1024;
inline constexpr int kSendFailureLimit = 30;
inline constexpr int kControlReceiveBuffer = 5500;
inline constexpr int kConnectWaitMs = 750;
inline constexpr int kLiveVideoDelayMs = 750;

using PacketBuffer = std::array<uint8_t, rproto::kMaxPacketBytes>;

class CControlSocket : private rproto::PacketAssembler::Sink {
public:
    // ---- data model ----
    uint32_t connected = 0;
    std::atomic<uint32_t> downloadAbort{0};
    uint32_t requestedCameraMask = 0;
    uint32_t playbackCameraMask = 0;
    std::vector<std::string> cameraNames, alarmNames, relayNames, sensorNames;
    std::vector<uint16_t> cameraIds, alarmIds, relayIds, sensorIds;
    std::vector<uint16_t> alarmStates, relayStates, relayPulse, sensorStates;
    uint32_t intervalSum = 4000;
    uint32_t intervalCount = 1;
    std::string address;
    uint32_t port = 9090;
    std::string recorderName;
    std::array<rproto::PtzPresetEntry, rproto::kPtzPresets> ptzPresets{};
    uint32_t ptzConnected = 0;
    uint32_t ptzCameraMask = 0;
    std::string user, password;
    uint32_t cameraRights = 0;
    uint32_t offeredCameras = 0;
    uint32_t sendFailures = 0;

    // Hooks of the owner: the recorder name of reply 8 for an open server
    // edit window, and the masks of a granted log-in (the PTZ flags of the
    // slots follow them).
    std::function<void(const std::string& name)> onServerName;
    std::function<void()> onLoggedIn;

    CControlSocket();
    ~CControlSocket();
    CControlSocket(const CControlSocket&) = delete;
    CControlSocket& operator=(const CControlSocket&) = delete;

    // Stream socket bound to the local port (0: any), 5500-byte receive
    // buffer. 0, or -1 when the buffer (or the socket) could not be set.
    int Create(uint16_t localPort);
    // Create on the first port of `range` from `base` on (wrapping within
    // the range) that nothing else holds, trying at most `tries` ports: a
    // chosen port that is busy is no failed connection. The port, or 0.
    uint16_t CreateInRange(PortRange range, uint16_t base, unsigned tries = 32);
    // Stores address and port when both are given and starts connecting.
    // True while the connection is made or being made (bounded by 750 ms);
    // false after closing the socket.
    bool Connect(const std::string& addr = {}, uint32_t newPort = 0);
    void Close();
    bool IsOpen() const;
    bool IsConnecting() const { return connecting_; }

    // Header (magic, length, command) and body; kBuildFailed for a command
    // this side never sends or a packet above 1024 bytes.
    int BuildPacket(PacketBuffer& packet, uint16_t command, std::span<const uint8_t> body = {}) const;
    // The packet's total length with one send; 0 or the error code. More
    // than 30 failures in a row close the socket and clear `connected`.
    int SendPacket(const PacketBuffer& packet);
    // One received block: 0 when a wrong magic dropped what was buffered,
    // else 1. Packets cut by the block's end wait for the next block.
    int SplitPackets(std::span<const uint8_t> bytes);
    // One whole packet; its length when handled, 0 when ignored.
    int HandlePacket(std::span<const uint8_t> packet);
    uint32_t GetCameraMask() const { return cameraRights & offeredCameras; }
    // Replies to 24 since the last take (the panel's clock thread reads it once a second).
    uint16_t TakeProbeReplies() { return probeReplies_.exchange(0); }

    // ---- requests: 0 sent, kBuildFailed, or the send's error code ----
    int SendLogin(const std::string& user, const std::string& password);
    int RequestLiveVideo();
    int StopLiveVideo();
    int RequestServerInfo();
    int RequestCameraList();
    int RequestAlarmList();
    int SendAlarmEnables();
    int RequestSensorList();
    int RequestRelayList();
    int SendRelaySettings();
    int SendProbe(uint32_t interval);
    int PtzConnect(uint16_t camera);
    int PtzDisconnect(uint16_t camera);
    int PtzSetGroup(uint16_t group);
    int PtzSetSpeed(uint16_t speed);
    int PtzOperation(int panelId);
    int PtzSetPreset(uint16_t preset, uint16_t dwell, uint16_t speed);
    int RequestRemotePlayback(std::time_t begin, std::time_t end);

    // The UDP port live video is asked to (network\UDP_Port, default 9190).
    static uint16_t LiveVideoPort();
    // PTZ command of a panel id 2066..2080; 0 outside.
    static uint16_t PtzCommandOf(int panelId);
    // Boxes waiting to be shown (tests).
    size_t PendingMessages() const { return messages_.size(); }

private:
    void OnPacket(std::span<const uint8_t> packet) override;
    void OnDrop(rproto::PacketAssembler::Drop why, const rproto::PacketHeader& h, size_t buffered) override;
    void OnReceive();
    void OnWritable();
    void OnConnected();
    void OnConnectTimeout();
    int SendBytes(const uint8_t* data, size_t n);
    void FlushTail();
    void QueueMessage(int textIndex, int textId);
    void ShowNextMessage();
    void HandleLoginReply(std::span<const uint8_t> body);
    void HandlePtzReply(std::span<const uint8_t> body);
    void HandleStatusList(std::span<const uint8_t> body, std::vector<uint16_t>& ids,
                          std::vector<uint16_t>& states, std::vector<std::string>& names);
    int SendSimple(uint16_t command, std::span<const uint8_t> body = {});
    int SendU16(uint16_t command, uint16_t value);

    std::unique_ptr<AsyncSocket> socket_;
    QObject context_;  // owns the timers and queued calls of this connection
    QTimer connectTimer_;
    QTimer liveVideoTimer_;
    rproto::PacketAssembler assembler_;
    bool connecting_ = false;
    bool loginPending_ = false;
    bool dropped_ = false;
    bool feeding_ = false;
    bool closeRequested_ = false;
    std::vector<uint8_t> tail_;  // bytes of a packet the last send took only in part
    std::atomic<uint16_t> probeReplies_{0};
    struct Message {
        int textIndex, textId;
    };
    std::deque<Message> messages_;
    bool showing_ = false;
};

}  // namespace fl
