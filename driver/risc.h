#pragma once
// DMA instruction lists: the encoder, a buffer's page list and the list
// builders. Pure functions over plain memory, run at request arrival.

#include <cstdint>
#include <vector>

#include "platform/kernel/phys_memory.h"

namespace sentrel {

namespace risc {
inline constexpr uint32_t kWrite = 1, kSkip = 2, kWriteConst = 5, kJump = 7, kSync = 8, kWrite123 = 9,
                          kSkip123 = 10, kWrite1Skip23 = 11;
inline constexpr uint32_t kSol = 1u << 27, kEol = 1u << 26, kIrq = 1u << 24, kStatusSet = 0xFu << 16;
inline constexpr uint32_t kResync = 1u << 15;
inline constexpr uint32_t kCodePacked = 0x6, kCodePlanar = 0xE, kCodeEnd1 = 0xC, kCodeEnd2 = 0x4;
}  // namespace risc

// Writes one instruction at `dest`; the next free word, or null for an
// opcode the engine does not know. Counts are 12 bits.
uint32_t* EncodeInstruction(uint32_t* dest, uint32_t opcode, uint32_t count1, uint32_t count2, uint32_t count3,
                            uint32_t addr1, uint32_t addr2, uint32_t addr3, bool sol, bool eol, bool irq,
                            uint32_t extra = 0);

// One piece of a buffer inside one 4 KB page.
struct PageEntry {
    uint8_t* virt;
    uint32_t phys;
    uint32_t length;
};

class CPageList {
public:
    // Cuts the pieces at page boundaries. False when a piece lies above 4 GB.
    bool Build(const std::vector<kernel::PhysPiece>& pieces, uint8_t* virt, PageEntry* store, size_t capacity);
    static size_t EntriesNeeded(const std::vector<kernel::PhysPiece>& pieces);
    // Physical address of buffer byte `offset` and the bytes left in its page.
    bool Locate(uint32_t offset, uint32_t* phys, uint32_t* left) const;
    uint8_t* FrameData() const { return count_ ? entries_[0].virt : nullptr; }
    size_t Count() const { return count_; }
    uint32_t Bytes() const { return bytes_; }
    const PageEntry& At(size_t i) const { return entries_[i]; }

private:
    PageEntry* entries_ = nullptr;
    size_t count_ = 0;
    uint32_t bytes_ = 0;
};

// What a list is built from.
struct ProgramParams {
    int width = 0;
    int height = 0;         // signed: positive RGB is bottom-up
    int bitsPerPixel = 16;
    uint32_t compression = 0;  // FourCC, or 0 / 3 for RGB
    int field = 0;             // 0 whole picture, 1 first field, 2 second field
};

inline constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFccYUY2 = FourCC('Y', 'U', 'Y', '2'), kFccUYVY = FourCC('U', 'Y', 'V', 'Y'),
                          kFccYVU9 = FourCC('Y', 'V', 'U', '9'), kFccI420 = FourCC('I', '4', '2', '0'),
                          kFccYV12 = FourCC('Y', 'V', '1', '2'), kFcc411 = FourCC('4', '1', '1', ' '),
                          kFcc422 = FourCC('4', '2', '2', ' '), kFccY41P = FourCC('Y', '4', '1', 'P'),
                          kFccY8 = FourCC('Y', '8', ' ', ' '), kFccRaw = FourCC('R', 'A', 'W', ' ');

bool IsPlanarFourCC(uint32_t c);
// Bytes of a packed line; the stride (rounded to 4).
uint32_t PackedStride(int width, int bits);

// Builds the list (`BuildRiscProgram`): words written, or -1 when it does
// not fit `capacity` words or the buffer is too small.
int BuildRiscProgram(const CPageList& pages, const ProgramParams& p, uint32_t* out, int capacity);
// The VBI idle list: wait for the data, skip every line.
int BuildVbiIdle(int lines, uint32_t bytesPerLine, uint32_t* out, int capacity);

}  // namespace sentrel
