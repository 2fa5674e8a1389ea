/*
 * These tests feed synthetic lines through the picture path and compare the bytes or numbers that
 * come out. A line starts flat or painted by PaintSourceLine, ScaleLine resamples it and applies
 * the controls, PackLine lays it out for a pixel format, and ReadPatternYuy2 recovers the painted
 * numbers. Each test builds its own lines, so the tests share no state.
 */
#include "sim/picture.h"

#include <gtest/gtest.h>

using namespace sim;

namespace {
// Chroma is filled at full width like luma, so any thinning of chroma seen in the results comes
// from PackLine.
ScaledLine Flat(uint8_t y, uint8_t cb, uint8_t cr, int w) {
    ScaledLine s;
    s.y.assign(size_t(w), y);
    s.cb.assign(size_t(w), cb);
    s.cr.assign(size_t(w), cr);
    return s;
}
}  // namespace

TEST(Picture, PackedCodesGiveTheDatasheetBytes) {
    struct Case {
        int code;
        bool byteSwap, wordSwap;
        std::vector<uint8_t> first;  // bytes of a white-grey pixel pair
        size_t lineBytes;            // of 16 pixels
    } cases[] = {
        {kYuy2, false, false, {235, 128, 235, 128}, 32},
        {kYuy2, true, false, {128, 235, 128, 235}, 32},   // UYVY
        {kYuy2, false, true, {235, 128, 235, 128}, 32},   // halves swap: same for a flat line
        {kRgb24, false, false, {255, 255, 255, 255}, 48},
        {kRgb32, false, false, {255, 255, 255, 0}, 64},
        {kRgb555, false, false, {0xFF, 0x7F, 0xFF, 0x7F}, 32},
        {kRgb565, false, false, {0xFF, 0xFF, 0xFF, 0xFF}, 32},
        {kY8, false, false, {235, 235, 235, 235}, 16},
        {kY41p, false, false, {128, 235, 128, 235}, 24},
    };
    // Luma 235 with both chroma values at 128 is video white, so the RGB cases expect full scale;
    // in 555 that is 0x7FFF, stored low byte first as FF 7F.
    for (auto& c : cases) {
        PackedLine out;
        PackLine(Flat(235, 128, 128, 16), c.code, c.byteSwap, c.wordSwap, out);
        // This has to be an ASSERT: the next check reads four bytes from the start and needs the
        // line to be that long.
        ASSERT_EQ(out.plane[0].size(), c.lineBytes) << c.code;
        EXPECT_EQ(std::vector<uint8_t>(out.plane[0].begin(), out.plane[0].begin() + 4), c.first) << c.code;
    }
    PackedLine planar;
    PackLine(Flat(100, 60, 200, 16), kPlanar411, true, true, planar);
    EXPECT_EQ(planar.planes, 3);
    EXPECT_EQ(planar.plane[0].size(), 16u);
    EXPECT_EQ(planar.plane[1], std::vector<uint8_t>(4, 200)) << "plane 2 carries Cr";
    EXPECT_EQ(planar.plane[2], std::vector<uint8_t>(4, 60)) << "plane 3 carries Cb; swaps do not apply";
}

TEST(Picture, ScalerArithmetic) {
    EXPECT_EQ(SourceX(0, 5248, false), 0);
    EXPECT_EQ(SourceX(319, 5248, false), 717);
    EXPECT_EQ(SourceX(639, 576, false), 718);
    EXPECT_EQ(OutputLines(0, 240), 240);
    // The expected values fit lines * 512 / (512 - value): here 240 * 512 / 1024 = 120, and below
    // 288 * 512 / 4608 = 32.
    EXPECT_EQ(OutputLines(512 - 1024, 240), 120);  // the driver's value for 120 lines
    EXPECT_EQ(OutputLines(-4096, 288), 32);
    EXPECT_EQ(SourceLineOf(119, -512, 240), 238);
}

TEST(Picture, ControlsAtNeutralChangeNothingAndMoveLumaOtherwise) {
    SourceLine src;
    CameraSource cam;
    PaintSourceLine(cam, 5, 7, 2, 33, 240, false, src);
    ScaledLine a, b;
    ScaleLine(src, 720, 0, false, {}, a);
    for (int x = 0; x < 720; ++x) ASSERT_EQ(a.y[size_t(x)], src.y[SourceX(x, 0, false)]);
    PictureControls pc;
    pc.bright = 127;
    ScaleLine(src, 720, 0, false, pc, b);
    EXPECT_EQ(b.y[101], 255) << "white plus 127 clamps";
    EXPECT_TRUE(b.lumaClamped);
    // Resetting first keeps the brightness of the previous step out of the contrast result, which
    // is 16 + 219 / 2 = 125.
    pc = {};
    pc.contrast = 108;
    ScaleLine(src, 720, 0, false, pc, b);
    EXPECT_EQ(b.y[101], 16 + (235 - 16) / 2);
}

TEST(Picture, PatternReadsBackAtEveryWidth) {
    SourceLine src;
    CameraSource cam;
    for (int width : {80, 160, 320, 640, 720}) {
        PaintSourceLine(cam, 13, 201, 2, 287, 288, false, src);
        // For width 320 this is 11699 - 4096 = 7603; the narrowest width, 80, gives 42700, which
        // still fits 16 bits.
        const uint16_t hscale = uint16_t(914 * 4096 / width - 4096);
        ScaledLine s;
        ScaleLine(src, width, hscale, true, {}, s);
        PackedLine p;
        PackLine(s, kYuy2, false, false, p);
        PatternInfo info;
        ASSERT_TRUE(ReadPatternYuy2(p.plane[0].data(), width, info)) << width;
        EXPECT_EQ(info.port, 13);
        EXPECT_EQ(info.frame, 201);
        EXPECT_EQ(info.field, 2);
        EXPECT_EQ(info.line, 287);
    }
}
