/*
 * Drives one simulated chip through its registers and watches what it does as simulated time
 * passes. Each test writes control registers, runs the rig to a chosen time and checks status
 * bits, interrupt counts, pins or memory. The picture test covers the whole path: a capture set-up
 * and a DMA program put one field into memory, which is compared with lines drawn by the functions
 * of picture.h. Times are in nanoseconds, mostly multiples of one field.
 */
#include "sim/chip.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/tests/chip_rig.h"
#include "sim/tests/program_words.h"

using kernel::PhysicalMemory;
using kernel::Placement;
using simtest::ChipRig;
using simtest::Program;
namespace reg = sim::reg;
namespace irq = sim::irq;

namespace {

// One field of the 525-line standard in nanoseconds, about 1/59.94 s.
constexpr int64_t kField525 = 16'683'350;

// Capture registers for a 320-wide YUY2 field 1 at full height.
void SetUp320Yuy2(ChipRig& r) {
    // Width and scale are split over two registers each: 320 is 0x140, so 0x40 goes to 0x9C and
    // 0x01 to 0x8C; 5248 is 0x1480, so 0x14 goes to 0xA0 and 0x80 to 0xA4.
    r.W(0x9C, 320 & 0xFF);
    r.W(0x8C, 320 >> 8);
    r.W(0xA0, 5248 >> 8);
    r.W(0xA4, 5248 & 0xFF);
    r.W(reg::kColorFmt, sim::kYuy2 << 4);
    r.W(reg::kCapCtl, 0x2);  // field 1 video
}

// A program that writes every line of field 1 (640 bytes) into `buf`.
Program FieldProgram(const PhysicalMemory::Block& buf, uint32_t codeBase) {
    Program p;
    // The codes must pass in this order before the first write, so storing begins at the top of a
    // field and not wherever capture was switched on.
    p.Sync(0xC).Sync(0x4).Sync(0x6);
    size_t off = 0;
    // Turns a buffer offset into a physical address by walking the pieces, since scattered pages
    // do not follow each other in physical memory.
    auto phys = [&](size_t o) {
        size_t at = 0;
        for (auto& pc : buf.pieces) {
            if (o < at + pc.length) return uint32_t(pc.phys + (o - at));
            at += pc.length;
        }
        return 0u;
    };
    for (int line = 0; line < 240; ++line, off += 640) {
        const size_t pageLeft = 4096 - ((off + buf.pieces.front().phys) % 4096);
        if (pageLeft >= 640) {
            p.Write(640, phys(off));
        } else {
            p.Write(uint32_t(pageLeft), phys(off), true, false);
            p.Write(uint32_t(640 - pageLeft), phys(off + pageLeft), false, true);
        }
    }
    // A jump takes 8 bytes, so here + 8 is the sync behind it. The first jump just moves on and
    // raises the interrupt; the last one leads back to the sync, so the program reports its end
    // once.
    const uint32_t here = codeBase + p.Bytes();
    p.Jump(here + 8, true).Sync(0xF).Jump(here + 8);  // park: wait for a code that never comes
    return p;
}

}  // namespace

TEST(Chip, VerticalSyncInterruptsComeOnlyFromAPortWithACamera) {
    for (auto kind : {sim::CameraKind::Pattern, sim::CameraKind::None}) {
        ChipRig r(4, kind);
        r.W(reg::kIntMask, irq::kVsync);
        int n = 0;
        r.RunTo(10 * kField525, &n);
        EXPECT_EQ(n, kind == sim::CameraKind::None ? 0 : 10);
        const uint32_t s = r.R(reg::kStatus);
        EXPECT_EQ(s & 0xC0, kind == sim::CameraKind::None ? 0u : 0xC0u) << "lock bits follow the camera";
    }
}

TEST(Chip, MultiplexersSelectPortsAsTheDatasheetSays) {
    ChipRig four(4);
    const int want4[4] = {3, 2, 0, 1};  // MUXSEL 0..3
    for (uint32_t m = 0; m < 4; ++m) {
        four.W(reg::kIform, m << 5 | 1);
        EXPECT_EQ(four.chip->SelectedPort(), want4[m]);
    }
    ChipRig sixteen(16);
    sixteen.W(reg::kGpioData, 0x820003);
    EXPECT_EQ(sixteen.chip->SelectedPort(), 0) << "lines not driven read 0";
    sixteen.W(reg::kGpioOe, 0x820003);
    EXPECT_EQ(sixteen.chip->SelectedPort(), 15);
    for (int p = 0; p < 16; ++p) {
        const uint32_t pattern = uint32_t(p & 3) | uint32_t(p >> 2 & 1) << 17 | uint32_t(p >> 3 & 1) << 23;
        sixteen.W(reg::kGpioData, pattern);
        EXPECT_EQ(sixteen.chip->SelectedPort(), p);
    }
}

TEST(Chip, AfterASwitchLockAndPictureWaitTheSettleFields) {
    for (int settle : {0, 1, 3}) {
        ChipRig r(4);
        r.chip->SetSettleFields(0, settle);
        r.W(reg::kIform, 0x01);  // port 3 first
        r.RunTo(kField525 / 2);
        r.W(reg::kIform, 0x41);  // port 0, mid-field
        EXPECT_EQ(r.R(reg::kStatus) & 0xC0, 0u) << "unlocked at once";
        int fields = 0;
        while ((r.R(reg::kStatus) & 0xC0) == 0 && fields < 10) {
            // Stops just past the next field boundary. The field cut short by the switch ends at
            // the first one, so settle 0 locks after one step and settle 3 after four.
            r.RunTo((fields + 1) * kField525 + 1);
            ++fields;
        }
        EXPECT_EQ(fields, settle + 1) << "settle " << settle;
    }
}

TEST(Chip, GeneralPurposeReadsLatchWhereDrivenAndPinsElsewhere) {
    ChipRig r(4);
    r.lines.sensors = 0b0101;
    EXPECT_EQ(r.R(reg::kGpioData), 0xC00u | 0b0101u << 2) << "pull-ups on 10 and 11, sensors on 2..5";
    // Drives the four sensor lines with 0x28, the complement of the 0x14 the sensors put there, so
    // latch and pins cannot be confused.
    r.W(reg::kGpioOe, 0x3C);
    r.W(reg::kGpioData, 0x28);
    EXPECT_EQ(r.R(reg::kGpioData), 0xC00u | 0x28u) << "driven sensor lines read the latch";
    r.W(reg::kGpioOe, 0x2C0);
    r.W(reg::kGpioData, 0x0C0);
    EXPECT_TRUE(r.chip->RelayOn(0));
    EXPECT_TRUE(r.chip->RelayOn(1));
    EXPECT_FALSE(r.chip->RelayOn(2)) << "driven low";
}

TEST(Chip, WatchdogResetsWithoutKicksAndKicksKeepItQuiet) {
    ChipRig r(4);
    r.W(reg::kGpioOe, 0x400);  // line 10 driven low: enabled
    EXPECT_TRUE(r.chip->WatchdogEnabled());
    for (int i = 0; i < 10; ++i) {  // kick every 0.5 s: a rising edge of line 11
        r.Advance(500'000'000);
        r.W(reg::kGpioOe, 0xC00);
        r.W(reg::kGpioOe, 0x400);
    }
    EXPECT_EQ(r.chip->WatchdogResets(), 0);
    r.Advance(2'100'000'000);
    EXPECT_EQ(r.chip->WatchdogResets(), 1) << "2 s without a kick";
    r.W(reg::kGpioOe, 0);
    r.Advance(5'000'000'000);
    EXPECT_EQ(r.chip->WatchdogResets(), 1) << "released: no more resets";
}

TEST(Chip, PowerStateThreeLosesTheWindowAndHidesIt) {
    ChipRig r(4);
    r.W(reg::kBright, 0x55);
    r.W(reg::kGpioOe, 0x40);
    r.W(reg::kGpioData, 0x40);
    // Offset 0x50 holds the power state. The 0x55 written before and the 0x11 written during state
    // 3 must both be gone afterwards.
    r.chip->ConfigWrite(0x50, 3);
    EXPECT_EQ(r.R(reg::kBright), 0xFFFFFFFFu);
    r.W(reg::kBright, 0x11);
    r.chip->ConfigWrite(0x50, 0);
    EXPECT_EQ(r.R(reg::kBright), 0u) << "reset value after D3";
    EXPECT_EQ(r.R(reg::kIform), 0x41u);
    EXPECT_TRUE(r.chip->RelayOn(0)) << "the line latch survives";
}

TEST(Chip, AFieldLandsInScatteredPagesAsTheReferencePicture) {
    ChipRig r(4);
    auto buf = r.mem.Allocate(640 * 240, Placement::Scattered, 128);
    auto code = r.mem.Allocate(16 * 4096, Placement::Contiguous);
    const Program p = FieldProgram(buf, uint32_t(code.Phys()));
    ASSERT_LE(p.Bytes(), 16u * 4096);
    std::memcpy(code.virt, p.w.data(), p.Bytes());
    SetUp320Yuy2(r);
    r.W(reg::kProgStart, uint32_t(code.Phys()));
    r.W(reg::kIntMask, irq::kProgram | 0xFF000);
    // Bit 0 turns the FIFO on and bit 1 the fetch. This comes last, when the program, its start
    // address and the capture registers are in place.
    r.W(reg::kGpioDmaCtl, 3);
    int n = 0;
    const uint32_t seen = r.RunTo(4 * kField525, &n);
    EXPECT_EQ(seen & 0xFF000, 0u) << "no error bits";
    ASSERT_EQ(n, 1) << "one program end";
    // Field 1 of frame 1 (the program waited for the end of frame 0).
    sim::SourceLine src;
    sim::ScaledLine scaled;
    sim::PackedLine packed;
    sim::CameraSource cam;
    for (int y = 0; y < 240; ++y) {
        sim::PaintSourceLine(cam, 0, 1, 1, y, 240, false, src);
        sim::ScaleLine(src, 320, 5248, false, {}, scaled);
        sim::PackLine(scaled, sim::kYuy2, false, false, packed);
        if (std::memcmp(buf.virt + 640 * y, packed.plane[0].data(), 640) != 0) {
            // A difference is known to exist, so this search ends within the 640 bytes.
            int x = 0;
            while (buf.virt[640 * y + x] == packed.plane[0][size_t(x)]) ++x;
            FAIL() << "line " << y << " differs at byte " << x << ": " << int(buf.virt[640 * y + x]) << " vs "
                   << int(packed.plane[0][size_t(x)]);
        }
        sim::PatternInfo info;
        ASSERT_TRUE(sim::ReadPatternYuy2(buf.virt + 640 * y, 320, info)) << y;
        EXPECT_EQ(info.line, y);
        EXPECT_EQ(info.field, 1);
        EXPECT_EQ(info.frame, 1);
        // The test selects no port: kIform resets to 0x41, whose MUXSEL bits are 2, and that is
        // port 0 on a four-port chip.
        EXPECT_EQ(info.port, 0);
    }
}

TEST(Chip, InjectedErrorBitsFollowTheFieldsAsked) {
    ChipRig r(4);
    r.W(reg::kIntMask, 0xFF000);
    r.chip->InjectErrorBits(irq::kPictureFault, 2);
    int n = 0;
    // RunTo clears the bits it finds, so the count of 2 means the fault was raised anew in each of
    // the two fields.
    EXPECT_EQ(r.RunTo(5 * kField525, &n) & 0xFF000, irq::kPictureFault);
    EXPECT_EQ(n, 2);
}

TEST(Chip, FetchOffWithFifoOnCountsOverruns) {
    ChipRig r(4);
    SetUp320Yuy2(r);
    r.W(reg::kGpioDmaCtl, 1);  // FIFO on, fetch off
    // This test sets no interrupt mask and reads the overrun bit from kIntStat itself.
    r.RunTo(4 * kField525);
    EXPECT_NE(r.R(reg::kIntStat) & irq::kFifoOverrun, 0u);
}
