// Register objects, the decoder's slots and the register save.

#include "driver/decoder.h"

#include <gtest/gtest.h>

#include "driver/tests/chip_services.h"
#include "sim/tests/chip_rig.h"

using namespace sentrel;

namespace {

// The order of the members matters: services refers to the chip, window to services and device,
// and decoder to window. R peeks at the chip directly, so it does not add to the services' read
// count.
struct DecoderRig {
    simtest::ChipRig chip{4, sim::CameraKind::Pattern, true};  // a 625-line camera
    drvtest::ChipServices services{*chip.chip};
    kernel::Device device;
    Window window{&services, &device};
    CDecoder decoder{&window, 28, 28};
    uint32_t R(uint32_t off) { return chip.chip->Peek(off); }
};

}  // namespace

TEST(RegisterObjects, AccessKindsAndFieldWrites) {
    DecoderRig r;
    CRegister8 ro(&r.window, 0x54, kReadOnly), wo(&r.window, 0x54, kWriteOnly);
    EXPECT_EQ(ro.Write(5), -1);
    EXPECT_EQ(r.R(0x54), 0u) << "read-only writes nothing";
    EXPECT_EQ(wo.Write(0x33), 0x33);
    // Changes the chip behind the object's back, so 0x33 can only come from the cache.
    r.chip.W(0x54, 0x77);
    EXPECT_EQ(wo.Read(), 0x33) << "write-only reads its cache";
    CRegister8 reg(&r.window, 0x54, kReadWrite);
    reg.Write(0xF0);
    CRegField keep(&reg, 0, 2), wipe(&reg, 0, 2, kWriteNoPreserve);
    // 0xF0 with 3 in the low two bits gives 0xF3. The wiping field then leaves just its own 1.
    keep.Write(3);
    EXPECT_EQ(r.R(0x54), 0xF3u);
    wipe.Write(1);
    EXPECT_EQ(r.R(0x54), 0x01u) << "kind 3 writes zeros into the other bits";
    CRegister8 hi(&r.window, 0x48, kReadWrite);
    CRegField high(&hi, 0, 8);
    // Splits at bit 8: 0x34 goes to the first register and 0x12 to the second.
    CRegPair pair(&reg, &high, 8);
    pair.Write(0x1234);
    EXPECT_EQ(r.R(0x54), 0x34u);
    EXPECT_EQ(r.R(0x48), 0x12u);
    EXPECT_EQ(pair.Read(), 0x1234);
}

// Brightness 0..10000 lands on a signed byte: 0 gives 0x80 (-128), 5000 gives 0 and 10000 gives
// 0x7F (127). Hue runs the other way.
TEST(Decoder, PictureValuesMapOntoTheRegisters) {
    DecoderRig r;
    struct Case {
        int (CDecoder::*set)(int);
        int value;
        uint32_t reg;
        uint32_t want;
    } cases[] = {
        {&CDecoder::SetBrightness, 10000, 0x28, 0x7F}, {&CDecoder::SetBrightness, 0, 0x28, 0x80},
        {&CDecoder::SetBrightness, 5000, 0x28, 0x00},  {&CDecoder::SetHue, 0, 0x3C, 0x7F},
        {&CDecoder::SetHue, 10000, 0x3C, 0x80},        {&CDecoder::SetContrast, 5000, 0x30, 0xD8},
        {&CDecoder::SetContrast, 10000, 0x30, 0xFF},
    };
    for (auto& c : cases) {
        EXPECT_EQ((r.decoder.*c.set)(c.value), 0);
        EXPECT_EQ(r.R(c.reg), c.want) << std::hex << c.reg << " " << std::dec << c.value;
    }
    // Relies on the last case having set contrast 10000, which is 511 or 0x1FF: 0xFF in 0x30 and
    // bit 8 here.
    EXPECT_EQ(r.R(0x2C) >> 2 & 1, 1u) << "contrast bit 8 for 511";
    r.decoder.SetContrast(5000);
    EXPECT_EQ(r.R(0x2C) >> 2 & 1, 0u);
    EXPECT_EQ(r.R(0xAC) >> 2 & 1, 0u) << "twin written too";
    EXPECT_EQ(r.decoder.SetBrightness(10001), 1);
    // 5000 is the last brightness the loop set.
    EXPECT_EQ(r.decoder.GetBrightness(), 5000) << "a refused value is not stored";
    EXPECT_EQ(r.decoder.SetSaturation(5000), 0);
    EXPECT_EQ(r.R(0x34), 254u);
    EXPECT_EQ(r.R(0x38), 180u);
}

TEST(Decoder, StandardsFormatsAndClock) {
    DecoderRig r;
    const uint32_t before = r.R(0x04);
    // SetStandard returns 0 for a refusal and 1 for success, the reverse of the picture setters.
    EXPECT_EQ(r.decoder.SetStandard(0x800), 0) << "not a supported bit";
    EXPECT_EQ(r.R(0x04), before);
    EXPECT_EQ(r.decoder.SetFormat(0), 0);
    EXPECT_EQ(r.R(0x04) & 7, 3u) << "automatic on a 625-line signal picks format 3";
    EXPECT_EQ(r.decoder.SetStandard(0x1000), 1);
    EXPECT_EQ(r.R(0x04) & 7, 6u);
    EXPECT_EQ(r.R(0x64), 160u);
    EXPECT_EQ(r.R(0x84) >> 3 & 3, 1u) << "PLL clock for SECAM";
    EXPECT_EQ(r.decoder.SetStandard(0x1), 1);
    EXPECT_EQ(r.R(0x84) >> 3 & 3, 0u);
    EXPECT_EQ(r.decoder.GetSupportedStandards(), 0x1u);
    CDecoder both(&r.window, 28, 35);
    // The mask for 28 and 35 is wider, but bit 0x800 is absent from it too.
    EXPECT_EQ(both.GetSupportedStandards(), 0x7F7B1u);
    EXPECT_EQ(r.decoder.SetDecimation(1, 2, 26), 1) << "above 25 on 625 lines in field mode";
}

TEST(RegisterSave, RestoreOnlyAfterASaveAndPerDevice) {
    DecoderRig a, b;
    CRegisterSave sa, sb;
    const int writes = a.services.writes;
    EXPECT_FALSE(sa.Restore(a.window));
    EXPECT_EQ(a.services.writes, writes) << "nothing written without a save";
    a.chip.W(0x28, 0x12);
    b.chip.W(0x28, 0x34);
    sa.Save(a.window);
    sb.Save(b.window);
    a.chip.chip->ConfigWrite(0x50, 3);
    a.chip.chip->ConfigWrite(0x50, 0);
    // Shows that the two config writes wiped the register, so the value below can only come from
    // the save.
    EXPECT_EQ(a.R(0x28), 0u);
    EXPECT_TRUE(sa.Restore(a.window));
    EXPECT_EQ(a.R(0x28), 0x12u) << "each device gets its own values back";
    // A restore uses up its save, so old values cannot be written a second time.
    EXPECT_FALSE(sa.Restore(a.window)) << "once per save";
}
