#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/encoded_frame_ring.h"
#include "shared/storage/storage.h"
#include "test_time.h"

namespace {

platform::SystemTime At(int minute, int second, int ms, int hour = 12) {
    return TestTime(hour, minute, second, ms);
}

// Frame n: `bytes` bytes of value n, 100 ms after the previous one.
struct Writer {
    CEncodedFrameRing& ring;
    int n = 0;
    int Write(bool key, uint32_t bytes = 1000) {
        std::vector<uint8_t> data(bytes, uint8_t(n));
        BitmapInfoHeader h;
        h.width = 320;
        h.height = 240;
        h.compression = 0x3234504D;
        h.sizeImage = bytes;
        const int ms = n * 100;
        ++n;
        return ring.Write(h, data.data(), At(0, ms / 1000, ms % 1000), key ? 1u : 0u);
    }
};

int UsedSlots(CEncodedFrameRing& ring) { return CFrameSlotPool::kSlots - ring.FreeSlots(); }

// The frame number a reader holds (every byte of frame n is n).
int Held(const CRingReader& r) { return r.valid ? r.frame.data[0] : -1; }

}  // namespace

TEST(FrameStampTest, EveryRealTimeIsNonZeroAndOrdered) {
    EXPECT_EQ(FrameStamp(platform::SystemTime{}), 0u);
    const uint64_t top = FrameStamp(At(0, 0, 0));  // a frame at hh:00:00.000
    EXPECT_NE(top, 0u);
    EXPECT_LT(FrameStamp(At(59, 59, 999, 11)), top);
    EXPECT_LT(top, FrameStamp(At(0, 0, 1)));
    EXPECT_NE(FrameStamp(At(1, 5, 0)), FrameStamp(At(2, 5, 0)));
}

TEST(EncodedFrameRingTest, GapMovesAheadAndFreesTheOldestEntry) {
    CEncodedFrameRing ring;
    Writer w{ring};
    for (int i = 0; i < 32; ++i) ASSERT_EQ(w.Write(i % 10 == 0), 0);
    // 32 writes: the write index is back at 0, whose entry is the gap.
    EXPECT_EQ(ring.WriteIndex(), 0);
    EXPECT_FALSE(ring.Entry(0).stored);
    EXPECT_EQ(ring.Entry(0).slotIds[0], EncodedFrameEntry::kNoSlot);
    EXPECT_EQ(UsedSlots(ring), 31);
    // The 33rd write frees the entry that becomes the gap (entry 1).
    ASSERT_EQ(w.Write(false), 0);
    EXPECT_EQ(ring.WriteIndex(), 1);
    EXPECT_FALSE(ring.Entry(1).stored);
    EXPECT_TRUE(ring.Entry(0).stored);
    EXPECT_EQ(UsedSlots(ring), 31);
    EXPECT_EQ(ring.Entry(0).framesSinceKey, 2);  // frame 32 after key 30
}

TEST(EncodedFrameRingTest, OversizedFrameIsRefusedWithoutChange) {
    CEncodedFrameRing ring;
    Writer w{ring};
    ASSERT_EQ(w.Write(true), 0);
    EXPECT_EQ(w.Write(true, CEncodedFrameRing::kMaxFrameBytes + 1), CEncodedFrameRing::kNoRoom);
    EXPECT_EQ(ring.WriteIndex(), 1);
    EXPECT_EQ(w.Write(true, CEncodedFrameRing::kMaxFrameBytes), 0);  // exactly 8 slots fit
}

TEST(EncodedFrameRingTest, FullArenaKeepsTheTwoNewestGroupsAndRetries) {
    CEncodedFrameRing ring;
    Writer w{ring};
    // Groups of 3 frames of 4 slots: 16 frames fill the 64 slots.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(w.Write(i % 3 == 0, 4 * 8192), 0) << i;
    EXPECT_EQ(ring.FreeSlots(), 0);
    // Frame 16 continues the group of key 15: room is made by dropping
    // everything before key 12 (the second-newest key frame).
    ASSERT_EQ(w.Write(false, 4 * 8192), 0);
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(ring.Entry(i).stored) << i;
    for (int i = 12; i <= 16; ++i) EXPECT_TRUE(ring.Entry(i).stored) << i;
    EXPECT_EQ(UsedSlots(ring), 5 * 4);
}

TEST(EncodedFrameRingTest, ReadingAtTheWriteIndexGivesNothingNew) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader r;
    EXPECT_EQ(ring.ReadNext(r), CEncodedFrameRing::kNothingNew);  // empty ring
    EXPECT_FALSE(r.valid);
    ASSERT_EQ(w.Write(true), 0);
    ASSERT_EQ(w.Write(false), 0);
    EXPECT_EQ(ring.ReadNext(r), 0);
    EXPECT_EQ(Held(r), 0);
    EXPECT_TRUE(r.frame.IsKeyFrame());
    EXPECT_EQ(ring.ReadNext(r), 0);
    EXPECT_EQ(Held(r), 1);
    EXPECT_EQ(r.framesSinceKey, 1);
    EXPECT_EQ(r.frame.header.sizeImage, 1000u);
    EXPECT_EQ(ring.ReadNext(r), CEncodedFrameRing::kNothingNew);
    EXPECT_FALSE(r.valid);
}

TEST(EncodedFrameRingTest, ReaderOnAnEmptyRingReadsTheFirstFrameWritten) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader r;
    EXPECT_EQ(ring.Peek(r), 0u);
    ASSERT_EQ(w.Write(true), 0);
    EXPECT_EQ(ring.Peek(r), FrameStamp(At(0, 0, 0)));
    EXPECT_EQ(ring.ReadNext(r), 0);
    EXPECT_EQ(Held(r), 0);
}

// The recorder's store step: it reads an entry only when its stamp is new,
// else the reader stays where it is.
TEST(EncodedFrameRingTest, ReadNextUnlessReadsOnlyAStampThatIsNew) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader r;
    EXPECT_EQ(ring.ReadNextUnless(r, 0), 0u);  // empty ring: nothing read
    EXPECT_FALSE(r.valid);
    ASSERT_EQ(w.Write(true), 0);
    ASSERT_EQ(w.Write(false), 0);
    const uint64_t first = FrameStamp(At(0, 0, 0)), second = FrameStamp(At(0, 0, 100));
    struct Case {
        uint64_t last;
        uint64_t stamp;  // what the call gives
        int held;        // the frame the reader holds after it (-1: none read)
    };
    const Case cases[] = {
        {first, first, -1},  // the stamp already stored: not read again
        {0, first, 0},       // a new stamp: read, the reader moves on
        {first, second, 1},
        {second, 0, -1},     // at the write index: nothing to read
    };
    for (const Case& c : cases) {
        r.valid = false;
        EXPECT_EQ(ring.ReadNextUnless(r, c.last), c.stamp) << c.last;
        EXPECT_EQ(Held(r), c.held) << c.last;
    }
}

TEST(EncodedFrameRingTest, TwoReadersReadIndependently) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader a, b;
    ASSERT_EQ(w.Write(true), 0);
    for (int i = 1; i < 5; ++i) ASSERT_EQ(w.Write(false), 0);
    // Both start at the newest key frame; a reads everything, b only two.
    std::vector<int> seenA, seenB;
    while (ring.ReadNext(a) == 0) seenA.push_back(Held(a));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ring.ReadNext(b), 0);
        seenB.push_back(Held(b));
    }
    EXPECT_EQ(seenA, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(seenB, (std::vector<int>{0, 1}));
    ASSERT_EQ(w.Write(false), 0);
    EXPECT_EQ(ring.ReadNext(a), 0);
    EXPECT_EQ(Held(a), 5);
    EXPECT_EQ(ring.ReadNext(b), 0);
    EXPECT_EQ(Held(b), 2);
}

TEST(EncodedFrameRingTest, ReaderAGroupBehindJumpsToTheNewestKeyFrame) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader r;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.Write(i == 0), 0);
    ASSERT_EQ(ring.CatchUp(r), 0);
    EXPECT_EQ(Held(r), 0);
    ASSERT_EQ(ring.CatchUp(r), 0);  // same group: goes on in order
    EXPECT_EQ(Held(r), 1);
    // Two more groups start (keys 3 and 6): the reader resumes at key 6.
    for (int i = 3; i < 8; ++i) ASSERT_EQ(w.Write(i == 3 || i == 6), 0);
    ASSERT_EQ(ring.CatchUp(r), 0);
    EXPECT_EQ(Held(r), 6);
    EXPECT_EQ(r.framesSinceKey, 0);
    ASSERT_EQ(ring.CatchUp(r), 0);
    EXPECT_EQ(Held(r), 7);
    EXPECT_EQ(ring.CatchUp(r), CEncodedFrameRing::kNothingNew);
}

TEST(EncodedFrameRingTest, RewindStartsAtAKeyFrameOfThePreRecordTime) {
    platform::FakeClock clock;
    platform::setClock(&clock);
    // Frames every 100 ms from 12:00:00.000, keys every 10; now is 12:00:03.0.
    std::tm tm{};
    tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = 17, tm.tm_hour = 12, tm.tm_isdst = -1;
    clock.setWall(std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::seconds(3));
    CEncodedFrameRing ring;
    Writer w{ring};
    for (int i = 0; i < 30; ++i) ASSERT_EQ(w.Write(i % 10 == 0), 0);
    struct Case {
        int seconds;
        int first;  // frame the reader starts with
    } cases[] = {
        {0, 20},  // the newest key frame
        {1, 20},  // limit 02.0: key 20 is at the limit
        {2, 10},  // limit 01.0
        {9, 0},   // everything newer than the limit: the oldest key frame held
    };
    for (const Case& c : cases) {
        CRingReader r;
        ring.Rewind(r, c.seconds);
        ASSERT_EQ(ring.ReadNext(r), 0);
        EXPECT_EQ(Held(r), c.first) << c.seconds;
    }
    platform::setClock(nullptr);
}

// The recorder's reader never loses a frame it has not stored: the ring
// refuses new frames instead of recycling its unread entries.
TEST(EncodedFrameRingTest, GuardedReaderKeepsItsUnreadEntries) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader guarded, other;
    ring.SetGuardedReader(&guarded);
    ASSERT_EQ(w.Write(true), 0);
    ring.Position(guarded);  // unread from frame 0 on
    for (int i = 1; i < 31; ++i) ASSERT_EQ(w.Write(i % 10 == 0), 0);
    // 31 unread entries: the next write would turn frame 0 into the gap.
    EXPECT_EQ(w.Write(false), CEncodedFrameRing::kBacklogFull);
    EXPECT_EQ(ring.WriteIndex(), 31);
    // An unguarded reader is still served.
    EXPECT_EQ(ring.CatchUp(other), 0);
    EXPECT_EQ(Held(other), 30);
    // Reading one entry makes room for one more frame.
    ASSERT_EQ(ring.ReadNext(guarded), 0);
    EXPECT_EQ(Held(guarded), 0);
    w.n = 31;
    EXPECT_EQ(w.Write(false), 0);
    std::vector<int> rest;
    while (ring.ReadNext(guarded) == 0) rest.push_back(Held(guarded));
    ASSERT_EQ(rest.size(), 31u);
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], int(i) + 1);
}

TEST(EncodedFrameRingTest, FullArenaNeverFreesTheGuardedReadersEntries) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader guarded;
    ring.SetGuardedReader(&guarded);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(w.Write(i % 3 == 0, 4 * 8192), 0);
    ring.Position(guarded);  // at key 15
    guarded.cursor = 3;      // as if it had stored frames 0-2
    // Room can only come from frames 0-2, which hold 12 slots: enough for 8.
    ASSERT_EQ(w.Write(false, 8 * 8192), 0);
    for (int i = 3; i <= 16; ++i) EXPECT_TRUE(ring.Entry(i).stored) << i;
    // 4 slots are left and nothing the reader has not read can go: refused.
    EXPECT_EQ(w.Write(false, 8 * 8192), CEncodedFrameRing::kNoRoom);
    for (int i = 3; i <= 16; ++i) EXPECT_TRUE(ring.Entry(i).stored) << i;
    std::vector<int> read;
    while (ring.ReadNext(guarded) == 0) read.push_back(Held(guarded));
    EXPECT_EQ(read.size(), 14u);
    EXPECT_EQ(read.front(), 3);
    EXPECT_EQ(read.back(), 16);
}

TEST(EncodedFrameRingTest, ResetEmptiesEverything) {
    CEncodedFrameRing ring;
    Writer w{ring};
    CRingReader guarded;
    ring.SetGuardedReader(&guarded);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(w.Write(i == 0), 0);
    ring.Position(guarded);
    ring.Reset();
    EXPECT_EQ(ring.WriteIndex(), 0);
    EXPECT_EQ(ring.FreeSlots(), CFrameSlotPool::kSlots);
    EXPECT_FALSE(guarded.Positioned());
    EXPECT_EQ(ring.Entry(0).time.year, 0);
}

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One recording: a ring with the recorder's reader guarded, and its file.
struct Recording {
    CEncodedFrameRing ring;
    CRingReader reader;
    CStorage storage;
    uint64_t last = 0;
    Recording(std::time_t hour, const std::string& root) : storage(1, hour, root, true) {
        ring.SetGuardedReader(&reader);
        ring.Position(reader);
    }
    ~Recording() { ring.SetGuardedReader(nullptr); }
    void Append(std::span<const iovec> payload, std::time_t hour) {
        const BitmapInfoHeader& h = reader.frame.header;
        const platform::SystemTime& t = reader.frame.time;
        const HourStamp stamp = MakeHourStamp(t.minute, t.second, t.milliseconds);
        storage.AppendVideoFrame(payload, uint16_t(h.width), uint16_t(h.height), h.bitCount, h.compression,
                                 reader.frame.IsKeyFrame(), hour + t.minute * 60 + t.second, &stamp, true);
    }
};

}  // namespace

// The recorder's store step, by the reader's own copy and by the slots as
// they lie: the same frames give the same hour file, also when the ring is
// full (unread entries refuse frames) and when a frame's slots wrap past the
// arena's end.
TEST(EncodedFrameRingTest, StoringFromTheSlotsWritesTheSameFileAsFromACopy) {
    platform::test::TempDir tmp{"kx_ring_store"};
    const platform::SystemTime first = At(0, 0, 0);
    const std::time_t hour = platform::Clock::fromLocal(first);
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(hour + 61));
    platform::setClock(&clock);
    const std::string rootCopy = (tmp.path() / "copy").string();
    const std::string rootSlots = (tmp.path() / "slots").string();
    int refusedFull = 0, refusedNoRoom = 0, stored = 0, wrapped = 0, pieces = 0;
    {
        Recording copy(hour, rootCopy), slots(hour, rootSlots);
        const uint32_t sizes[] = {100, 8192, 8193, 20000, 4 * 8192 - 7, 65536};
        uint32_t rnd = 12345;
        auto next = [&](uint32_t n) {
            rnd = rnd * 1103515245u + 12345u;
            return (rnd >> 16) % n;
        };
        int n = 0;
        bool key = true;
        for (int step = 0; step < 600; ++step) {
            // Bursts of writes, sometimes longer than the ring, then a few stores.
            const int writes = int(next(step < 40 ? 40 : 6));
            for (int k = 0; k < writes; ++k, ++n) {
                // Small frames on even steps fill the entries before the arena.
                const uint32_t size = sizes[next(step % 2 ? 6 : 1)];
                std::vector<uint8_t> data(size);
                for (uint32_t b = 0; b < size; ++b) data[b] = uint8_t(n * 7 + b * 13 + (b >> 8));
                BitmapInfoHeader h;
                h.width = 320;
                h.height = 240;
                h.bitCount = 12;
                h.compression = 0x3234504D;
                h.sizeImage = size;
                const int ms = n * 40;
                const platform::SystemTime t = At(ms / 60000, ms / 1000 % 60, ms % 1000);
                const uint32_t flags = key || next(8) == 0 ? 1u : 0u;
                const int a = copy.ring.Write(h, data.data(), t, flags);
                ASSERT_EQ(slots.ring.Write(h, data.data(), t, flags), a) << "frame " << n;
                refusedFull += a == CEncodedFrameRing::kBacklogFull;
                refusedNoRoom += a == CEncodedFrameRing::kNoRoom;
                key = a != CEncodedFrameRing::kOk;  // as the recorder does after a refusal
            }
            const int stores = int(next(8));
            for (int k = 0; k < stores; ++k) {
                const uint64_t a = copy.ring.ReadNextUnless(copy.reader, copy.last);
                EncodedFrameSpans spans;
                const uint64_t b = slots.ring.PinNextUnless(slots.reader, slots.last, spans);
                ASSERT_EQ(a, b);
                if (a != 0 && a != copy.last) {
                    copy.last = slots.last = a;
                    ASSERT_TRUE(copy.reader.Valid());
                    ASSERT_TRUE(slots.reader.Valid());
                    const iovec whole{copy.reader.frame.data, copy.reader.frame.header.sizeImage};
                    copy.Append({&whole, 1}, hour);
                    slots.Append(spans.Pieces(), hour);
                    ++stored;
                    pieces += int(spans.count);
                    for (size_t p = 1; p < spans.count; ++p)
                        wrapped += spans.pieces[p].iov_base < spans.pieces[p - 1].iov_base;
                }
                slots.ring.Unpin(slots.reader);
            }
        }
    }
    platform::setClock(nullptr);
    EXPECT_GT(refusedFull, 0);
    EXPECT_GT(refusedNoRoom, 0);
    EXPECT_GT(wrapped, 0);
    EXPECT_GT(pieces, stored);
    EXPECT_GT(stored, 200);
    // Every file of the recording (the hour file and what goes with it).
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(rootCopy)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = std::filesystem::relative(e.path(), rootCopy).string();
        SCOPED_TRACE(rel);
        const auto a = FileBytes(e.path().string());
        EXPECT_EQ(FileBytes(rootSlots + "/" + rel), a);
        files += e.path().extension() == ".qmr" && a.size() > 200u * 100u;
    }
    EXPECT_EQ(files, 1);
}
