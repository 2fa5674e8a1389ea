/*
 * Exercises a motion mask of 15 x 20 cells and a privacy shield that holds one byte per picture
 * pixel and blacks out captured frames. Mask tests draw rectangles in capture pixels, then read
 * cells back by row and column or straight from the stored bytes. Shield tests draw on a shield,
 * paste it into a frame from a capture channel's pool and look at single bytes of the result. A
 * false result from Paste means the frame must be dropped, so a caller has to heed it. The last
 * test carries both through files, including a change of picture width.
 */
#include "recorder/core/motion_mask.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/appdir/app_dir.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/capture_device.h"

namespace {

// Reads through Cell, so rows count from the top, and the list comes out in row order, then column
// order. The expected lists are built in that same order, which lets two vectors be compared
// directly.
std::vector<std::pair<int, int>> SetCells(CMotionMask& m) {
    std::vector<std::pair<int, int>> out;
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c)
            if (m.Cell(r, c)) out.emplace_back(r, c);
    return out;
}

}  // namespace

TEST(MotionMask, RectanglesRoundToTheNearestCellBoundary) {
    struct Case {
        // Pixel edges of the rectangle, right and bottom exclusive, within a capture of w x h. A
        // 320 x 240 capture has cells of 16 x 16 pixels, so a bottom edge of 120 lies at 7.5 cells
        // and rounds to 8, while 7 lies at 0.44 and rounds to 0.
        int l, t, r, b, w, h;
        int r0, r1, c0, c1;  // rows r0..r1-1 and columns c0..c1-1 set
    } cases[] = {
        {0, 0, 160, 120, 320, 240, 0, 8, 0, 10},         // top-left quarter: half cells count
        {7, 7, 23, 23, 320, 240, 0, 1, 0, 1},            // below half a cell rounds down
        {8, 8, 24, 24, 320, 240, 1, 2, 1, 2},            // half a cell rounds up
        {0, 0, 7, 7, 320, 240, 0, 0, 0, 0},              // less than half a cell: nothing
        {0, 0, 640, 240, 640, 240, 0, 15, 0, 20},        // the whole picture
        {-50, -50, 9999, 9999, 320, 240, 0, 15, 0, 20},  // clipped
        {300, 220, 320, 240, 320, 240, 14, 15, 19, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
        CMotionMask m;
        // Success does not mean that a cell was set: the 7 x 7 rectangle covers none and still
        // returns true.
        EXPECT_TRUE(m.SetRect(1, c.l, c.t, c.r, c.b, c.w, c.h));
        std::vector<std::pair<int, int>> want;
        for (int r = c.r0; r < c.r1; ++r)
            for (int col = c.c0; col < c.c1; ++col) want.emplace_back(r, col);
        EXPECT_EQ(SetCells(m), want);
        // Reading the change flag also clears it, so the second call returns false. The flag goes
        // up even for the rectangle that sets no cell.
        EXPECT_TRUE(m.TakeChanged());
        EXPECT_FALSE(m.TakeChanged());
    }
    CMotionMask m;
    m.SetRect(1, 0, 0, 160, 120, 320, 240);
    // Cell row 0 from the top is mask line 14.
    EXPECT_EQ(m.WithCells([](const uint8_t* cells) { return cells[14 * 20 + 0]; }), 1);
    EXPECT_EQ(m.WithCells([](const uint8_t* cells) { return cells[7 * 20 + 9]; }), 1);
    EXPECT_EQ(m.WithCells([](const uint8_t* cells) { return cells[6 * 20 + 9]; }), 0);
    EXPECT_FALSE(m.SetRect(1, 0, 0, 10, 10, 0, 240)) << "no capture size";
}

TEST(MotionMask, InvertAndColours) {
    CMotionMask m;
    m.WithCells([](uint8_t* cells) {
        cells[0] = 1;
        cells[1] = 2;
        return 0;
    });
    m.Invert();
    // Three cells are packed into one decimal number: 0, 0 and 1 give 0 * 100 + 0 * 10 + 1 = 1.
    // Any nonzero cell counts as set, so 2 becomes 0 and not some other value.
    EXPECT_EQ(m.WithCells([](const uint8_t* c) { return c[0] * 100 + c[1] * 10 + c[2]; }), 1)
        << "1 -> 0, 2 -> 0, 0 -> 1";
    EXPECT_EQ(m.Color(), CMotionMask::kColorRed);
    m.SetColorIndex(0);
    EXPECT_EQ(m.Color(), 0xFF0000u);
    m.SetColorIndex(1);
    EXPECT_EQ(m.Color(), 0x00FF00u);
    // Index 9 has no colour of its own here, and the green chosen before is still what Color
    // returns.
    m.SetColorIndex(9);
    EXPECT_EQ(m.Color(), 0x00FF00u);
}

TEST(PrivacyShield, FitsFilesOfTheOtherWidthAndMapsLinesFromTheBottom) {
    std::vector<uint8_t> wide(640 * 240, 0);
    // Halving takes source byte 2 * x for target byte x: column 10 lands in column 5, while column
    // 13 would belong to column 6, whose value comes from column 12.
    wide[5 * 640 + 10] = 1;  // even byte: kept when halved
    wide[5 * 640 + 13] = 1;  // odd byte: dropped
    std::vector<uint8_t> half = FitShield(wide, 640, 240, 320, 240);
    EXPECT_EQ(half[5 * 320 + 5], 1);
    EXPECT_EQ(half[5 * 320 + 6], 0);
    EXPECT_EQ(std::count(half.begin(), half.end(), 1), 1);
    // Doubling writes each byte twice, so column 5 fills columns 10 and 11. The column 13 mark
    // lost in halving does not come back.
    std::vector<uint8_t> doubled = FitShield(half, 320, 240, 640, 240);
    EXPECT_EQ(doubled[5 * 640 + 10], 1);
    EXPECT_EQ(doubled[5 * 640 + 11], 1);
    EXPECT_EQ(std::count(doubled.begin(), doubled.end(), 1), 2);
    std::vector<uint8_t> odd = FitShield(std::vector<uint8_t>(352 * 240, 1), 352, 240, 320, 240);
    EXPECT_EQ(std::count(odd.begin(), odd.end(), 0), 320 * 240) << "other sizes: an empty shield";
    EXPECT_EQ(FitShield(std::vector<uint8_t>(10, 1), 640, 240, 320, 240), std::vector<uint8_t>(320 * 240, 0))
        << "short data is not read";

    CPrivacyShield s;
    s.Enable(320, 240, "");
    EXPECT_TRUE(s.Enabled());
    s.FillRect(1, 0, 0, 320, 1);
    EXPECT_EQ(s.At(0, 0), 1) << "picture line 0";
    EXPECT_EQ(s.At(0, 1), 0);
    s.Lock().Mutex().lock();
    s.Lock().Mutex().unlock();
    s.Invert();
    EXPECT_EQ(s.At(0, 0), 0);
    EXPECT_EQ(s.At(5, 200), 1);
}

namespace {

// A channel and a shield of the same 320 x 240 size. The checks in the constructor and in Frame
// are EXPECT because ASSERT returns from the function without a value, which neither place allows.
struct ShieldRig {
    CCaptureChannel ch{0};
    CPrivacyShield shield;
    explicit ShieldRig(uint32_t pf) {
        EXPECT_EQ(ch.SetFormat(320, 240, pf), 0);
        shield.Enable(320, 240, "");
    }
    CFrameBuffer* Frame(uint8_t fill) {
        CFrameBuffer* f = nullptr;
        EXPECT_EQ(ch.pool.AllocFrame(&f), 0);
        // Paste goes by the header for the size and pixel format, so the channel's format has to
        // be stamped on the frame first.
        f->header = ch.format;
        std::memset(f->data, fill, f->size);
        return f;
    }
};

}  // namespace

TEST(PrivacyShield, PastesBlackPerFormat) {
    // Shield the picture's top-left 8 x 4 pixels.
    struct Case {
        const char* name;
        uint32_t pf;
    } cases[] = {{"YUY2", kPixelYUY2},
                 {"YVU9", kPixelYVU9},
                 {"RGB555", kPixelRGB555},
                 {"RGB24", kPixelRGB24},
                 {"I420", kPixelI420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShieldRig rig(c.pf);
        // The fill value 0xC8 is neither 0 nor 0x80, the two values that blacking out writes, so
        // every byte touched can be told from the rest.
        CFrameBuffer* f = rig.Frame(0xC8);
        ASSERT_TRUE(rig.shield.Paste(*f)) << "an empty shield changes nothing";
        EXPECT_EQ(std::count(f->data, f->data + f->size, 0xC8), long(f->size));
        rig.shield.FillRect(1, 0, 0, 8, 4);
        ASSERT_TRUE(rig.shield.Paste(*f));
        const uint8_t* d = f->data;
        const size_t Y = 320 * 240;
        switch (c.pf) {
            case kPixelYUY2:
                EXPECT_EQ(d[0], 0);
                EXPECT_EQ(d[1], 0x80);
                EXPECT_EQ(d[3 * 640 + 14], 0) << "line 3, pixel 7";
                EXPECT_EQ(d[3 * 640 + 16], 0xC8) << "pixel 8 untouched";
                EXPECT_EQ(d[4 * 640], 0xC8) << "line 4 untouched";
                // One luma byte for each of the 8 x 4 pixels; the chroma bytes between them become
                // 0x80 and are not counted.
                EXPECT_EQ(std::count(d, d + f->size, 0), 32);
                break;
            case kPixelYVU9:
            case kPixelI420: {
                // A chroma sample covers 4 x 4 pixels in YVU9 and 2 x 2 in I420, giving chroma
                // lines of 80 or 160 bytes and planes of 4800 or 19200.
                const size_t cw = c.pf == kPixelYVU9 ? 80 : 160;
                const size_t cplane = c.pf == kPixelYVU9 ? Y / 16 : Y / 4;
                EXPECT_EQ(d[0], 0);
                EXPECT_EQ(d[3 * 320 + 7], 0);
                EXPECT_EQ(d[3 * 320 + 8], 0xC8);
                EXPECT_EQ(std::count(d, d + Y, 0), 32);
                EXPECT_EQ(d[Y], 0x80) << "chroma of shielded pixels neutral";
                EXPECT_EQ(d[Y + cplane], 0x80);
                // The second chroma line. Four shielded picture lines fill one chroma line in YVU9
                // but two in I420, so only I420 is neutral here. Sample 5, checked next, lies
                // right of the shield in both.
                EXPECT_EQ(d[Y + cw], c.pf == kPixelYVU9 ? 0xC8 : 0x80);
                EXPECT_EQ(d[Y + 5], 0xC8);
                break;
            }
            case kPixelRGB555:
            case kPixelRGB24: {
                // Bottom line first: picture line 0 is the last line in memory.
                const size_t bpp = c.pf == kPixelRGB24 ? 3 : 2, line = 320 * bpp;
                const uint8_t* top = d + 239 * line;
                EXPECT_EQ(top[0], 0);
                EXPECT_EQ(top[8 * bpp - 1], 0);
                EXPECT_EQ(top[8 * bpp], 0xC8);
                EXPECT_EQ(d[0], 0xC8);
                // All bytes of a black RGB pixel are 0, so 32 pixels give 64 zeros in RGB555 and
                // 96 in RGB24.
                EXPECT_EQ(std::count(d, d + f->size, 0), long(32 * bpp));
                break;
            }
        }
    }
}

TEST(PrivacyShield, NeverSkippedWhenItCannotBeApplied) {
    ShieldRig rig(kPixelYUY2);
    rig.shield.FillRect(1, 0, 0, 320, 240);
    CFrameBuffer* f = rig.Frame(0xC8);

    // Being edited on another thread: the frame must be dropped.
    std::atomic<bool> held{false}, release{false};
    std::thread editor([&] {
        CBitmapLock::Hold hold(rig.shield.Lock());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_TRUE(rig.shield.Busy());
    // Paste must give up at once instead of waiting for the lock. If it waited, this thread would
    // never reach the release below and the test would hang.
    EXPECT_FALSE(rig.shield.Paste(*f));
    release = true;
    // The join makes sure the editor's hold is gone before the next Paste, which has to succeed.
    editor.join();
    EXPECT_TRUE(rig.shield.Paste(*f));
    EXPECT_EQ(f->data[0], 0);

    // Another size than the frame's: dropped, not shown unshielded.
    rig.shield.Enable(640, 240, "");
    EXPECT_FALSE(rig.shield.Paste(*f));
    // A format it cannot black out.
    rig.shield.Enable(320, 240, "");
    // Only the header changes; size and pixels still match the shield, so the refusal is due to
    // the format.
    f->header.compression = 0x32424752;  // a FourCC the recorder never captures
    EXPECT_FALSE(rig.shield.Paste(*f));
    // Off: every frame passes as it is.
    rig.shield.Disable("");
    // The header still carries the unknown format, so a shield that is off lets through even
    // frames it could not black out.
    EXPECT_TRUE(rig.shield.Paste(*f));
}

TEST(MaskFiles, MaskAndShieldSurviveTheirFiles) {
    const platform::test::TempDir tmp("kx_mask");
    const std::filesystem::path& dir = tmp.path();

    CMotionMask m;
    m.SetColorIndex(1);
    m.SetRect(1, 0, 0, 160, 120, 320, 240);
    ASSERT_TRUE(m.Save((dir / "kxmask1").string()));
    // Pins the length of the file on disk, so a change of its layout shows up here.
    EXPECT_EQ(std::filesystem::file_size(dir / "kxmask1"), 362u);
    CMotionMask back;
    ASSERT_TRUE(back.Load((dir / "kxmask1").string()));
    EXPECT_EQ(SetCells(back), SetCells(m));
    EXPECT_EQ(back.Color(), CMotionMask::kColorGreen);
    // Switching off empties the mask in memory but must leave the cells in the file, since the
    // next Enable reads them back from there.
    back.Enable(false, (dir / "kxmask1").string());
    EXPECT_TRUE(SetCells(back).empty()) << "off: cleared";
    back.Enable(true, (dir / "kxmask1").string());
    EXPECT_EQ(SetCells(back), SetCells(m));
    back.Enable(true, (dir / "missing").string());
    EXPECT_TRUE(SetCells(back).empty()) << "a missing file clears the mask";
    EXPECT_TRUE(back.Enabled());

    platform::setAppDirForTesting(dir.string() + "/");
    // Channel indexes start at 0 and the file names at 1, so index 15 gives shield16.
    EXPECT_EQ(MotionMaskPath(0), dir.string() + "/kxmask1");
    EXPECT_EQ(ShieldPath(15), dir.string() + "/shield16");
    platform::setAppDirForTesting("");

    // A shield drawn at 640 comes back halved at 320 and whole at 640.
    CPrivacyShield wide;
    wide.Enable(640, 240, (dir / "shield1").string());
    wide.FillRect(1, 100, 10, 120, 20);
    // No separate save call is made: the drawing has to be in the file once Disable returns,
    // because the shields below load it from there.
    wide.Disable((dir / "shield1").string());
    CPrivacyShield narrow;
    narrow.Enable(320, 240, (dir / "shield1").string());
    EXPECT_EQ(narrow.Width(), 320);
    EXPECT_EQ(narrow.At(50, 10), 1);
    EXPECT_EQ(narrow.At(59, 19), 1);
    EXPECT_EQ(narrow.At(60, 10), 0);
    EXPECT_EQ(narrow.At(49, 10), 0);
    CPrivacyShield again;
    again.Enable(640, 240, (dir / "shield1").string());
    EXPECT_EQ(again.At(100, 10), 1);
    EXPECT_EQ(again.At(99, 10), 0);
    CPrivacyShield other;
    other.Enable(352, 240, (dir / "shield1").string());
    EXPECT_EQ(other.At(50, 10), 0) << "another size: an empty shield";
}
