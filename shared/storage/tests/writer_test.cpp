/*
 * Exercises CStorage as the writer of hour files: frames, text and audio go in, and the result is
 * judged by raw bytes, by a chunk walk, or through a second CStorage opened on the path alone.
 * Clock, save root source, log hook, write hook, time zone and file size limit are process-wide,
 * so a test that changes one puts it back. SmallDisk and HeldFlushes install themselves as the
 * write hook to play a full or slow disk, and are declared before the writers they watch so that
 * they outlive them.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <csignal>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "shared/storage/background_flush.h"
#include "shared/storage/storage_internal.h"
#include "shared/storage/tests/storage_test_util.h"

namespace fs = std::filesystem;
using namespace storage;
using namespace storage_test;

namespace {

// Little-endian byte builder for expected files, independent of the record structs.
struct Bytes {
    // The bytes so far; each method appends here and returns the builder, so calls chain in file
    // order.
    std::vector<uint8_t> v;
    // Pushes the low byte first whatever the host's byte order: 0x04000003 becomes 03 00 00 04.
    Bytes& u32(uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& u16(uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
        return *this;
    }
    // Fills exactly width bytes: shorter text is padded with zeros, longer text is cut. A tag of
    // full width gets no terminator.
    Bytes& text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i) v.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    Bytes& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    // The 28-byte header that opens every chunk of the expected file. The length leaves these 28
    // bytes out: the file header passes 56 and occupies 84. A prev of -1 becomes FF FF FF FF,
    // while next uses 0 for no link.
    Bytes& chunk(const char* tag, uint32_t date, uint32_t seq, uint32_t own, uint32_t len, int32_t prev,
                 uint32_t next) {
        return text(tag, 4).u32(date).u32(seq).u32(own).u32(len).u32(uint32_t(prev)).u32(next);
    }
};

using WriterTest = StorageTest;

TEST_F(WriterTest, OneFrameFileHasExactBytes) {
    const std::time_t hour = LocalTime(2003, 4, 10, 14);
    ASSERT_EQ(hour, 1049983200);  // tests run in UTC
    // The file header records the time at which it was made, so the clock is pinned to
    // 14:05:06.789; that time comes back below as 5 | 6 << 6 | 789 << 12.
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(hour + 5 * 60 + 6) +
                              std::chrono::milliseconds(789));
    platform::setClock(&clock);
    {
        // The scope ends the writer before the clock is restored and the file is read.
        CStorage s(3, hour, root, true);
        const HourStamp stamp = MakeHourStamp(12, 34, 567);
        ASSERT_TRUE(
            s.AppendVideoFrame("ABCDE", 320, 240, 12, MakeFourCC("MP42"), 5, true, hour, &stamp, false));
    }
    platform::setClock(nullptr);
    const std::string path = root + "/Camera3/20030410/2003041014_03.qmr";
    // Packed by hand: month 4 from bit 7, day 10 from bit 11, hour 14 from bit 16. The channel and
    // the year past 2000 are both 3 here and take the two ends. The result is 7229955.
    const uint32_t date = 3 | 4 << 7 | 10 << 11 | 14 << 16 | 3 << 21;
    // Minute in bits 0 to 5, second in bits 6 to 11, millisecond from bit 12, giving 2324620.
    // Spelled out so that the check does not lean on MakeHourStamp.
    const uint32_t stamp = 12 | 34 << 6 | 567 << 12;
    // Places follow from the chunk sizes: 84 bytes of file header, then three stream records of 28
    // + 24 = 52 bytes at 84, 136 and 188, so data starts at 240. The sequence number runs on
    // across the kinds of chunk, here from 0 to 5.
    Bytes e;
    e.chunk("QMDB", date, 0, 0, 56, -1, 0)
        .u32(0x04000003)
        .text("Quillon Systems", 32)
        .u32(1049983200)
        .u32(5 | 6 << 6 | 789 << 12)
        .u32(84)
        .u32(136)
        .u32(188);
    // Stream 100 is the video: one chunk, at 240 as both first and last, and one index block, at
    // 313 as both first and last. The two unused streams hold ~0 for a first place and 0 for a
    // last one.
    e.chunk("STRM", date, 1, 84, 24, -1, 0).u32(100).u32(1).u32(240).u32(240).u32(313).u32(313);
    e.chunk("STRM", date, 2, 136, 24, -1, 0).u32(101).u32(0).u32(~0u).u32(0).u32(~0u).u32(0);
    e.chunk("STRM", date, 3, 188, 24, -1, 0).u32(102).u32(0).u32(~0u).u32(0).u32(~0u).u32(0);
    // The video record takes 28 + 40 = 68 bytes and its length field counts the payload alone, so
    // the next chunk starts at 240 + 68 + 5 = 313, without padding.
    e.chunk("VIDO", date, 4, 240, 5, -1, 0)
        .u16(68)
        .u16(0)
        .u32(stamp)
        .u16(320)
        .u16(240)
        .u16(12)
        .u16(0)
        .text("MP42", 4)
        .u32(5)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .text("ABCDE", 5);
    // An index block has its full size even for one frame: 512 stamps, then 512 offsets, with
    // unused places zero. That makes 28 + 20 + 4096 = 4144 bytes, although its length field is 0.
    e.chunk("INDX", date, 5, 313, 0, -1, 0)
        .u32(stamp)
        .u32(0)
        .u32(1)
        .u32(240)
        .u32(0)
        .u32(stamp)
        .zeros(511 * 4)
        .u32(240)
        .zeros(511 * 4);
    EXPECT_EQ(Slurp(path), e.v);

    Bytes side;
    // One entry for the one index block: the frame's stamp as both first and last, then 313, where
    // the block lies.
    side.u32(8).u32(24).u32(1).u32(stamp).u32(stamp).u32(313).u32(0);
    EXPECT_EQ(Slurp(root + "/Camera3/20030410/2003041014_03.log"), side.v);
}

// An index block holds 512 frames, so frame index 512 has to land in slot 0 of a fresh block that
// is linked with the first in both directions.
TEST_F(WriterTest, Frame513OpensSecondIndexBlock) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(1, hour, root, true);
    AppendFrames(s, hour, 0, 513);
    const IndexBlock& second = s.CurrentVideoBlock();
    const StreamRecord& video = s.Stream(kVideoStreamId);
    EXPECT_EQ(second.count, 1u);
    EXPECT_EQ(video.lastIndex, second.chunk.ownOffset);
    EXPECT_EQ(uint32_t(second.chunk.previous), uint32_t(video.firstIndex));
    EXPECT_EQ(video.chunkCount, 513u);
    const std::string path = s.GetFilePath();
    s.Close();

    // Opened by path alone, the reader works from the file, so the checks below test the written
    // links and not the writer's memory.
    CStorage r(path);
    VideoFrameRecord last;
    ASSERT_TRUE(r.ReadLastVideo(last, nullptr));
    EXPECT_EQ(last.slot, 0u);
    IndexBlock first;
    ASSERT_TRUE(r.ReadFirstIndexBlock(first, kVideoStreamId));
    EXPECT_EQ(first.count, 512u);
    EXPECT_EQ(first.chunk.next, r.Stream(kVideoStreamId).lastIndex);
    ASSERT_TRUE(r.LoadSideIndex(hour));
    // One side index entry per block: the first ends at 51.1 s (frame 511), the second begins at
    // 51.2 s (frame 512).
    ASSERT_EQ(r.VideoSideIndex().size(), 2u);
    EXPECT_EQ(r.VideoSideIndex()[0].lastStamp, StampOf(511));
    EXPECT_EQ(r.VideoSideIndex()[1].firstStamp, StampOf(512));
    EXPECT_TRUE(fs::exists(path.substr(0, path.size() - 4) + ".log"));
}

// A chunk's forward link goes out with the next chunk's bytes when nothing
// lies between them; index blocks, text and large frames in between must
// still leave whole chains.
TEST_F(WriterTest, LinksWrittenWithTheNextChunkLeaveWholeChains) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(3, hour, root, true);
    LogFont font{};
    // Frames 7, 57, 107 and so on are 40000 bytes, the others 64 to 363. Writing and reading back
    // both take the size from here, so each payload can be rebuilt for comparison.
    auto sizeOf = [](int i) { return i % 50 == 7 ? size_t(40000) : size_t(64 + i % 300); };
    for (int i = 0; i < 600; ++i) {
        // Seven notes, before frames 5, 102, 199 and so on up to 587, put a text chunk between two
        // video chunks. With 600 frames the 512 of one index block are passed too, so a block also
        // comes to lie in the middle of the chain.
        if (i % 97 == 5) {
            ASSERT_TRUE(s.AppendText("note " + std::to_string(i), font, 0, 0, 200, hour, nullptr, false));
        }
        const HourStamp stamp = StampOf(i);
        const auto bytes = FrameBytes(i, sizeOf(i));
        ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), uint32_t(bytes.size()),
                                       i % 10 == 0, hour, &stamp, false));
    }
    const std::string path = s.GetFilePath();
    s.Close();

    CStorage r(path);
    EXPECT_FALSE(r.IsRecovered());
    CStorage::Payload payload;
    VideoFrameRecord v;
    ASSERT_TRUE(r.ReadFirstVideo(v, &payload));
    // Steps forward and checks each link from both ends: this frame's next must equal the
    // following frame's own offset, and that frame's previous must point back here. Frame 599 ends
    // the chain with next 0.
    for (int i = 0;; ++i) {
        ASSERT_EQ(payload, FrameBytes(i, sizeOf(i))) << "frame " << i;
        if (i == 599) {
            EXPECT_EQ(v.chunk.next, 0u);
            break;
        }
        const VideoFrameRecord next = r.StepVideo(&payload, v, 1);
        ASSERT_NE(next.chunk.sequence, kBadSequence) << "frame " << i + 1;
        EXPECT_EQ(v.chunk.next, next.chunk.ownOffset) << "frame " << i;
        EXPECT_EQ(uint32_t(next.chunk.previous), v.chunk.ownOffset) << "frame " << i + 1;
        v = next;
    }
}

TEST_F(WriterTest, ReopeningContinuesTheChains) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    // Taken before the first writer ends: the place that frame 300, written by the second one,
    // must link back to.
    uint32_t formerLast;
    {
        CStorage s(2, hour, root, true);
        AppendFrames(s, hour, 0, 300);
        formerLast = s.Stream(kVideoStreamId).lastChunk;
    }
    CStorage s(2, hour, root, true);
    AppendFrames(s, hour, 300, 1);
    const std::string path = s.GetFilePath();
    s.Close();
    CStorage r(path);
    VideoFrameRecord last;
    ASSERT_TRUE(r.ReadLastVideo(last, nullptr));
    EXPECT_EQ(uint32_t(last.chunk.previous), formerLast);
    // Slot 300 and a block count of 301 show that the second writer went on filling the existing
    // index block and did not start another.
    EXPECT_EQ(last.slot, 300u);
    EXPECT_EQ(r.Stream(kVideoStreamId).chunkCount, 301u);
    EXPECT_EQ(r.CurrentVideoBlock().count, 301u);
    EXPECT_FALSE(r.IsRecovered());
}

TEST_F(WriterTest, NewFileWithoutDataIsRemovedWithItsFolder) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(4, hour, root, true);
    const std::string path = s.GetFilePath();
    ASSERT_TRUE(fs::exists(path));
    // The headers alone, 84 + 3 * 52 bytes, which are on disk as soon as the writer is
    // constructed.
    EXPECT_EQ(fs::file_size(path), 240u);
    ASSERT_TRUE(s.Close());
    EXPECT_FALSE(fs::exists(path));
    // The day folder goes with its one file, while the camera folder above it stays.
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
    EXPECT_TRUE(fs::exists(root + "/Camera4"));
}

// A root the test moves; every move is a new answer.
struct SteeredRoot : SaveRootSource {
    std::string root;
    // Goes up with each Move; the writer compares it with the value it kept to learn whether Root
    // must be called again.
    uint64_t generation = 1;
    // Counts calls of Root but not of Generation, so a test can tell that the cheaper question was
    // enough.
    int reads = 0;
    std::string Root(uint64_t* g) override {
        ++reads;
        *g = generation;
        return root;
    }
    uint64_t Generation() override { return generation; }
    void Move(std::string to) {
        root = std::move(to);
        ++generation;
    }
};

TEST_F(WriterTest, HourChangeAndRootSwitchMoveTheNextFrame) {
    auto source = std::make_shared<SteeredRoot>();
    source->Move(root);
    CStorage::SetSaveRootSource(source);

    const std::time_t h7 = LocalTime(2024, 5, 6, 7), h8 = h7 + 3600;
    // Given neither hour nor root, this writer gets its folder from the source and its hour from
    // the time of the frame.
    CStorage s(5, 0, "", true);
    const auto bytes = FrameBytes(0, 10);
    const HourStamp a = MakeHourStamp(59, 59, 0), b = MakeHourStamp(0, 0, 5);
    // This frame is at 07:59:59 and the next in the following hour. With true as the last argument
    // each goes to the file of its own hour, without an explicit switch.
    ASSERT_TRUE(
        s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h7 + 3599, &a, true));
    const std::string first = s.GetFilePath();
    ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8, &b, true));
    EXPECT_EQ(first, HourPath(5, h7));
    EXPECT_EQ(s.GetFilePath(), HourPath(5, h8));
    EXPECT_TRUE(fs::exists(first.substr(0, first.size() - 4) + ".log"));  // closed with its side index
    EXPECT_EQ(source->reads, 1);  // asked again only when the answer changes

    source->Move((dir / "second").string());
    ASSERT_TRUE(
        s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8 + 1, nullptr, true));
    // rfind with start 0 can match at the beginning alone, so this tests the prefix of the path.
    EXPECT_EQ(s.GetFilePath().rfind((dir / "second/Camera5/").string(), 0), 0u);

    // A new source is asked even when its generation equals the one the
    // writer kept from the old source.
    auto other = std::make_shared<SteeredRoot>();
    other->root = root;
    // Two moves took the first source from 1 to 3. This one gets 3 as well, and its root is set
    // directly because Move would raise the number. The change of source itself is then the one
    // sign that the answer is new.
    other->generation = source->generation;
    CStorage::SetSaveRootSource(other);
    const HourStamp c = MakeHourStamp(0, 3, 0);  // after the frame already in that file
    ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8 + 2, &c, true));
    EXPECT_EQ(s.GetFilePath(), HourPath(5, h8));

    // An empty root keeps the writer below its previous folder.
    other->Move("");
    const HourStamp d = MakeHourStamp(0, 4, 0);
    ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8 + 3, &d, true));
    EXPECT_EQ(s.GetFilePath(), HourPath(5, h8));
    s.Shutdown();

    // Without a root, or without a source, a new writer has no folder and writes nothing.
    CStorage fresh(6, 0, "", true);
    EXPECT_EQ(fresh.ChannelFolder(), "");
    EXPECT_FALSE(
        fresh.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8, nullptr, true));
    CStorage::SetSaveRootSource(nullptr);
    CStorage none(6, 0, "", true);
    EXPECT_EQ(none.ChannelFolder(), "");
    EXPECT_FALSE(
        none.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 10, true, h8, nullptr, true));
}

TEST_F(WriterTest, TextChunksAndEmptyText) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(1, hour, root, true);
    LogFont font{};
    font.height = -12;
    std::strcpy(font.faceName, "Sans");
    // Comes before frame 0, so that frame's record can name it as the text in force.
    ASSERT_TRUE(s.AppendText("Gate\nNorth", font, 0x00FF00, 0, 200, hour, nullptr, false));
    AppendFrames(s, hour, 0, 2);
    // Empty text adds no chunk, as the count of 1 shows. It ends the earlier note for the frames
    // that follow, whose latestText is 0.
    ASSERT_TRUE(s.AppendText("", font, 0, 0, 200, hour, nullptr, false));
    AppendFrames(s, hour, 10, 1);
    EXPECT_EQ(s.Stream(kTextStreamId).chunkCount, 1u);
    const std::string path = s.GetFilePath();
    s.Close();

    CStorage r(path);
    VideoFrameRecord v;
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    TextRecord t;
    std::string text;
    ASSERT_TRUE(r.ReadTextOfVideo(v, t, &text));
    EXPECT_EQ(text, "Gate\nNorth");
    EXPECT_EQ(t.colour, 0x00FF00u);
    EXPECT_STREQ(t.font.faceName, "Sans");
    ASSERT_TRUE(r.ReadLastVideo(v, nullptr));
    EXPECT_EQ(v.latestText, 0u);
    // Having no text is not a failure: the call returns true and marks the record with
    // kBadSequence.
    EXPECT_TRUE(r.ReadTextOfVideo(v, t, &text));
    EXPECT_EQ(t.chunk.sequence, kBadSequence);
}

// Stamps never go backwards within a file: when the clock falls back, the
// repeated hour keeps its one file and older data is refused.
TEST_F(WriterTest, RepeatedHourAfterFallBackNeverWritesOlderStamps) {
    const char* old = getenv("TZ");
    // Copied because setenv may overwrite the string that getenv points to. The pointer itself
    // serves later to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // Local time conversions need not look at TZ again by themselves, so tzset follows the change
    // here and the restore at the end.
    tzset();
    // 2024-11-03: 01:00-01:59 happens twice (EDT, then EST).
    const std::time_t firstPass = 1730610000;  // 01:00 EDT
    // An hour later in real time, yet local time reads 01:00 again, so both times share one hour
    // key and one file.
    const std::time_t secondPass = firstPass + 3600;
    EXPECT_EQ(HourKey(firstPass), HourKey(secondPass));
    CStorage s(1, 0, root, true);
    const auto bytes = FrameBytes(0, 16);
    ASSERT_TRUE(s.SwitchToHour(firstPass));
    HourStamp st = MakeHourStamp(30, 0, 0);
    ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 16, true, firstPass + 1800,
                                   &st, true));
    const std::string path = s.GetFilePath();
    st = MakeHourStamp(10, 0, 0);
    // 01:10 EST is 40 minutes after the first frame in real time, but its stamp of 10:00 lies
    // before 30:00, so the frame is refused with false and no exception. The next one, at 01:40
    // EST, lies past the last stamp and is taken.
    EXPECT_FALSE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 16, true, secondPass + 600,
                                    &st, true));
    st = MakeHourStamp(40, 0, 0);
    EXPECT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 16, true, secondPass + 2400,
                                   &st, true));
    EXPECT_EQ(s.GetFilePath(), path);
    EXPECT_EQ(s.Stream(kVideoStreamId).chunkCount, 2u);
    s.Shutdown();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(WriterTest, DeltaFrameNeedsAKeyFrameInTheSameFile) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(1, hour, root, true);
    const auto bytes = FrameBytes(0, 16);
    const HourStamp st = MakeHourStamp(1, 0, 0);
    // A new file holds no key frame yet, so nothing in it could serve to decode a delta frame. The
    // same frame is accepted once a key frame precedes it. All three calls pass one stamp, so an
    // equal stamp is no step backwards.
    EXPECT_FALSE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MP42"), 16, false, hour, &st, false));
    EXPECT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MP42"), 16, true, hour, &st, false));
    EXPECT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MP42"), 16, false, hour, &st, false));
}

TEST_F(WriterTest, HourTimeAfter2038ReadsBack) {
    // This is 4102542000 seconds: too large for a signed 32-bit time but below 4294967296, so the
    // 4-byte hour field in the file header has to be read as unsigned.
    const std::time_t hour = LocalTime(2100, 1, 2, 3);
    ASSERT_GT(hour, std::time_t(0x7FFFFFFF));
    CStorage s(1, hour, root, true);
    AppendFrames(s, hour, 0, 1);
    const std::string path = s.GetFilePath();
    s.Close();
    CStorage r(path);
    EXPECT_EQ(r.GetFileHourTime(), hour);
    VideoFrameRecord v;
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    EXPECT_EQ(ChunkTime(v), hour);
}

// A write the disk refuses raises to the caller and loses that frame only.
TEST_F(WriterTest, RefusedWriteLosesOnlyThatFrame) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    CStorage s(1, hour, root, true);
    AppendFrames(s, hour, 0, 50, 1000);
    const std::string path = s.GetFilePath();
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that can reach the caller as an exception.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    // Lowering the soft limit alone lets the process raise it again afterwards. Of the 1068 bytes
    // of record and payload, 500 can go down.
    low.rlim_cur = fs::file_size(path) + 500;  // the record fits, the payload does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const auto bytes = FrameBytes(50, 1000);
    const HourStamp st = StampOf(50);
    EXPECT_THROW(
        s.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), 1000, true, hour, &st, false),
        CStorageFileException);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    // The first frame of this call is a key frame, so decoding can resume after the gap. Frames 51
    // to 60 bring the total to 60 without number 50.
    AppendFrames(s, hour, 51, 10, 1000);
    s.Close();

    for (int pass = 0; pass < 2; ++pass) {  // as repaired, and again from the chunks alone
        CStorage r(path);
        VideoFrameRecord v;
        CStorage::Payload payload;
        std::vector<int> seen;
        ASSERT_TRUE(r.ReadFirstVideo(v, &payload));
        for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(&payload, v, 1)) {
            // Gets the index back from the stamp: 5.1 s gives 5 * 10 + 1 = 51. The minute can be
            // left out because the last frame is at 6.0 s.
            const int i = int(StampSecond(v.stamp)) * 10 + int(StampMillisecond(v.stamp)) / 100;
            EXPECT_EQ(payload, FrameBytes(i, 1000));
            seen.push_back(i);
        }
        ASSERT_EQ(seen.size(), 60u);
        EXPECT_EQ(seen[49], 49);
        EXPECT_EQ(seen[50], 51);
        if (pass == 0) {
            EXPECT_EQ(BrokenChunk(path), "");  // the cut-off bytes were taken back
        }
        // Make the stream record name the cut frame again: only a rescan finds the rest.
        auto file = Slurp(path);
        const uint32_t bogus = r.Stream(kVideoStreamId).lastChunk + 1;
        // The video stream record begins at 84. Its 28-byte header is followed by id, chunk count
        // and first chunk, 4 bytes each, which puts the last chunk at 28 + 12 = 40. One byte past
        // a chunk's start is not where a chunk begins.
        std::memcpy(file.data() + 84 + 40, &bogus, 4);
        WriteBytes(path, file);
    }
}

// The frames of a whole, unrepaired hour file, in file order, by their
// StampOf index, each checked against FrameBytes(index, size).
std::vector<int> WholeFileFrames(const std::string& path, size_t size) {
    // Checks here use EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(BrokenChunk(path), "");
    CStorage r(path);
    EXPECT_FALSE(r.IsRecovered());
    VideoFrameRecord v;
    CStorage::Payload payload;
    std::vector<int> seen;
    if (!r.ReadFirstVideo(v, &payload)) return seen;
    for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(&payload, v, 1)) {
        // Reverses StampOf: minute 1, second 1, millisecond 500 gives 600 + 10 + 5 = 615.
        const int k =
            int(StampMinute(v.stamp)) * 600 + int(StampSecond(v.stamp)) * 10 + int(StampMillisecond(v.stamp)) / 100;
        EXPECT_EQ(payload, FrameBytes(k, size));
        seen.push_back(k);
    }
    return seen;
}

// A small file system of its own: writes beyond its capacity put down what
// fits and fail with ENOSPC, like a full disk.
class SmallDisk : public IStorageWriteHook {
public:
    // The hook is a pointer to this object shared by the whole process, so there can be one disk
    // at a time, and it has to outlive the writers that use it.
    explicit SmallDisk(uint64_t capacity) : capacity_(capacity) { CStorageFile::SetWriteHookForTesting(this); }
    ~SmallDisk() override { CStorageFile::SetWriteHookForTesting(nullptr); }
    // Collects the files written to, so that Room can add up what they occupy.
    void BeforeWrite(const std::string& path) override { paths_.insert(path); }
    // Returns how many of the n bytes at offset fit. Overwriting inside the file costs nothing;
    // growth is bounded by the free space. With capacity 1000 and one file of 900, a write of 300
    // at 800 may reach up to 1000, so 200 bytes go down and one refusal is counted.
    size_t Room(const std::string& path, uint64_t offset, size_t n) override {
        std::error_code ec;
        uint64_t used = 0;
        for (const auto& p : paths_) used += fs::file_size(p, ec);
        const uint64_t size = fs::file_size(path, ec);
        // The subtraction is unsigned and would wrap to a huge free space if more than the
        // capacity were in use.
        const uint64_t free = capacity_ > used ? capacity_ - used : 0;
        if (offset + n <= size + free) return n;
        ++refusals;
        return offset < size + free ? size_t(size + free - offset) : 0;
    }
    void SetCapacity(uint64_t c) { capacity_ = c; }
    int refusals = 0;

private:
    uint64_t capacity_;
    std::set<std::string> paths_;
};

// Two cameras fill their disk, keep trying, and go on once space returns:
// every frame that was taken reads back, every file is whole chunk by chunk
// (nothing cut off is left in the middle), and the storage logs nothing.
TEST_F(WriterTest, FullDiskLeavesEveryFileWhole) {
    const std::time_t hour = LocalTime(2024, 5, 6, 9);
    std::vector<std::string> notes;
    // The hook refers to notes, so it is removed before notes goes out of scope, but after the
    // writers have closed, so that messages from closing are caught too.
    SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
    // Room for about 48 frames per camera: a round takes 3069 + 3086 bytes, on top of two headers
    // of 240 and two index blocks of 4144.
    SmallDisk disk(300 * 1024);
    CStorage cams[2] = {CStorage(1, hour, root, true), CStorage(2, hour, root, true)};
    std::vector<int> taken[2];
    int failures[2] = {0, 0};
    auto append = [&](int c, int i) {
        // The cameras use different sizes, 3001 and 3018, so their files do not grow in step.
        const auto bytes = FrameBytes(i, 3001 + size_t(c) * 17);
        const HourStamp st = StampOf(i);
        try {
            if (cams[c].AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), uint32_t(bytes.size()),
                                         i % 10 == 0, hour, &st, false))
                taken[c].push_back(i);
        } catch (const CStorageFileException&) {
            ++failures[c];
        }
    };
    int i = 0;
    // Runs until each camera has failed 30 times, so repeated attempts on a full disk are covered
    // and not just the first refusal.
    for (; failures[0] < 30 || failures[1] < 30; ++i)
        for (int c = 0; c < 2; ++c) append(c, i);
    EXPECT_GT(disk.refusals, 0);
    disk.SetCapacity(uint64_t(1) << 30);
    // Any 40 consecutive indices include four key frames, so delta frames find one to follow once
    // space is back.
    for (const int end = i + 40; i < end; ++i)
        for (int c = 0; c < 2; ++c) append(c, i);
    for (auto& cam : cams) cam.Close();
    SetStorageLogHook(nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{});
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::string path = HourPath(c + 1, hour);
        const std::vector<int> seen = WholeFileFrames(path, 3001 + size_t(c) * 17);
        // Equality covers both directions: no taken frame is lost, and no refused frame turns up.
        EXPECT_EQ(seen, taken[c]);
        EXPECT_GT(taken[c].size(), 40u);
    }
}

// A camera whose last frame was refused and that never writes again (the
// recorder ends, the hour ends) still leaves a whole file behind, quietly.
TEST_F(WriterTest, AWriterClosedAfterARefusedFrameLeavesItWhole) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    std::vector<std::string> notes;
    SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
    // In the first pass the close has to manage on a disk that is still full; in the second it has
    // space again.
    for (const bool spaceBack : {false, true}) {
        SCOPED_TRACE(spaceBack);
        const std::string path = HourPath(1, hour);
        // Both passes use the same hour, and a writer would carry on in the file that the first
        // pass left.
        std::remove(path.c_str());
        SmallDisk disk(100 * 1024);
        CStorage cam(1, hour, root, true);
        int taken = 0;
        // Stops at the first write that did not fit, so no later append gets the chance to mend
        // the file before Close.
        for (int i = 0; disk.refusals == 0; ++i) {
            const auto bytes = FrameBytes(i, 3001);
            const HourStamp st = StampOf(i);
            try {
                if (cam.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), uint32_t(bytes.size()),
                                         i % 10 == 0, hour, &st, false))
                    ++taken;
            } catch (const CStorageFileException&) {
            }
        }
        if (spaceBack) disk.SetCapacity(uint64_t(1) << 30);
        cam.Close();
        EXPECT_EQ(BrokenChunk(path), "");
        CStorage r(path);
        EXPECT_FALSE(r.IsRecovered());
        // The refused frame must be in neither number: it was not counted on the way in and may
        // not be found in the file.
        EXPECT_EQ(int(r.GetVideoFrameCount(0)), taken);
    }
    SetStorageLogHook(nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST(HourStampTest, OrderAndKindCheck) {
    struct Case {
        HourStamp a, b;
        int want;
    };
    // Stamps keep the minute in the lowest bits, so comparing them as plain integers gives the
    // wrong order: 1:00.000 is 1, while 0:59.999 is 4095680. The comparison has to go by minute,
    // then second, then millisecond. The last case shows that bit 31 takes no part.
    const Case cases[] = {
        {MakeHourStamp(12, 30, 500), MakeHourStamp(12, 30, 499), 1},
        {MakeHourStamp(59, 59, 998), MakeHourStamp(59, 59, 999), -1},
        {MakeHourStamp(0, 0, 0), MakeHourStamp(0, 0, 1), -1},
        {MakeHourStamp(1, 0, 0), MakeHourStamp(0, 59, 999), 1},
        {MakeHourStamp(7, 8, 9) | 0x80000000u, MakeHourStamp(7, 8, 9), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareHourStamps(c.a, c.b), c.want) << c.a << " vs " << c.b;

    // A tag given in lower case still counts as valid; the sequence number kBadSequence or a chunk
    // of another kind does not.
    RecordingChunkHeader h{MakeFourCC("vido"), 0, 7, 240, 0, -1, 0};
    EXPECT_TRUE(ChunkValid(h, MakeFourCC("VIDO")));
    h.sequence = kBadSequence;
    EXPECT_FALSE(ChunkValid(h, MakeFourCC("VIDO")));
    h = {MakeFourCC("AUDO"), 0, 7, 240, 0, -1, 0};
    EXPECT_FALSE(ChunkValid(h, MakeFourCC("VIDO")));
}

TEST_F(WriterTest, AudioFilesLiveInTheAudioFolder) {
    const std::time_t hour = LocalTime(2024, 5, 6, 7);
    // Channel 0 goes to the Audio folder. The file name carries the channel in two digits, here
    // 00, while a camera folder uses the bare number.
    CStorage s(0, hour, root, true);
    // An audio block covers a span, so it takes two stamps, here five seconds apart.
    const HourStamp a = MakeHourStamp(1, 0, 0), b = MakeHourStamp(1, 5, 0);
    ASSERT_TRUE(s.AppendAudioBlock("RIFF", 200, 4, hour, &a, &b, false));
    EXPECT_EQ(s.GetFilePath(), root + "/Audio/20240506/2024050607_00.qmr");
    CStorage c16(16, hour, root, true);
    EXPECT_EQ(c16.GetFilePath(), root + "/Camera16/20240506/2024050607_16.qmr");
}

}  // namespace

// A disk whose flushes can be held: counts them and blocks the thread that
// flushes while held (at most a long bound, so a writer that waited for its
// own flush shows as a failure, not a hang).
class HeldFlushes : public IStorageWriteHook {
public:
    HeldFlushes() { CStorageFile::SetWriteHookForTesting(this); }
    // The order matters: held flushes must be let go before the wait can end, and the hook comes
    // off last because the flush thread may still be calling into this object.
    ~HeldFlushes() override {
        Release();
        EXPECT_TRUE(storage::WaitForBackgroundFlushes(std::chrono::seconds(30)));
        CStorageFile::SetWriteHookForTesting(nullptr);
    }
    void BeforeWrite(const std::string&) override {}
    // Runs on the thread that flushes. The path is noted before the wait, so WaitForFlushes
    // reports flushes that have begun, not ones that are done. When nothing is held, the lock is
    // kept from the note to the return, so a Hold made after WaitForFlushes cannot catch the flush
    // it reported.
    void BeforeFlush(const std::string& path) override {
        std::unique_lock<std::mutex> g(lock_);
        flushes_.push_back(path);
        changed_.notify_all();
        if (!changed_.wait_for(g, std::chrono::seconds(20), [&] { return !held_; })) timedOut_ = true;
    }
    void Hold() {
        std::lock_guard<std::mutex> g(lock_);
        held_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock_);
        held_ = false;
        changed_.notify_all();
    }
    // False when fewer than n flushes have begun within 30 seconds.
    bool WaitForFlushes(size_t n) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return flushes_.size() >= n; });
    }
    // Returns a copy, since the flush thread may add to the list as soon as the lock is released.
    std::vector<std::string> Flushes() {
        std::lock_guard<std::mutex> g(lock_);
        return flushes_;
    }
    bool TimedOut() {
        std::lock_guard<std::mutex> g(lock_);
        return timedOut_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> flushes_;
    bool held_ = false;
    bool timedOut_ = false;
};

// Camera 3 flushes its file on its 351st frame and every 1001st after it, on
// the flush thread: appends go on while the disk holds a flush, a flush asked
// again before the queued one started is that one, and a flush still queued
// when the writer closes is done all the same.
TEST_F(WriterTest, FlushesKeepTheirPhaseAndNeverHoldTheWriter) {
    const std::time_t hour = LocalTime(2024, 5, 6, 12);
    const std::string path = HourPath(3, hour);
    HeldFlushes disk;
    CStorage cam(3, hour, root, true);
    AppendFrames(cam, hour, 0, 350);
    // Without this wait, an empty list could mean that a flush was still on its way.
    ASSERT_TRUE(storage::WaitForBackgroundFlushes(std::chrono::seconds(30)));
    EXPECT_TRUE(disk.Flushes().empty());
    AppendFrames(cam, hour, 350, 1);  // the 351st
    ASSERT_TRUE(disk.WaitForFlushes(1));
    disk.Hold();
    AppendFrames(cam, hour, 351, 1001);  // 1352nd: its flush is held
    ASSERT_TRUE(disk.WaitForFlushes(2));
    // The count passes 2353 and 3354 while the flush of the 1352nd frame is held. The first of
    // these queues a flush and the second joins it, so four due points make three flushes.
    AppendFrames(cam, hour, 1352, 2002);  // 2353rd queued, 3354th the same one
    cam.Close();
    // Close has returned with a flush still queued: the list holds the two that began, and the
    // third joins it after Release.
    EXPECT_EQ(disk.Flushes().size(), 2u);
    disk.Release();
    ASSERT_TRUE(storage::WaitForBackgroundFlushes(std::chrono::seconds(30)));
    EXPECT_FALSE(disk.TimedOut()) << "a writer waited for the disk";
    EXPECT_EQ(disk.Flushes(), std::vector<std::string>(3, path));
    CStorage r(path);
    EXPECT_EQ(r.GetVideoFrameCount(0), 3354u);
    EXPECT_EQ(BrokenChunk(path), "");
}

// Unlike AppendFrames, which makes the first frame of each call a key frame, this goes by the
// index alone. Appending one frame at a time therefore gives the same flags in each run that is
// compared, and a new file has to start at a multiple of 10.
static void AppendFrameAt(CStorage& s, std::time_t hour, int i, size_t size) {
    const HourStamp stamp = StampOf(i);
    const auto bytes = FrameBytes(i, size);
    ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), uint32_t(bytes.size()),
                                   i % 10 == 0, hour, &stamp, false));
}

// Held writes: the file ends up byte for byte as without holding, whatever
// the commits' rhythm (every frame, a few, beyond the held cap, only at the
// close), and between commits another reader finds a whole file with the
// frames committed so far.
TEST_F(WriterTest, HeldWritesLeaveTheSameFile) {
    const std::time_t hour = LocalTime(2024, 5, 7, 9);
    // Both writers see one fixed time; otherwise the times recorded in the two file headers could
    // differ and the byte comparison would fail.
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(hour + 61));
    platform::setClock(&clock);
    struct Case {
        int frames;
        size_t size;
        int commitEvery;  // 0: only the close commits
    };
    // 600 frames go past the 512 of one index block and 1200 past two, so held writes also have to
    // cover a change of block.
    const Case cases[] = {{1, 64, 0}, {40, 64, 1}, {600, 64, 13}, {600, 3001, 0}, {1200, 3001, 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames of " << c.size << ", commit every "
                                          << c.commitEvery);
        fs::remove_all(root);
        {
            // Makes the reference file without holding. The end of the scope closes the writer, so
            // the file and its side index are complete when read.
            CStorage plain(1, hour, root, true);
            for (int i = 0; i < c.frames; ++i) AppendFrameAt(plain, hour, i, c.size);
        }
        const std::string path = HourPath(1, hour);
        const auto expected = Slurp(path);
        const auto expectedSide = Slurp(SideIndexPathFor(path));
        fs::remove_all(root);
        {
            CStorage held(1, hour, root, true);
            held.HoldWrites(true);
            int committed = 0;
            for (int i = 0; i < c.frames; ++i) {
                AppendFrameAt(held, hour, i, c.size);
                if (c.commitEvery && (i + 1) % c.commitEvery == 0) {
                    held.CommitWrites();
                    committed = i + 1;
                }
                if (i % 50 == 7 || i + 1 == c.frames) {
                    EXPECT_EQ(BrokenChunk(path), "") << "after frame " << i;
                    CStorage r(path);
                    EXPECT_FALSE(r.IsRecovered());
                    // Held frames may reach the file before a commit, so the count has a range.
                    // With a commit every 13 frames, at index 57 the last commit covered 52 frames
                    // and 58 were appended, so 52 to 58 is accepted.
                    EXPECT_GE(int(r.GetVideoFrameCount(0)), committed);
                    EXPECT_LE(int(r.GetVideoFrameCount(0)), i + 1);
                }
            }
        }
        EXPECT_EQ(Slurp(path), expected);
        EXPECT_EQ(Slurp(SideIndexPathFor(path)), expectedSide);
    }
    platform::setClock(nullptr);
}

// A frame given in pieces (as the recorder gives the ring's slots) is
// written as if it came in one buffer: the same file, held or not.
TEST_F(WriterTest, AFrameInPiecesLeavesTheSameFile) {
    const std::time_t hour = LocalTime(2024, 5, 7, 11);
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(hour + 61));
    platform::setClock(&clock);
    struct Case {
        size_t size;
        std::vector<size_t> cuts;  // piece ends; the last piece runs to the frame's end
        bool hold;
    };
    // Cuts are turned into lengths: 1000, 1000, 2000 in 3001 bytes give pieces of 1000, 0, 1000
    // and 1001. In the last case 13 cuts make 14 pieces, the first empty and the last of 88 bytes.
    const Case cases[] = {
        {3001, {}, false},
        {3001, {1000, 1000, 2000}, false},  // an empty piece among them
        {20000, {8192, 16384}, false},
        {20000, {8192, 16384}, true},
        {65536, {8192, 16384, 24576, 32768, 40960, 49152, 57344}, false},
        {100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},  // every piece the file allows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes in " << c.cuts.size() + 1 << " pieces, hold "
                                          << c.hold);
        const int frames = 25;
        fs::remove_all(root);
        {
            CStorage plain(1, hour, root, true);
            for (int i = 0; i < frames; ++i) AppendFrameAt(plain, hour, i, c.size);
        }
        const std::string path = HourPath(1, hour);
        const auto expected = Slurp(path);
        const auto expectedSide = Slurp(SideIndexPathFor(path));
        fs::remove_all(root);
        {
            CStorage pieces(1, hour, root, true);
            pieces.HoldWrites(c.hold);
            for (int i = 0; i < frames; ++i) {
                // Not const, because iovec takes a plain void pointer. The buffer is gone at the
                // end of each turn, even while writes are held, so the writer cannot rely on the
                // pieces after the append returns.
                auto bytes = FrameBytes(i, c.size);
                std::vector<iovec> v;
                size_t from = 0;
                for (size_t to : c.cuts) {
                    v.push_back({bytes.data() + from, to - from});
                    from = to;
                }
                // The remainder, or the whole frame when there are no cuts.
                v.push_back({bytes.data() + from, c.size - from});
                ASSERT_LE(v.size(), CStorage::kMaxPayloadPieces);
                const HourStamp stamp = StampOf(i);
                ASSERT_TRUE(pieces.AppendVideoFrame(v, 320, 240, 12, MakeFourCC("MP42"), i % 10 == 0, hour,
                                                    &stamp, false));
            }
        }
        EXPECT_EQ(Slurp(path), expected);
        EXPECT_EQ(Slurp(SideIndexPathFor(path)), expectedSide);
    }
    platform::setClock(nullptr);
}

// A full disk found at a commit: the batch is refused as a whole, the next
// append mends the file, and what reads back is whole and in order, every
// committed frame among it.
TEST_F(WriterTest, HeldWritesOnAFullDiskLeaveTheFileWhole) {
    const std::time_t hour = LocalTime(2024, 5, 7, 10);
    std::vector<std::string> notes;
    SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
    SmallDisk disk(200 * 1024);
    CStorage cam(1, hour, root, true);
    cam.HoldWrites(true);
    // batch holds the frames accepted since the last commit; they move to committed once
    // CommitWrites has returned without throwing.
    std::vector<int> committed, batch;
    int failures = 0;
    int i = 0;
    auto append = [&] {
        const auto bytes = FrameBytes(i, 3001);
        const HourStamp st = StampOf(i);
        try {
            if (cam.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), uint32_t(bytes.size()),
                                     i % 10 == 0, hour, &st, false))
                batch.push_back(i);
            // Commits after indices 6, 13, 20 and so on, so a batch holds at most seven frames.
            if (i % 7 == 6) {
                cam.CommitWrites();
                committed.insert(committed.end(), batch.begin(), batch.end());
                batch.clear();
            }
        } catch (const CStorageFileException&) {
            ++failures;
            // Nothing was promised for these frames, and the checks below leave open whether one
            // is in the file: they ask for the committed ones and not for equality.
            batch.clear();
        }
        ++i;
    };
    while (failures < 10) append();
    EXPECT_GT(disk.refusals, 0);
    disk.SetCapacity(uint64_t(1) << 30);
    for (const int end = i + 40; i < end;) append();
    cam.HoldWrites(false);
    // HoldWrites(false) returned without throwing, so the frames accepted since the last commit
    // are expected in the file as well.
    committed.insert(committed.end(), batch.begin(), batch.end());
    cam.Close();
    SetStorageLogHook(nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{});
    const std::vector<int> seen = WholeFileFrames(HourPath(1, hour), 3001);
    // Checked first because binary_search needs a sorted range.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (const int k : committed) EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), k)) << k;
    EXPECT_GT(committed.size(), 40u);
}
