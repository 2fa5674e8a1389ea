/*
 * Reads recorded frames camera by camera and streams them to a connection as header and data
 * pairs, closed by a trailer. RunRemotePlayback finds the first frame, steps from record to record
 * and jumps over hours without a recording. Frames collect in a UnitBatch, which passes them to
 * the PlaybackOut when full and once more before the trailer. SocketPlaybackOut turns the units
 * into scattered sends that handle partial writes, stops and time-outs. A failed send or a stop
 * ends the run with completed still false.
 */
#include "recorder/net/remote_playback.h"

#include "platform/clock/clock.h"
#include "recorder/core/history_log.h"
#include "recorder/net/remote_protocol.h"
#include "shared/storage/storage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <thread>

// For 10:25 the start is 10:00, and an hour added to it gives 11:00.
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
    // The loop compares hour starts with end, so the hour that end lies in is still searched. The
    // stop is checked per hour because a long empty range may take many steps.
    for (std::time_t h = LocalHourStart(hour); h <= end; h = NextLocalHour(h)) {
        if (out.Stopped()) return false;
        if (st.SwitchToHour(h) && st.ReadFirstVideo(rec, nullptr) && validRecord(rec)) {
            if (found) *found = h;
            return true;
        }
    }
    return false;
}

// ChunkTime with the hour's start kept: the local-time conversion behind it
// asks the system for its time zone on every call, and a run's frames
// share a few hours.
class ChunkClock {
public:
    // Gives whole seconds: minute 25 and second 7 add 1507 s to the hour's start. UnitTime puts
    // the milliseconds back in. A date stamp that converts to -1 is kept as well and yields -1 for
    // each frame of that hour.
    std::time_t Time(const VideoFrameRecord& r) {
        if (!valid_ || r.chunk.dateStamp != stamp_) {
            stamp_ = r.chunk.dateStamp;
            hour_ = ChunkDateStampTime(stamp_);
            valid_ = true;
        }
        if (hour_ == -1) return -1;
        return hour_ + std::time_t(StampMinute(r.stamp)) * 60 + std::time_t(StampSecond(r.stamp));
    }
    platform::SystemTime UnitTime(const VideoFrameRecord& r) {
        platform::SystemTime t = platform::Clock::toLocal(std::chrono::system_clock::from_time_t(Time(r)));
        t.milliseconds = uint16_t(StampMillisecond(r.stamp));
        return t;
    }

private:
    ChunkDateStamp stamp_ = 0;
    std::time_t hour_ = -1;
    bool valid_ = false;
};

// Units read but not yet handed over, each in a buffer of its own.
class UnitBatch {
public:
    // The buffers get their full number here and are never resized, because the spans in units_
    // point into them. A caller fills NextHeader and NextPayload, then calls Add; a read that
    // fails without Add leaves the slot for the next frame. After Full the batch must be flushed
    // before the next slot is asked for.
    explicit UnitBatch(size_t size) : heads_(size), payloads_(size), units_(size) {}
    bool Full() const { return count_ == heads_.size(); }
    uint8_t* NextHeader() { return heads_[count_].data(); }
    CStorage::Payload& NextPayload() { return payloads_[count_]; }
    void Add(size_t dataBytes) {
        units_[count_] = {heads_[count_], {payloads_[count_].data(), dataBytes}};
        bytes_ += rproto::kVideoHeaderBytes + dataBytes;
        ++count_;
    }
    // Hands the units over; false when the connection failed or stopped.
    bool Flush(PlaybackOut& out, PlaybackResult& result) {
        if (count_ == 0) return true;
        if (!out.SendUnits({units_.data(), count_})) return false;
        // Counted after the hand-over succeeded, so the result leaves out units of a failed one.
        result.units += count_;
        result.bytes += bytes_;
        count_ = 0;
        bytes_ = 0;
        return true;
    }

private:
    std::vector<std::array<uint8_t, rproto::kVideoHeaderBytes>> heads_;
    std::vector<CStorage::Payload> payloads_;
    std::vector<PlaybackUnit> units_;
    size_t count_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

PlaybackResult RunRemotePlayback(const PlaybackJob& job, PlaybackOut& out) {
    PlaybackResult result;
    // Nothing is recorded in the future: an end far ahead would only walk
    // empty hours.
    const std::time_t end = std::min<std::time_t>(job.end, platform::clock().nowTimeT() + 3600);
    const bool paced = job.pace.count() > 0;
    // A paced run holds one unit, so that each frame leaves before the pause that follows it.
    UnitBatch batch(paced ? 1 : std::max<size_t>(1, out.BatchUnits()));
    ChunkClock clock;
    for (const uint16_t camera : job.cameras) {
        if (out.Stopped()) return result;
        if (camera >= 16) continue;
        // Each camera gets its own storage reader; Init takes a number one above the job's camera
        // number.
        auto st = std::make_unique<CStorage>();
        st->Init(camera + 1, 0, job.root, false);
        VideoFrameRecord rec{};
        std::time_t t = job.begin;
        bool found = st->SwitchToHour(job.begin) && st->SeekVideoByTime(rec, nullptr, job.begin, true, nullptr) &&
                     validRecord(rec);
        if (!found) {
            std::time_t hour = 0;
            // Nothing usable at begin: look from the following hour on, then seek again from the
            // start of the hour found, so both ways enter the loop through the same kind of seek.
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
            // This check must come before the cast of the length to 16 bits below, which would
            // wrap for larger frames. A skipped frame takes no batch slot and no pause.
            if (rec.frameBytes > rproto::kMaxSentUnitData) {
                ++result.oversized;
            } else if (CStorage::Payload& payload = batch.NextPayload(); st->ReadVideoData(rec, payload)) {
                rproto::VideoDatagramHeader h;
                h.camera = camera;
                h.width = rec.width;
                h.height = rec.height;
                h.dataLength = uint16_t(rec.frameBytes);
                h.compression = rec.fourcc;
                // The flag is turned round: 0 in the record becomes 1 in the header, other values
                // become 0.
                h.keyFrame = rec.keyFrame == 0 ? 1 : 0;
                h.time = clock.UnitTime(rec);
                rproto::EncodeVideoHeader(batch.NextHeader(), h);
                batch.Add(std::min<size_t>(payload.size(), rec.frameBytes));
                if (batch.Full() && !batch.Flush(out, result)) return result;
                if (paced && !out.Pause(job.pace)) break;
            }
            VideoFrameRecord next = st->StepVideo(nullptr, rec, 1);
            // When the step gives no usable record, the run goes on at the first later hour that
            // has a frame. If there is none up to end, this camera is done and the next one
            // starts.
            if (!validRecord(next) || next.chunk.sequence == storage::kBadSequence) {
                if (!firstFrameFrom(*st, NextLocalHour(t), end, out, next, nullptr)) break;
            }
            rec = next;
            // The milliseconds are dropped here: with an end of 10:30:00, a frame at 10:30:00.400
            // is still sent, and one at 10:30:01 ends the loop.
            t = clock.Time(rec);
        }
    }
    // The batch runs on across cameras, so the last units may still be waiting here; they have to
    // go out before the trailer. After a stop they are dropped.
    if (out.Stopped() || !batch.Flush(out, result)) return result;
    uint8_t trailer[rproto::kVideoHeaderBytes];
    rproto::EncodeVideoHeader(trailer, {});
    // The empty data keeps Send from setting MSG_MORE, so the kernel does not hold the end of the
    // stream back.
    if (!out.Send(trailer, {})) return result;
    result.bytes += rproto::kVideoHeaderBytes;
    result.completed = true;
    return result;
}

SocketPlaybackOut::SocketPlaybackOut(int fd, std::function<bool()> stop, std::chrono::milliseconds timeout)
    : fd_(fd), stop_(std::move(stop)), timeout_(timeout) {}

// Sends all entries or returns false, and changes the iovec array as it goes. error_ is set on a
// socket error or a time-out but not on a stop, which leaves it as it was.
bool SocketPlaybackOut::sendAll(iovec* iov, size_t count, int flags) {
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        // Skips used-up entries and the empty data of a trailer; count is tested first, so an
        // empty list is never read.
        while (count > 0 && iov->iov_len == 0) {
            ++iov;
            --count;
        }
        if (count == 0) return true;
        if (Stopped()) return false;
        // Headers and frames leave straight from their buffers.
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = count;
        // MSG_DONTWAIT keeps a full send buffer from blocking the call, so the loop can notice a
        // stop; MSG_NOSIGNAL turns a closed peer into an error code instead of a signal.
        const ssize_t k = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (k > 0) {
            // With a 52-byte header and 1000 bytes of data, a send of 300 uses up the header and
            // 248 bytes of data; the next round starts at the remaining 752.
            for (size_t done = size_t(k); done > 0;) {
                const size_t take = std::min(done, iov->iov_len);
                iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + take;
                iov->iov_len -= take;
                done -= take;
                if (iov->iov_len == 0 && done > 0) {
                    ++iov;
                    --count;
                }
            }
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error_ = errno;
            return false;
        }
        // Measured from the last accepted byte, so a slow peer that keeps reading does not time
        // out however long the whole send takes.
        if (std::chrono::steady_clock::now() - lastProgress > timeout_) {
            error_ = ETIMEDOUT;
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);  // short, so that a stop is seen soon
    }
}

bool SocketPlaybackOut::Send(std::span<const uint8_t> header, std::span<const uint8_t> data) {
    iovec iov[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                    {const_cast<uint8_t*>(data.data()), data.size()}};
    return sendAll(iov, 2, coalesce_ && !data.empty() ? MSG_MORE : 0);
}

bool SocketPlaybackOut::SendUnits(std::span<const PlaybackUnit> units) {
    // Room for 16 units of two entries each; a longer list goes out in several pieces, and those
    // before the last are marked as having more to follow.
    std::array<iovec, 2 * kBatchUnits> iov;
    size_t n = 0;
    bool last = true;  // whether the piece ends with the trailer
    for (const PlaybackUnit& u : units) {
        if (n + 2 > iov.size()) {
            if (!sendAll(iov.data(), n, coalesce_ ? MSG_MORE : 0)) return false;
            n = 0;
        }
        iov[n++] = {const_cast<uint8_t*>(u.header.data()), u.header.size()};
        iov[n++] = {const_cast<uint8_t*>(u.data.data()), u.data.size()};
        last = u.data.empty();
    }
    return sendAll(iov.data(), n, coalesce_ && !last ? MSG_MORE : 0);
}

bool SocketPlaybackOut::Pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (Stopped()) return false;
        // Sleeps in slices of at most 10 ms, so a stop cuts a long pause short. If the time ran
        // out since the loop test, the negative rest returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
    return !Stopped();
}
