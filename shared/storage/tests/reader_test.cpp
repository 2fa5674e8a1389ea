#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shared/storage/storage_internal.h"
#include "shared/storage/tests/storage_test_util.h"

namespace fs = std::filesystem;
using namespace storage;
using namespace storage_test;

namespace {

class ReaderTest : public StorageTest {
protected:
    // Three video blocks: 512 frames from minute 1, 512 from minute 12, 100
    // from minute 30, 100 ms apart; gaps lie between the blocks.
    std::string WriteGappedFile(std::time_t hour) {
        CStorage s(7, hour, root, true);
        const int starts[3] = {1, 12, 30};
        const int counts[3] = {512, 512, 100};
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < counts[b]; ++i) {
                const int ms = i * 100;
                const HourStamp st = MakeHourStamp(unsigned(starts[b] + ms / 60000), unsigned(ms / 1000 % 60),
                                                   unsigned(ms % 1000));
                const auto bytes = FrameBytes(b * 1000 + i, 32);
                EXPECT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MP42"), 32, i % 10 == 0,
                                               hour, &st, false));
            }
        return s.GetFilePath();
    }
};

TEST_F(ReaderTest, SeekByTimeFallsBackByWhereTheTimeLies) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    const std::string path = WriteGappedFile(hour);
    struct Case {
        const char* what;
        int minute, second;
        bool fallBack;
        bool found;
        HourStamp want;
    };
    const Case cases[] = {
        {"before the first frame", 0, 30, true, true, MakeHourStamp(1, 0, 0)},
        {"inside a block", 1, 5, true, true, MakeHourStamp(1, 5, 0)},
        {"gap before a middle block", 10, 0, true, true, MakeHourStamp(12, 0, 0)},
        {"gap before the last block", 25, 0, true, true, MakeHourStamp(30, 0, 0)},
        {"after the last frame", 50, 0, true, true, MakeHourStamp(30, 9, 900)},
        {"gap without fall back", 10, 0, false, false, 0},
        {"after the end without fall back", 50, 0, false, false, 0},
    };
    CStorage r(path);
    for (const Case& c : cases) {
        VideoFrameRecord v;
        CStorage::Payload payload;
        const bool ok = r.SeekVideoByTime(v, &payload, hour + c.minute * 60 + c.second, c.fallBack, nullptr);
        EXPECT_EQ(ok, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(v.stamp, c.want) << c.what;
            EXPECT_EQ(payload.size(), 32u) << c.what;
        }
    }
    // Between two frames: the first at or after the stamp.
    VideoFrameRecord v;
    const HourStamp between = MakeHourStamp(1, 5, 150);
    ASSERT_TRUE(r.SeekVideoByTime(v, nullptr, hour + 65, false, &between));
    EXPECT_EQ(v.stamp, MakeHourStamp(1, 5, 200));
    // No file for that hour: nothing found and nothing created.
    EXPECT_FALSE(r.SeekVideoByTime(v, nullptr, hour + 7200, true, nullptr));
    EXPECT_FALSE(fs::exists(HourPath(7, hour + 7200)));
}

TEST_F(ReaderTest, SteppingCrossesIndexBlocks) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    CStorage r(WriteGappedFile(hour));
    VideoFrameRecord v;
    const HourStamp at511 = MakeHourStamp(1, 51, 100);
    ASSERT_TRUE(r.SeekVideoByTime(v, nullptr, hour + 111, false, &at511));
    ASSERT_EQ(v.slot, 511u);
    CStorage::Payload payload;
    VideoFrameRecord next = r.StepVideo(&payload, v, 1);
    ASSERT_NE(next.chunk.sequence, kBadSequence);
    EXPECT_EQ(next.slot, 0u);
    EXPECT_EQ(next.stamp, MakeHourStamp(12, 0, 0));
    EXPECT_EQ(payload, FrameBytes(1000, 32));

    // Back from slot 3 by 5 lands on slot 510 of the block before.
    for (int i = 0; i < 3; ++i) next = r.StepVideo(nullptr, next, 1);
    ASSERT_EQ(next.slot, 3u);
    VideoFrameRecord back = r.StepVideoBack(&payload, next, 5);
    ASSERT_NE(back.chunk.sequence, kBadSequence);
    EXPECT_EQ(back.slot, 510u);
    EXPECT_EQ(payload, FrameBytes(510, 32));

    // Key frame of a delta frame; a key frame is its own.
    const VideoFrameRecord key = r.ReadChunkAt(back);
    EXPECT_EQ(key.stamp, MakeHourStamp(1, 51, 0));
    EXPECT_EQ(r.ReadChunkAt(key).chunk.ownOffset, key.chunk.ownOffset);

    // Towards a target: later entry going forward, earlier going back.
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    const VideoFrameRecord fwd = r.NextVideoRecord(v, MakeHourStamp(11, 0, 0));
    EXPECT_EQ(fwd.stamp, MakeHourStamp(12, 0, 0));
    const VideoFrameRecord bwd = r.PrevVideoRecord(fwd, MakeHourStamp(11, 0, 0));
    EXPECT_EQ(bwd.stamp, MakeHourStamp(1, 51, 100));

    // Ends of the stream.
    ASSERT_TRUE(r.ReadLastVideo(v, nullptr));
    EXPECT_EQ(r.StepVideo(nullptr, v, 1).chunk.sequence, kBadSequence);
    EXPECT_EQ(r.NextVideoRecord(v, 0).chunk.sequence, kBadSequence);
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    v = r.StepVideo(nullptr, v, 1);
    EXPECT_EQ(r.StepVideoBack(nullptr, v, 5).chunk.sequence, kBadSequence);
}

TEST_F(ReaderTest, SearchRangeVisitsEachHourFileOnce) {
    const std::time_t h10 = LocalTime(2024, 5, 6, 10);
    for (int h = 0; h < 4; ++h) {
        CStorage s(2, h10 + h * 3600, root, true);
        for (int i = 0; i < 360; ++i) {  // one frame every 10 s
            const HourStamp st = MakeHourStamp(unsigned(i / 6), unsigned(i % 6 * 10), 0);
            const auto bytes = FrameBytes(i, 8);
            ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 8, 8, 12, MakeFourCC("MJPG"), 8, true,
                                           h10 + h * 3600, &st, false));
        }
    }
    auto hoursOf = [](const std::vector<IndexBlock>& list) {
        std::vector<int> hours;
        for (const IndexBlock& b : list) hours.push_back(int(b.chunk.dateStamp >> 16 & 0x1F));
        return hours;
    };
    CStorage r(2, 0, root, false);
    std::vector<IndexBlock> list;
    EXPECT_EQ(r.SearchRange(list, h10 + 600, h10 + 900), 1);
    EXPECT_EQ(hoursOf(list), std::vector<int>({10}));

    list.clear();
    EXPECT_EQ(r.SearchRange(list, h10 + 3570, h10 + 3610), 1);
    EXPECT_EQ(hoursOf(list), std::vector<int>({10, 11}));

    list.clear();
    EXPECT_EQ(r.SearchRange(list, h10 + 1800, h10 + 3 * 3600 + 600), 1);
    EXPECT_EQ(hoursOf(list), std::vector<int>({10, 11, 12, 13}));
    std::vector<IndexBlock> reversed;
    EXPECT_EQ(r.SearchRange(reversed, h10 + 3 * 3600 + 600, h10 + 1800), 1);
    ASSERT_EQ(reversed.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(reversed[i].chunk.ownOffset, list[i].chunk.ownOffset);

    // A span before the first entry of a file gives nothing.
    CStorage late(3, h10, root, true);
    const HourStamp st = MakeHourStamp(30, 0, 0);
    ASSERT_TRUE(late.AppendVideoFrame("x", 8, 8, 12, MakeFourCC("MJPG"), 1, true, h10, &st, false));
    late.Close();
    CStorage r3(3, 0, root, false);
    list.clear();
    EXPECT_EQ(r3.CollectVideoBlocks(list, h10 + 60, h10 + 600), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(ReaderTest, AudioByTime) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    {
        CStorage s(0, hour, root, true);
        for (int i = 0; i < 600; ++i) {  // clips of 3 s every 5 s
            const HourStamp a = MakeHourStamp(unsigned(i * 5 / 60), unsigned(i * 5 % 60), 0);
            const HourStamp b = MakeHourStamp(unsigned((i * 5 + 3) / 60), unsigned((i * 5 + 3) % 60), 0);
            const auto bytes = FrameBytes(i, 20);
            ASSERT_TRUE(s.AppendAudioBlock(bytes.data(), 200, 20, hour, &a, &b, false));
        }
    }
    CStorage r(0, 0, root, false);
    ASSERT_TRUE(r.LoadSideIndex(hour));
    ASSERT_EQ(r.AudioSideIndex().size(), 2u);
    EXPECT_EQ(r.AudioSideIndex()[0].firstStamp, MakeHourStamp(0, 0, 0));
    EXPECT_EQ(r.AudioSideIndex()[0].lastStamp, MakeHourStamp(42, 38, 0));  // end of clip 511

    AudioBlockRecord a;
    CStorage::Payload payload;
    ASSERT_EQ(r.SeekAudioByTime(a, &payload, hour + 602, false), 1);  // inside clip 120
    EXPECT_EQ(a.startStamp, MakeHourStamp(10, 0, 0));
    EXPECT_EQ(payload, FrameBytes(120, 20));
    IndexBlock b;
    EXPECT_EQ(r.FindAudioIndexBlock(b, hour + 2900), 1);
    EXPECT_EQ(b.chunk.ownOffset, r.AudioSideIndex()[1].blockOffset);
    EXPECT_EQ(r.SeekAudioByTime(a, nullptr, hour + 3599, false), 0);
    ASSERT_EQ(r.SeekAudioByTime(a, nullptr, hour + 3599, true), 1);
    EXPECT_EQ(a.startStamp, MakeHourStamp(49, 55, 0));
    ASSERT_EQ(r.ReadAudioOfBlock(a, nullptr, b, true), 1);
    EXPECT_EQ(a.startStamp, MakeHourStamp(42, 40, 0));
    const AudioBlockRecord n = r.ReadNextAudio(nullptr, a);
    EXPECT_EQ(n.startStamp, MakeHourStamp(42, 45, 0));
}

// Opening for reading creates, rewrites and deletes nothing, even on the
// writer's live hour file.
TEST_F(ReaderTest, ReadersLeaveTheDiskAlone) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    CStorage w(1, hour, root, true);
    const std::string path = w.GetFilePath();
    const std::string side = path.substr(0, path.size() - 4) + ".log";
    {
        CStorage r(path);  // the live file, still empty
        ASSERT_TRUE(r.IsOpen());
        VideoFrameRecord v;
        EXPECT_FALSE(r.SeekVideoByTime(v, nullptr, hour, true, nullptr));
    }
    EXPECT_TRUE(fs::exists(path));
    AppendFrames(w, hour, 0, 600);
    {
        CStorage r(1, 0, root, false);
        VideoFrameRecord v;
        ASSERT_TRUE(r.SeekVideoByTime(v, nullptr, hour + 30, false, nullptr));
        EXPECT_EQ(v.stamp, MakeHourStamp(0, 30, 0));
        EXPECT_EQ(r.VideoSideIndex().size(), 2u);
        std::vector<IndexBlock> list;
        EXPECT_EQ(r.SearchRange(list, hour - 7200, hour + 60), 1);
        EXPECT_EQ(r.GetVideoFrameCount(hour), 600u);
        EXPECT_EQ(r.GetVideoFrameCount(hour + 3600), 0u);
    }
    EXPECT_FALSE(fs::exists(side));
    EXPECT_FALSE(fs::exists(HourPath(1, hour - 7200)));
    EXPECT_FALSE(fs::exists(HourPath(1, hour + 3600)));
    const auto before = Slurp(path);
    {
        CStorage r(path);
        CStorage copy;
        copy = r;
        VideoFrameRecord v;
        ASSERT_TRUE(copy.ReadFirstVideo(v, nullptr));
        EXPECT_TRUE(copy.WriteSideIndex(false));  // explicit writes still work
    }
    EXPECT_TRUE(fs::exists(side));
    EXPECT_EQ(Slurp(path), before);
}

TEST_F(ReaderTest, ReaderRunsWhileWriterAppends) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    constexpr int kFrames = 3000;
    CStorage w(1, hour, root, true);
    const std::string path = w.GetFilePath();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    int seen = 0;
    std::thread reader([&] {
        CStorage r(path);
        while (true) {
            const bool last = done.load();
            VideoFrameRecord v;
            CStorage::Payload payload;
            int n = 0;
            if (r.ReadFirstVideo(v, &payload)) {
                do {
                    const int i = int(StampKey(v.stamp) >> 24) * 600 +
                                  int(StampKey(v.stamp) >> 16 & 0xFF) * 10 +
                                  int(StampMillisecond(v.stamp) / 100);
                    if (i != n || payload != FrameBytes(i, 48)) ++bad;
                    ++n;
                    v = r.StepVideo(&payload, v, 1);
                } while (v.chunk.sequence != kBadSequence);
            }
            seen = std::max(seen, n);
            if (last) break;
        }
    });
    AppendFrames(w, hour, 0, kFrames, 48);
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(seen, kFrames);
}

}  // namespace

namespace {

int FrameNumber(const VideoFrameRecord& v) {
    return int(StampMinute(v.stamp)) * 600 + int(StampSecond(v.stamp)) * 10 + int(StampMillisecond(v.stamp)) / 100;
}

}  // namespace

// A sender's walk (the data of a frame, then the step to the next one)
// reads the next record with the data where it follows in the file: every
// frame and its bytes come in order, across an index block's end, a caption
// between two frames and the stream's last frame, and what a reader opened
// later finds is the same.
TEST_F(ReaderTest, DataThenStepWalksEveryFrame) {
    const std::time_t hour = LocalTime(2024, 5, 6, 13);
    CStorage w(1, hour, root, true);
    AppendFrames(w, hour, 0, 600, 200);
    const HourStamp textStamp = StampOf(599);
    ASSERT_TRUE(w.AppendText("gate", LogFont{}, 0, 0, 200, hour, &textStamp, false));
    AppendFrames(w, hour, 600, 10, 200);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        CStorage r(w.GetFilePath());
        VideoFrameRecord v;
        CStorage::Payload payload;
        ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
        std::vector<int> seen;
        for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(nullptr, v, 1)) {
            ASSERT_TRUE(r.ReadVideoData(v, payload));
            const int i = FrameNumber(v);
            EXPECT_EQ(payload, FrameBytes(i, 200)) << i;
            seen.push_back(i);
        }
        std::vector<int> want(size_t(610 + 5 * pass));
        for (size_t i = 0; i < want.size(); ++i) want[i] = int(i);
        EXPECT_EQ(seen, want);
        if (pass == 0) AppendFrames(w, hour, 610, 5, 200);
    }
}

namespace {

// Frames of the sizes given, written in runs: {count, size}.
struct FrameRun {
    int count;
    size_t size;
};

}  // namespace

// Walks read the file a block at a time: every way of walking gives each
// frame and its bytes in order, whether frames are many to a block, straddle
// a block's end, or are larger than a block.
TEST_F(ReaderTest, WalksGiveEveryFrameAcrossBlockEnds) {
    struct Case {
        const char* what;
        std::vector<FrameRun> runs;
    };
    const Case cases[] = {
        {"small frames over several index blocks", {{1100, 150}}},
        {"frames straddling block ends", {{12, 50000}}},
        {"frames larger than a block", {{4, 140000}}},
        {"mixed", {{3, 40}, {1, 70000}, {5, 3000}, {1, 131000}, {2, 131004}, {7, 500}, {1, 65536}, {3, 20}}},
    };
    std::time_t hour = LocalTime(2024, 5, 6, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hour += 3600;
        CStorage w(1, hour, root, true);
        std::vector<size_t> sizes;
        for (const FrameRun& run : c.runs) {
            AppendFrames(w, hour, int(sizes.size()), run.count, run.size);
            sizes.insert(sizes.end(), size_t(run.count), run.size);
        }
        const std::string path = w.GetFilePath();
        w.Close();
        const int n = int(sizes.size());
        auto check = [&](const VideoFrameRecord& v, const CStorage::Payload& payload, int want) {
            EXPECT_EQ(FrameNumber(v), want);
            EXPECT_TRUE(payload == FrameBytes(want, sizes[size_t(want)])) << "frame " << want;
        };
        CStorage::Payload payload;
        VideoFrameRecord v;
        {
            SCOPED_TRACE("forward steps with data");
            CStorage r(path);
            int i = 0;
            for (bool ok = r.ReadFirstVideo(v, &payload); ok && v.chunk.sequence != kBadSequence;
                 v = r.StepVideo(&payload, v, 1))
                check(v, payload, i++);
            EXPECT_EQ(i, n);
        }
        {
            SCOPED_TRACE("back steps with data");
            CStorage r(path);
            int i = n - 1;
            for (bool ok = r.ReadLastVideo(v, &payload); ok && v.chunk.sequence != kBadSequence;
                 v = r.StepVideoBack(&payload, v, 1))
                check(v, payload, i--);
            EXPECT_EQ(i, -1);
        }
        {
            SCOPED_TRACE("the chain, data of each frame");
            CStorage r(path);
            int i = 0;
            ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
            for (; v.chunk.sequence != kBadSequence; v = r.ReadNextVideoInChain(v)) {
                ASSERT_TRUE(r.ReadVideoData(v, payload));
                check(v, payload, i++);
            }
            EXPECT_EQ(i, n);
        }
        {
            SCOPED_TRACE("stepping towards a stamp, both ways, and the key frames");
            CStorage r(path);
            ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
            for (int i = 1; i < n; ++i) {
                v = r.NextVideoRecord(v, StampOf(i));
                ASSERT_EQ(FrameNumber(v), i);
                const VideoFrameRecord key = r.ReadChunkAt(v);
                ASSERT_TRUE(r.ReadVideoData(key, payload));
                EXPECT_EQ(key.keyFrame, 0u);
                check(key, payload, FrameNumber(key));
            }
            for (int i = n - 2; i >= 0; --i) {
                v = r.PrevVideoRecord(v, StampOf(i));
                ASSERT_EQ(FrameNumber(v), i);
            }
        }
    }
}

// A reader walking a file that its writer still appends to: a frame whose
// next link was not yet written when its block was read gets the link once
// it is; and a frame cut off by a writer's crash, which the next writer cuts
// back and writes over, is read as written again, never from the bytes of
// the cut-off one.
TEST_F(ReaderTest, WalkSeesTheFileAsItIsNow) {
    const std::time_t hour = LocalTime(2024, 5, 6, 13);
    constexpr int kFirst = 20;
    constexpr size_t kSize = 3000;
    std::string path;
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, 0, kFirst, kSize);
        path = w.GetFilePath();
    }
    CStorage r(path);
    CStorage::Payload payload;
    std::vector<VideoFrameRecord> walked;
    VideoFrameRecord v;
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    for (; v.chunk.sequence != kBadSequence; v = r.ReadNextVideoInChain(v)) {
        ASSERT_TRUE(r.ReadVideoData(v, payload));
        EXPECT_EQ(payload, FrameBytes(int(walked.size()), kSize));
        walked.push_back(v);
    }
    ASSERT_EQ(walked.size(), size_t(kFirst));
    EXPECT_EQ(walked.back().chunk.next, 0u);
    const VideoFrameRecord before = walked[kFirst - 2];

    // The writer goes on: the last frame's link is written now.
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, kFirst, 1, kSize);
    }
    v = r.ReadNextVideoInChain(before);
    ASSERT_NE(v.chunk.sequence, kBadSequence);
    ASSERT_NE(v.chunk.next, 0u);
    const VideoFrameRecord last = v;
    v = r.ReadNextVideoInChain(last);
    ASSERT_EQ(FrameNumber(v), kFirst);
    ASSERT_TRUE(r.ReadVideoData(v, payload));
    EXPECT_EQ(payload, FrameBytes(kFirst, kSize));

    // A writer dies in its next append: the link to the new frame is
    // written, the frame only in part.
    const VideoFrameRecord end = v;
    const uint32_t cutAt = end.chunk.ownOffset + 68 + end.chunk.length;
    {
        std::vector<uint8_t> bytes = Slurp(path);
        ASSERT_EQ(bytes.size(), cutAt);
        VideoFrameRecord cut = end;
        cut.chunk.sequence += 1;
        cut.chunk.ownOffset = cutAt;
        cut.chunk.previous = int32_t(end.chunk.ownOffset);
        cut.chunk.next = 0;
        cut.stamp = StampOf(kFirst + 1);
        cut.slot += 1;
        cut.keyFrame = end.chunk.ownOffset;
        const auto data = FrameBytes(500, kSize);
        const uint32_t link = cutAt;
        std::memcpy(bytes.data() + end.chunk.ownOffset + offsetof(RecordingChunkHeader, next), &link, 4);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&cut),
                     reinterpret_cast<const uint8_t*>(&cut + 1));
        bytes.insert(bytes.end(), data.begin(), data.begin() + kSize / 2);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    v = r.ReadNextVideoInChain(last);
    ASSERT_EQ(FrameNumber(v), kFirst);
    EXPECT_EQ(v.chunk.next, cutAt);
    EXPECT_EQ(r.ReadNextVideoInChain(v).chunk.sequence, kBadSequence);  // not whole
    // The next writer cuts it off and appends a smaller frame in its place.
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, kFirst + 1, 1, kSize / 4);
    }
    // Its data for its record as another reader found it (the viewer's
    // loader is handed the walker's records).
    {
        CStorage other(path);
        VideoFrameRecord found;
        ASSERT_TRUE(other.ReadLastVideo(found, nullptr));
        ASSERT_EQ(FrameNumber(found), kFirst + 1);
        ASSERT_TRUE(r.ReadVideoData(found, payload));
        EXPECT_EQ(payload, FrameBytes(kFirst + 1, kSize / 4));
    }
    v = r.ReadNextVideoInChain(v);
    ASSERT_EQ(FrameNumber(v), kFirst + 1);
    EXPECT_EQ(v.chunk.length, kSize / 4);
    ASSERT_TRUE(r.ReadVideoData(v, payload));
    EXPECT_EQ(payload, FrameBytes(kFirst + 1, kSize / 4));
}
