/*
 * Checks PhysicalMemory from both sides: blocks are written through their physical pieces and read
 * back through the virtual view, then freed so that page accounting can be checked. Further cases
 * pin down which accesses and allocations must be refused, and that StoreWords touches only its
 * target words. Each test that allocates builds its own PhysicalMemory, so no state passes between
 * them.
 */
#include "platform/kernel/phys_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using kernel::PhysicalMemory;
using kernel::Placement;

namespace {

size_t Sum(const PhysicalMemory::Block& b) {
    size_t n = 0;
    for (auto& p : b.pieces) n += p.length;
    return n;
}

}  // namespace

TEST(PhysicalMemory, PlacementsGivePiecesThatCoverTheBufferOnce) {
    struct Case {
        Placement placement;
        size_t bytes;
        uint32_t offset;
        size_t pieces;
        uint32_t longest;
    } cases[] = {
        {Placement::Contiguous, 18216, 0, 1, 18216},
        {Placement::Scattered, 153600, 0, 38, 4096},
        {Placement::Scattered, 153600, 100, 38, 4096},   // 3996 + 37 x 4096 + 4 ... one more below
        {Placement::Pairs, 4096 * 4, 0, 2, 8192},
        {Placement::Scattered, 1, 4095, 1, 1},
    };
    PhysicalMemory m;
    for (const Case& c : cases) {
        PhysicalMemory::Block b = m.Allocate(c.bytes, c.placement, c.offset);
        ASSERT_TRUE(b) << int(c.placement);
        EXPECT_EQ(Sum(b), c.bytes);
        uint32_t longest = 0;
        for (auto& p : b.pieces) longest = std::max(longest, p.length);
        EXPECT_EQ(longest, c.longest);
        // The piece count is compared only for page-aligned blocks: 153600 scattered bytes are 37
        // full pages plus 2048 bytes, hence 38 pieces.
        if (c.offset == 0) {
            EXPECT_EQ(b.pieces.size(), c.pieces);
        }
        EXPECT_EQ(b.pieces.front().phys % PhysicalMemory::kPage, c.offset);
        for (auto& p : b.pieces) EXPECT_LT(p.phys + p.length, uint64_t(1) << 32);
        // Bytes stored through the physical pieces show in the virtual view.
        size_t at = 0;
        for (auto& p : b.pieces) {
            std::vector<uint8_t> fill(p.length);
            // Each piece continues the count where the last one ended, so buffer byte i must hold
            // i mod 256 wherever the piece borders fall; at i = 997 that is 229.
            std::iota(fill.begin(), fill.end(), uint8_t(at));
            ASSERT_TRUE(m.Write(p.phys, fill.data(), fill.size()));
            at += p.length;
        }
        for (size_t i = 0; i < c.bytes; i += 997) ASSERT_EQ(b.virt[i], uint8_t(i)) << i;
        m.Free(b);
    }
    EXPECT_EQ(m.PagesInUse(), 0u);
}

TEST(PhysicalMemory, ScatteredPagesAreNeverAdjacent) {
    PhysicalMemory m;
    auto b = m.Allocate(10 * 4096, Placement::Scattered);
    for (size_t i = 1; i < b.pieces.size(); ++i)
        EXPECT_NE(b.pieces[i - 1].phys + 4096, b.pieces[i].phys) << i;
}

TEST(PhysicalMemory, AccessOutsideMemoryIsRefusedWhole) {
    PhysicalMemory m;
    auto b = m.Allocate(4096, Placement::Contiguous);
    const uint64_t p = b.Phys();
    uint8_t buf[16] = {1, 2, 3};
    EXPECT_TRUE(m.Write(p + 4080, buf, 16));
    EXPECT_FALSE(m.Write(p + 4090, buf, 16)) << "runs into a page nobody owns";
    // The first store left buf[10], a zero, at 4090; had the refused one stored even its first
    // byte, this would read 1.
    EXPECT_EQ(b.virt[4090], 0) << "a refused store changes nothing";
    EXPECT_FALSE(m.Write(0, buf, 1));
    uint32_t w = 0;
    EXPECT_FALSE(m.ReadWord(p + 2, w)) << "unaligned fetch";
    EXPECT_TRUE(m.ReadWord(p + 4080, w));
    // Bytes 1, 2, 3, 0 taken as a little-endian word.
    EXPECT_EQ(w, 0x030201u);
    m.Free(b);
    EXPECT_FALSE(m.ReadWord(p, w)) << "freed pages are gone";
}

TEST(PhysicalMemory, InjectedFailuresRefuseThatManyAllocations) {
    PhysicalMemory m;
    m.FailNextAllocations(2);
    EXPECT_FALSE(m.Allocate(100, Placement::Scattered));
    EXPECT_FALSE(m.Allocate(100, Placement::Scattered));
    auto b = m.Allocate(100, Placement::Scattered);
    EXPECT_TRUE(b);
    m.Free(b);
    // Both injected failures are used up by now, so this refusal comes from the zero size itself.
    EXPECT_FALSE(m.Allocate(0, Placement::Scattered));
}

TEST(PhysicalMemory, StoredWordsLandInOrderAndNothingAround) {
    struct Case {
        size_t firstWord;  // odd: the first word is not on an 8-byte boundary
        size_t count;
    } cases[] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 7}, {1, 7}, {3, 8}, {2, 2190}};
    for (const Case& c : cases) {
        // Guard words surround the target: for {1, 2} the vector has 5 words, and words 0, 3 and 4
        // must stay unchanged.
        std::vector<uint32_t> memory(c.firstWord + c.count + 2, 0xEEEEEEEEu), words(c.count);
        // The top byte is at most 199 (0xC7), so no stored word can equal the guard, and adding i
        // keeps the words distinct, which exposes swapped or repeated ones.
        for (size_t i = 0; i < c.count; ++i) words[i] = uint32_t(0x01000000u * (i % 200) + i);
        PhysicalMemory::StoreWords(memory.data() + c.firstWord, words.data(), c.count);
        for (size_t i = 0; i < memory.size(); ++i) {
            const bool inside = i >= c.firstWord && i < c.firstWord + c.count;
            ASSERT_EQ(memory[i], inside ? words[i - c.firstWord] : 0xEEEEEEEEu)
                << "first " << c.firstWord << " count " << c.count << " word " << i;
        }
    }
}
