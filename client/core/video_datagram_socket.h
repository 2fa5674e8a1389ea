#pragma once
// CVideoDatagramSocket: the client's live-video socket (UDP, GUI thread).
// Each datagram is matched to the display slots showing that camera of that
// recorder, recorded into the slot's channel recorder when recording is on
// and nobody else uses the recorders, and handed to the live view.
// Datagram forms: shared/protocol/PROTOCOL.md.

#include "client/core/async_socket.h"
#include "client/core/display_slot.h"
#include "client/core/users.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CStorage;

namespace fl {

// The live view's side (the playback issue's window implements it).
class ILiveFrameSink {
public:
    virtual ~ILiveFrameSink() = default;
    // The whole datagram; short form (24-byte header) or full form (52).
    virtual void ShowShortFrame(int slot, std::span<const uint8_t> datagram) = 0;
    virtual void ShowFullFrame(int slot, std::span<const uint8_t> datagram, uint32_t dataLength) = 0;
};

// What the receiver reads and writes: owned by the application object.
struct LiveVideoTargets {
    std::vector<DisplaySlot>* displaySlots = nullptr;
    const std::vector<CCameraSetup>* setups = nullptr;  // the user's 16 camera setups
    std::vector<std::unique_ptr<CStorage>>* recorders = nullptr;
    std::atomic<bool>* savePathSwitch = nullptr;
    ILiveFrameSink* liveView = nullptr;
};

inline constexpr int kDatagramReceiveBuffer = 165500;
inline constexpr size_t kDatagramReadBytes = 60052;
inline constexpr uint32_t kShortFormFourCC = 201;

// Bits per pixel a frame is recorded with: 16 for "MP42" and "MJPG", 24 otherwise.
uint16_t RecordedBitsPerPixel(uint32_t fourcc);

// The header of a live datagram or playback unit as the client records the
// frame: either form; the short form as FourCC 201, key frame, 24 bpp.
struct ReceivedFrame {
    size_t headerBytes = 0;
    uint16_t camera = 0, width = 0, height = 0, bitsPerPixel = 0;
    uint32_t length = 0, fourcc = 0;
    bool key = false;
    platform::SystemTime time{};
};
inline size_t FrameHeaderBytes(bool full) { return full ? 52 : 24; }
// The header at p: FrameHeaderBytes(full) bytes must be there.
ReceivedFrame ReadFrameHeader(const uint8_t* p, bool full);
// The frame into the recorder: the hour file of `when` made current, then
// appended with the header's fields and the capture time's HourStamp.
// Failures of the file are logged, never thrown.
bool AppendReceivedFrame(CStorage& recorder, const ReceivedFrame& f, const uint8_t* data, std::time_t when);
// -1, 0, 1 as a is before, equal to or after b (day of week not compared).
int CompareSystemTime(const platform::SystemTime& a, const platform::SystemTime& b);

class CVideoDatagramSocket {
public:
    explicit CVideoDatagramSocket(LiveVideoTargets targets = {});
    ~CVideoDatagramSocket();

    void SetTargets(const LiveVideoTargets& targets) { targets_ = targets; }
    void SetLiveView(ILiveFrameSink* view) { targets_.liveView = view; }
    // UDP socket on the port (any address), 165,500-byte receive buffer.
    bool Create(uint16_t port);
    void Close();
    bool IsOpen() const { return socket_.IsOpen(); }
    uint16_t Port() const { return port_; }

    // Reads one datagram and handles it: 0, or the read's error code.
    int Receive();
    // One datagram from `sender` (dotted address).
    void HandleDatagram(std::span<const uint8_t> datagram, const std::string& sender);
    // Datagrams dropped as damaged (short, cut, impossible time).
    uint64_t Dropped() const { return dropped_; }

private:
    LiveVideoTargets targets_;
    AsyncSocket socket_;
    uint16_t port_ = 0;
    uint64_t dropped_ = 0;
    platform::LocalHours hours_;
};

// Channel recorder i records display slot i as camera folder i + 1 below
// "<save path USER folder><user>". False (logged) without a save path.
bool InitChannelRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, const std::string& userName);
// Points every recorder at `root` ("<root>/Camera<n>/", made when missing),
// closing its current file first when asked; nothing when root is empty.
void PointChannelRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, const std::string& root,
                           bool closeFirst);

}  // namespace fl
