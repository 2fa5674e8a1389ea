/*
 * Runs the DMA program that the driver leaves in simulated memory and moves stream items, either
 * codes or lines of data, to where it says. Feed takes one item at a time; Run executes
 * instructions until one has to wait for the next item, and pc_ stays there in between. What a
 * line did is recorded, and when the same program words meet a line of the same shape again, the
 * copies are replayed without decoding. Resume has to come before Feed has any effect, and a fault
 * stops the engine until it is resumed or reset.
 */
#include "sim/dma_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sim {

namespace {
// A program that jumps in a circle leaves the loop at this limit and goes on with the next item
// instead of hanging the simulation.
constexpr int kMaxStepsPerItem = 64;  // jumps that take nothing from the stream
constexpr size_t kMaxLines = 8192;     // lines kept for replay before all are dropped
constexpr int kMaxSiblings = 32;       // lines tried at one pc
// Gives the instruction length in words; 0 marks an unknown opcode, on which Run halts.
int WordsOf(uint32_t opcode) {
    switch (opcode) {
    case op::kSkip:
    case op::kWriteC:
        return 1;
    case op::kWrite:
    case op::kJump:
    case op::kSync:
    case op::kSkip123:
        return 2;
    case op::kWrite1S23:
        return 3;
    case op::kWrite123:
        return 5;
    default:
        return 0;
    }
}
}  // namespace

// Kept lines may stay, because they are compared with memory before each use.
void DmaEngine::Reset() {
    running_ = false;
    halted_ = false;
    started_ = false;
    lineOpen_ = false;
}

// After a hold the program continues at pc_; the start address counts only the first time, after a
// reset or after a halt.
void DmaEngine::Resume(uint32_t programStart) {
    if (halted_ || !started_) {
        pc_ = programStart;
        halted_ = false;
        started_ = true;
        lineOpen_ = false;
    }
    running_ = true;
}

uint32_t DmaEngine::Halt(uint32_t cause) {
    // A run that faults must not be replayed, so its recording is spoiled before the engine stops.
    if (recording_) recording_->ok = false;
    halted_ = true;
    running_ = false;
    lineOpen_ = false;
    return cause | irq::kHalted;
}

[[gnu::always_inline]] inline bool DmaEngine::Fetch(uint32_t* words, int n) {
    constexpr uint32_t kPage = kernel::PhysicalMemory::kPage;
    // The fast path needs an aligned instruction that lies within one page, as only then are its
    // words adjacent in host memory. Acquire loads are used because another thread may be writing
    // the program.
    if (pc_ % 4 == 0 && pc_ % kPage + 4u * uint32_t(n) <= kPage) {
        if (uint8_t* page = HostPage(code_, pc_ / kPage)) {
            auto* at = reinterpret_cast<uint32_t*>(page + pc_ % kPage);
            for (int i = 0; i < n; ++i) words[i] = std::atomic_ref<uint32_t>(at[i]).load(std::memory_order_acquire);
            if (recording_)
                for (int i = 0; i < n; ++i) Note(at + i, words[i]);
            return true;
        }
    }
    for (int i = 0; i < n; ++i) {  // an instruction across a page boundary
        // Taken in 64 bits so that an instruction at the top of the address range does not wrap
        // round to address 0. A misaligned or absent word fails the fetch, and Run halts.
        const uint64_t phys = uint64_t(pc_) + 4u * uint32_t(i);
        uint8_t* page = phys % 4 ? nullptr : memory_.HostPage(phys / kPage);
        if (!page) return false;
        auto* at = reinterpret_cast<uint32_t*>(page + phys % kPage);
        words[i] = std::atomic_ref<uint32_t>(*at).load(std::memory_order_acquire);
        if (recording_) Note(at, words[i]);
    }
    return true;
}

#if defined(__x86_64__)
// A line of a few hundred bytes in 32-byte blocks, the last block taken
// again from the end: well under half the time of the library copy on
// processors whose copy picks 64-byte vectors for such lengths.
[[gnu::target("avx2")]] static void LineCopyAvx2(uint8_t* to, const uint8_t* from, size_t n) {
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    // The tail block overlaps bytes already copied: for n = 100 the loop covers 0 to 95 and this
    // covers 68 to 99. It reaches back 32 bytes from the end, so n must be at least 32, which
    // LineCopy checks.
    if (i < n)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n - 32)));
}
#endif

#if defined(__x86_64__)
const bool kAvx2 = [] {
    __builtin_cpu_init();  // may run before the library's own start-up
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

static void LineCopy(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__x86_64__)
    if (n >= 32 && kAvx2) return LineCopyAvx2(to, from, n);
#endif
    std::memcpy(to, from, n);
}

// Copies part of a line to physical memory and, while recording, notes the host address and the
// offset within the line. A replay can then take new data from the same place.
[[gnu::always_inline]] inline bool DmaEngine::Store(uint32_t phys, const uint8_t* from, uint32_t n, int plane,
                                                   uint32_t offset) {
    constexpr uint32_t kPage = kernel::PhysicalMemory::kPage;
    if (phys % kPage + n <= kPage) {  // most stores stay in one page
        uint8_t* page = HostPage(store_, phys / kPage);
        if (!page) return false;
        LineCopy(page + phys % kPage, from, n);
        if (recording_) pieces_.push_back({page + phys % kPage, offset, uint16_t(n), uint8_t(plane)});
        return true;
    }
    if (!memory_.Write(phys, from, n)) return false;
    // Pages next to each other in physical memory need not be so in the host, so a store across a
    // boundary is noted as one piece per page.
    for (uint32_t done = 0; recording_ && done < n;) {
        const uint64_t at = uint64_t(phys) + done;
        const uint32_t len = std::min<uint32_t>(n - done, kPage - uint32_t(at % kPage));
        uint8_t* page = memory_.HostPage(at / kPage);
        if (!page) recording_->ok = false;
        pieces_.push_back({page + at % kPage, offset + done, uint16_t(len), uint8_t(plane)});
        done += len;
    }
    return true;
}

void DmaEngine::Finish(uint32_t w0, uint32_t& programStatus, uint32_t& raised) {
    const uint32_t clear = (w0 >> 20) & 0xF, set = (w0 >> 16) & 0xF;
    uint32_t ps = (programStatus >> 28) & 0xF;
    // Clearing goes first, so a bit in both masks ends up set. Status 5 with clear 1 and set 2
    // becomes 6.
    ps = (ps & ~clear) | set;
    programStatus = (programStatus & 0x0FFFFFFF) | (ps << 28);
    if (w0 & op::kIrq) raised |= irq::kProgram;
    if (recording_) {  // the run's changes as one
        // Folds several instructions into one clear and one set: a later clear also removes bits
        // set earlier in the run. Set 1 followed by clear 1 leaves clear 1 and set 0.
        recording_->clear |= clear;
        recording_->set = (recording_->set & ~clear) | set;
    }
}

// Returns the interrupt bits raised and updates program status in the top four bits of the
// caller's word. An item that comes while the engine is not running is dropped.
uint32_t DmaEngine::Feed(const StreamItem& item, uint32_t& programStatus) {
    if (!running_) return 0;
    // Cached pages and kept lines hold host pointers, which may be stale once a page has been
    // freed, so they go before anything uses them.
    if (const uint64_t frees = memory_.FreeCount(); frees != frees_) {
        frees_ = frees;
        code_ = store_ = PageCache{};
        ForgetLines();
    }
    uint32_t raised = 0;
    if (item.isCode) {
        if (lineOpen_) {
            // A line that was still open when the next item came had data left that no instruction
            // took.
            if (!lineEnded_) raised |= irq::kLineLength;
            lineOpen_ = false;
        }
        return raised | Run(item, programStatus);
    }
    // A new line: the one before is over.
    if (lineOpen_ && !lineEnded_) raised |= irq::kLineLength;
    lineOpen_ = true;
    lineEnded_ = false;
    used_[0] = used_[1] = used_[2] = 0;
    if (const int32_t i = FindLine(item); i >= 0) {
        Replay(lines_[size_t(i)], item, programStatus, raised);
        nextLine_ = uint32_t(i) + 1;
        return raised;
    }
    // Run it and keep what it did: a line starts from the same state
    // wherever it comes, so the same words and shape do the same again.
    Recording rec;
    wordAt_.clear();
    wordValue_.clear();
    pieces_.clear();
    const uint32_t startPc = pc_;
    recording_ = &rec;
    // Kept apart from `raised`, which may hold the length error of the line before; a replay must
    // not repeat that one.
    const uint32_t got = Run(item, programStatus);
    recording_ = nullptr;
    if (rec.ok && !halted_) KeepLine(item, startPc, rec, got);
    return raised | got;
}

// Compares the cheap fields first, then the program words as they are in memory now, so a
// rewritten program fails the match and is run afresh. The picture data is not compared, because
// only its layout decides what the program does.
[[gnu::always_inline]] inline bool DmaEngine::Matches(const PlannedLine& l, const StreamItem& item) const {
    if (l.pc != pc_ || l.planes != item.planes) return false;
    for (int p = 0; p < l.planes; ++p)
        if (l.length[p] != item.length[p]) return false;
    const uint32_t* value = l.value;
    for (int r = 0; r < l.runs; ++r)
        for (int i = 0; i < l.runWords[r]; ++i)
            if (std::atomic_ref<uint32_t>(l.runAt[r][i]).load(std::memory_order_acquire) != *value++) return false;
    return true;
}

[[gnu::always_inline]] inline int32_t DmaEngine::FindLine(const StreamItem& item) const {
    // Lines tend to come in the order they were kept, so the one after the last replay is tried
    // first. Failing that, the chain for this pc is searched from the newest entry back, up to the
    // limit.
    if (nextLine_ < lines_.size() && Matches(lines_[nextLine_], item)) return int32_t(nextLine_);
    const auto it = linesAt_.find(pc_);
    if (it == linesAt_.end()) return -1;
    int tries = 0;
    for (int32_t i = it->second; i >= 0 && tries < kMaxSiblings; i = lines_[size_t(i)].sibling, ++tries)
        if (Matches(lines_[size_t(i)], item)) return i;
    return -1;
}

// Leaves the engine as Run would have: the new data is copied, then position, program status, line
// state and used counts are set from the record.
[[gnu::always_inline]] inline void DmaEngine::Replay(const PlannedLine& l, const StreamItem& item,
                                                    uint32_t& programStatus, uint32_t& raised) {
    for (int i = 0; i < l.pieces; ++i) {
        const Piece& c = l.piece[i];
        LineCopy(c.to, item.data[c.plane] + c.from, c.bytes);
    }
    pc_ = l.endPc;
    const uint32_t ps = (((programStatus >> 28) & ~uint32_t(l.clear)) | l.set) & 0xF;
    programStatus = (programStatus & 0x0FFFFFFF) | (ps << 28);
    raised |= l.raised;
    lineOpen_ = l.lineOpen;
    lineEnded_ = l.lineEnded;
    used_[0] = l.used[0];
    used_[1] = l.used[1];
    used_[2] = l.used[2];
    // A line without stores leaves the old value, which a later kWriteC may still fill from.
    if (l.stored) lastStoreEnd_ = l.lastStoreEnd;
}

void DmaEngine::KeepLine(const StreamItem& item, uint32_t startPc, const Recording& rec, uint32_t raised) {
    // Drops the operand words of the instruction on which the run ended waiting, as they had no
    // influence on it.
    wordAt_.resize(wordAt_.size() - std::min<size_t>(rec.unused, wordAt_.size()));
    if (wordAt_.size() > size_t(kLineWords) || pieces_.size() > size_t(kLinePieces) || item.planes < 1 ||
        item.planes > 3)
        return;  // runs as it comes
    // A line that stores over its own instructions changes what it runs.
    for (const Piece& c : pieces_)
        for (uint32_t* w : wordAt_) {
            const auto* at = reinterpret_cast<const uint8_t*>(w);
            // True when the four bytes of the word and the stored bytes overlap.
            if (at + 4 > c.to && at < c.to + c.bytes) return;
        }
    PlannedLine l;
    for (size_t i = 0; i < wordAt_.size(); ++i) {
        // Adjacent words are joined into runs, and a jump usually begins another. Two words in
        // sequence and one at a jump target make runs of 2 and 1.
        if (i == 0 || wordAt_[i] != wordAt_[i - 1] + 1) {
            if (l.runs == kLineRuns) return;
            l.runAt[l.runs++] = wordAt_[i];
        }
        ++l.runWords[l.runs - 1];
        l.value[i] = wordValue_[i];
    }
    for (const Piece& c : pieces_) l.piece[l.pieces++] = c;
    // Has to come before the index of the new line is taken below, because emptying the list makes
    // numbering start at 0 again.
    if (lines_.size() >= kMaxLines) ForgetLines();
    l.pc = startPc;
    l.endPc = pc_;
    l.planes = uint8_t(item.planes);
    for (int p = 0; p < item.planes; ++p) l.length[p] = item.length[p];
    l.raised = raised;
    l.clear = uint8_t(rec.clear);
    l.set = uint8_t(rec.set);
    for (int p = 0; p < 3; ++p) l.used[p] = used_[p];
    l.lineOpen = lineOpen_;
    l.lineEnded = lineEnded_;
    l.stored = rec.stored;
    l.lastStoreEnd = lastStoreEnd_;
    auto [it, fresh] = linesAt_.try_emplace(startPc, int32_t(lines_.size()));
    if (!fresh) {
        // The new line becomes the head of the chain for its pc and points to the former head.
        l.sibling = it->second;
        it->second = int32_t(lines_.size());
    }
    lines_.push_back(l);
    nextLine_ = uint32_t(lines_.size());
}

// The map and the sibling links hold indexes into lines_, so they have to be emptied together.
void DmaEngine::ForgetLines() {
    lines_.clear();
    linesAt_.clear();
    nextLine_ = 0;
}

// Executes from pc_ until an instruction has to wait, the engine halts or the step limit is
// reached. Program status changes as instructions finish, while interrupt bits are collected and
// returned.
uint32_t DmaEngine::Run(const StreamItem& item, uint32_t& programStatus) {
    uint32_t raised = 0;
    bool consumed = false;  // the item has been taken by an instruction
    for (int steps = 0; steps < kMaxStepsPerItem; ++steps) {
        uint32_t w[5] = {};
        // The first word is fetched alone because it gives the length; asking for more could fault
        // on memory that a short instruction does not use.
        if (!Fetch(w, 1)) return raised | Halt(irq::kFetchFault);
        const uint32_t opcode = w[0] >> 28;
        const int n = WordsOf(opcode);
        if (n == 0) return raised | Halt(irq::kBadOpcode);
        if (n > 1 && !Fetch(w, n)) return raised | Halt(irq::kFetchFault);

        if (opcode == op::kJump) {
            pc_ = w[1];
            Finish(w[0], programStatus, raised);
            continue;
        }
        if (opcode == op::kSync) {
            // pc_ stays on this instruction, so the next item is tested against it.
            if (consumed) return raised;  // waits for the next item
            consumed = true;
            if (item.isCode) {
                if (item.code == (w[0] & 0xF)) {
                    pc_ += 8;
                    Finish(w[0], programStatus, raised);
                    consumed = true;
                    continue;  // jumps after it run at once
                }
                return raised;  // another code passes by
            }
            // line data while waiting: dropped
            lineOpen_ = false;
            if (!(w[0] & op::kResync)) raised |= irq::kSyncData;
            return raised;
        }
        // Data instructions.
        if (item.isCode) {
            // No error if a sync has just taken this code: the program has then only moved on to
            // wait for its first line.
            if (!consumed) raised |= irq::kDataExpected;  // the code is lost
            return raised;
        }
        if (!lineOpen_ || lineEnded_) {  // wait for the next line
            // Of this instruction only its opcode told what to do (its length
            // came from it): its other words need not hold for a replay.
            if (recording_) recording_->unused = uint32_t(n - 1);
            return raised;
        }
        consumed = true;
        const bool threePlanes = opcode == op::kWrite123 || opcode == op::kSkip123 || opcode == op::kWrite1S23;
        uint32_t count[3] = {w[0] & 0xFFF, 0, 0};
        if (threePlanes) {
            count[1] = w[1] & 0xFFF;
            // For kSkip123 one count serves both the second and the third plane.
            count[2] = opcode == op::kSkip123 ? count[1] : (w[1] >> 16) & 0xFFF;
        }
        // Planes past the item's take nothing, so their counts stay 0 (and are
        // not read: one wide read of counts just stored stalls).
        if ((w[0] & op::kSol) && (used_[0] || (item.planes > 1 && (used_[1] || used_[2]))))
            raised |= irq::kLineLength;
        const int planes = threePlanes ? 3 : 1;
        for (int p = 0; p < planes; ++p) {
            // Taking is limited to what the line has left: a count of 400 with 320 bytes remaining
            // moves 320 and raises the length error.
            const uint32_t avail = p < item.planes ? item.length[p] - used_[p] : 0;
            const uint32_t take = std::min(count[p], avail);
            if (take < count[p]) raised |= irq::kLineLength;
            bool store = false;
            uint32_t addr = 0;
            // The target address is in a different word for each opcode. Planes without a store
            // are still counted as used below, which is how skipping works.
            if (opcode == op::kWrite && p == 0) store = true, addr = w[1];
            if (opcode == op::kWrite123) store = true, addr = w[2 + p];
            if (opcode == op::kWrite1S23 && p == 0) store = true, addr = w[2];
            if (store && take) {
                if (!Store(addr, item.data[p] + used_[p], take, p, used_[p])) return raised | Halt(irq::kStoreFault);
                lastStoreEnd_ = uint64_t(addr) + take;
                if (recording_) recording_->stored = true;
            }
            if (opcode == op::kWriteC && take) {
                if (recording_) recording_->ok = false;  // fills from where the last store ended
                // Writes zeros directly after the last store while using up line data: after 100
                // bytes at 0x1000, a count of 20 clears 0x1064 to 0x1077.
                if (!memory_.Fill(lastStoreEnd_, 0, take)) return raised | Halt(irq::kStoreFault);
                lastStoreEnd_ += take;
            }
            used_[p] += take;
        }
        pc_ += 4u * uint32_t(n);
        Finish(w[0], programStatus, raised);
        bool usedUp = true;
        for (int p = 0; p < item.planes; ++p) usedUp &= used_[p] == item.length[p];
        if (w[0] & op::kEol) {
            if (!usedUp) raised |= irq::kLineLength;
            lineEnded_ = true;
            continue;  // run the jumps that follow; the next data waits
        }
        if (usedUp) {
            // The loop goes on so that jumps behind the last data instruction run now; a following
            // data or sync instruction then stops it until the next item.
            lineEnded_ = true;  // taken exactly without an EOL: the line is done
            continue;
        }
    }
    return raised;
}

}  // namespace sim
