#pragma once
// The remote playback run: every recorded frame of the requested cameras in
// [begin, end], camera after camera in ascending order, each as a unit
// (52-byte header + the frame), then the 52-byte trailer. Each camera starts
// at the key frame that the first frame at or after begin depends on; an
// hour without a recording is stepped over to the next hour that has one.
// Reading never creates anything on disk. Frames above 65,535 bytes (the
// most the header's u16 data length says; the unit buffer's 240,156 is
// larger) are skipped and counted, never cut.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <sys/uio.h>

struct PlaybackUnit {
    std::span<const uint8_t> header, data;
};

// Where the units go. Send returns false when the connection failed or a
// stop was asked for; Paced waits between units (false on stop).
class PlaybackOut {
public:
    virtual ~PlaybackOut() = default;
    virtual bool Send(std::span<const uint8_t> header, std::span<const uint8_t> data) = 0;
    // Units an unpaced run may hand over at once (read ahead, then sent
    // together); 1 sends each unit as it is read.
    virtual size_t BatchUnits() const { return 1; }
    // Several units in order, as one piece of the stream.
    virtual bool SendUnits(std::span<const PlaybackUnit> units) {
        for (const PlaybackUnit& u : units)
            if (!Send(u.header, u.data)) return false;
        return true;
    }
    virtual bool Pause(std::chrono::milliseconds d) = 0;
    virtual bool Stopped() = 0;
};

struct PlaybackJob {
    std::vector<uint16_t> cameras;  // ascending, below 16
    std::time_t begin = 0, end = 0;
    std::string root;  // recording root; "" the recorder's current one
    std::chrono::milliseconds pace{20};
};

struct PlaybackResult {
    bool completed = false;  // the trailer went out
    uint64_t bytes = 0;      // with the trailer
    uint64_t units = 0;
    uint64_t oversized = 0;
};

PlaybackResult RunRemotePlayback(const PlaybackJob& job, PlaybackOut& out);

// The start of the local clock hour after the one t lies in (daylight saving
// by the system's rules).
std::time_t NextLocalHour(std::time_t t);

// A blocking socket as the playback connection: sends wait at most
// `timeout` without progress and give up at once when `stop` says so.
class SocketPlaybackOut : public PlaybackOut {
public:
    SocketPlaybackOut(int fd, std::function<bool()> stop, std::chrono::milliseconds timeout);
    // Unpaced runs let the kernel join units into full segments; the
    // trailer (a unit without data) pushes what is held.
    void SetCoalesce(bool on) { coalesce_ = on; }
    bool Send(std::span<const uint8_t> header, std::span<const uint8_t> data) override;
    // Unpaced runs hand over several units per system call, each straight
    // from its own buffer.
    size_t BatchUnits() const override { return coalesce_ ? kBatchUnits : 1; }
    bool SendUnits(std::span<const PlaybackUnit> units) override;
    static constexpr size_t kBatchUnits = 16;
    bool Pause(std::chrono::milliseconds d) override;
    bool Stopped() override { return stop_ && stop_(); }
    int LastError() const { return error_; }

private:
    bool sendAll(iovec* iov, size_t count, int flags);
    int fd_;
    bool coalesce_ = false;
    std::function<bool()> stop_;
    std::chrono::milliseconds timeout_;
    int error_ = 0;
};
