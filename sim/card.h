#pragma once
// Simulated capture cards on the simulated PCI bus, read from a card file
// (datasheet section 10), with the test API that injects faults.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/pci_function.h"
#include "platform/kernel/phys_memory.h"
#include "sim/chip.h"

namespace sim {

// The model table of datasheet section 10.
struct ModelInfo {
    int cardType = 11;
    int chips = 1;
    int portsPerChip = 4;
};
ModelInfo ModelFromEeprom(int model, int variant);

struct CardDesc {
    int model = 27, variant = 16;
    int chips = 0;  // 0: from the model
    uint32_t base = 0;
    bool pal = false;
    // cameras[chip][port] and settle fields
    std::vector<std::vector<PortCamera>> cameras;
    uint8_t sensors = 0;
    std::filesystem::path eepromFile;  // empty: none kept
};

class SimCard {
public:
    SimCard(const CardDesc& desc, kernel::PhysicalMemory& memory, int firstIrq);
    int Chips() const { return int(chips_.size()); }
    Chip& ChipAt(int i) { return *chips_.at(size_t(i)); }
    Eeprom& CardEeprom() { return eeprom_; }
    void SetSensor(int input, bool active);
    const CardDesc& Desc() const { return desc_; }

private:
    CardDesc desc_;
    Eeprom eeprom_;
    CardLines lines_;
    std::vector<std::unique_ptr<Chip>> chips_;
};

class SimBus {
public:
    explicit SimBus(kernel::PhysicalMemory& memory) : memory_(memory) {}
    // Adds a card; its chips follow on the bus.
    SimCard& AddCard(const CardDesc& desc);
    // Cards from a card file; false with a message naming the key when the
    // file is bad (no card is added then).
    bool LoadFile(const std::filesystem::path& file, std::string* error);
    // The file named by KX_SIM_CARDS, else simcards.ini in the program folder.
    bool LoadDefault(std::string* error);

    int Cards() const { return int(cards_.size()); }
    SimCard& CardAt(int i) { return *cards_.at(size_t(i)); }
    // Every chip in bus order.
    std::vector<kernel::IPciFunction*> Functions();
    std::vector<Chip*> ChipsInOrder();

private:
    kernel::PhysicalMemory& memory_;
    std::vector<std::unique_ptr<SimCard>> cards_;
};

// Parses one card file into descs (tests use it for the table of bad files).
bool ParseCardFile(const std::filesystem::path& file, std::vector<CardDesc>& out, std::string* error);

}  // namespace sim
