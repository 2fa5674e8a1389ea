#pragma once
// A chip on its own for tests: memory, registers, time.

#include <memory>

#include "platform/kernel/phys_memory.h"
#include "sim/chip.h"

namespace simtest {

struct ChipRig {
    kernel::PhysicalMemory mem;
    sim::Eeprom eeprom;
    sim::CardLines lines;
    std::unique_ptr<sim::Chip> chip;

    explicit ChipRig(int ports = 4, sim::CameraKind kind = sim::CameraKind::Pattern, bool pal = false) {
        sim::Chip::Setup s;
        s.ports = ports;
        s.lines625 = pal;
        s.base = 0xE0000000u;
        s.cameras.resize(size_t(ports));
        for (auto& c : s.cameras) c.source.kind = kind;
        s.eeprom = &eeprom;
        s.lines = &lines;
        chip = std::make_unique<sim::Chip>(std::move(s), mem);
    }
    uint32_t R(uint32_t off) { return chip->MmioRead(off, 4); }
    void W(uint32_t off, uint32_t v) { chip->MmioWrite(off, 4, v); }
    // Runs to `t` ns, counting each rise of the interrupt line and clearing
    // the bits it finds (as an interrupt routine would).
    uint32_t RunTo(int64_t t, int* interrupts = nullptr) {
        uint32_t seen = 0;
        while (chip->NowNs() < t) {
            chip->RunUntil(t);
            if (chip->InterruptAsserted()) {
                const uint32_t s = R(sim::reg::kIntStat) & 0x00FFFFFF;
                seen |= s;
                if (interrupts) ++*interrupts;
                W(sim::reg::kIntStat, s);
            }
        }
        return seen;
    }
    void Advance(int64_t ns, int* interrupts = nullptr) { RunTo(chip->NowNs() + ns, interrupts); }
};

}  // namespace simtest
