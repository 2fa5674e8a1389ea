// The card-control property set: register commands and their refusals,
// pseudo registers, the EEPROM over both I2C modes, kept blocks, GPIO and
// I2C command blocks.

#include <gtest/gtest.h>

#include "driver/tests/rig.h"

using drvtest::Card;
using drvtest::Rig;
using namespace sentrel;
using platform::le::get32;
using platform::le::put32;

namespace {

// Sends one card-control request to device 0. A get writes its answer into the same buf that a set
// reads from, so callers size it for the block of that id: 40 bytes for id 5, 120 for id 4, 328
// for id 2. The handle stands for the client, and the driver keeps one block for each.
kernel::NTSTATUS Property(Rig& rig, uint32_t id, bool set, std::vector<uint8_t>& buf, uint64_t handle = 1) {
    kernel::PropertyInfo p;
    p.set = guids::kPropCardControl;
    p.id = id;
    p.flags = set ? kernel::kPropertySet : kernel::kPropertyGet;
    p.data = buf.data();
    p.dataSize = uint32_t(buf.size());
    p.handle = handle;
    kernel::Request r;
    r.command = set ? kernel::Srb::SetDeviceProperty : kernel::Srb::GetDeviceProperty;
    r.device = rig.M().DeviceAt(0);
    r.property = &p;
    return rig.M().Call(r);
}

// Packs one I2C command block and sends it as a set of property 4. The driver writes its result
// word at +28 of that same block, so no get is needed to read it. A refused command shows up in
// the status, which a caller sees only by passing st.
uint32_t I2c(Rig& rig, uint32_t command, uint32_t value32 = 0, uint8_t dev = 0, uint8_t b1 = 0, uint8_t b2 = 0,
             uint32_t lineValue = 0, kernel::NTSTATUS* st = nullptr) {
    std::vector<uint8_t> b(120, 0);
    put32(b.data() + 24, command);
    put32(b.data() + 32, value32);
    // The line value goes to both +36 and +40, so a caller need not know which of the two a line
    // command reads.
    put32(b.data() + 36, lineValue);
    put32(b.data() + 40, lineValue);
    b[48] = dev;
    b[50] = b1;
    b[51] = b2;
    const kernel::NTSTATUS s = Property(rig, 4, true, b);
    if (st) *st = s;
    return get32(b.data() + 28);
}

}  // namespace

// Works through pairs of command and offset, and looks only at whether the request succeeds. A
// register may be readable without being writable, as 0x999 shows.
TEST(CardControl, RawRegisterCommandsReachOnlyTheirThreeRegisters) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // 0x10068 is accepted just as 0x068 is, while 0x1000 is refused.
    struct Case {
        uint32_t command, reg;
        bool ok;
    } cases[] = {
        {CC_READ_REGISTER, 0x068, true},   {CC_WRITE_REGISTER, 0x068, true}, {CC_READ_REGISTER, 0x118, true},
        {CC_WRITE_REGISTER, 0x200, true},  {CC_READ_REGISTER, 0x996, true},  {CC_READ_REGISTER, 0x999, true},
        {CC_WRITE_REGISTER, 0x114, false}, {CC_WRITE_REGISTER, 0x10C, false}, {CC_READ_REGISTER, 0x100, false},
        {CC_WRITE_REGISTER, 0x999, false}, {CC_READ_REGISTER, 0x1000, false}, {CC_READ_REGISTER, 0x10068, true},
        {0x12345678, 0x114, true},  // unknown commands do nothing and succeed
    };
    for (auto& c : cases) {
        kernel::NTSTATUS st;
        rig.Register(0, c.command, c.reg, 0, &st);
        EXPECT_EQ(st == kernel::STATUS_SUCCESS, c.ok) << std::hex << c.command << " " << c.reg;
    }
    // A read also takes a value in, and for PREG_STATUS these bits come back in the answer, 0x4000
    // as 0x4000.
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_STATUS, 0x4000), 0x4000u);
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_STATUS, 0x2001), 0x2001u);
}

// Handles 7, 1 and 2 play three clients. A get returns the block kept from the last good set on
// the same handle.
TEST(CardControl, RefusedCommandLeavesTheKeptBlockAndBlocksArePerHandle) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_STATUS, 0x4000, nullptr, nullptr, 7), 0x4000u);
    kernel::NTSTATUS st;
    // Sent on handle 7, the one that already has a kept block, since a refusal there could
    // overwrite it.
    rig.Register(0, CC_WRITE_REGISTER, 0x114, 0x1234, &st, nullptr, 7);
    EXPECT_EQ(st, kernel::STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> b(40, 0);
    Property(rig, 5, false, b, 7);
    EXPECT_EQ(get32(b.data() + 28), PREG_STATUS) << "the refused write did not replace it";
    // Another client's command between a set and its get does not cross.
    std::vector<uint8_t> a(40, 0);
    // The set and the get are sent by hand because another client's command has to fall between
    // them.
    put32(a.data() + 24, CC_READ_REGISTER);
    put32(a.data() + 28, PREG_CARD_BASE);
    ASSERT_EQ(Property(rig, 5, true, a, 1), kernel::STATUS_SUCCESS);
    // With one block shared by all handles, this answer would overwrite that of client 1.
    rig.Register(0, CC_READ_REGISTER, PREG_STATUS, 0x4000, nullptr, nullptr, 2);
    std::vector<uint8_t> back(40, 0);
    Property(rig, 5, false, back, 1);
    EXPECT_EQ(get32(back.data() + 36), 0xE0000000u) << "client 1 gets its own answer";
}

// The value word packs the address in bits 24..31 and the data in bits 16..23, with 0x4000 to read
// and 0x8000 to write. 0x4004000 therefore reads address 4, and the answer 0x4174000 carries 0x17,
// which is 23.
TEST(CardControl, EepromBytesReadAndWriteButTheIdentityStays) {
    sim::CardDesc card = Card(23, 0);
    Rig rig({card});
    ASSERT_TRUE(rig.installed) << rig.error;
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0x4004000), 0x4174000u) << "model byte 23";
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE0u << 24 | 0x42u << 16 | 0x8000), 0xE0428000u);
    // Looks into the simulated part itself, because the answer to a write would look the same if
    // it only echoed the request.
    EXPECT_EQ(rig.Bus().CardAt(0).CardEeprom().Byte(0xE0), 0x42);
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE0u << 24 | 0x4000), 0xE0424000u);
    // Writes to these four addresses must leave the byte as it was. The test compares the stored
    // byte and not the answer.
    for (uint32_t a : {4u, 5u, 222u, 223u}) {
        const uint8_t before = rig.Bus().CardAt(0).CardEeprom().Byte(int(a));
        rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, a << 24 | 0x99u << 16 | 0x8000);
        EXPECT_EQ(rig.Bus().CardAt(0).CardEeprom().Byte(int(a)), before) << a;
    }
    // 0x1234 has neither 0x4000 nor 0x8000 set, so it is neither a read nor a write and comes back
    // unchanged.
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0x1234), 0x1234u) << "no bus traffic";
}

TEST(CardControl, AnEepromThatDoesNotAnswerIsAnErrorNeverAByte) {
    Rig rig({Card(23, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    sim::Eeprom& e = rig.Bus().CardAt(0).CardEeprom();
    // A part still in its write cycle when the driver's 15 ms are over: the
    // read right after the write waits for its answer.
    e.SetWriteCycleNs(40'000'000);
    // Two different values at one address, so the second read cannot pass on the byte left by the
    // first. 0xA5 stays in 0xE1 and is checked again at the end.
    for (uint8_t v : {0x5Au, 0xA5u}) {
        EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE1u << 24 | uint32_t(v) << 16 | 0x8000),
                  0xE1008000u | uint32_t(v) << 16);
        EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE1u << 24 | 0x4000), 0xE1004000u | uint32_t(v) << 16)
            << "read back at once";
    }
    // Two writes in a row: the second one is not lost in the first's cycle.
    rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE2u << 24 | 0x11u << 16 | 0x8000);
    rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE3u << 24 | 0x22u << 16 | 0x8000);
    EXPECT_EQ(e.Byte(0xE2), 0x11);
    EXPECT_EQ(e.Byte(0xE3), 0x22);

    // Silent: reads and writes fail and the kept block keeps the last good
    // answer. Each access is one attempt (a missing acknowledge costs the
    // bus's 500 ms time-out): no write before it, nothing to wait for, and a
    // write never answered leaves no write cycle behind.
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0x4004000), 0x4174000u);
    // The good read just before this fills the kept block with 0x4174000, which the failures below
    // must not replace.
    e.SetSilent(true);
    // In turn a read of address 4, a write of 0x77 to 0xE1 and a read of 0xE1.
    for (uint32_t value : {0x4004000u, 0xE1778000u, 0xE1004000u}) {
        kernel::NTSTATUS st = 0;
        const int64_t before = rig.M().NowNs();
        rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, value, &st);
        EXPECT_EQ(st, kernel::STATUS_IO_DEVICE_ERROR) << std::hex << value;
        // 600 ms lies above one 500 ms time-out and below two, so a second attempt would break the
        // limit.
        EXPECT_LT(rig.M().NowNs() - before, 600'000'000) << std::hex << value << ": one attempt";
    }
    std::vector<uint8_t> b(40, 0);
    Property(rig, 5, false, b);
    EXPECT_EQ(get32(b.data() + 36), 0x4174000u);
    e.SetSilent(false);
    // Still 0xA5, so the failed write of 0x77 never reached the part and no late retry stored it.
    EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, 0xE1u << 24 | 0x4000), 0xE1A54000u);
}

TEST(CardControl, EepromOverBothI2cModesEqualsTheImage) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    sim::Eeprom& e = rig.Bus().CardAt(0).CardEeprom();
    // Multiplying by the odd number 7 gives 256 different bytes modulo 256 (3, 10, 17 and so on),
    // so a read that is off by one address cannot match by chance.
    for (int a = 0; a < 256; ++a) e.SetByte(a, uint8_t(a * 7 + 3));
    // Hardware byte engine: the address, then each get reads the next byte.
    ASSERT_EQ(I2c(rig, 0x11000002, 100000), 0u);
    // Writes only the byte 0x00 to device 0xA0, which sets the part's address counter to the
    // start.
    ASSERT_EQ(I2c(rig, 0x11000008, 0, 0xA0, 0x00), 0u);
    I2c(rig, 0x11000018, 0, 0xA1);
    for (int a = 0; a < 256; ++a) {
        std::vector<uint8_t> b(120, 0);
        // Each get does a bus read and moves the part on by one byte. An extra get in this loop
        // would shift all later bytes.
        ASSERT_EQ(Property(rig, 4, false, b), kernel::STATUS_SUCCESS);
        ASSERT_EQ(get32(b.data() + 28), 0u) << a;
        ASSERT_EQ(b[50], e.Byte(a)) << a;
    }
    // Software lines: the EEPROM path of the register command reads every byte.
    for (int a = 0; a < 256; a += 17)
        EXPECT_EQ(rig.Register(0, CC_READ_REGISTER, PREG_EEPROM, uint32_t(a) << 24 | 0x4000) >> 16 & 0xFF,
                  uint32_t(e.Byte(a)))
            << a;
}

TEST(CardControl, I2cCommandTableAndBounds) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    kernel::NTSTATUS st;
    // Codes with no command behind them fail the request itself, whereas a bus failure lets the
    // request succeed and reports 1 at +28.
    for (uint32_t bad : {0x11000005u, 0x11000007u, 0x1100000Du, 0x11000012u, 0x11000014u, 0x11000016u, 0x1100FFFFu}) {
        I2c(rig, bad, 0, 0, 0, 0, 0, &st);
        EXPECT_EQ(st, kernel::STATUS_INVALID_PARAMETER) << std::hex << bad;
    }
    EXPECT_EQ(I2c(rig, 0x11000001), 1u);
    EXPECT_EQ(I2c(rig, 0x11000008, 0, 0xA0, 0), 1u) << "hardware write before set-up: wrong mode";
    // 0x11000017 tells why the last command failed: 2 for the wrong mode, 3 for a missing
    // acknowledge, 4 for a stuck clock. It has to follow the failing command directly.
    EXPECT_EQ(I2c(rig, 0x11000017), 2u);
    I2c(rig, 0x11000002, 100000);
    EXPECT_EQ(I2c(rig, 0x11000008, 0, 0xB0, 0), 1u) << "nobody at 0xB0";
    EXPECT_EQ(I2c(rig, 0x11000017), 3u);
    // Block writes: length 0 fails without traffic, over 64 is refused.
    std::vector<uint8_t> b(120, 0);
    // Built by hand because the helper has no field for the length at +116.
    put32(b.data() + 24, 0x1100000A);
    b[48] = 0xA0;
    put32(b.data() + 116, 65);
    EXPECT_EQ(Property(rig, 4, true, b), kernel::STATUS_INVALID_PARAMETER);
    put32(b.data() + 116, 0);
    EXPECT_EQ(Property(rig, 4, true, b), kernel::STATUS_SUCCESS);
    EXPECT_EQ(get32(b.data() + 28), 1u) << "length 0 fails";
    // Set before the line commands start, so the clock line cannot follow when 0x11000011 drives
    // it.
    rig.ChipOf(0).SetClockStuck(true);
    I2c(rig, 0x11000003, 100000);
    EXPECT_EQ(I2c(rig, 0x11000011, 0, 0, 0, 0, 1), 1u) << "the clock does not follow";
    EXPECT_EQ(I2c(rig, 0x11000017), 4u);
}

TEST(CardControl, GpioCommandsKeepTheirBounds) {
    Rig rig({Card(2, 0)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // Does a set and then a get with the same client, and returns the result word at +28 together
    // with the whole block. The 328 bytes are a 72-byte head and 64 words of 4 bytes.
    auto gpio = [&](uint32_t cmd, uint32_t v32, uint32_t bit, uint32_t v44, int32_t count, int32_t index, uint32_t lo = 0,
                    uint32_t hi = 0) {
        std::vector<uint8_t> b(328, 0);
        put32(b.data() + 24, cmd);
        put32(b.data() + 32, v32);
        put32(b.data() + 40, bit);
        put32(b.data() + 44, v44);
        put32(b.data() + 48, uint32_t(count));
        put32(b.data() + 52, uint32_t(index));
        put32(b.data() + 56, lo);
        put32(b.data() + 60, hi);
        for (int i = 0; i < 64; ++i) put32(b.data() + 72 + 4 * i, 0x100u + uint32_t(i));
        // A value out of bounds does not fail the request. It is reported in the result word, so
        // this check holds for refused calls too.
        EXPECT_EQ(Property(rig, 2, true, b), kernel::STATUS_SUCCESS);
        std::vector<uint8_t> g(328, 0);
        Property(rig, 2, false, g);
        return std::make_pair(int32_t(get32(g.data() + 28)), g);
    };
    EXPECT_EQ(gpio(6, 1, 24, 0, 0, 0).first, 1) << "bit 24 refused";
    EXPECT_EQ(rig.ChipOf(0).Peek(0x118), 0u) << "and nothing changed";
    // The reading form reports a refusal as -1, which cannot be mistaken for a bit value of 0 or
    // 1.
    EXPECT_EQ(gpio(0x10000006, 0, 24, 0, 0, 0).first, -1);
    EXPECT_EQ(gpio(6, 1, 6, 0, 0, 0).first, 0);
    EXPECT_EQ(rig.ChipOf(0).Peek(0x118), 0x40u);
    // 63 + 2 = 65, one word more than the 64 available.
    EXPECT_EQ(gpio(10, 0, 0, 0, 2, 63).first, 1) << "index + count past 64";
    EXPECT_EQ(gpio(10, 0, 0, 0, -1, 0).first, 1);
    EXPECT_EQ(gpio(10, 0, 0, 0, 2, 3).first, 0);
    // Index 3 lands at 0x200 + 3 * 4 = 0x20C, and word 0 of the block is 0x100.
    EXPECT_EQ(rig.ChipOf(0).Peek(0x20C), 0x100u) << "words come from +72 on";
    // Bits 4..5 hold 0 to 3, and 9 needs four bits.
    EXPECT_EQ(gpio(11, 0, 0, 9, 0, 3, 4, 5).first, 1) << "9 does not fit two bits";
    EXPECT_EQ(gpio(11, 0, 0, 2, 0, 3, 4, 5).first, 0);
    auto r = gpio(0x1000000B, 0, 0, 0, 0, 3, 4, 5);
    EXPECT_EQ(get32(r.second.data() + 68), 2u);
    EXPECT_EQ(gpio(0x1000000C, 0, 0, 0, 0, 0).first, 1);
    // Sent outside the helper, which expects success, because an unknown command fails the
    // request.
    std::vector<uint8_t> b(328, 0);
    put32(b.data() + 24, 0x77);
    EXPECT_EQ(Property(rig, 2, true, b), kernel::STATUS_INVALID_PARAMETER);
}

TEST(CardControl, RelayWritesCannotMoveTheCameraPortWhileVideoRuns) {
    Rig rig({Card(27, 16)});
    ASSERT_TRUE(rig.installed) << rig.error;
    // With a single port in the table the driver has no reason to switch, so a change of port
    // could come only from the client's writes.
    rig.Table(0, 16, 0x0001);  // port 0 only
    const auto f = Rig::VideoFormat(320, -240);
    kernel::Stream* s = rig.Open(0, 1, &f.format);
    rig.AddBuffers(s, 4, 320 * 240 * 2);
    rig.Run(s);
    rig.Advance(std::chrono::milliseconds(200));
    const uint32_t data = rig.Register(0, CC_READ_REGISTER, 0x200, 0);
    // A relay on line 6, written as a careless client would: every other bit 1.
    rig.Register(0, CC_WRITE_REGISTER, 0x118, 0xFFFFFF);
    // All ones cover the relay line and the multiplexer lines of mask 0x820003 alike. The driver
    // must let the first through and hold back the second.
    rig.Register(0, CC_WRITE_REGISTER, 0x200, 0xFFFFFF);
    EXPECT_EQ(rig.ChipOf(0).SelectedPort(), 0) << "the multiplexer lines stayed the driver's";
    EXPECT_TRUE(rig.ChipOf(0).RelayOn(0));
    (void)data;
}
