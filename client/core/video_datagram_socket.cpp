/*
 * Takes live video datagrams from a UDP socket and passes each to the display slots whose sender
 * address and camera match. Create binds the socket and registers Receive as its read callback;
 * Receive reads one datagram and gives it to HandleDatagram, which checks it, decodes the header
 * and walks the slots. A slot's lastFrame holds the capture time it has reached and keeps older
 * frames out. Frames are recorded through the caller's list of channel recorders, which
 * InitChannelRecorders sets up.
 */
#include "client/core/video_datagram_socket.h"

#include "client/core/client_history_log.h"
#include "client/core/client_panel.h"
#include "client/core/client_settings.h"
#include "platform/bytes/fourcc.h"
#include "platform/bytes/little_endian.h"
#include "platform/net/async_select.h"
#include "shared/protocol/remote_records.h"
#include "shared/storage/storage.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <tuple>

namespace fl {

using namespace rproto;

uint16_t RecordedBitsPerPixel(uint32_t fourcc) {
    return fourcc == platform::MakeFourCC("MP42") || fourcc == platform::MakeFourCC("MJPG") ? 16 : 24;
}

// The tuples compare field by field from the year down, so the first difference decides:
// 10:59:59.900 against 11:00:00.000 on one day differs at the hour and gives -1.
int CompareSystemTime(const platform::SystemTime& a, const platform::SystemTime& b) {
    const auto ka = std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds);
    const auto kb = std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.milliseconds);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

ReceivedFrame ReadFrameHeader(const uint8_t* p, bool full) {
    ReceivedFrame f;
    f.headerBytes = FrameHeaderBytes(full);
    if (full) {
        // Only the marker's high byte (the form byte) is tested.
        f.camera = platform::le::get16(p + 2);
        f.width = platform::le::get16(p + 4);
        f.height = platform::le::get16(p + 6);
        f.length = platform::le::get16(p + 8);
        f.fourcc = platform::le::get32(p + 16);
        f.key = platform::le::get32(p + 20) != 0;
        f.time = DecodeSystemTime(p + 36);
        f.bitsPerPixel = RecordedBitsPerPixel(f.fourcc);
    } else {
        const ShortVideoHeader h = DecodeShortVideoHeader(p);
        f.camera = h.camera;
        f.width = h.width;
        f.height = h.height;
        f.length = h.dataLength;
        f.fourcc = kShortFormFourCC;
        f.key = true;
        f.time = h.time;
        f.bitsPerPixel = 24;
    }
    return f;
}

// An exception from either recorder call is logged and becomes false; a false from
// AppendVideoFrame is passed on without a log line here. data must hold f.length bytes.
bool AppendReceivedFrame(CStorage& recorder, const ReceivedFrame& f, const uint8_t* data, std::time_t when) {
    const HourStamp stamp = HourStampFromSystemTime(&f.time);
    try {
        recorder.SwitchToHour(when);
        return recorder.AppendVideoFrame(data, f.width, f.height, f.bitsPerPixel, f.fourcc, f.length, f.key,
                                         when, &stamp, false);
    } catch (const std::exception& e) {
        WriteHistoryLog("Channel %d: frame not recorded (%s)", recorder.Channel(), e.what());
        return false;
    }
}

CVideoDatagramSocket::CVideoDatagramSocket(LiveVideoTargets targets) : targets_(targets) {}

CVideoDatagramSocket::~CVideoDatagramSocket() { Close(); }

bool CVideoDatagramSocket::Create(uint16_t port) {
    Close();
    if (!socket_.Open(SOCK_DGRAM)) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        socket_.Close();
        return false;
    }
    const int size = kDatagramReceiveBuffer;
    setsockopt(socket_.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Port 0 lets the system choose, so the port is read back from the socket: Create(0) leaves
    // the chosen number in port_, not 0.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(socket_.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
    socket_.Select(platform::AsyncSelect::kRead, {[this] { Receive(); }, {}, {}});
    return true;
}

void CVideoDatagramSocket::Close() {
    socket_.Close();
    port_ = 0;
}

int CVideoDatagramSocket::Receive() {
    uint8_t buf[kDatagramReadBytes];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(socket_.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // errno is saved first because RearmRead may overwrite it. Rearming comes before the error
    // return, so a failed read is rearmed too.
    const int error = n < 0 ? errno : 0;
    socket_.RearmRead();
    if (n < 0) return error;
    HandleDatagram({buf, size_t(n)}, DottedAddress(from.sin_addr.s_addr));
    return 0;
}

// Sizes are checked in steps, each before the bytes it covers are read: 2 for the form, then the
// whole header, then header plus data.
void CVideoDatagramSocket::HandleDatagram(std::span<const uint8_t> d, const std::string& sender) {
    if (!targets_.displaySlots || d.size() < 2) {
        ++dropped_;
        return;
    }
    const bool full = IsFullVideoForm(d.data());
    if (d.size() < FrameHeaderBytes(full)) {
        ++dropped_;
        return;
    }
    const ReceivedFrame f = ReadFrameHeader(d.data(), full);
    // A full frame with length 1000 needs 52 + 1000 = 1052 bytes: 1051 are dropped, while extra
    // bytes at the end are let through and cut off before the live view.
    if (f.headerBytes + f.length > d.size() || !PlausibleTime(f.time)) {
        ++dropped_;
        return;
    }
    const std::time_t when = hours_.ToTime(f.time);
    const uint8_t* data = d.data() + f.headerBytes;
    const uint16_t camera = f.camera;
    const platform::SystemTime& time = f.time;
    // Read once, so one datagram is treated alike in all slots even if the switch changes
    // meanwhile. While it is set nothing is recorded, but the first kSlotCount slots can still
    // show frames.
    const bool saving = targets_.savePathSwitch && targets_.savePathSwitch->load();

    auto record = [&](size_t i) {
        if (targets_.recorders && i < targets_.recorders->size() && (*targets_.recorders)[i])
            AppendReceivedFrame(*(*targets_.recorders)[i], f, data, when);
    };

    auto& displays = *targets_.displaySlots;
    IClientPanel* panel = RunningPanel();
    const size_t shown = std::min<size_t>(displays.size(), kSlotCount);
    for (size_t i = 0; i < shown; ++i) {
        DisplaySlot& slot = displays[i];
        if (slot.senderAddress != sender || slot.camera != camera) continue;
        if (CompareSystemTime(time, slot.lastFrame) <= 0) return;  // late or repeated: not for any slot
        static const CCameraSetup kNone;
        const CCameraSetup& setup =
            targets_.setups && i < targets_.setups->size() ? (*targets_.setups)[i] : kNone;
        // The schedule flag alone is enough to record, even with no panel running; the setup's
        // record flag also needs the panel's switch.
        if (!saving && ((panel && panel->RecordSwitch() && setup.record) || setup.schedule)) record(i);
        if (setup.display) {
            if (panel && panel->DisplayMode() != kDisplayModeLocalPlayback) {
                if (targets_.liveView) {
                    if (full)
                        targets_.liveView->ShowFullFrame(int(i), d.first(f.headerBytes + f.length), f.length);
                    else
                        targets_.liveView->ShowShortFrame(int(i), d.first(f.headerBytes + f.length));
                }
                slot.lastFrame = time;
            }
        } else {
            slot.lastFrame = time;
        }
    }
    // Slots from kSlotCount on are only recorded, without asking panel or setup. The saving test
    // comes before the time test, so lastFrame stays put while the switch is set.
    for (size_t j = kSlotCount; j < displays.size(); ++j) {
        DisplaySlot& slot = displays[j];
        if (slot.senderAddress != sender || slot.camera != camera) continue;
        if (saving) continue;
        if (CompareSystemTime(time, slot.lastFrame) <= 0) return;
        record(j);
        slot.lastFrame = time;
    }
}

bool InitChannelRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, const std::string& userName) {
    const std::string base = GetCurrentSavePath();
    const std::string root = UserFolderPath(base, userName);
    // The list is not grown: the caller sizes it, and entries from kSlotCount on are left alone.
    // With an empty root the recorders are still created and Init is still called.
    for (size_t i = 0; i < recorders.size() && i < size_t(kSlotCount); ++i) {
        if (!recorders[i]) recorders[i] = std::make_unique<CStorage>();
        // A writer (create on): hour files are made as frames arrive.
        recorders[i]->Init(int(i) + 1, 0, root, true);
    }
    if (root.empty()) WriteHistoryLog("No save path for %s: live video is not recorded", userName.c_str());
    return !root.empty();
}

// With an empty root, closeFirst still closes the files, and GetSavePath is not called.
void PointChannelRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, const std::string& root,
                           bool closeFirst) {
    for (auto& r : recorders) {
        if (!r) continue;
        if (closeFirst) r->Close();
        if (!root.empty()) r->GetSavePath(root, true);
    }
}

}  // namespace fl
