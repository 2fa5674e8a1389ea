/*
 * Talks to the card's EEPROM through the chip's I2C register in the two ways it offers. SoftHost
 * sets the clock and data lines level by level, while EngineHost hands over a control word and
 * polls for the byte-done bit. Both move simulated time forward themselves. After a write the
 * device does not acknowledge its address until kWriteCycleNs has passed, so the tests advance the
 * clock before addressing it again.
 */
#include <gtest/gtest.h>

#include "sim/tests/chip_rig.h"

using simtest::ChipRig;
namespace reg = sim::reg;

namespace {

// A host that works the lines by hand through register 0x110 (bit 7 clear).
struct SoftHost {
    ChipRig& r;
    // Bit 1 is the clock and bit 0 the data line; 1 releases a line. Each level is held for 5
    // microseconds.
    void Set(bool scl, bool sda) {
        r.W(reg::kI2c, (scl ? 2u : 0u) | (sda ? 1u : 0u));
        r.Advance(5000);
    }
    bool Sda() { return r.R(reg::kI2c) & 1; }
    // Data falls while the clock is high, which marks a start. Ending with the clock low lets the
    // first bit be set without looking like another start or a stop.
    void Start() {
        Set(true, true);
        Set(true, false);
        Set(false, false);
    }
    void Stop() {
        Set(false, false);
        Set(true, false);
        Set(true, true);
    }
    // Sends the highest bit first and changes data only while the clock is low. For the ninth
    // clock the host releases data, and a device that acknowledges pulls it low. Leaving data
    // released lets a repeated start follow directly.
    bool Write(uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            Set(false, b >> i & 1);
            Set(true, b >> i & 1);
            Set(false, b >> i & 1);
        }
        Set(false, true);
        Set(true, true);
        const bool ack = !Sda();
        Set(false, true);
        return ack;
    }
    uint8_t Read(bool ack) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) {
            Set(false, true);
            Set(true, true);
            b = uint8_t(b << 1 | Sda());
            Set(false, true);
        }
        // The host answers in the ninth clock: low asks for another byte, high ends the read so
        // that the device lets go of the line before the stop.
        Set(false, !ack);
        Set(true, !ack);
        Set(false, !ack);
        Set(false, true);
        return b;
    }
};

// The byte engine: one control word, then wait for byte done.
struct EngineHost {
    ChipRig& r;
    bool Run(uint32_t word, uint8_t* in = nullptr) {
        r.W(reg::kI2c, word | 0x80);
        // Waits at most 100 steps of 100 microseconds, 10 ms in all. False therefore means either
        // no acknowledge or an engine that never finished.
        for (int i = 0; i < 100; ++i) {
            r.chip->RunUntil(r.chip->NowNs() + 100'000);
            const uint32_t s = r.R(reg::kIntStat);
            if (s & sim::irq::kI2cDone) {
                r.W(reg::kIntStat, sim::irq::kI2cDone);
                if (in) *in = uint8_t(r.R(reg::kI2c) >> 8);
                return s & sim::irq::kI2cAck;
            }
        }
        return false;  // never done
    }
};

}  // namespace

TEST(Eeprom, SoftwareLinesWriteAPageAndReadItBack) {
    ChipRig r;
    SoftHost h{r};
    h.Start();
    ASSERT_TRUE(h.Write(0xA0));
    ASSERT_TRUE(h.Write(0x3E));  // two bytes: the second wraps inside the page
    ASSERT_TRUE(h.Write(0x11));
    ASSERT_TRUE(h.Write(0x22));
    h.Stop();
    // Byte looks into the device directly and not over the bus, so it works during the write
    // cycle.
    EXPECT_EQ(r.eeprom.Byte(0x3E), 0x11);
    EXPECT_EQ(r.eeprom.Byte(0x3F), 0x22);
    // Busy for its write cycle: the address is not acknowledged.
    h.Start();
    EXPECT_FALSE(h.Write(0xA0));
    h.Stop();
    r.Advance(sim::Eeprom::kWriteCycleNs);
    h.Start();
    ASSERT_TRUE(h.Write(0xA0));
    ASSERT_TRUE(h.Write(0x3E));
    h.Start();  // repeated start
    ASSERT_TRUE(h.Write(0xA1));
    EXPECT_EQ(h.Read(true), 0x11);
    EXPECT_EQ(h.Read(false), 0x22);
    h.Stop();
}

TEST(Eeprom, ByteEngineSetsTheAddressWritesAndReads) {
    ChipRig r;
    EngineHost e{r};
    for (int a = 0; a < 256; ++a) r.eeprom.SetByte(a, uint8_t(a ^ 0x5A));
    uint8_t b = 0;
    // The top byte is the device address, with its low bit set for a read; the next is the EEPROM
    // address and the third the data, sent only when bit 2 is set.
    ASSERT_TRUE(e.Run(0xA0u << 24 | 0x10u << 16));  // address only
    ASSERT_TRUE(e.Run(0xA1u << 24, &b));
    EXPECT_EQ(b, 0x10 ^ 0x5A);
    ASSERT_TRUE(e.Run(0xA1u << 24, &b)) << "the counter moved on";
    EXPECT_EQ(b, 0x11 ^ 0x5A);
    ASSERT_TRUE(e.Run(0xA0u << 24 | 0x20u << 16 | 0x77u << 8 | 0x04));  // three bytes: a write
    EXPECT_EQ(r.eeprom.Byte(0x20), 0x77);
    EXPECT_FALSE(e.Run(0xA0u << 24 | 0x20u << 16)) << "busy in its write cycle";
    r.Advance(sim::Eeprom::kWriteCycleNs);
    EXPECT_TRUE(e.Run(0xA0u << 24 | 0x20u << 16));
    EXPECT_FALSE(e.Run(0xB0u << 24 | 0x20u << 16)) << "nobody at another address";
}

TEST(Eeprom, InjectedFaultsSilenceTheDeviceOrStallTheClock) {
    ChipRig r;
    EngineHost e{r};
    r.eeprom.SetSilent(true);
    EXPECT_FALSE(e.Run(0xA0u << 24)) << "silent: no acknowledge";
    r.eeprom.SetSilent(false);
    EXPECT_TRUE(e.Run(0xA0u << 24));
    r.chip->SetClockStuck(true);
    r.W(reg::kI2c, 0x02);  // release the clock by hand
    EXPECT_EQ(r.R(reg::kI2c) & 2, 0u) << "the clock line stays low";
    EXPECT_FALSE(e.Run(0xA0u << 24)) << "the engine never finishes";
}
