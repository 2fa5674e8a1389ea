#include "recorder/net/remote_playback.h"

#include "platform/clock/clock.h"
#include "recorder/core/history_log.h"
#include "recorder/net/remote_protocol.h"
#include "shared/storage/storage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

std::time_t NextLocalHour(std::time_t t) {
    const std::time_t start = LocalHourStart(t);
    std::time_t next = LocalHourStart(start + 3600);
    // A repeated hour when the clocks go back starts an hour later in real time.
    if (next <= start) next = start + 3600;
    return next;
}

namespace {

bool validRecord(const VideoFrameRecord& r) {
    return ChunkValid(r.chunk, storage::MakeFourCC("VIDO"));
}

// The first frame of the first hour from `hour` on that has one, not after
// `end`; false when none does.
bool firstFrameFrom(CStorage& st, std::time_t hour, std::time_t end, PlaybackOut& out, VideoFrameRecord& rec,
                    std::time_t* found) {
    for (std::time_t h = LocalHourStart(hour); h <= end; h = NextLocalHour(h)) {
        if (out.Stopped()) return false;
        if (st.SwitchToHour(h) && st.ReadFirstVideo(rec, nullptr) && validRecord(rec)) {
            if (found) *found = h;
            return true;
        }
    }
    return false;
}

platform::SystemTime unitTime(const VideoFrameRecord& r) {
    platform::SystemTime t = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(ChunkTime(r)));
    t.milliseconds = uint16_t(StampMillisecond(r.stamp));
    return t;
}

}  // namespace

PlaybackResult RunRemotePlayback(const PlaybackJob& job, PlaybackOut& out) {
    PlaybackResult result;
    // Nothing is recorded in the future: an end far ahead would only walk
    // empty hours.
    const std::time_t end = std::min<std::time_t>(job.end, platform::clock().nowTimeT() + 3600);
    CStorage::Payload payload;
    payload.reserve(rproto::kMaxSentUnitData);
    uint8_t head[rproto::kVideoHeaderBytes];
    for (const uint16_t camera : job.cameras) {
        if (out.Stopped()) return result;
        if (camera >= 16) continue;
        auto st = std::make_unique<CStorage>();
        st->Init(camera + 1, 0, job.root, false);
        VideoFrameRecord rec{};
        std::time_t t = job.begin;
        bool found = st->SwitchToHour(job.begin) && st->SeekVideoByTime(rec, nullptr, job.begin, true, nullptr) &&
                     validRecord(rec);
        if (!found) {
            std::time_t hour = 0;
            const std::time_t next = NextLocalHour(job.begin);
            if (next <= end && firstFrameFrom(*st, next, end, out, rec, &hour)) {
                t = hour;
                found = st->SeekVideoByTime(rec, nullptr, hour, true, nullptr) && validRecord(rec);
            }
        }
        if (!found) {
            LogHistory("No Video Data Found!");
            continue;
        }
        rec = st->ReadChunkAt(rec);
        if (!validRecord(rec)) {
            LogHistory("No Video Data Found!");
            continue;
        }
        while (!out.Stopped() && t <= end) {
            if (rec.frameBytes > rproto::kMaxSentUnitData) {
                ++result.oversized;
            } else if (st->ReadVideoData(rec, payload)) {
                rproto::VideoDatagramHeader h;
                h.camera = camera;
                h.width = rec.width;
                h.height = rec.height;
                h.dataLength = uint16_t(rec.frameBytes);
                h.compression = rec.fourcc;
                h.keyFrame = rec.keyFrame == 0 ? 1 : 0;
                h.time = unitTime(rec);
                rproto::EncodeVideoHeader(head, h);
                if (!out.Send(head, {payload.data(), std::min<size_t>(payload.size(), rec.frameBytes)}))
                    return result;
                result.bytes += rproto::kVideoHeaderBytes + rec.frameBytes;
                ++result.units;
                if (job.pace.count() > 0 && !out.Pause(job.pace)) break;
            }
            VideoFrameRecord next = st->StepVideo(nullptr, rec, 1);
            if (!validRecord(next) || next.chunk.sequence == storage::kBadSequence) {
                if (!firstFrameFrom(*st, NextLocalHour(t), end, out, next, nullptr)) break;
            }
            rec = next;
            t = ChunkTime(rec);
        }
    }
    if (out.Stopped()) return result;
    uint8_t trailer[rproto::kVideoHeaderBytes];
    rproto::EncodeVideoHeader(trailer, {});
    if (!out.Send(trailer, {})) return result;
    result.bytes += rproto::kVideoHeaderBytes;
    result.completed = true;
    return result;
}

SocketPlaybackOut::SocketPlaybackOut(int fd, std::function<bool()> stop, std::chrono::milliseconds timeout)
    : fd_(fd), stop_(std::move(stop)), timeout_(timeout) {}

bool SocketPlaybackOut::sendAll(std::span<const uint8_t> a, std::span<const uint8_t> b, int flags) {
    auto lastProgress = std::chrono::steady_clock::now();
    while (!a.empty() || !b.empty()) {
        if (Stopped()) return false;
        // Header and frame leave in one call, straight from their buffers.
        iovec iov[2] = {{const_cast<uint8_t*>(a.data()), a.size()}, {const_cast<uint8_t*>(b.data()), b.size()}};
        msghdr m{};
        m.msg_iov = a.empty() ? iov + 1 : iov;
        m.msg_iovlen = a.empty() || b.empty() ? 1 : 2;
        const ssize_t k = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (k > 0) {
            size_t done = size_t(k);
            const size_t fromA = std::min(done, a.size());
            a = a.subspan(fromA);
            b = b.subspan(done - fromA);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error_ = errno;
            return false;
        }
        if (std::chrono::steady_clock::now() - lastProgress > timeout_) {
            error_ = ETIMEDOUT;
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);  // short, so that a stop is seen soon
    }
    return true;
}

bool SocketPlaybackOut::Send(std::span<const uint8_t> header, std::span<const uint8_t> data) {
    return sendAll(header, data, coalesce_ && !data.empty() ? MSG_MORE : 0);
}

bool SocketPlaybackOut::Pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (Stopped()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
    return !Stopped();
}
