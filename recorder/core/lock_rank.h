#pragma once
// Locks of a camera channel, each with a rank. A thread that holds locks
// takes new ones only of a higher rank, so two threads never wait on each
// other. Debug builds check it on every lock and stop the program at the
// first lock taken out of order; release builds take plain mutexes.
//
// The order, where one lock is held while another is taken:
//   pump control   ->  nothing (the pump is joined with it held, never locked by the pump)
//   recorder       ->  state, frames, captions, statistics (a recorder step reads them)
//   detector       ->  state, frames, views (a motion check takes the newest
//                      frame and reports motion)
//   state, frames, captions, statistics, views: leaves, nothing taken inside.

#include <cstdint>
#include <mutex>

enum class LockRank : uint8_t {
    kPumpControl = 1,
    kRecorder = 2,
    kDetector = 3,
    kState = 4,
    kFrames = 5,
    kCaptions = 6,
    kStatistics = 7,
    kViews = 8,
};

// A mutex with a rank; meets the Lockable requirements.
class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock() {
        NoteLocking();
        m_.lock();
        NoteLocked();
    }
    // A try never waits, so it may be taken out of order.
    bool try_lock() {
        if (!m_.try_lock()) return false;
        NoteLocked();
        return true;
    }
    void unlock() {
        NoteUnlocked();
        m_.unlock();
    }
    LockRank rank() const { return rank_; }

private:
#ifndef NDEBUG
    void NoteLocking() const;
    void NoteLocked() const;
    void NoteUnlocked() const;
#else
    void NoteLocking() const {}
    void NoteLocked() const {}
    void NoteUnlocked() const {}
#endif

    std::mutex m_;
    const LockRank rank_;
};
