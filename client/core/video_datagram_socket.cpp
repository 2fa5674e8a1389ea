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

int CompareSystemTime(const platform::SystemTime& a, const platform::SystemTime& b) {
    const auto ka = std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds);
    const auto kb = std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.milliseconds);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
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
    const int error = n < 0 ? errno : 0;
    socket_.RearmRead();
    if (n < 0) return error;
    HandleDatagram({buf, size_t(n)}, DottedAddress(from.sin_addr.s_addr));
    return 0;
}

void CVideoDatagramSocket::HandleDatagram(std::span<const uint8_t> d, const std::string& sender) {
    if (!targets_.displaySlots || d.size() < 2) {
        ++dropped_;
        return;
    }
    const bool full = IsFullVideoForm(d.data());
    uint16_t camera, width, height;
    uint32_t length, fourcc, key;
    platform::SystemTime time;
    size_t headerBytes;
    if (full) {
        // Only the marker's high byte (the form byte) is tested.
        headerBytes = kVideoHeaderBytes;
        if (d.size() < kVideoHeaderBytes) {
            ++dropped_;
            return;
        }
        const uint8_t* p = d.data();
        camera = platform::le::get16(p + 2);
        width = platform::le::get16(p + 4);
        height = platform::le::get16(p + 6);
        length = platform::le::get16(p + 8);
        fourcc = platform::le::get32(p + 16);
        key = platform::le::get32(p + 20);
        time = DecodeSystemTime(p + 36);
    } else {
        headerBytes = kShortVideoHeaderBytes;
        if (d.size() < kShortVideoHeaderBytes) {
            ++dropped_;
            return;
        }
        const ShortVideoHeader h = DecodeShortVideoHeader(d.data());
        camera = h.camera, width = h.width, height = h.height, length = h.dataLength;
        fourcc = kShortFormFourCC;
        key = 1;
        time = h.time;
    }
    if (headerBytes + length > d.size() || !PlausibleTime(time)) {
        ++dropped_;
        return;
    }
    const std::time_t when = hours_.ToTime(time);
    const HourStamp stamp = HourStampFromSystemTime(&time);
    const uint8_t* data = d.data() + headerBytes;
    const uint16_t bpp = full ? RecordedBitsPerPixel(fourcc) : 24;
    const bool saving = targets_.savePathSwitch && targets_.savePathSwitch->load();

    auto record = [&](size_t i) {
        if (!targets_.recorders || i >= targets_.recorders->size() || !(*targets_.recorders)[i]) return;
        CStorage& rec = *(*targets_.recorders)[i];
        try {
            rec.SwitchToHour(when);
            rec.AppendVideoFrame(data, width, height, bpp, fourcc, length, key != 0, when, &stamp, false);
        } catch (const std::exception& e) {
            WriteHistoryLog("Channel %zu: live frame not recorded (%s)", i + 1, e.what());
        }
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
        if (!saving && ((panel && panel->RecordSwitch() && setup.record) || setup.schedule)) record(i);
        if (setup.display) {
            if (panel && panel->DisplayMode() != kDisplayModeLocalPlayback) {
                if (targets_.liveView) {
                    if (full)
                        targets_.liveView->ShowFullFrame(int(i), d.first(headerBytes + length), length);
                    else
                        targets_.liveView->ShowShortFrame(int(i), d.first(headerBytes + length));
                }
                slot.lastFrame = time;
            }
        } else {
            slot.lastFrame = time;
        }
    }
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
    for (size_t i = 0; i < recorders.size() && i < size_t(kSlotCount); ++i) {
        if (!recorders[i]) recorders[i] = std::make_unique<CStorage>();
        // A writer (create on): hour files are made as frames arrive.
        recorders[i]->Init(int(i) + 1, 0, root, true);
    }
    if (root.empty()) WriteHistoryLog("No save path for %s: live video is not recorded", userName.c_str());
    return !root.empty();
}

void PointChannelRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, const std::string& root,
                           bool closeFirst) {
    for (auto& r : recorders) {
        if (!r) continue;
        if (closeFirst) r->Close();
        if (!root.empty()) r->GetSavePath(root, true);
    }
}

}  // namespace fl
