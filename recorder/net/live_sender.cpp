/*
 * Sends the live pictures of a client's cameras as UDP datagrams, one frame to a datagram, from
 * one sender thread per slot. Other threads change the slot's cameras, destination and wake and
 * stop flags under its mutex, and the sender works on copies of them. The thread waits for a wake
 * or a time-out, makes a pass over the cameras and clears the wake. A pass fetches each camera's
 * frame, skips those already handled, sends the rest and waits the client's interval, which failed
 * sends lengthen. A wait that returns false ends the thread.
 */
#include "recorder/net/live_sender.h"

#include "recorder/core/video_channel.h"
#include "recorder/net/remote_protocol.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

void SenderSlot::SetCameras(std::vector<uint16_t> cameras) {
    std::lock_guard lock(mutex_);
    cameras_ = std::move(cameras);
}

void SenderSlot::SetDestination(uint32_t ipv4, uint16_t port) {
    std::lock_guard lock(mutex_);
    dest_.sin_family = AF_INET;
    dest_.sin_addr.s_addr = htonl(ipv4);
    dest_.sin_port = htons(port);
}

void SenderSlot::SetPort(uint16_t port) {
    std::lock_guard lock(mutex_);
    dest_.sin_port = htons(port);
}

std::vector<uint16_t> SenderSlot::Cameras() {
    std::lock_guard lock(mutex_);
    return cameras_;
}

sockaddr_in SenderSlot::Destination() {
    std::lock_guard lock(mutex_);
    return dest_;
}

void SenderSlot::Wake() {
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    cv_.notify_all();
}

// The stop flag stays set once requested, so a slot needs this before a new sender thread can run
// on it.
void SenderSlot::Reset() {
    std::lock_guard lock(mutex_);
    wake_ = false;
    stop_ = false;
}

void SenderSlot::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

bool SenderSlot::StopRequested() {
    std::lock_guard lock(mutex_);
    return stop_;
}

// A time-out also returns true; only a stop gives false. The wake flag is left set, so further
// waits return at once until ClearWake.
bool SenderSlot::WaitWake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return wake_ || stop_; });
    return !stop_;
}

void SenderSlot::ClearWake() {
    std::lock_guard lock(mutex_);
    wake_ = false;
}

// A wake does not shorten this pause, only a stop does. A zero or negative time skips the wait but
// still reports the stop.
bool SenderSlot::Sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    if (d.count() > 0) cv_.wait_for(lock, d, [&] { return stop_; });
    return !stop_;
}

int LiveFrameSource::KeepNetworkEncoding(int camera, CRingReader& reader) {
    // The number is checked against both the array size and the channels in use before it serves
    // as an index.
    if (camera < 0 || camera >= kMaxChannels || camera >= g_channelCount.load()) return -1;
    VideoChannel* ch = g_channels[camera];
    return ch ? ch->KeepNetworkEncoding(reader) : -1;
}

UdpDatagramSocket::~UdpDatagramSocket() { Close(); }

// Returns 0 or the errno of the failing step. Any earlier socket is closed first, and fd_ is set
// only after a successful bind, so a failed Open leaves the object closed.
int UdpDatagramSocket::Open(uint32_t address, uint16_t port, int sendBuffer) {
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return e;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    fd_ = fd;
    return 0;
}

void UdpDatagramSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint16_t UdpDatagramSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

bool UdpDatagramSocket::Send(const sockaddr_in& to, std::span<const uint8_t> header, std::span<const uint8_t> data) {
    if (fd_ < 0) return false;
    // Header and picture are gathered into one datagram without copying them together; sendmsg
    // only reads the buffers, so the const casts are harmless.
    iovec iov[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                    {const_cast<uint8_t*>(data.data()), data.size()}};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    m.msg_iov = iov;
    m.msg_iovlen = data.empty() ? 1 : 2;
    // A full send buffer counts as a failed send at once instead of blocking the sender thread.
    const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == ssize_t(header.size() + data.size());
}

namespace {

SenderTiming& defaultTiming() {
    static SenderTiming t;
    return t;
}

}  // namespace

// Returns false only when a stop check or a wait says so; a camera that is skipped or fails to
// send does not end the pass.
bool LiveVideoSenderPass(SenderSlot& slot, const LiveSenderLinks& links, std::array<CRingReader, 16>& readers,
                         std::array<uint64_t, 16>& lastSent) {
    SenderTiming& timing = links.timing ? *links.timing : defaultTiming();
    using std::chrono::milliseconds;
    const std::vector<uint16_t> cameras = slot.Cameras();
    if (cameras.empty() && !timing.Sleep(slot, milliseconds(200))) return false;
    const sockaddr_in to = slot.Destination();
    for (const uint16_t c : cameras) {
        if (slot.StopRequested()) return false;
        // The number indexes both arrays, which hold 16 entries.
        if (c >= readers.size()) continue;
        CRingReader& reader = readers[c];
        if (!links.frames || links.frames->KeepNetworkEncoding(c, reader) != 0 || !reader.Valid()) {
            if (!timing.Sleep(slot, milliseconds(1))) return false;
            continue;
        }
        const uint64_t stamp = FrameStamp(reader.frame.time);
        // Stamps start from 0 in lastSent, so a camera's first frame goes out if its stamp is
        // above 0; after that only a newer one does.
        if (stamp <= lastSent[c]) {
            if (!timing.Sleep(slot, milliseconds(10))) return false;
            continue;
        }
        const BitmapInfoHeader& bh = reader.frame.header;
        const uint32_t bytes = bh.sizeImage;
        if (bytes > rproto::kMaxDatagramData) {
            // Never cut: a cut frame would break every frame after it.
            slot.oversizedFrames.fetch_add(1);
            // Marks the frame as handled, so it is counted once and not again on every pass.
            lastSent[c] = stamp;
            continue;
        }
        rproto::VideoDatagramHeader h;
        h.camera = c;
        h.width = uint16_t(bh.width);
        h.height = uint16_t(bh.height);
        h.dataLength = uint16_t(bytes);
        h.compression = bh.compression;
        h.keyFrame = reader.frame.flags & 1u;
        h.time = reader.frame.time;
        uint8_t head[rproto::kVideoHeaderBytes];
        rproto::EncodeVideoHeader(head, h);
        const int load = links.cpuLoad ? links.cpuLoad() : 0;
        if (load > 85 && !timing.Sleep(slot, milliseconds(20))) return false;
        const bool sent = links.out && links.out->Send(to, head, {reader.frame.data, bytes});
        if (sent) {
            slot.sentDatagrams.fetch_add(1);
        } else {
            slot.failedSends.fetch_add(1);
            ClientSlotPacing& p = slot.Pacing();
            int ms = p.intervalMs.load();
            // Other threads may change the interval meanwhile; a failed exchange reloads ms and
            // the sum is made anew. 40 becomes 45, and 19998 stops at 20000.
            while (!p.intervalMs.compare_exchange_weak(ms, std::min(ms + 5, kMaxClientIntervalMs))) {
            }
        }
        // Set after a failed send too: the frame is not repeated, the next newer one is sent
        // instead.
        lastSent[c] = stamp;
        // The pause follows every frame tried, not every round: at 40 ms, four cameras with new
        // frames take at least 160 ms.
        if (!timing.Sleep(slot, milliseconds(std::max(0, slot.Pacing().intervalMs.load())))) return false;
    }
    return true;
}

void LiveVideoSenderThread(SenderSlot& slot, const LiveSenderLinks& links) {
    SenderTiming& timing = links.timing ? *links.timing : defaultTiming();
    // Readers and stamps live as long as the thread, so each pass continues where the last one
    // left off.
    auto readers = std::make_unique<std::array<CRingReader, 16>>();
    std::array<uint64_t, 16> lastSent{};
    while (timing.WaitWake(slot, kSenderWakeBound)) {
        if (!LiveVideoSenderPass(slot, links, *readers, lastSent)) break;
        slot.ClearWake();
    }
}
