#pragma once
// The remote-view service: the control listener (CListenSocket) with its 32
// client slots (CRemoteClient), the playback listener on the control port
// + 1 (CRemotePlaybackListener) and the shared live-video datagram socket.
// Control connections and both listeners live on the GUI thread (Qt
// sockets); each slot has a live-video sender thread ("kx-live-NN") from its
// first video request and a playback thread ("kx-play-NN") per playback
// connection. A slot becomes free only after both threads are joined.

#include "platform/threads/owned_thread.h"
#include "recorder/net/client_slot_pacing.h"
#include "recorder/net/live_sender.h"
#include "recorder/net/remote_protocol.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IPanelPtz;
class CRemoteViewServer;

// Where the servers' states and the clients' traffic go (the panel's
// message line; later also the network status dialog).
class INetworkStatusSink {
public:
    virtual ~INetworkStatusSink() = default;
    // kind: 1 web, 2 remote view, 3 discovery; negative when it closed.
    virtual void AddServerState(int kind) = 0;
    // kind 2 for remote clients; received: from the peer.
    virtual void AddTraffic(int kind, const std::string& peer, const std::string& text, bool received) = 0;
};

struct RemoteViewConfig {
    uint32_t address = 0;  // host order; 0 any
    uint16_t controlPort = 9090;
    uint16_t playbackPort = 9091;
    uint16_t datagramPort = 9191;
    int datagramSendBuffer = 165500;
    // A connection not logged in this long after its accept or a refusal
    // is closed.
    std::chrono::milliseconds loginGrace{60000};
    std::chrono::milliseconds playbackRequestWait{12000};
    std::chrono::milliseconds playbackPace{20};
    std::chrono::milliseconds playbackSendTimeout{30000};
    std::string playbackRoot;  // "" the recorder's current recording root
};

struct RemoteViewLinks {
    std::function<IPanelPtz*()> ptz;  // null while there is no PTZ manager
    std::function<int()> cpuLoad;     // latest CPU-load sample in percent
    INetworkStatusSink* status = nullptr;
    // The operator view's network indicator: a client is connected.
    std::function<void(bool)> networkIndicator;
    LiveFrameSource* frames = nullptr;  // null: the channels' rings
    SenderTiming* senderTiming = nullptr;
};

class CRemoteClient : public QObject {
public:
    static constexpr size_t kMaxQueuedBytes = 256 * 1024;  // more: a reply is dropped (would block)

    CRemoteClient(CRemoteViewServer* server, int slot, ClientSlotPacing& pacing);
    ~CRemoteClient() override;

    // Takes the accepted connection into the slot.
    void Accept(QTcpSocket* socket);
    // The peer closed, a receive or send failed, or the service stops: the
    // threads are stopped and joined, then the socket closes and the slot is
    // free. False when a thread did not end within the bound (the slot then
    // stays taken until it has).
    bool OnClose();
    // Alarm text for clients of level 0 or 1.
    void NotifyText(const std::string& text);

    bool Used() const { return used_; }
    int Level() const { return level_; }
    const std::string& PeerAddress() const { return peer_; }
    const std::string& UserName() const { return user_; }
    int PtzCamera() const { return ptzCamera_; }
    uint32_t RightsMask() const { return rights_; }
    uint32_t OfferedMask() const { return offered_; }
    std::vector<uint16_t> LiveCameras() { return sender_.Cameras(); }
    SenderSlot& Sender() { return sender_; }
    ClientSlotPacing& Pacing() { return pacing_; }
    bool SenderRunning() const { return senderThread_.Running(); }
    bool PlaybackActive();

    // One whole packet, as the assembler hands it over (tests call it too).
    void HandlePacket(std::span<const uint8_t> packet);

    // The playback listener hands over a connection (fd, owned from here).
    // False (fd closed) while a run is active.
    bool StartPlayback(int fd);

private:
    friend class CRemoteViewServer;
    class Assembler;
    void onReadyRead();
    void onLoginTimeout();
    bool sendPacket(const rproto::PacketBuilder& p);
    void traffic(const std::string& text);
    void startSender();
    bool joinThreads(std::chrono::milliseconds bound);
    void finishClose();
    template <class T>
    void run(const T& request);
    void playbackThread(int fd);
    IPanelPtz* ptz();
    bool ownsPtz(IPanelPtz* p, int* slot);

    CRemoteViewServer* server_;
    int slot_;
    QTcpSocket* socket_ = nullptr;
    bool used_ = false;
    bool closing_ = false;
    bool inReceive_ = false;
    bool closeAfterReceive_ = false;
    rproto::PacketAssembler assembler_;
    QTimer loginTimer_;
    QTimer reapTimer_;

    std::string peer_;
    uint32_t peerIp_ = 0;
    std::string user_;
    std::string serverName_;
    int level_ = -1;
    uint32_t rights_ = 0, offered_ = 0, ptzMask_ = 0;
    int ptzCamera_ = -1;

    ClientSlotPacing& pacing_;
    SenderSlot sender_{&pacing_};
    platform::OwnedThread senderThread_;

    // Playback: the pending request and the run, under playbackMutex_.
    std::mutex playbackMutex_;
    std::condition_variable playbackCv_;
    bool requestPending_ = false;
    bool runActive_ = false;
    bool playbackStop_ = false;
    std::vector<uint16_t> playbackCameras_;
    std::time_t playbackBegin_ = 0, playbackEnd_ = 0;
    platform::OwnedThread playbackThread_;
};

class CListenSocket : public QTcpServer {
public:
    explicit CListenSocket(CRemoteViewServer* server);
    // Listens on address:port (host order); false on failure.
    bool Start(uint32_t address, uint16_t port);
    int ClientCount() const;

protected:
    void incomingConnection(qintptr fd) override;

private:
    CRemoteViewServer* server_;
};

class CRemotePlaybackListener : public QTcpServer {
public:
    explicit CRemotePlaybackListener(CRemoteViewServer* server);

protected:
    void incomingConnection(qintptr fd) override;

private:
    CRemoteViewServer* server_;
};

class CRemoteViewServer : public QObject {
public:
    static constexpr int kSlots = 32;
    // How long the stop waits for all slots' threads together.
    static constexpr std::chrono::milliseconds kStopBound{5000};

    explicit CRemoteViewServer(RemoteViewLinks links = {});
    ~CRemoteViewServer() override;

    // Opens the control listener, the playback listener and the datagram
    // socket. 0, or the error of the step that failed (what was opened
    // stays open until Stop).
    int Start(const RemoteViewConfig& config);
    // Closes every client (threads joined within one bound), both listeners
    // and the datagram socket.
    void Stop();
    bool Listening() const { return listener_.isListening(); }

    void NotifyText(const std::string& text);
    int ClientCount() const;
    CRemoteClient& Slot(int i) { return *slots_[size_t(i)]; }
    // The 32 slots' pacing, for the clock thread's ageing.
    ClientSlotPacing* Pacing(int* count);
    // Actual ports (tests bind port 0).
    uint16_t ControlPort() const { return listener_.serverPort(); }
    uint16_t PlaybackPort() const { return playback_.serverPort(); }
    uint16_t DatagramPort() const { return datagram_.LocalPort(); }
    const RemoteViewConfig& Config() const { return config_; }
    const RemoteViewLinks& Links() const { return links_; }
    LiveSenderLinks SenderLinks();

private:
    friend class CRemoteClient;
    friend class CListenSocket;
    friend class CRemotePlaybackListener;
    void accept(QTcpSocket* socket);
    void acceptPlayback(int fd);
    void slotFreed();

    RemoteViewLinks links_;
    RemoteViewConfig config_;
    LiveFrameSource defaultFrames_;
    UdpDatagramSocket datagram_;
    CListenSocket listener_;
    CRemotePlaybackListener playback_;
    std::array<ClientSlotPacing, kSlots> pacing_{};
    std::array<std::unique_ptr<CRemoteClient>, kSlots> slots_;
};

// The route of alarm texts to every connected client: set by the program to
// the running server; empty while none runs.
void SetRemoteNotifyRoute(std::function<void(const std::string&)> route);
void NotifyRemoteClients(const std::string& text);
