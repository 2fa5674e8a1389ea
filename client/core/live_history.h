#pragma once
// A display slot's MPEG-4 decode history: the frames since the slot's last
// key frame, replayed by the live view before each new frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace fl {

inline constexpr size_t kLiveHistoryFrameBytes = 60000;
inline constexpr size_t kLiveHistoryFrames = 10;

// The MPEG-4 frames of a slot since its last key frame (at most ten).
// It belongs to its slot: copying a camera setup leaves it behind.
class LiveDecodeHistory {
public:
    LiveDecodeHistory() = default;
    LiveDecodeHistory(const LiveDecodeHistory&) {}
    LiveDecodeHistory& operator=(const LiveDecodeHistory&) { return *this; }
    bool operator==(const LiveDecodeHistory&) const { return true; }

    // Which history this is, and which of its contents: both unique in the
    // process (never 0), the stamp renewed by every Clear and Append. A
    // decoder that has decoded exactly these frames knows it by the stamp.
    uint64_t Owner() const { return owner_; }
    uint64_t Stamp() const { return stamp_; }

    size_t Count() const { return frames_ ? frames_->count : 0; }
    void Clear() {
        if (frames_) frames_->count = 0;
        stamp_ = NextStamp();
    }
    // Copies the frame into the next buffer; false when ten are held or the
    // frame is longer than a buffer.
    bool Append(std::span<const uint8_t> frame) {
        if (Count() >= kLiveHistoryFrames || frame.size() > kLiveHistoryFrameBytes) return false;
        if (!frames_) frames_ = std::make_unique<Frames>();
        // Only the frame's bytes are ever read back: the buffer is not cleared.
        Held& h = frames_->held[frames_->count];
        if (!h.bytes) h.bytes = std::make_unique_for_overwrite<uint8_t[]>(kLiveHistoryFrameBytes);
        if (!frame.empty()) std::memcpy(h.bytes.get(), frame.data(), frame.size());
        h.length = frame.size();
        ++frames_->count;
        stamp_ = NextStamp();
        return true;
    }
    std::span<const uint8_t> Frame(size_t i) const {
        const Held& h = frames_->held[i];
        return {h.bytes.get(), h.length};
    }

private:
    static uint64_t NextStamp() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    uint64_t owner_ = NextStamp();
    uint64_t stamp_ = NextStamp();
    // Made at the first frame and kept (buffers included); a slot that never
    // shows live video, as most camera setups of a loaded users.dat, holds
    // nothing but the stamps and this pointer.
    struct Held {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;
    };
    struct Frames {
        Held held[kLiveHistoryFrames];
        size_t count = 0;
    };
    std::unique_ptr<Frames> frames_;
};

}  // namespace fl
