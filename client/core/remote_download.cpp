#include "client/core/remote_download.h"

#include "client/core/client_history_log.h"
#include "client/core/client_panel.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/startup_rules.h"
#include "client/core/video_datagram_socket.h"
#include "platform/bytes/little_endian.h"
#include "platform/msgbox/message_box.h"
#include "shared/protocol/remote_records.h"
#include "shared/storage/storage.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace fl {

using namespace rproto;

struct CRemoteDownload::Stream {
    int index = 0;  // the recorder's place in the user's recorders
    CControlSocket* control = nullptr;
    std::vector<CCameraSetup> setups;  // snapshot of the user's camera setups
    sockaddr_in to{};
    int fd = -1;
    platform::OwnedThread thread;
};

// The latest progress of one slot, posted to the GUI thread at most once at
// a time: the dialog shows the newest time, not every unit's.
struct CRemoteDownload::SlotProgress {
    std::atomic<std::time_t> latest{0};
    std::atomic<bool> posted{false};
};

namespace {

// The stream read in large blocks; each unit is handled where it lies in
// the block (moved to the front only when a read would cut it). Before it
// waits for more, beforeWait runs.
class StreamReader {
public:
    StreamReader(int fd, std::function<void()> beforeWait)
        : fd_(fd), beforeWait_(std::move(beforeWait)), buf_(256 * 1024) {}
    static_assert(kFullUnitBuffer <= 256 * 1024 && kShortUnitBuffer <= 256 * 1024);
    // At least n bytes (n at most the block) from Data() on; false when the
    // stream ends or fails first.
    bool Ensure(size_t n) {
        if (end_ - pos_ >= n) return true;
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        int flags = MSG_DONTWAIT;
        while (end_ < n) {
            const ssize_t r = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, flags);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                beforeWait_();
                flags = 0;
                continue;
            }
            if (r <= 0) return false;
            end_ += size_t(r);
        }
        return true;
    }
    const uint8_t* Data() const { return buf_.data() + pos_; }
    void Consume(size_t n) { pos_ += n; }

private:
    int fd_;
    std::function<void()> beforeWait_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
};

// The channel recorders of one stream hold their writes while units come
// in a burst and write them out before the thread waits for the network (or
// ends): one write per received block, not per frame, and nothing held
// while a stop may come.
class HeldRecorders {
public:
    HeldRecorders(std::vector<std::unique_ptr<CStorage>>& recorders, std::atomic<uint64_t>& written)
        : recorders_(recorders), written_(written) {}
    ~HeldRecorders() {
        Commit();
        for (uint16_t slot = 0; slot < kSlotCount; ++slot)
            if (holding_ & (1u << slot)) release(slot, [&] { recorders_[slot]->HoldWrites(false); });
    }
    // A unit appended to the slot's recorder.
    void Appended(uint16_t slot) {
        if (!(holding_ & (1u << slot))) {
            holding_ |= 1u << slot;
            recorders_[slot]->HoldWrites(true);
        }
        ++pending_[slot];
    }
    void Commit() {
        for (uint16_t slot = 0; slot < kSlotCount; ++slot) {
            if (pending_[slot] == 0) continue;
            if (release(slot, [&] { recorders_[slot]->CommitWrites(); })) written_.fetch_add(pending_[slot]);
            pending_[slot] = 0;
        }
    }

private:
    template <class F>
    bool release(uint16_t slot, F f) {
        try {
            f();
            return true;
        } catch (const std::exception& e) {
            WriteHistoryLog("Channel %d: frames not recorded (%s)", recorders_[slot]->Channel(), e.what());
            return false;
        }
    }
    static_assert(kSlotCount <= 32);
    std::vector<std::unique_ptr<CStorage>>& recorders_;
    std::atomic<uint64_t>& written_;
    uint32_t holding_ = 0;
    std::array<uint64_t, kSlotCount> pending_{};
};

// A connect bounded by `bound` that gives up at once when asked to stop.
bool ConnectBounded(int fd, const sockaddr_in& to, std::chrono::milliseconds bound, std::stop_token stop) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!ok && errno == EINPROGRESS) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r > 0) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                ok = error == 0;
                break;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return ok && !stop.stop_requested();
}

void WaitPumping(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

CRemoteDownload::CRemoteDownload(DownloadTargets targets, Timing timing)
    : targets_(targets), timing_(timing), progress_(std::make_unique<SlotProgress[]>(kSlotCount)) {}

CRemoteDownload::~CRemoteDownload() {
    for (auto& s : streams_) {
        s->thread.RequestStop();
        if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
        s->thread.Join();
        if (s->fd >= 0) ::close(s->fd);
    }
}

void CRemoteDownload::Post(std::function<void()> f) {
    QMetaObject::invokeMethod(&gui_, std::move(f), Qt::QueuedConnection);
}

bool CRemoteDownload::FetchRemoteRecording(std::time_t begin, std::time_t end, uint32_t slotMask) {
    const CUser& user = *targets_.user;
    auto& controls = *targets_.controls;
    const std::string base = GetCurrentSavePath();
    if (base.empty()) {
        WriteHistoryLog("Remote download: no save path, nothing downloaded");
        return false;
    }
    // A new run reports every slot's first time again.
    for (int i = 0; i < kSlotCount; ++i) progress_[i].latest = std::numeric_limits<std::time_t>::min();
    // 1-3: masks and the slot list.
    for (auto& c : controls)
        if (c) c->playbackCameraMask = 0;
    slots_.clear();
    for (uint16_t s = 0; s < kSlotCount; ++s) {
        if (!(slotMask & (1u << s))) continue;
        if (s < user.cameras.size()) {
            const CCameraSetup& c = user.cameras[s];
            if (c.recorderIndex != kNoIndex && c.camera != kNoIndex && c.recorderIndex < controls.size() &&
                controls[c.recorderIndex] && c.camera < 32)
                controls[c.recorderIndex]->playbackCameraMask |= 1u << c.camera;
        }
        slots_.push_back(s);
    }
    // 4-5: the recorders belong to the download now.
    targets_.savePathSwitch->store(true);
    PointChannelRecorders(*targets_.recorders, ChildNoCase(base, kDownloadFolderName), false);
    // 6-7
    for (auto& c : controls) {
        if (!c) continue;
        c->StopLiveVideo();
        if (c->playbackCameraMask != 0) c->RequestRemotePlayback(begin, end);
    }
    if (IClientPanel* panel = RunningPanel()) panel->StopProbeTimer();
    // 8
    WaitPumping(timing_.settle);
    // 9: one connection and thread per recorder that takes part.
    streams_.clear();
    for (size_t i = 0; i < controls.size(); ++i) {
        CControlSocket* c = controls[i].get();
        if (!c || c->playbackCameraMask == 0) continue;
        auto s = std::make_unique<Stream>();
        s->index = int(i);
        s->control = c;
        s->setups = user.cameras;
        const int index = int(i);
        if (c->port + 1 > 65535) {
            WriteHistoryLog("Remote download: %s has no port above %u", c->address.c_str(),
                            unsigned(c->port));
            Post([this, index] {
                if (targets_.progress && targets_.progress->Exists())
                    targets_.progress->MarkServerDone(index);
            });
            continue;
        }
        s->to.sin_family = AF_INET;
        s->to.sin_port = htons(uint16_t(c->port + 1));
        inet_pton(AF_INET, ResolveSlotAddress(c->address).c_str(), &s->to.sin_addr);
        s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s->fd >= 0) {
            const int size = kDownloadReceiveBuffer;
            setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        Stream* raw = s.get();
        s->thread.Start(platform::numberedThreadName("fl-dl-", index),
                        [this, raw](std::stop_token stop) { RunStream(*raw, stop); });
        streams_.push_back(std::move(s));
    }
    // 10
    int result = IDOK;
    if (targets_.progress) {
        targets_.progress->Reset(begin, end);
        result = targets_.progress->RunModal();
    }
    if (result == IDCANCEL)
        for (auto& c : controls)
            if (c) c->downloadAbort = 1;
    // 11: live video again; the download connections shut, which wakes a
    // blocked read, and every thread joined before the recorders go back.
    for (auto& c : controls)
        if (c) c->RequestLiveVideo();
    for (auto& s : streams_) {
        s->thread.RequestStop();
        if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
    }
    const auto deadline = std::chrono::steady_clock::now() + timing_.join;
    for (auto& s : streams_) {
        if (!s->thread.JoinUntil(deadline)) {
            WriteHistoryLog("Remote download: thread of recorder %d still busy, waiting", s->index + 1);
            s->thread.Join();
        }
        if (s->fd >= 0) ::close(s->fd);
        s->fd = -1;
    }
    streams_.clear();
    // 12-14
    if (IClientPanel* panel = RunningPanel()) panel->StartProbeTimer();
    targets_.savePathSwitch->store(false);
    PointChannelRecorders(*targets_.recorders, UserFolderPath(base, user.name), true);
    return true;
}

void CRemoteDownload::ReportStep(uint16_t slot, std::time_t when) {
    SlotProgress& p = progress_[slot];
    // The dialog shows whole seconds: the units of one second tell it nothing new.
    if (p.latest.exchange(when) == when) return;
    if (p.posted.exchange(true)) return;  // the one on its way will carry it
    Post([this, slot] {
        SlotProgress& q = progress_[slot];
        q.posted = false;
        if (targets_.progress && targets_.progress->Exists()) targets_.progress->Step(slot, q.latest);
    });
}

void CRemoteDownload::RunStream(Stream& s, std::stop_token stop) {
    s.control->downloadAbort = 0;
    const int index = s.index;
    auto& recorders = *targets_.recorders;
    HeldRecorders held(recorders, units_);
    // The files are whole before the dialog hears of the end.
    auto done = [this, index, &held] {
        held.Commit();
        Post([this, index] {
            if (targets_.progress && targets_.progress->Exists()) targets_.progress->MarkServerDone(index);
        });
    };
    if (s.fd < 0 || !ConnectBounded(s.fd, s.to, timing_.connect, stop)) {
        done();
        return;
    }
    StreamReader in(s.fd, [&held] { held.Commit(); });
    platform::LocalHours hours;
    // The form from the first unit's two first bytes, then exactly each
    // header and its data.
    if (!in.Ensure(2)) return done();
    const bool full = IsFullVideoForm(in.Data());
    const size_t headerBytes = FrameHeaderBytes(full);
    const size_t capacity = full ? kFullUnitBuffer : kShortUnitBuffer;
    for (;;) {
        if (!in.Ensure(headerBytes)) return done();
        const ReceivedFrame f = ReadFrameHeader(in.Data(), full);
        if (f.length == 0 || s.control->downloadAbort) break;
        if (headerBytes + f.length > capacity) return done();  // beyond the unit buffer: the stream ends
        if (!in.Ensure(headerBytes + f.length)) return done();
        const uint8_t* data = in.Data() + headerBytes;
        if (PlausibleTime(f.time)) {
            const std::time_t when = hours.ToTime(f.time);
            for (uint16_t slot : slots_) {
                if (slot >= s.setups.size() || slot >= recorders.size() || !recorders[slot]) continue;
                const CCameraSetup& c = s.setups[slot];
                if (c.recorderIndex != uint16_t(index) || c.camera != f.camera) continue;
                if (AppendReceivedFrame(*recorders[slot], f, data, when)) held.Appended(slot);
                ReportStep(slot, when);
            }
        }
        in.Consume(headerBytes + f.length);
        if (timing_.unitPause.count() > 0) {
            held.Commit();  // a paced download holds nothing over its pauses
            std::this_thread::sleep_for(timing_.unitPause);
        }
    }
    done();
}

}  // namespace fl
