/*
 * Runs the DMA engine without a chip by feeding it codes and lines by hand. A test builds a small
 * program, loads it into the rig's code page and then feeds stream items in the order the program
 * expects, usually a code and then lines. Feed returns the interrupt bits an item raised and
 * updates the status word, while stored bytes are checked through the output block's virtual
 * address. The last test runs two rigs side by side to show that replayed lines behave like
 * freshly run ones.
 */
#include "sim/dma_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "sim/tests/program_words.h"

using kernel::PhysicalMemory;
using kernel::Placement;
using sim::DmaEngine;
using sim::StreamItem;
using simtest::Program;
namespace irq = sim::irq;

namespace {

struct Rig {
    // Must stay the first member: the blocks and the engine below are initialised from it.
    PhysicalMemory mem;
    PhysicalMemory::Block code = mem.Allocate(4096, Placement::Contiguous);
    PhysicalMemory::Block out = mem.Allocate(3 * 4096, Placement::Scattered);
    DmaEngine engine{mem};
    // Handed to every Feed call and kept across Load, so status bits set by one program are still
    // there for the next.
    uint32_t status = 0;
    std::vector<uint8_t> line;

    uint32_t Phys(size_t offset) const {  // a physical address of out's byte
        // Adds up piece lengths until the offset falls inside one. The three pages are contiguous
        // at out.virt but not physically, so a program needs this for each page it touches.
        size_t at = 0;
        for (auto& p : out.pieces) {
            if (offset < at + p.length) return uint32_t(p.phys + (offset - at));
            at += p.length;
        }
        return 0;
    }
    void Load(const Program& p) {
        std::memcpy(code.virt, p.w.data(), p.Bytes());
        // Reset comes before Resume, which sets the engine going at the first word; this also
        // brings a halted engine back.
        engine.Reset();
        engine.Resume(uint32_t(code.Phys()));
    }
    uint32_t Code(uint8_t c) {
        StreamItem i;
        i.isCode = true;
        i.code = c;
        return engine.Feed(i, status);
    }
    // Feeds a line of rising bytes that wrap after 255: first = 1 gives 1, 2, 3 and so on.
    // Starting above 0 makes stored data differ from untouched memory, and tests pass other values
    // to tell lines apart.
    uint32_t Line(uint32_t bytes, uint8_t first = 1) {
        line.resize(bytes);
        std::iota(line.begin(), line.end(), first);
        StreamItem i;
        i.data[0] = line.data();
        i.length[0] = bytes;
        return engine.Feed(i, status);
    }
};

}  // namespace

TEST(DmaEngine, LinePiecesAcrossAPageLandInBothPages) {
    Rig r;
    // A 720-byte line starting 400 bytes before the end of the first page.
    const size_t at = 4096 - 400;
    Program p;
    p.Sync(0x6).Write(400, r.Phys(at), true, false).Write(320, r.Phys(at + 400), false, true);
    // The sync and two writes take 24 bytes and the jump 8, so the target is byte 32, the parking
    // sync right behind the jump.
    p.Jump(uint32_t(r.code.Phys()) + p.Bytes() + 8, true, 0xF).Sync(0xF);  // then park
    r.Load(p);
    EXPECT_EQ(r.Code(0x6), 0u);
    // The jump runs as soon as the last piece is stored, without waiting for another item, so its
    // interrupt comes back from the call that fed the line.
    EXPECT_EQ(r.Line(720), irq::kProgram) << "the closing jump raises the program interrupt";
    for (size_t i = 0; i < 720; ++i) ASSERT_EQ(r.out.virt[at + i], uint8_t(i + 1)) << i;
    EXPECT_EQ(r.status >> 28, 0xFu) << "program status bits set by the jump";
}

// A line fits when its first piece has the start flag, its last the end flag, and the counts add
// up to its length. Skipped bytes count too: 40 skipped and 60 written match a line of 100.
TEST(DmaEngine, LineFlagMismatchesRaiseTheLineLengthBit) {
    struct Case {
        const char* what;
        std::function<Program(uint32_t)> program;  // given the store address
        uint32_t lineBytes;
        uint32_t want;
    } cases[] = {
        {"exact", [](uint32_t a) { return Program().Sync(0x6).Write(100, a); }, 100, 0},
        {"line longer than the program takes", [](uint32_t a) { return Program().Sync(0x6).Write(90, a); }, 100,
         irq::kLineLength},
        {"line shorter than the write", [](uint32_t a) { return Program().Sync(0x6).Write(110, a); }, 100,
         irq::kLineLength},
        {"start flag in the middle",
         [](uint32_t a) { return Program().Sync(0x6).Write(50, a, true, false).Write(50, a, true, true); }, 100,
         irq::kLineLength},
        {"skip then write", [](uint32_t a) { return Program().Sync(0x6).Skip(40, true, false).Write(60, a, false, true); },
         100, 0},
    };
    for (auto& c : cases) {
        // A new rig for each case, so a mismatch cannot leave the engine out of step for the next.
        Rig r;
        Program p = c.program(r.Phys(0));
        p.Sync(0xF);  // park
        r.Load(p);
        r.Code(0x6);
        EXPECT_EQ(r.Line(c.lineBytes) & irq::kLineLength, c.want) << c.what;
    }
}

TEST(DmaEngine, SyncWaitsDropsDataAndFlagsItOnlyWithoutResync) {
    for (bool resync : {true, false}) {
        Rig r;
        r.Load(Program().Sync(0xC, resync).Write(10, r.Phys(0)));
        EXPECT_EQ(r.Code(0x4), 0u) << "another code passes by";
        EXPECT_EQ(r.Line(10), resync ? 0u : irq::kSyncData);
        EXPECT_EQ(r.out.virt[0], 0) << "nothing stored while waiting";
        r.Code(0xC);
        // Starts at 50 so that the stored byte can only come from this line; the dropped one began
        // with 1.
        r.Line(10, 50);
        EXPECT_EQ(r.out.virt[0], 50);
    }
}

TEST(DmaEngine, ACodeWhereDataIsExpectedIsLostAndFlagged) {
    Rig r;
    r.Load(Program().Sync(0x6).Write(10, r.Phys(0)));
    r.Code(0x6);
    // The code is used up but the write is not, so the engine still waits at the same instruction.
    EXPECT_EQ(r.Code(0xC), irq::kDataExpected);
    r.Line(10, 7);
    EXPECT_EQ(r.out.virt[0], 7) << "the write still takes the next line";
}

TEST(DmaEngine, InstructionsAreFetchedLiveSoAPatchedJumpIsTaken) {
    Rig r;
    const uint32_t base = uint32_t(r.code.Phys());
    // 0: sync 6, write line to A, jump 0x40 ; 0x40: sync 6, write to B, jump 0x40
    Program p;
    p.Sync(0x6).Write(8, r.Phys(0)).Jump(base + 0x40);
    // The first list is 6 words long; padding to 16 words puts the second at byte 0x40, where both
    // jumps lead. The jump passes over the zero words.
    p.w.resize(16, 0);
    p.Sync(0x6).Write(8, r.Phys(100)).Jump(base + 0x40);
    r.Load(p);
    r.Code(0x6);
    r.Line(8, 10);
    // Patch the second list's store address before the engine reaches it.
    uint32_t* words = reinterpret_cast<uint32_t*>(r.code.virt);
    // Words 16 and 17 are the second list's sync and word 18 its write, so word 19 is the store
    // address.
    PhysicalMemory::StoreWord(&words[16 + 3], r.Phys(200));
    r.Code(0x6);
    r.Line(8, 20);
    EXPECT_EQ(r.out.virt[0], 10);
    // The address the program was loaded with stays untouched, so the engine read the word after
    // it was patched.
    EXPECT_EQ(r.out.virt[100], 0);
    EXPECT_EQ(r.out.virt[200], 20);
}

TEST(DmaEngine, FaultsHaltTheEngineUntilFetchRestarts) {
    struct Case {
        const char* what;
        uint32_t firstWord;
        uint32_t secondWord;
        uint32_t want;
    } cases[] = {
        {"bad opcode", 0x3u << 28, 0, irq::kBadOpcode | irq::kHalted},
        {"store outside memory", sim::op::kWrite << 28 | sim::op::kSol | sim::op::kEol | 4, 0x1000, irq::kStoreFault | irq::kHalted},
    };
    for (auto& c : cases) {
        Rig r;
        r.Load(Program().Raw(c.firstWord).Raw(c.secondWord));
        // These programs have no sync, so the first line fed makes the engine run the faulty
        // instruction at once.
        EXPECT_EQ(r.Line(4), c.want) << c.what;
        EXPECT_TRUE(r.engine.Halted()) << c.what;
        EXPECT_EQ(r.Line(4), 0u) << "a halted engine takes nothing";
    }
    Rig r;
    r.Load(Program().Jump(0x2000));  // a jump into nowhere
    EXPECT_EQ(r.Line(4), irq::kFetchFault | irq::kHalted);
    // The same rig is used on purpose: loading again must clear the halt left by the failed jump.
    r.Load(Program().Sync(6).Write(4, r.Phys(0)));
    r.Code(6);
    r.Line(4, 9);
    EXPECT_EQ(r.out.virt[0], 9) << "restarted at the program start";
}

TEST(DmaEngine, PagesFreedAfterUseAreNotReachedAgain) {
    // The engine keeps the pages it looked up; a free must still cut it off.
    struct Case {
        const char* what;
        bool freeCode;  // else the output buffer
        uint32_t want;
    } cases[] = {
        {"output freed", false, irq::kStoreFault | irq::kHalted},
        {"program freed", true, irq::kFetchFault | irq::kHalted},
    };
    for (auto& c : cases) {
        Rig r;
        // The second write goes to the same page as the first, so an engine that relied on its
        // earlier lookup would still store there after the free.
        r.Load(Program().Sync(6).Write(4, r.Phys(0)).Write(4, r.Phys(4)).Write(4, r.Phys(8)));
        r.Code(6);
        EXPECT_EQ(r.Line(4, 7), 0u) << c.what;
        EXPECT_EQ(r.out.virt[0], 7) << c.what;
        r.mem.Free(c.freeCode ? r.code : r.out);
        EXPECT_EQ(r.Line(4), c.want) << c.what;
        EXPECT_TRUE(r.engine.Halted()) << c.what;
    }
}

TEST(DmaEngine, ARepeatedFieldDoesWhatAFreshEngineDoes) {
    // The engine keeps what each line did and replays it; it must match a
    // fresh engine running the same words, whatever was rewritten between.
    Rig shape;
    // Taken from one rig but used in the programs of the others, which works because equal rigs
    // get equal physical addresses.
    const uint32_t base = uint32_t(shape.code.Phys());
    auto field = [&](const Rig& r) {
        Program p;
        p.Sync(0x6).Write(100, r.Phys(0));
        p.Write(60, r.Phys(4096 - 60), true, false).Write(60, r.Phys(4096), false, true);
        p.Skip(20, true, false).Write(100, r.Phys(8192), false, true);
        p.Jump(base, true, 0x5);
        return p;
    };
    struct Case {
        const char* what;
        std::function<void(Program&, const Rig&)> patch;  // words 0-1 sync, 2-3 line 0, 4-7 line 1, 8-10 line 2, 11-12 jump
        std::vector<uint32_t> lines = {100, 120, 120};
        bool freeOut = false;
    } cases[] = {
        {"the same words", [](Program&, const Rig&) {}},
        {"a store moved", [](Program& p, const Rig& r) { p.w[3] = r.Phys(300); }},
        {"the next line's store moved", [](Program& p, const Rig& r) { p.w[5] = r.Phys(500); }},
        {"a count cut", [](Program& p, const Rig&) { p.w[2] = (p.w[2] & ~0xFFFu) | 90; }},
        {"a write turned into a wait", [](Program& p, const Rig&) { p.w[4] = sim::op::kSync << 28 | 0xC; }},
        {"a piece turned into a skip",
         [](Program& p, const Rig&) { p.w[6] = sim::op::kSkip << 28 | sim::op::kEol | 60, p.w[7] = p.w[8]; }},
        {"the closing jump's status and interrupt",
         [](Program& p, const Rig&) { p.w[11] = sim::op::kJump << 28 | 0x3u << 20 | 0x8u << 16; }},
        {"the closing jump moved", [base](Program& p, const Rig&) { p.w[12] = base + 8; }},
        {"a store over the program", [](Program& p, const Rig& r) { p.w[3] = uint32_t(r.code.Phys()) + 16; }},
        {"lines of other lengths", [](Program&, const Rig&) {}, {100, 60, 140}},
        {"output freed", [](Program&, const Rig&) {}, {100, 120, 120}, true},
    };
    for (auto& c : cases) {
        Rig warm, fresh;  // same layout, so the same physical addresses
        ASSERT_EQ(warm.Phys(0), fresh.Phys(0));
        warm.Load(field(warm));
        // Two passes, so the engine has already repeated the field before any word changes. The
        // closing jump then leaves it at the sync, where the fresh engine will also start.
        for (int pass = 0; pass < 2; ++pass) {
            warm.Code(0x6);
            for (uint32_t n : {100, 120, 120}) warm.Line(n, uint8_t(pass + 1));
        }
        Program p = field(fresh);
        c.patch(p, fresh);
        fresh.Load(p);
        // The new words go in under the warm engine without Reset or Resume, so it must notice the
        // change by itself.
        PhysicalMemory::StoreWords(warm.code.virt, p.w.data(), p.w.size());
        // The earlier passes left data and status bits in the warm rig only. Clearing its output
        // and copying its status gives both rigs the same starting point.
        std::memset(warm.out.virt, 0, warm.out.bytes);
        fresh.status = warm.status;
        if (c.freeOut) {
            warm.mem.Free(warm.out);
            fresh.mem.Free(fresh.out);
        }
        for (Rig* r : {&warm, &fresh}) r->line.clear();
        // The first pass meets the changed words with the old lines still kept; the second repeats
        // the field as it now stands.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(warm.Code(0x6), fresh.Code(0x6)) << c.what;
            for (size_t i = 0; i < c.lines.size(); ++i) {
                // Pass 0 starts its lines at 3, 4 and 5, pass 1 at 13, 14 and 15, so bytes left
                // from another line or pass show up in the comparison.
                const uint8_t first = uint8_t(10 * pass + i + 3);
                ASSERT_EQ(warm.Line(c.lines[i], first), fresh.Line(c.lines[i], first)) << c.what << " line " << i;
                ASSERT_EQ(warm.status, fresh.status) << c.what << " line " << i;
                ASSERT_EQ(warm.engine.Pc() - uint32_t(warm.code.Phys()), fresh.engine.Pc() - uint32_t(fresh.code.Phys()))
                    << c.what << " line " << i;
                ASSERT_EQ(warm.engine.Halted(), fresh.engine.Halted()) << c.what;
            }
        }
        // A freed output block must not be read.
        if (!c.freeOut) {
            EXPECT_EQ(std::memcmp(warm.out.virt, fresh.out.virt, warm.out.bytes), 0) << c.what;
        }
        EXPECT_EQ(std::memcmp(warm.code.virt, fresh.code.virt, 4096), 0) << c.what;
    }
}
