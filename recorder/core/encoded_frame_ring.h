#pragma once
// The encoded-frame ring of one camera: the last 32 compressed frames, their
// bytes in a fixed 512 KB arena of 8 KB slots, read by independent cursors
// (the recorder and every network sender). One writer (the recorder thread);
// every operation runs under the ring's own lock, so a reader never copies
// slots that the writer frees at the same time.
//
// The recorder's reader may be made the ring's guarded reader: entries it has
// not read yet are never recycled. When keeping them leaves no room for a new
// frame, the new frame is refused (the caller counts it as dropped and makes
// the next frame a key frame), so a recording never has holes in the middle.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <sys/uio.h>

#include "platform/clock/clock.h"
#include "recorder/core/frame_buffer.h"

// A capture time as one comparable number: later times give larger values,
// every real time (also hh:mm:00.000) gives a non-zero value; 0 = no time.
uint64_t FrameStamp(const platform::SystemTime& t);

struct EncodedFrameEntry {
    static constexpr int kMaxSlots = 8;
    static constexpr uint8_t kNoSlot = 255;

    int32_t framesSinceKey = 0;  // 0 for a key frame and for an empty entry
    uint32_t flags = 0;          // bit 0 key frame
    platform::SystemTime time;   // year 0: never written
    BitmapInfoHeader header;     // compression = codec FourCC, sizeImage = compressed bytes
    std::array<uint8_t, kMaxSlots> slotIds;
    bool stored = false;  // its bytes are in the arena

    EncodedFrameEntry() { slotIds.fill(kNoSlot); }
};

// Where an entry's bytes lie (in the ring's arena, or in a reader's buffer).
struct EncodedFrameSpans {
    std::array<iovec, EncodedFrameEntry::kMaxSlots> pieces{};
    size_t count = 0;
    std::span<const iovec> Pieces() const { return {pieces.data(), count}; }
};

class CFrameSlotPool {
public:
    static constexpr int kSlots = 64;
    static constexpr uint32_t kSlotBytes = 8192;

    CFrameSlotPool();
    // A free slot after the last one handed out (wrapping), or -1 when full.
    int Take();
    void Free(int slot);
    void FreeAll();
    int FreeCount() const;
    uint8_t* Slot(int i) { return arena_.get() + size_t(i) * kSlotBytes; }

private:
    int last_ = kSlots - 1;
    std::unique_ptr<uint8_t[]> arena_;
    std::array<uint8_t, kSlots> inUse_{};
};

// A cursor into a ring with a buffer of its own for the frame it read last.
class CRingReader {
public:
    static constexpr uint32_t kBufferBytes = 131072;

    CRingReader();
    CRingReader(const CRingReader&) = delete;
    CRingReader& operator=(const CRingReader&) = delete;

    // Not positioned, nothing read. Call with the ring's lock not held by
    // this thread (a reader guarded by a ring is reset through the ring).
    void Reset();

    bool Valid() const { return valid; }
    bool Positioned() const { return cursor >= 0; }

    // After a successful read: header, flags (bit 0 key), capture time and
    // the compressed bytes (frame.header.sizeImage of them).
    CFrameBuffer frame;
    bool valid = false;
    int32_t cursor = -1;  // next entry to read; -1 not positioned
    int32_t framesSinceKey = 0;
    bool pinned = false;  // the cursor stays on the entry read until Unpin

private:
    std::unique_ptr<uint8_t[]> buffer_;
};

class CEncodedFrameRing {
public:
    static constexpr int kEntries = 32;
    static constexpr uint32_t kMaxFrameBytes =
        EncodedFrameEntry::kMaxSlots * CFrameSlotPool::kSlotBytes;  // 65,536
    enum Result { kOk = 0, kEmpty = -1, kNoRoom = -2, kNothingNew = -2, kBacklogFull = -3 };

    CEncodedFrameRing() = default;
    CEncodedFrameRing(const CEncodedFrameRing&) = delete;
    CEncodedFrameRing& operator=(const CEncodedFrameRing&) = delete;

    // Stores a compressed frame. 0 ok; -2 no room in the arena (or more than
    // 64 KB); -3 the guarded reader's unread entries fill the ring.
    int Write(const BitmapInfoHeader& header, const uint8_t* data, const platform::SystemTime& time,
              uint32_t flags);
    // Every entry empty, every slot free; the guarded reader (if any) is reset too.
    void Reset();

    // The reader whose unread entries are kept (nullptr: none).
    void SetGuardedReader(CRingReader* reader);

    // Reader operations.
    void Position(CRingReader& reader);
    // 0 read; -1 the entry is empty or lost its bytes; -2 nothing new.
    int ReadNext(CRingReader& reader);
    // Jumps to the newest key frame when a newer group of pictures began
    // than the one the reader is in, then ReadNext.
    int CatchUp(CRingReader& reader);
    // FrameStamp of the entry the reader would read next; 0 when none.
    uint64_t Peek(CRingReader& reader);
    // Peek, and ReadNext when that stamp is neither 0 nor `last`, under one
    // lock; returns the stamp.
    uint64_t ReadNextUnless(CRingReader& reader, uint64_t last);
    // Positions the reader at the newest key frame at or before now - seconds;
    // when every frame held is newer, at the oldest key frame held.
    void Rewind(CRingReader& reader, int seconds);
    // ReadNextUnless without copying: when it reads, `spans` says where the
    // entry's bytes lie in the arena and reader.frame has all but the bytes.
    // The entry stays the reader's next (so the writer keeps it for the
    // guarded reader) until Unpin; the bytes are valid until then. A reader
    // that is not the guarded one gets its own copy, in one span.
    uint64_t PinNextUnless(CRingReader& reader, uint64_t last, EncodedFrameSpans& spans);
    // Moves the reader past the entry it pinned (nothing when none).
    void Unpin(CRingReader& reader);
    void ResetReader(CRingReader& reader);

    // Observers (tests, statistics).
    int WriteIndex();
    EncodedFrameEntry Entry(int i);
    int FreeSlots();

private:
    int newestKeyFrom(int index) const;  // from index backwards while frames-since-key > 0
    bool live(int i) const;
    bool guardedUnread(int i) const;
    void freeEntry(int i);
    bool copyIn(EncodedFrameEntry& e, const uint8_t* data, uint32_t length);
    void makeRoom(int i, int32_t newFramesSinceKey);
    void positionLocked(CRingReader& reader);
    const EncodedFrameEntry* nextLocked(CRingReader& reader, int& result);
    size_t spansOf(const EncodedFrameEntry& e, iovec* out);
    int readNextLocked(CRingReader& reader);
    uint64_t peekLocked(CRingReader& reader);

    std::mutex lock_;
    int writeIndex_ = 0;
    int32_t framesSinceKey_ = 0;
    std::array<EncodedFrameEntry, kEntries> entries_;
    CFrameSlotPool pool_;
    CRingReader* guarded_ = nullptr;
};
