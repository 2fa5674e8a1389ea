/*
 * Checks how a card description in text becomes simulated cards. Broken texts go straight to
 * ParseCardFile and must fail with an error that names the culprit. Good ones go through
 * SimBus::LoadFile, after which the tests read the chips' configuration space, registers and
 * EEPROM. The model table is tested by itself, without a file or a bus.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/testing/temp_dir.h"
#include "sim/card.h"

namespace {

struct Files {
    platform::test::TempDir dir{"kx_simcards"};
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto p = dir / name;
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and a reader sees the whole text.
        std::ofstream(p) << text;
        return p;
    }
};

}  // namespace

TEST(CardFile, BadFilesAreRefusedNamingTheKey) {
    struct Case {
        const char* text;
        const char* names;
    } cases[] = {
        {"", "no [card0]"},
        {"[card0]\nmodel=300\n", "model"},
        {"[card0]\nchips=2\n", "chips"},
        {"[card0]\nbase=0x1234\n", "base"},
        {"[card0]\nbase=0xFFFFF000\nmodel=21\nvariant=16\n", "base"},  // four windows do not fit
        {"[card0]\nstandard=secam\n", "standard"},
        {"[card0]\nport16=pattern\n", "port16"},
        {"[card0]\nmodel=21\nvariant=16\nport4=pattern\n", "port4"},
        {"[card0]\nchip4.port0=none\n", "chip4.port0"},
        {"[card0]\nport0=colourbars\n", "port0"},
        {"[card0]\nport0=video:missing.avi\n", "port0"},
        {"[card0]\nsettle3=4\n", "settle3"},
        {"[card0]\nsensors=16\n", "sensors"},
        {"[card0]\neeprom=../x\n", "eeprom"},
        {"[card0]\nwhatever=1\n", "whatever"},
        {"[card0]\n[card1]\nbase=0xE0000000\n", "overlaps"},
    };
    Files f;
    for (auto& c : cases) {
        std::vector<sim::CardDesc> descs;
        std::string error;
        EXPECT_FALSE(sim::ParseCardFile(f.Write("cards.ini", c.text), descs, &error)) << c.text;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(CardFile, CardsComeInBusOrderWithTheirChipsAndCameras) {
    Files f;
    // Model 27 variant 16 is one chip with 16 ports, model 21 variant 16 is four chips with 4
    // ports, hence five functions: index 0 is card 0, indices 1 to 4 are chips 0 to 3 of card 1.
    const auto file = f.Write("cards.ini",
                              "[card0]\nmodel=27\nvariant=16\nport3=none\nsettle3=2\n"
                              "[card1]\nmodel=21\nvariant=16\nstandard=pal\nchip2.port1=none\nsensors=5\n");
    kernel::PhysicalMemory mem;
    sim::SimBus bus(mem);
    std::string error;
    ASSERT_TRUE(bus.LoadFile(file, &error)) << error;
    ASSERT_EQ(bus.Cards(), 2);
    const auto fns = bus.Functions();
    ASSERT_EQ(fns.size(), 5u);
    // Offset 0x10 is the first PCI base address register. The chips of a card lie 0x1000 apart, so
    // chip 3 of card 1 is at 0xE0010000 + 3 * 0x1000 = 0xE0013000.
    EXPECT_EQ(fns[0]->ConfigRead(0x10), 0xE0000000u);
    EXPECT_EQ(fns[1]->ConfigRead(0x10), 0xE0010000u);
    EXPECT_EQ(fns[4]->ConfigRead(0x10), 0xE0013000u);
    EXPECT_EQ(fns[0]->ConfigRead(0), 0x0C014B58u);
    EXPECT_EQ(bus.CardAt(0).ChipAt(0).Ports(), 16);
    EXPECT_EQ(bus.CardAt(1).ChipAt(0).Ports(), 4);
    // Chip position strapped on lines 0..1 of four-chip cards.
    EXPECT_EQ(fns[3]->MmioRead(0x200, 4) & 3, 2u);
    EXPECT_EQ(fns[1]->MmioRead(0x200, 4) >> 2 & 0xF, 5u) << "sensors on chip 0";
    EXPECT_EQ(fns[2]->MmioRead(0x200, 4) >> 2 & 0xF, 0u);
}

TEST(CardFile, EepromIdentityComesFromTheFileAndTheRestPersists) {
    Files f;
    const auto file = f.Write("cards.ini", "[card0]\nmodel=2\nvariant=1\n");
    {
        // The inner scope destroys the first bus before the second one loads, so what the second
        // finds must have come through Save.
        kernel::PhysicalMemory mem;
        sim::SimBus bus(mem);
        ASSERT_TRUE(bus.LoadFile(file, nullptr));
        sim::Eeprom& e = bus.CardAt(0).CardEeprom();
        EXPECT_EQ(e.Byte(4), 2);
        EXPECT_EQ(e.Byte(222) | e.Byte(223) << 8, 0x4B58);
        e.SetByte(0xE0, 0x42);
        // This value is saved too, so the 3 read at the end shows that loading sets the byte from
        // the file again.
        e.SetByte(4, 99);
        ASSERT_TRUE(e.Save());
    }
    f.Write("cards.ini", "[card0]\nmodel=3\nvariant=1\n");
    kernel::PhysicalMemory mem;
    sim::SimBus bus(mem);
    ASSERT_TRUE(bus.LoadFile(file, nullptr));
    EXPECT_EQ(bus.CardAt(0).CardEeprom().Byte(0xE0), 0x42) << "user bytes persist";
    EXPECT_EQ(bus.CardAt(0).CardEeprom().Byte(4), 3) << "the model byte is the file's";
}

TEST(CardFile, ModelTableGivesChipsAndPorts) {
    struct Case {
        int model, variant, type, chips, ports;
    } cases[] = {{2, 0, 0, 1, 4},   {30, 9, 1, 1, 4},  {4, 0, 2, 1, 4},   {5, 0, 3, 1, 4},   {18, 0, 4, 4, 4},
                 {21, 4, 4, 4, 4},  {28, 12, 6, 4, 4}, {21, 16, 7, 4, 4}, {28, 3, 5, 4, 4},  {29, 0, 5, 4, 4},
                 {27, 8, 8, 1, 16}, {27, 12, 9, 1, 16}, {27, 16, 10, 1, 16}, {27, 1, 0, 1, 16}, {99, 0, 11, 1, 4}};
    for (auto& c : cases) {
        const sim::ModelInfo m = sim::ModelFromEeprom(c.model, c.variant);
        EXPECT_EQ(m.cardType, c.type) << c.model << "/" << c.variant;
        EXPECT_EQ(m.chips, c.chips) << c.model;
        EXPECT_EQ(m.portsPerChip, c.ports) << c.model;
    }
}
