// Instruction-list builders, tested by running what they build on the card
// and comparing the picture with the card's own rendering.

#include "driver/risc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/tests/chip_rig.h"

using namespace sentrel;
using kernel::Placement;

namespace {

// One field in nanoseconds, half of a 33.3667 ms frame.
constexpr int64_t kField = 16'683'350;

// A list under assembly, kept as plain words so that driver-built lists and hand-made syncs can be
// joined in order.
struct Built {
    std::vector<uint32_t> words;
    void Add(const uint32_t* w, int n) { words.insert(words.end(), w, w + n); }
    void Sync(uint32_t code) {
        uint32_t w[2];
        EncodeInstruction(w, risc::kSync, code, 0, 0, 0, 0, 0, false, false, false, risc::kResync);
        Add(w, 2);
    }
};

// A card, a buffer and a picture format; runs lists and checks lines.
struct BuilderRig {
    simtest::ChipRig r{4};
    kernel::PhysicalMemory::Block buf, code;
    // Backing storage for `pages`; it is sized once before Build and must not be resized
    // afterwards.
    std::vector<PageEntry> store;
    CPageList pages;
    int width, height;

    BuilderRig(int w, int h, size_t bytes, uint32_t offset, int colorCode, bool vbi = false) : width(w), height(h) {
        buf = r.mem.Allocate(bytes, Placement::Scattered, offset);
        // Contiguous, because the start address and the jump in Run are computed as one physical
        // base plus an offset.
        code = r.mem.Allocate(64 * 1024, Placement::Contiguous);
        store.resize(CPageList::EntriesNeeded(buf.pieces));
        EXPECT_TRUE(pages.Build(buf.pieces, buf.virt, store.data(), store.size()));
        const int ha = w;
        // Scaling ratio in 1/4096 steps, less one: for a width of 320, 730 * 4096 / 320 is 9344,
        // and minus 4096 leaves 5248, written as 0x14 and 0x80.
        const int hscale = 730 * 4096 / ha - 4096;
        // The same width and scale go to both register banks, 0x80 apart.
        for (uint32_t set : {0x00u, 0x80u}) {
            r.W(0x1C + set, uint32_t(ha) & 0xFF);
            r.W(0x0C + set, uint32_t(ha) >> 8 & 3);
            r.W(0x20 + set, uint32_t(hscale) >> 8);
            r.W(0x24 + set, uint32_t(hscale) & 0xFF);
        }
        r.W(sim::reg::kColorFmt, uint32_t(colorCode) | uint32_t(colorCode) << 4);
        r.W(sim::reg::kCapCtl, vbi ? 0x0C : 0x03);
        // 400 does not fit in one byte, so 0x90 goes here and the remaining 1 into the next
        // register.
        r.W(sim::reg::kVbiPackSize, 400 & 0xFF);
        r.W(sim::reg::kVbiPackDel, 400 >> 8);
    }
    // Loads `b` (then a park) and runs four fields from the start.
    uint32_t Run(Built b) {
        // The jump takes two words, so its target is the sync right behind it. With a list of 10
        // words the jump sits at byte 40 and the sync at 48.
        const uint32_t park = uint32_t(code.Phys()) + uint32_t(b.words.size()) * 4 + 8;
        uint32_t j[2];
        EncodeInstruction(j, risc::kJump, 0, 0, 0, park, 0, 0, true, true, false);
        b.Add(j, 2);
        b.Sync(0xF);
        // The list and its park must fit in the 64 KB code block; nothing here checks it.
        std::memcpy(code.virt, b.words.data(), b.words.size() * 4);
        // The start address is set before the next write turns the program on.
        r.W(sim::reg::kProgStart, uint32_t(code.Phys()));
        r.W(sim::reg::kGpioDmaCtl, 3);
        r.RunTo(4 * kField);
        // Keeps bits 12 to 19 of the interrupt status; the tests expect all of them clear.
        return r.R(sim::reg::kIntStat) & 0xFF000;
    }
    // The card's line for a field's source line, packed.
    sim::PackedLine Reference(int field, int y, int colorCode, int frame = 1) {
        sim::SourceLine src;
        sim::ScaledLine scaled;
        sim::PackedLine packed;
        sim::PaintSourceLine(sim::CameraSource{}, 0, uint32_t(frame), field, y, 240, false, src);
        // Must use the same ratio as the constructor programs into the card, or the lines will not
        // match byte for byte.
        sim::ScaleLine(src, width, uint16_t(730 * 4096 / width - 4096), false, {}, scaled);
        sim::PackLine(scaled, colorCode, false, false, packed);
        return packed;
    }
};

}  // namespace

TEST(RiscBuilder, EncoderKnowsEightOpcodes) {
    uint32_t w[8];
    // Tries each value of the four-bit opcode field; those outside the list must give a null
    // pointer.
    for (uint32_t op = 0; op < 16; ++op) {
        const bool known = op == 1 || op == 2 || op == 5 || op == 7 || op == 8 || op == 9 || op == 10 || op == 11;
        EXPECT_EQ(EncodeInstruction(w, op, 1, 2, 3, 4, 5, 6, true, true, false) != nullptr, known) << op;
    }
}

TEST(RiscBuilder, PackedLinesCrossPagesAndLandAsTheCardDrawsThem) {
    BuilderRig b(320, 240, 640 * 240, 3000, sim::kYuy2);  // a line crosses the first page's end
    // A negative height asks for the top line first, so line y is expected at 640 * y.
    ProgramParams p{320, -240, 16, kFccYUY2, 0};
    std::vector<uint32_t> list(2195);
    const int n = BuildRiscProgram(b.pages, p, list.data(), int(list.size()));
    ASSERT_GT(n, 0);
    int split = 0;
    for (int i = 0; i < n;) {
        const uint32_t op = list[size_t(i)] >> 28;
        // A write without the end-of-line flag is the leading part of a line that continues in
        // another write. The buffer ends at byte 156600, so 38 page boundaries lie inside it, none
        // at a line end.
        if (op == risc::kWrite && !(list[size_t(i)] & risc::kEol)) ++split;
        i += op == risc::kSync ? 2 : 2;
    }
    EXPECT_GT(split, 30) << "lines crossing pages were cut in two";
    Built prog;
    // Waiting for the end of field 2 makes the list start with field 1, the field the reference
    // lines are drawn from.
    prog.Sync(risc::kCodeEnd2);
    prog.Add(list.data(), n);
    EXPECT_EQ(b.Run(prog), 0u) << "no error bits";
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(0, std::memcmp(b.buf.virt + 640 * y, b.Reference(1, y, sim::kYuy2).plane[0].data(), 640)) << y;
}

TEST(RiscBuilder, Rgb24WithPositiveHeightIsWrittenBottomLineFirst) {
    BuilderRig b(320, 240, 960 * 240, 0, sim::kRgb24);
    ProgramParams p{320, 240, 24, 0, 0};
    std::vector<uint32_t> list(2195);
    const int n = BuildRiscProgram(b.pages, p, list.data(), int(list.size()));
    ASSERT_GT(n, 0);
    Built prog;
    prog.Sync(risc::kCodeEnd2);
    prog.Add(list.data(), n);
    EXPECT_EQ(b.Run(prog), 0u);
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(0, std::memcmp(b.buf.virt + 960 * (239 - y), b.Reference(1, y, sim::kRgb24).plane[0].data(), 960))
            << y;
}

TEST(RiscBuilder, PlanarFramesOfTwoFieldsAndTheirChroma) {
    struct Case {
        uint32_t fcc;
        int w, h, hstep, vstep, code;
        bool cbFirst;  // memory order of the chroma planes
    } cases[] = {
        {kFccI420, 640, 480, 2, 2, sim::kPlanar422, true},
        {kFccYVU9, 640, 480, 4, 4, sim::kPlanar411, false},
    };
    for (const Case& c : cases) {
        // With 307200 luma bytes, each chroma plane has 76800 bytes for I420 and 19200 for YVU9.
        const size_t ySize = size_t(c.w) * size_t(c.h), cSize = ySize / size_t(c.hstep * c.vstep);
        BuilderRig b(c.w, c.h, ySize + 2 * cSize, 0, c.code);
        std::vector<uint32_t> l1(2195), l2(2195);
        // The last parameter picks the field whose rows are written; the two lists together fill
        // one interlaced frame.
        const int n1 = BuildRiscProgram(b.pages, {c.w, -c.h, 0, c.fcc, 1}, l1.data(), 2195);
        const int n2 = BuildRiscProgram(b.pages, {c.w, -c.h, 0, c.fcc, 2}, l2.data(), 2195);
        ASSERT_GT(n1, 0);
        ASSERT_GT(n2, 0);
        // Chroma writes (opcode 9) only on rows that carry chroma.
        int with = 0, without = 0;
        // Starts after the first two words and then steps by instruction length, five words for a
        // write with chroma and three for the others. Counting end-of-line flags counts a row once
        // even when a page end splits it.
        for (int i = 2; i < n1;) {
            const uint32_t op = l1[size_t(i)] >> 28;
            (op == risc::kWrite123 ? with : without) += (l1[size_t(i)] & risc::kEol) ? 1 : 0;
            i += op == risc::kWrite123 ? 5 : 3;
        }
        // Field 1 holds the even frame rows. I420 has chroma on every second row, which gives 240,
        // and YVU9 on every fourth, which gives 120.
        EXPECT_EQ(with, 240 / (c.vstep == 4 ? 2 : 1)) << "field 1 holds every chroma row";
        Built prog;
        prog.Sync(risc::kCodeEnd2);
        prog.Add(l1.data(), n1);
        // Holds the second list back until field 1 is over, so its rows come from field 2.
        prog.Sync(risc::kCodeEnd1);
        prog.Add(l2.data(), n2);
        EXPECT_EQ(b.Run(prog), 0u) << c.fcc;
        const uint8_t* y = b.buf.virt;
        // The two formats store the chroma planes in opposite order, while the reference keeps Cr
        // in plane 1 and Cb in plane 2 for both.
        const uint8_t* cb = y + ySize + (c.cbFirst ? 0 : cSize);
        const uint8_t* cr = y + ySize + (c.cbFirst ? cSize : 0);
        const int cw = c.w / c.hstep;
        for (int row = 0; row < c.h; ++row) {
            const int field = row % 2 ? 2 : 1;
            const sim::PackedLine ref = b.Reference(field, row / 2, c.code);
            ASSERT_EQ(0, std::memcmp(y + size_t(row) * size_t(c.w), ref.plane[0].data(), size_t(c.w))) << row;
            // Rows divisible by two or four are even, so the chroma compared below comes from
            // field 1.
            if (row % c.vstep) continue;
            // For YVU9, row 8 is chroma row 2 and starts at 2 * 160 = 320.
            const size_t crow = size_t(row / c.vstep) * size_t(cw);
            ASSERT_EQ(0, std::memcmp(cr + crow, ref.plane[1].data(), size_t(cw))) << "Cr row " << row;
            ASSERT_EQ(0, std::memcmp(cb + crow, ref.plane[2].data(), size_t(cw))) << "Cb row " << row;
        }
    }
}

TEST(RiscBuilder, VbiListsTakeTheRawSamples) {
    BuilderRig b(320, 240, 1600 * 12, 0, sim::kYuy2, true);
    std::vector<uint32_t> list(76);
    // The program asks for 1600 bytes a line although the rig is set up for 320 pixels, since raw
    // samples are not scaled. The limit is 74 words, two less than the vector holds.
    const int n = BuildRiscProgram(b.pages, {1600, -12, 8, kFccRaw, 0}, list.data(), 74);
    ASSERT_GT(n, 0);
    Built prog;
    prog.Sync(risc::kCodeEnd2);
    prog.Add(list.data(), n);
    EXPECT_EQ(b.Run(prog), 0u);
    std::vector<uint8_t> ref;
    for (int l = 0; l < 12; ++l) {
        sim::PaintVbiLine(true, 0, 1, l, 1600, ref);
        ASSERT_EQ(0, std::memcmp(b.buf.virt + 1600 * l, ref.data(), 1600)) << l;
    }
    std::vector<uint32_t> idle(76);
    // The idle list needs no page list, just the line count and width.
    EXPECT_EQ(BuildVbiIdle(12, 1600, idle.data(), 74), 14);
}

TEST(RiscBuilder, ListsThatDoNotFitOrBuffersTooSmallAreRefused) {
    // The buffer holds 100 lines, 64000 bytes, where the program needs 153600.
    BuilderRig b(320, 240, 640 * 100, 0, sim::kYuy2);
    std::vector<uint32_t> list(2195);
    EXPECT_EQ(BuildRiscProgram(b.pages, {320, -240, 16, kFccYUY2, 0}, list.data(), 2195), -1) << "buffer too small";
    // This buffer is large enough, so the limit of 100 words is what must cause the refusal: 240
    // lines need at least one write each.
    BuilderRig big(720, 240, 1440 * 240, 0, sim::kYuy2);
    EXPECT_EQ(BuildRiscProgram(big.pages, {720, -240, 16, kFccYUY2, 0}, list.data(), 100), -1) << "list too long";
}
