/*
 * Checks how CStorage::MergeHourFiles joins two recordings of the same hour. The tests write two
 * hour files under separate folders, merge them, then reopen the result and walk it record by
 * record. Refused merges are checked by their result, and for overlapping recordings also by
 * comparing the bytes of both sources.
 */
#include <filesystem>

#include "shared/storage/storage_internal.h"
#include "shared/storage/tests/storage_test_util.h"

namespace fs = std::filesystem;
using namespace storage;
using namespace storage_test;

namespace {

class MergeTest : public StorageTest {
protected:
    // An hour file of camera 1 below `base` holding frames [first, first+count).
    std::string Make(const std::string& base, int first, int count, const std::string& caption) {
        // The hour is fixed, so files made below different bases share one name, as a merge
        // requires. The caption goes in before the frames, which lets each of them refer to it.
        // The writer is destroyed on return, before any test opens the file.
        const std::time_t hour = LocalTime(2024, 5, 6, 10);
        CStorage s(1, hour, base, true);
        LogFont font{};
        EXPECT_TRUE(s.AppendText(caption, font, 0xFF, 0, 200, hour, nullptr, false));
        AppendFrames(s, hour, first, count, 24);
        return s.GetFilePath();
    }
};

TEST_F(MergeTest, OrderedCopiesJoinIntoTheTarget) {
    const std::string a = Make(root, 0, 300, "first");
    const std::string b = Make((dir / "backup").string(), 300, 300, "second");
    // The target is the first file's own folder, so the merged file takes that file's place and is
    // read back under the same path.
    const std::string target = fs::path(a).parent_path().string();
    // Given in either order, the earlier recording comes first.
    ASSERT_TRUE(CStorage::MergeHourFiles(b, a, target));
    std::vector<std::string> captions;
    CStorage r(a);
    VideoFrameRecord v;
    ASSERT_TRUE(r.ReadFirstVideo(v, nullptr));
    int n = 0;
    CStorage::Payload payload;
    for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(&payload, v, 1), ++n) {
        ASSERT_EQ(v.stamp, StampOf(n));
        // The first frame was read without a payload, so its data cannot be compared.
        if (n > 0) {
            ASSERT_EQ(payload, FrameBytes(n, 24));
        }
        TextRecord t;
        std::string text;
        ASSERT_TRUE(r.ReadTextOfVideo(v, t, &text));
        ASSERT_EQ(text, n < 300 ? "first" : "second") << n;
        // Offsets inside the second recording have to move with its records; a key frame must
        // still lie before the frame that refers to it.
        if (v.keyFrame) {
            ASSERT_LT(v.keyFrame, v.chunk.ownOffset);
        }
    }
    EXPECT_EQ(n, 600);
    ASSERT_TRUE(r.LoadSideIndex(LocalTime(2024, 5, 6, 10)));
    EXPECT_EQ(r.VideoSideIndex().size(), 2u);
    EXPECT_FALSE(fs::exists(target + "/~temp.qmr"));
    EXPECT_FALSE(fs::exists(target + "/~temp.log"));
}

TEST_F(MergeTest, TouchingOrOverlappingCopiesLeaveEverythingAlone) {
    struct Case {
        const char* what;
        int firstB;
    };
    // Each recording has 100 frames: A holds 0 to 99 and B holds firstB to firstB + 99. The cases
    // therefore share 1, 50 and 90 frame numbers.
    const Case cases[] = {
        {"touching: B starts at A's last stamp", 99},
        {"overlapping", 50},
        {"B inside A", 10},
    };
    for (const Case& c : cases) {
        const std::string a = Make(root, 0, 100, "a");
        const std::string b = Make((dir / "backup").string(), c.firstB, 100, "b");
        const std::string target = fs::path(a).parent_path().string();
        const auto beforeA = Slurp(a), beforeB = Slurp(b);
        EXPECT_FALSE(CStorage::MergeHourFiles(a, b, target)) << c.what;
        EXPECT_EQ(Slurp(a), beforeA) << c.what;
        EXPECT_EQ(Slurp(b), beforeB) << c.what;
        EXPECT_FALSE(fs::exists(target + "/~temp.qmr")) << c.what;
        // Clears both folders so that the next case does not append to the files of this one.
        fs::remove_all(root);
        fs::remove_all(dir / "backup");
    }
}

TEST_F(MergeTest, NamesMustMatch) {
    // First the same bytes under the name of another hour, then a matching name in a folder that
    // does not exist.
    const std::string a = Make(root, 0, 10, "a");
    const std::string other = (dir / "2024050611_01.qmr").string();
    fs::copy_file(a, other);
    EXPECT_FALSE(CStorage::MergeHourFiles(a, other, dir.string()));
    EXPECT_FALSE(
        CStorage::MergeHourFiles(a, (dir / "missing" / fs::path(a).filename()).string(), dir.string()));
}

TEST_F(MergeTest, AudioCopiesJoin) {
    const std::time_t hour = LocalTime(2024, 5, 6, 10);
    auto make = [&](const std::string& base, int first, int count) {
        CStorage s(0, hour, base, true);
        for (int i = first; i < first + count; ++i) {
            // Block i runs from (i, 0, 0) to (i, 30, 0), so the first file ends at (9, 30, 0),
            // before the second begins at (10, 0, 0).
            const HourStamp x = MakeHourStamp(unsigned(i), 0, 0), y = MakeHourStamp(unsigned(i), 30, 0);
            const auto bytes = FrameBytes(i, 12);
            EXPECT_TRUE(s.AppendAudioBlock(bytes.data(), 200, 12, hour, &x, &y, false));
        }
        return s.GetFilePath();
    };
    const std::string a = make(root, 0, 10);
    const std::string b = make((dir / "backup").string(), 10, 10);
    const std::string target = (dir / "out").string();
    ASSERT_TRUE(CStorage::MergeHourFiles(a, b, target));
    CStorage r(target + "/" + fs::path(a).filename().string());
    AudioBlockRecord rec;
    CStorage::Payload payload;
    ASSERT_TRUE(r.ReadFirstAudio(rec, &payload));
    int n = 0;
    for (; rec.chunk.sequence != kBadSequence; rec = r.ReadNextAudio(&payload, rec), ++n) {
        EXPECT_EQ(rec.startStamp, MakeHourStamp(unsigned(n), 0, 0));
        EXPECT_EQ(payload, FrameBytes(n, 12));
    }
    EXPECT_EQ(n, 20);
}

}  // namespace
