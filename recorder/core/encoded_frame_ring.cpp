/*
 * Keeps a camera's compressed frames in a circle of entries whose bytes lie in slots of a shared
 * pool, and hands them to readers that each move at their own pace. Write fills the entry at
 * writeIndex_, first emptying the one after it, so one gap always parts the newest frame from the
 * oldest. Readers start at a key frame and follow until their cursor meets writeIndex_. Public
 * methods take lock_ once and call the private helpers, which rely on it being held; the mutex is
 * not recursive, so a helper must not call a public method.
 */
#include "recorder/core/encoded_frame_ring.h"

#include <cstring>

namespace {

// The second kEntries makes negative indexes work: -1 % 32 is -1, which becomes 31.
constexpr int Wrap(int i) {
    return (i % CEncodedFrameRing::kEntries + CEncodedFrameRing::kEntries) % CEncodedFrameRing::kEntries;
}

}  // namespace

// Mixed-radix packing: each factor exceeds the largest value of the field it makes room for, so
// stamps sort like times. Unused values such as day 0 leave gaps, so the difference of two stamps
// is not a duration.
uint64_t FrameStamp(const platform::SystemTime& t) {
    if (t.year == 0) return 0;
    uint64_t v = t.year;
    v = v * 13 + t.month;
    v = v * 32 + t.day;
    v = v * 24 + t.hour;
    v = v * 60 + t.minute;
    v = v * 60 + t.second;
    return v * 1000 + t.milliseconds;
}

// ---- slot pool ------------------------------------------------------------------

CFrameSlotPool::CFrameSlotPool() : arena_(new uint8_t[size_t(kSlots) * kSlotBytes]) {}

int CFrameSlotPool::Take() {
    for (int n = 1; n <= kSlots; ++n) {
        // The search ends at last_ itself (n = kSlots), so a single free slot is found wherever it
        // is.
        const int i = (last_ + n) % kSlots;
        if (!inUse_[size_t(i)]) {
            inUse_[size_t(i)] = 1;
            last_ = i;
            return i;
        }
    }
    return -1;
}

void CFrameSlotPool::Free(int slot) {
    if (slot >= 0 && slot < kSlots) inUse_[size_t(slot)] = 0;
}

void CFrameSlotPool::FreeAll() {
    inUse_.fill(0);
    // The next Take then starts at slot 0.
    last_ = kSlots - 1;
}

int CFrameSlotPool::FreeCount() const {
    int n = 0;
    for (uint8_t u : inUse_) n += u ? 0 : 1;
    return n;
}

// ---- reader ---------------------------------------------------------------------

CRingReader::CRingReader() : buffer_(new uint8_t[kBufferBytes]) {
    frame.data = buffer_.get();
    frame.size = kBufferBytes;
}

void CRingReader::Reset() {
    cursor = -1;
    pinned = false;
    valid = false;
    framesSinceKey = 0;
    frame.time = platform::SystemTime{};
}

// ---- ring -----------------------------------------------------------------------

void CEncodedFrameRing::SetGuardedReader(CRingReader* reader) {
    std::lock_guard<std::mutex> g(lock_);
    // Only the pointer is kept, and Write and Reset follow it, so the reader must outlive the
    // ring's use of it or be replaced by nullptr first.
    guarded_ = reader;
}

bool CEncodedFrameRing::live(int i) const {
    const EncodedFrameEntry& e = entries_[size_t(i)];
    return e.time.year != 0 && e.stored;
}

bool CEncodedFrameRing::guardedUnread(int i) const {
    if (!guarded_ || guarded_->cursor < 0) return false;
    // Unread: from the cursor up to (not including) the write index.
    const int c = guarded_->cursor;
    // Distances are measured from the cursor so that the wrap does not matter: with cursor 30 and
    // write index 2, entry 1 gives 3 < 4 (unread), entry 2 gives 4 < 4 (not unread). A cursor
    // equal to the write index protects nothing.
    return Wrap(i - c) < Wrap(writeIndex_ - c);
}

// Gives back the bytes only. Time, header and framesSinceKey stay, so backward walks can still
// cross the entry; live() tells that it can no longer be read.
void CEncodedFrameRing::freeEntry(int i) {
    EncodedFrameEntry& e = entries_[size_t(i)];
    for (uint8_t& s : e.slotIds) {
        if (s != EncodedFrameEntry::kNoSlot) pool_.Free(s);
        s = EncodedFrameEntry::kNoSlot;
    }
    e.stored = false;
}

// Spreads the bytes over slots: 20,000 bytes take 8192 + 8192 + 3616, three slots. On failure the
// slots already taken stay listed in the entry, and the caller must release them with freeEntry. A
// length of 0 takes no slot and still counts as stored.
bool CEncodedFrameRing::copyIn(EncodedFrameEntry& e, const uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    for (int k = 0; done < length; ++k) {
        if (k >= EncodedFrameEntry::kMaxSlots) return false;
        const int s = pool_.Take();
        if (s < 0) return false;
        e.slotIds[size_t(k)] = uint8_t(s);
        const uint32_t n = std::min(length - done, CFrameSlotPool::kSlotBytes);
        std::memcpy(pool_.Slot(s), data + done, n);
        done += n;
    }
    e.stored = true;
    return true;
}

// May stop on an empty entry, or after 31 steps without meeting a key frame, so callers check
// live() on the result. Starting at writeIndex_ - 1, the 31st step lands on the gap, which is not
// live; a live result is therefore a key frame.
int CEncodedFrameRing::newestKeyFrom(int index) const {
    int c = Wrap(index);
    for (int n = 0; n < kEntries - 1 && entries_[size_t(c)].framesSinceKey > 0; ++n) c = Wrap(c - 1);
    return c;
}

// Frees everything older than the second-newest key frame, never an entry
// the guarded reader has still to read. Entry i is the one being written.
void CEncodedFrameRing::makeRoom(int i, int32_t newFramesSinceKey) {
    // Entry i does not hold the new frame's count yet, so the value passed in stands for it.
    auto fsk = [&](int j) { return j == i ? newFramesSinceKey : entries_[size_t(j)].framesSinceKey; };
    int a = i;
    int n = 0;
    while (n < kEntries && fsk(a) > 0) a = Wrap(a - 1), ++n;
    if (n >= kEntries) return;
    int k = Wrap(a - 1);
    n = 0;
    while (n < kEntries && k != i && fsk(k) > 0) k = Wrap(k - 1), ++n;
    if (n >= kEntries || k == i) return;
    // Example: i = 20, key frames at 15 and 5. The walks give a = 15 and k = 5, and the loop frees
    // 4 down to 0, then 31 down to 21, keeping 5 to 19.
    for (int j = Wrap(k - 1);; j = Wrap(j - 1)) {
        if (j != i && !guardedUnread(j)) freeEntry(j);
        if (j == i) break;
    }
}

int CEncodedFrameRing::Write(const BitmapInfoHeader& header, const uint8_t* data,
                             const platform::SystemTime& time, uint32_t flags) {
    const uint32_t length = header.sizeImage;
    if (length > kMaxFrameBytes || (length > 0 && !data)) return kNoRoom;
    std::lock_guard<std::mutex> g(lock_);
    const int i = writeIndex_;
    const int next = Wrap(i + 1);
    // The next gap must not swallow a frame the recorder has not stored.
    if (guardedUnread(next)) return kBacklogFull;
    freeEntry(next);
    // Kept in a local until the bytes are stored, so a refused frame does not advance the ring's
    // count.
    const int32_t fsk = (flags & 1u) ? 0 : framesSinceKey_ + 1;
    EncodedFrameEntry& e = entries_[size_t(i)];
    freeEntry(i);
    if (!copyIn(e, data, length)) {
        // Returns the slots of the partial copy; makeRoom skips entry i and would leave them
        // taken.
        freeEntry(i);
        makeRoom(i, fsk);
        if (!copyIn(e, data, length)) {
            // Entry i stays the empty gap; nothing else changes.
            freeEntry(i);
            e = EncodedFrameEntry{};
            return kNoRoom;
        }
    }
    e.framesSinceKey = fsk;
    e.flags = flags;
    e.time = time;
    e.header = header;
    framesSinceKey_ = fsk;
    writeIndex_ = next;
    return kOk;
}

void CEncodedFrameRing::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    for (EncodedFrameEntry& e : entries_) e = EncodedFrameEntry{};
    pool_.FreeAll();
    writeIndex_ = 0;
    framesSinceKey_ = 0;
    if (guarded_) guarded_->Reset();
}

void CEncodedFrameRing::ResetReader(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    reader.Reset();
}

// Leaves a positioned reader alone, so every read path can call it first.
void CEncodedFrameRing::positionLocked(CRingReader& reader) {
    if (reader.cursor >= 0) return;
    const int c = newestKeyFrom(writeIndex_ - 1);
    // Nothing held yet: read from the next frame written.
    reader.cursor = live(c) ? c : writeIndex_;
}

void CEncodedFrameRing::Position(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    positionLocked(reader);
}

// The entry the reader reads next (its details given to the reader), or
// nullptr with the reason in `result`.
const EncodedFrameEntry* CEncodedFrameRing::nextLocked(CRingReader& reader, int& result) {
    // Cleared before any early return, so a failed read never leaves the previous frame marked
    // valid. Dropping a pin here does not move the cursor: the same entry is offered again.
    reader.valid = false;
    reader.pinned = false;
    positionLocked(reader);
    result = kNothingNew;
    if (reader.cursor == writeIndex_) return nullptr;
    result = kEmpty;
    if (!live(reader.cursor)) return nullptr;
    result = kOk;
    const EncodedFrameEntry& e = entries_[size_t(reader.cursor)];
    reader.frame.header = e.header;
    reader.frame.flags = e.flags;
    reader.frame.time = e.time;
    reader.framesSinceKey = e.framesSinceKey;
    return &e;
}

size_t CEncodedFrameRing::spansOf(const EncodedFrameEntry& e, iovec* out) {
    const uint32_t length = e.header.sizeImage;
    uint32_t done = 0;
    size_t n = 0;
    for (uint8_t s : e.slotIds) {
        if (done >= length || s == EncodedFrameEntry::kNoSlot) break;
        const uint32_t len = std::min(length - done, CFrameSlotPool::kSlotBytes);
        out[n++] = iovec{pool_.Slot(s), len};
        done += len;
    }
    return n;
}

int CEncodedFrameRing::readNextLocked(CRingReader& reader) {
    int result = kOk;
    const EncodedFrameEntry* e = nextLocked(reader, result);
    if (!e) return result;
    if (e->header.sizeImage > reader.frame.size) return kEmpty;
    iovec pieces[EncodedFrameEntry::kMaxSlots];
    uint8_t* dst = reader.frame.data;
    for (size_t k = 0, n = spansOf(*e, pieces); k < n; ++k) {
        std::memcpy(dst, pieces[k].iov_base, pieces[k].iov_len);
        dst += pieces[k].iov_len;
    }
    // Moves only after a full copy; on kEmpty or kNothingNew the reader stays where it is.
    reader.cursor = Wrap(reader.cursor + 1);
    reader.valid = true;
    return kOk;
}

int CEncodedFrameRing::ReadNext(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    return readNextLocked(reader);
}

int CEncodedFrameRing::CatchUp(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    if (reader.cursor >= 0) {
        const int newest = newestKeyFrom(writeIndex_ - 1);
        // Compares the group of the frame read last (cursor - 1) with the newest one. With key
        // frames at 0 and 10 and write index 13, a cursor at 5 jumps to 10 and skips 5 to 9, while
        // a cursor at 12 just reads on.
        if (newest != newestKeyFrom(reader.cursor - 1) && live(newest)) reader.cursor = newest;
    }
    return readNextLocked(reader);
}

uint64_t CEncodedFrameRing::peekLocked(CRingReader& reader) {
    positionLocked(reader);
    if (reader.cursor == writeIndex_ || !live(reader.cursor)) return 0;
    return FrameStamp(entries_[size_t(reader.cursor)].time);
}

uint64_t CEncodedFrameRing::Peek(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    return peekLocked(reader);
}

uint64_t CEncodedFrameRing::ReadNextUnless(CRingReader& reader, uint64_t last) {
    std::lock_guard<std::mutex> g(lock_);
    const uint64_t s = peekLocked(reader);
    if (s != 0 && s != last) readNextLocked(reader);
    // The stamp comes back whether or not a frame was read; the caller checks reader.Valid() or
    // compares it with `last`.
    return s;
}

uint64_t CEncodedFrameRing::PinNextUnless(CRingReader& reader, uint64_t last, EncodedFrameSpans& spans) {
    std::lock_guard<std::mutex> g(lock_);
    spans.count = 0;
    const uint64_t s = peekLocked(reader);
    if (s == 0 || s == last) return s;
    // This path has already moved the cursor and leaves pinned false, so a later Unpin does
    // nothing and callers can treat both kinds of reader alike.
    if (&reader != guarded_) {
        // Nothing keeps the entry for this reader: its own copy.
        if (readNextLocked(reader) == kOk)
            spans.pieces[spans.count++] = iovec{reader.frame.data, reader.frame.header.sizeImage};
        return s;
    }
    int result = kOk;
    const EncodedFrameEntry* e = nextLocked(reader, result);
    if (!e) return s;
    spans.count = spansOf(*e, spans.pieces.data());
    // The cursor stays on the entry, so guardedUnread still counts it and Write cannot recycle its
    // slots.
    reader.pinned = true;
    reader.valid = true;
    return s;
}

void CEncodedFrameRing::Unpin(CRingReader& reader) {
    std::lock_guard<std::mutex> g(lock_);
    if (!reader.pinned) return;
    reader.pinned = false;
    reader.cursor = Wrap(reader.cursor + 1);
}

// Searches backwards from the reader's position, so a positioned reader never moves forward. With
// key frames at 10:00:00, :05 and :10, a clock at 10:00:12 and seconds = 5, the limit is 10:00:07
// and the walk stops at :05.
void CEncodedFrameRing::Rewind(CRingReader& reader, int seconds) {
    const auto now = platform::clock().now();
    const uint64_t limit =
        FrameStamp(platform::Clock::toLocal(now - std::chrono::seconds(seconds > 0 ? seconds : 0)));
    std::lock_guard<std::mutex> g(lock_);
    positionLocked(reader);
    int p = reader.cursor;
    if (p == writeIndex_ || !live(p)) return;
    int best = p;  // always a key frame that is held
    for (int n = 0; n < kEntries; ++n) {
        const EncodedFrameEntry& e = entries_[size_t(p)];
        if (e.framesSinceKey == 0) {
            best = p;
            if (FrameStamp(e.time) <= limit) break;
        }
        const int prev = Wrap(p - 1);
        // Beyond the gap lie the newest frames again, so the walk ends there or at the first entry
        // without bytes.
        if (prev == writeIndex_ || !live(prev)) break;
        p = prev;
    }
    reader.cursor = best;
}

int CEncodedFrameRing::WriteIndex() {
    std::lock_guard<std::mutex> g(lock_);
    return writeIndex_;
}

EncodedFrameEntry CEncodedFrameRing::Entry(int i) {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy, whose slot numbers may be reused as soon as the lock is released.
    return entries_[size_t(Wrap(i))];
}

int CEncodedFrameRing::FreeSlots() {
    std::lock_guard<std::mutex> g(lock_);
    return pool_.FreeCount();
}
