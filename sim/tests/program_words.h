/*
 * Chained calls append 32-bit instruction words to one vector, which then holds the program in
 * execution order. Write, Sync and Jump add two words, while Skip and Raw add one, so a jump
 * target has to be worked out from word counts.
 */
#pragma once
// Instruction words for hand-made test programs (datasheet section 4.1).

#include <cstdint>
#include <vector>

#include "sim/dma_engine.h"

namespace simtest {

struct Program {
    std::vector<uint32_t> w;
    Program& Write(uint32_t count, uint32_t addr, bool sol = true, bool eol = true, uint32_t extra = 0) {
        // The count and extra bits are or-ed in unmasked, so they must stay clear of the opcode
        // and flag bits.
        w.push_back(sim::op::kWrite << 28 | (sol ? sim::op::kSol : 0) | (eol ? sim::op::kEol : 0) | extra | count);
        w.push_back(addr);
        return *this;
    }
    Program& Skip(uint32_t count, bool sol = true, bool eol = true) {
        w.push_back(sim::op::kSkip << 28 | (sol ? sim::op::kSol : 0) | (eol ? sim::op::kEol : 0) | count);
        return *this;
    }
    Program& Sync(uint32_t code, bool resync = true) {
        w.push_back(sim::op::kSync << 28 | (resync ? sim::op::kResync : 0) | code);
        w.push_back(0);
        return *this;
    }
    Program& Jump(uint32_t addr, bool irq = false, uint32_t setStatus = 0) {
        w.push_back(sim::op::kJump << 28 | (irq ? sim::op::kIrq : 0) | setStatus << 16);
        w.push_back(addr);
        return *this;
    }
    Program& Raw(uint32_t word) {
        w.push_back(word);
        return *this;
    }
    uint32_t Bytes() const { return uint32_t(w.size() * 4); }
};

}  // namespace simtest
