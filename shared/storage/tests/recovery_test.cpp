#include <cstring>
#include <cstddef>
#include <fstream>
#include <functional>
#include <filesystem>

#include "shared/storage/storage_internal.h"
#include "shared/storage/tests/storage_test_util.h"

namespace fs = std::filesystem;
using namespace storage;
using namespace storage_test;

namespace {

struct Layout {
    std::vector<std::pair<uint64_t, uint64_t>> frames;  // [start, end) of each VIDO chunk
    std::vector<uint32_t> blocks;                       // video index blocks
    uint64_t size = 0;
};

class RecoveryTest : public StorageTest {
protected:
    static constexpr int kFrames = 600;

    void SetUp() override {
        StorageTest::SetUp();
        hour = LocalTime(2024, 5, 6, 10);
        CStorage s(1, hour, root, true);
        LogFont font{};
        ASSERT_TRUE(s.AppendText("Lobby", font, 0xFFFFFF, 0, 200, hour, nullptr, false));
        AppendFrames(s, hour, 0, kFrames, 40);
        path = s.GetFilePath();
        s.Close();
        fs::remove(path.substr(0, path.size() - 4) + ".log");
        original = Slurp(path);
        CStorage r(path);
        VideoFrameRecord v;
        ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
        for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(nullptr, v, 1))
            layout.frames.push_back({v.chunk.ownOffset, v.chunk.ownOffset + 68ull + v.chunk.length});
        ASSERT_TRUE(r.LoadSideIndex(hour));
        for (const SideIndexEntry& e : r.VideoSideIndex()) layout.blocks.push_back(e.blockOffset);
        layout.size = original.size();
        ASSERT_EQ(layout.frames.size(), size_t(kFrames));
    }

    // Every frame a reader can reach, in order; checks each payload.
    int ReadableFrames(CStorage& r) {
        VideoFrameRecord v;
        CStorage::Payload payload;
        int n = 0;
        if (!r.ReadFirstVideo(v, &payload)) return 0;
        for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(&payload, v, 1)) {
            EXPECT_EQ(payload, FrameBytes(n, 40)) << "frame " << n;
            ++n;
        }
        return n;
    }

    int CompleteFramesBefore(uint64_t cut) const {
        int n = 0;
        while (n < kFrames && layout.frames[size_t(n)].second <= cut) ++n;
        return n;
    }

    std::time_t hour{};
    std::string path;
    std::vector<uint8_t> original;
    Layout layout;
};

TEST_F(RecoveryTest, TruncatedFilesKeepEveryCompleteFrame) {
    std::vector<uint64_t> cuts;
    for (int f : {0, 1, 2, 300, 511, 512, 513, 514, 598, 599}) {
        const auto [start, end] = layout.frames[size_t(f)];
        for (uint64_t c : {start + 10, start + 68, start + 70, end - 1, end, end + 20u}) cuts.push_back(c);
    }
    for (uint32_t b : layout.blocks)
        for (uint64_t c : {uint64_t(b), uint64_t(b) + 28, uint64_t(b) + 2000, uint64_t(b) + 4143})
            cuts.push_back(c);
    for (const uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        if (cut >= layout.size) continue;
        const int complete = CompleteFramesBefore(cut);
        WriteBytes(path, {original.begin(), original.begin() + std::ptrdiff_t(cut)});
        {
            CStorage r(path);
            ASSERT_TRUE(r.IsOpen());
            EXPECT_EQ(ReadableFrames(r), complete);
            if (complete > 0) {
                VideoFrameRecord v;
                ASSERT_TRUE(r.SeekVideoByTime(v, nullptr, hour + 3000, true, nullptr));
                EXPECT_EQ(v.stamp, StampOf(complete - 1));
                TextRecord t;
                std::string text;
                EXPECT_TRUE(r.ReadTextOfVideo(v, t, &text));
                EXPECT_EQ(text, "Lobby");
            }
        }
        EXPECT_EQ(Slurp(path).size(), cut) << "a reader changed the file";

        // The writer repairs the file and continues it.
        {
            CStorage w(1, hour, root, true);
            ASSERT_TRUE(w.IsOpen());
            const HourStamp st = StampOf(complete);
            const auto bytes = FrameBytes(complete, 40);
            ASSERT_TRUE(w.AppendVideoFrame(bytes.data(), 320, 240, 12, MakeFourCC("MP42"), 40, true, hour,
                                           &st, false));
        }
        CStorage r(path);
        EXPECT_FALSE(r.IsRecovered());
        EXPECT_EQ(ReadableFrames(r), complete + 1);
        ASSERT_TRUE(r.LoadSideIndex(hour));
        EXPECT_EQ(r.VideoSideIndex().size(), size_t(complete / 512 + 1));
        fs::remove(path.substr(0, path.size() - 4) + ".log");
    }
}

TEST_F(RecoveryTest, FrameWrittenBeforeItsIndexEntryIsFound) {
    // The last entry never reached the index block.
    std::vector<uint8_t> bytes = original;
    const uint32_t block = layout.blocks.back();
    IndexBlock b;
    std::memcpy(&b, bytes.data() + block, sizeof b);
    b.stamps[b.count - 1] = 0;
    b.offsets[b.count - 1] = 0;
    b.count -= 1;
    std::memcpy(bytes.data() + block, &b, sizeof b);
    WriteBytes(path, bytes);
    {
        CStorage r(path);
        EXPECT_TRUE(r.IsRecovered());
        EXPECT_EQ(ReadableFrames(r), kFrames);
    }
    EXPECT_EQ(Slurp(path), bytes);
    std::vector<std::string> notes;
    SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, kFrames, 1, 40);
    }
    SetStorageLogHook(nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("repaired"), std::string::npos);
    CStorage r(path);
    EXPECT_FALSE(r.IsRecovered());
    EXPECT_EQ(ReadableFrames(r), kFrames + 1);
}

TEST_F(RecoveryTest, BadFilesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"wrong file tag", [](auto& b) { std::memcpy(b.data(), "QMDX", 4); }},
        {"wrong stream tag", [](auto& b) { std::memcpy(b.data() + 136, "XXXX", 4); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = original;
        c.spoil(bytes);
        WriteBytes(path, bytes);
        CStorage r(path);
        EXPECT_FALSE(r.IsOpen()) << c.what;
        CStorage w(1, hour, root, true);
        EXPECT_FALSE(w.IsOpen()) << c.what;
        EXPECT_EQ(Slurp(path), bytes) << c.what;
    }
}

// A file shorter than its header (a crash right after it was made) holds
// nothing whole: readers refuse it, the writer starts the hour again in it.
TEST_F(RecoveryTest, FileShorterThanItsHeaderIsStartedAgain) {
    for (const size_t size : {size_t(0), size_t(100), size_t(239)}) {
        SCOPED_TRACE(size);
        WriteBytes(path, {original.begin(), original.begin() + std::ptrdiff_t(size)});
        EXPECT_FALSE(CStorage(path).IsOpen());
        EXPECT_EQ(Slurp(path).size(), size) << "a reader changed the file";
        std::vector<std::string> notes;
        SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
        {
            CStorage w(1, hour, root, true);
            ASSERT_TRUE(w.IsOpen());
            AppendFrames(w, hour, 0, 3, 40);
        }
        SetStorageLogHook(nullptr);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("shorter than its header"), std::string::npos);
        CStorage r(path);
        EXPECT_FALSE(r.IsRecovered());
        EXPECT_EQ(ReadableFrames(r), 3);
    }
}

// A damaged index block early in the file: the open notices the broken
// chain, the writer rebuilds it from the chunks, and the side index it
// writes at close still covers the whole hour.
TEST_F(RecoveryTest, BrokenChainEarlyInTheFileKeepsTheSideIndex) {
    const std::string side = path.substr(0, path.size() - 4) + ".log";
    struct Case {
        const char* what;
        size_t at;  // offset in the first block
        uint32_t value;
    };
    const Case cases[] = {
        {"tag", 0, 0x58585858},
        {"count", offsetof(IndexBlock, count), 0},
        {"next link backwards", offsetof(RecordingChunkHeader, next), 300},
        {"previous link", offsetof(RecordingChunkHeader, previous), 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = original;
        std::memcpy(bytes.data() + layout.blocks.front() + c.at, &c.value, 4);
        WriteBytes(path, bytes);
        fs::remove(side);
        {
            CStorage r(path);
            EXPECT_TRUE(r.IsRecovered());
            EXPECT_EQ(ReadableFrames(r), kFrames);
        }
        {
            CStorage w(1, hour, root, true);
            AppendFrames(w, hour, kFrames, 1, 40);
        }
        ASSERT_TRUE(fs::exists(side));
        CStorage r(path);
        EXPECT_FALSE(r.IsRecovered());
        EXPECT_EQ(ReadableFrames(r), kFrames + 1);
        ASSERT_TRUE(r.LoadSideIndex(hour));
        EXPECT_EQ(r.VideoSideIndex().size(), 2u);
        VideoFrameRecord v;
        ASSERT_TRUE(r.SeekVideoByTime(v, nullptr, hour + 10, true, nullptr));
        EXPECT_EQ(v.stamp, StampOf(100));
    }
}

// A writer never replaces a side index with one that covers less than the
// one on disk when the chain breaks where the open could not see it.
TEST_F(RecoveryTest, SideIndexIsNotReplacedByLess) {
    const std::string side = path.substr(0, path.size() - 4) + ".log";
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, kFrames, 1, 40);
    }
    const auto before = Slurp(side);
    ASSERT_FALSE(before.empty());
    CStorage w(1, hour, root, true);
    AppendFrames(w, hour, kFrames + 1, 1, 40);
    // Damage behind the writer's back, after its open checked the file.
    const uint32_t bad = 0x58585858;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(layout.blocks.front()));
    f.write(reinterpret_cast<const char*>(&bad), 4);
    f.close();
    EXPECT_FALSE(w.WriteSideIndex(true));
    EXPECT_EQ(Slurp(side), before);
}

// Recovery reads a file packed with headers that name themselves but lead
// nowhere in one pass: the work stays in proportion to the file's size.
TEST_F(RecoveryTest, PackedFakeHeadersCostOnePass) {
    // The header of the real file: its streams name chunks, so the open goes looking.
    std::vector<uint8_t> bytes(original.begin(), original.begin() + 240);
    bytes.resize(240 + (1 << 20));
    for (size_t at = 240; at + 28 <= bytes.size(); at += 28) {
        RecordingChunkHeader h{MakeFourCC("VIDO"), 0, 1, uint32_t(at), 0x7FFFFFF0u, -1, 0};
        std::memcpy(bytes.data() + at, &h, sizeof h);
    }
    WriteBytes(path, bytes);
    const uint64_t before = CStorageFile::BytesReadForTesting();
    CStorage r(path);
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(ReadableFrames(r), 0);
    EXPECT_LT(CStorageFile::BytesReadForTesting() - before, uint64_t(16) << 20);
}

// Files of a day left cut off (a full drive, a crash) are repaired once by
// RepairDay, each logged; a file a writer holds is left to that writer.
TEST_F(RecoveryTest, RepairDayMendsTheDaysCutFiles) {
    const std::time_t other = LocalTime(2024, 5, 6, 11);
    {
        CStorage w(2, other, root, true);
        AppendFrames(w, other, 0, 30, 40);
    }
    const std::string second = HourPath(2, other);
    WriteBytes(path, {original.begin(), original.begin() + std::ptrdiff_t(layout.frames[300].second + 30)});
    const auto secondBytes = Slurp(second);
    WriteBytes(second, {secondBytes.begin(), secondBytes.end() - 5});
    std::vector<std::string> notes;
    SetStorageLogHook([&](const std::string& line) { notes.push_back(line); });
    {
        CStorage held(2, other, root, true);  // a writer has this one open
        EXPECT_EQ(CStorage::RepairDay(root, hour), 1);
        EXPECT_EQ(CStorage::RepairDay(root, hour), 0);
    }
    EXPECT_EQ(CStorage::RepairDay(root, hour), 1);  // once its writer let it go
    SetStorageLogHook(nullptr);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find(path), std::string::npos);
    EXPECT_NE(notes[1].find(second), std::string::npos);
    EXPECT_EQ(BrokenChunk(path), "");
    CStorage r(path);
    EXPECT_FALSE(r.IsRecovered());
    EXPECT_EQ(ReadableFrames(r), 301);
    ASSERT_TRUE(r.LoadSideIndex(hour));
    EXPECT_EQ(r.VideoSideIndex().size(), 1u);
    EXPECT_FALSE(CStorage(second).IsRecovered());
    EXPECT_EQ(BrokenChunk(second), "");
}

TEST_F(RecoveryTest, HostileLinksAndSizesEndWalksSafely) {
    std::vector<uint8_t> bytes = original;
    // First block's next link points back at itself; a frame claims 3 GB.
    const uint32_t first = layout.blocks.front();
    std::memcpy(bytes.data() + first + 24, &first, 4);
    const uint32_t huge = 3u << 30;
    std::memcpy(bytes.data() + layout.frames[5].first + 16, &huge, 4);
    WriteBytes(path, bytes);
    CStorage r(path);
    ASSERT_TRUE(r.IsOpen());
    VideoFrameRecord v;
    CStorage::Payload payload;
    ASSERT_TRUE(r.ReadFirstVideo(v, &payload));
    int n = 0;
    while (v.chunk.sequence != kBadSequence && n < 2 * kFrames) {
        v = r.StepVideo(&payload, v, 1);
        ++n;
    }
    EXPECT_LT(n, kFrames);
    EXPECT_TRUE(r.LoadSideIndex(hour));
    EXPECT_LE(r.VideoSideIndex().size(), 2u);
}

}  // namespace
