/*
 * Exercises the marking and the file output of still pictures that hold three bytes a pixel. One
 * test embeds a mark, checks it, then edits a single pixel and expects the check to fail. The
 * other writes a BMP, reads its raw bytes back, and then drives the writer into its error result.
 * Both draw their pixels from one repeatable generator, so each run compares the same data.
 */
#include "playback/core/snapshot.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The seed is fixed, so two calls with the same size give equal bytes, and a test can compare
// against a second call instead of a kept copy. Bits 16 to 23 are used because the low bits of
// such a generator repeat after short cycles.
std::vector<uint8_t> Picture(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    uint32_t x = 12345;
    for (auto& b : p) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    return p;
}

TEST(SnapshotMark, RoundTripKeepsSampledBitsAndFindsAChange) {
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
        const auto original = Picture(w, h);
        CSnapshotImage img;
        img.Set(w, h, original);
        EXPECT_FALSE(img.CheckMark());  // an unmarked picture does not pass
        ASSERT_TRUE(img.EmbedMark());
        EXPECT_TRUE(img.CheckMark());
        // Only bit 0 of green bytes changed.
        for (size_t i = 0; i < original.size(); ++i)
            ASSERT_EQ(original[i] & (i % 3 == 1 ? 0xFE : 0xFF), img.Pixels()[i] & (i % 3 == 1 ? 0xFE : 0xFF)) << i;
        auto changed = img.Pixels();
        // Row 100, column 50, byte 1 (green). Flipping bit 7 leaves bit 0 as embedded, so the
        // check has to fail because of the picture itself.
        changed[size_t(w) * 3 * 100 + 3 * 50 + 1] ^= 0x80;  // one pixel edited
        CSnapshotImage edited;
        edited.Set(w, h, changed);
        EXPECT_FALSE(edited.CheckMark());
    }
    // A size that cannot be marked must be refused with its pixels left as they were.
    CSnapshotImage odd;
    odd.Set(352, 288, Picture(352, 288));
    EXPECT_FALSE(odd.EmbedMark());
    EXPECT_EQ(odd.Pixels(), Picture(352, 288));
}

TEST(SnapshotFiles, BmpRowsArePaddedAndAFailedWriteGives19) {
    platform::test::TempDir dir{"rw_snap"};
    const auto pix = Picture(5, 3);  // 15 bytes a row: 1 byte of padding
    const auto path = (dir.path() / "snap_01.bmp").string();
    ASSERT_EQ(WriteBmpFile(path, 5, 3, pix), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(b.size(), 54u + 16u * 3u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[2] | b[3] << 8, int(b.size()));
    EXPECT_EQ(b[10], 54);
    EXPECT_EQ(b[34] | b[35] << 8, 48);  // image size with padding
    // BMP rows run bottom up, but the middle one of three keeps its place: source bytes 15 to 29
    // land at 54 + 16 = 70.
    EXPECT_TRUE(std::equal(pix.begin() + 15, pix.begin() + 30, b.begin() + 54 + 16));
    EXPECT_EQ(b[54 + 15], 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
    // An unwritable folder: 19, nothing left behind.
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0500);
    // Root may write whatever the mode bits say, so the check runs only where the folder really is
    // locked.
    if (access(locked.c_str(), W_OK) != 0) {
        EXPECT_EQ(WriteBmpFile((locked / "snap.bmp").string(), 5, 3, pix), 19);
        EXPECT_TRUE(fs::is_empty(locked));
    }
    EXPECT_EQ(WriteBmpFile((dir.path() / "missing" / "snap.bmp").string(), 5, 3, pix), 19);
    EXPECT_EQ(WriteBmpFile(path, 5, 3, std::vector<uint8_t>(10)), 19);  // too few pixels
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(SnapshotFileName("/tmp/x/snap.bmp", 1, "bmp"), "/tmp/x/snap_01.bmp");
    EXPECT_EQ(SnapshotFileName("/tmp/x/snap.jpg", 4, "jpg"), "/tmp/x/snap_04.jpg");
}

}  // namespace
