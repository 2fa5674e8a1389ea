#pragma once
// The live-video sender of one client slot: each wake (one per interval
// command, at least one every 120 s) runs one pass over the slot's cameras
// and sends the newest encoded frame of each camera that is newer than the
// last one sent, as one datagram (52-byte header + the frame, one sendmsg)
// to the client's UDP port. After every datagram it sleeps the slot's
// interval; above 85 % CPU load 20 ms more; a failed send adds 5 ms to the
// interval. Every wait ends at once when the slot asks the sender to stop.

#include "recorder/core/encoded_frame_ring.h"
#include "recorder/net/client_slot_pacing.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

// What a slot shares with its sender. The GUI thread replaces the camera
// list and the destination under the lock; the sender copies them once per
// pass.
class SenderSlot {
public:
    explicit SenderSlot(ClientSlotPacing* pacing) : pacing_(pacing) {}

    void SetCameras(std::vector<uint16_t> cameras);
    void SetDestination(uint32_t ipv4HostOrder, uint16_t port);
    void SetPort(uint16_t port);
    std::vector<uint16_t> Cameras();
    sockaddr_in Destination();

    // Wake one pass (interval command).
    void Wake();
    // Clears the wake flag and the stop request (a new sender starts).
    void Reset();
    // Ends every wait at once; the sender returns after its current step.
    void RequestStop();
    bool StopRequested();

    // Waits for a wake (true) or the time-out (true); false on stop.
    bool WaitWake(std::chrono::milliseconds timeout);
    void ClearWake();
    // Sleeps; false when a stop ended it.
    bool Sleep(std::chrono::milliseconds d);

    ClientSlotPacing& Pacing() { return *pacing_; }
    std::atomic<uint64_t> oversizedFrames{0};
    std::atomic<uint64_t> sentDatagrams{0};
    std::atomic<uint64_t> failedSends{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool wake_ = false;
    bool stop_ = false;
    std::vector<uint16_t> cameras_;
    sockaddr_in dest_{};
    ClientSlotPacing* pacing_;
};

// Where the sender's time goes; tests replace it to see the waits and
// sleeps without spending them.
class SenderTiming {
public:
    virtual ~SenderTiming() = default;
    virtual bool WaitWake(SenderSlot& slot, std::chrono::milliseconds timeout) { return slot.WaitWake(timeout); }
    virtual bool Sleep(SenderSlot& slot, std::chrono::milliseconds d) { return slot.Sleep(d); }
};

// The cameras' encoded-frame rings: moves the reader to the newest frame of
// the camera and keeps its encoder running for the network; 0 when the
// reader then holds a frame.
class LiveFrameSource {
public:
    virtual ~LiveFrameSource() = default;
    virtual int KeepNetworkEncoding(int camera, CRingReader& reader);
};

// Sends one datagram from header and data (one call); false on failure.
class DatagramOut {
public:
    virtual ~DatagramOut() = default;
    virtual bool Send(const sockaddr_in& to, std::span<const uint8_t> header, std::span<const uint8_t> data) = 0;
};

// The shared datagram socket of the remote-view service.
class UdpDatagramSocket : public DatagramOut {
public:
    ~UdpDatagramSocket() override;
    // Binds to address:port (host order) with the send buffer; 0 or errno.
    int Open(uint32_t address, uint16_t port, int sendBuffer);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint16_t LocalPort() const;
    bool Send(const sockaddr_in& to, std::span<const uint8_t> header, std::span<const uint8_t> data) override;

private:
    int fd_ = -1;
};

struct LiveSenderLinks {
    LiveFrameSource* frames = nullptr;
    DatagramOut* out = nullptr;
    std::function<int()> cpuLoad;  // percent, latest sample
    SenderTiming* timing = nullptr;
};

inline constexpr std::chrono::milliseconds kSenderWakeBound{120000};

// The thread body: passes until the slot asks it to stop.
void LiveVideoSenderThread(SenderSlot& slot, const LiveSenderLinks& links);
// One pass over the cameras (tests drive it directly); false when a stop
// ended it. lastSent holds FrameStamp values by camera.
bool LiveVideoSenderPass(SenderSlot& slot, const LiveSenderLinks& links, std::array<CRingReader, 16>& readers,
                         std::array<uint64_t, 16>& lastSent);
