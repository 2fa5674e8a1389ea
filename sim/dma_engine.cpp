#include "sim/dma_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace sim {

namespace {
constexpr int kMaxStepsPerItem = 64;  // jumps that take nothing from the stream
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

void DmaEngine::Reset() {
    running_ = false;
    halted_ = false;
    started_ = false;
    lineOpen_ = false;
}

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
    halted_ = true;
    running_ = false;
    lineOpen_ = false;
    return cause | irq::kHalted;
}

[[gnu::always_inline]] inline bool DmaEngine::Fetch(uint32_t* words, int n) {
    constexpr uint32_t kPage = kernel::PhysicalMemory::kPage;
    if (pc_ % 4 == 0 && pc_ % kPage + 4u * uint32_t(n) <= kPage) {
        if (uint8_t* page = HostPage(code_, pc_ / kPage)) {
            auto* at = reinterpret_cast<uint32_t*>(page + pc_ % kPage);
            for (int i = 0; i < n; ++i) words[i] = std::atomic_ref<uint32_t>(at[i]).load(std::memory_order_acquire);
            return true;
        }
    }
    for (int i = 0; i < n; ++i)  // an instruction across a page boundary
        if (!memory_.ReadWord(uint64_t(pc_) + 4u * uint32_t(i), words[i])) return false;
    return true;
}

[[gnu::noinline]] static void Copy(uint8_t* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); }

[[gnu::always_inline]] inline bool DmaEngine::Store(uint32_t phys, const uint8_t* from, uint32_t n) {
    constexpr uint32_t kPage = kernel::PhysicalMemory::kPage;
    if (phys % kPage + n <= kPage) {  // most stores stay in one page
        uint8_t* page = HostPage(store_, phys / kPage);
        if (!page) return false;
        Copy(page + phys % kPage, from, n);
        return true;
    }
    return memory_.Write(phys, from, n);
}

void DmaEngine::Finish(uint32_t w0, uint32_t& programStatus, uint32_t& raised) {
    const uint32_t clear = (w0 >> 20) & 0xF, set = (w0 >> 16) & 0xF;
    uint32_t ps = (programStatus >> 28) & 0xF;
    ps = (ps & ~clear) | set;
    programStatus = (programStatus & 0x0FFFFFFF) | (ps << 28);
    if (w0 & op::kIrq) raised |= irq::kProgram;
}

uint32_t DmaEngine::Feed(const StreamItem& item, uint32_t& programStatus) {
    if (!running_) return 0;
    if (const uint64_t frees = memory_.FreeCount(); frees != frees_) {
        frees_ = frees;
        code_ = store_ = PageCache{};
    }
    uint32_t raised = 0;
    if (!item.isCode) {
        // A new line: the one before is over.
        if (lineOpen_ && !lineEnded_) raised |= irq::kLineLength;
        lineOpen_ = true;
        lineEnded_ = false;
        used_[0] = used_[1] = used_[2] = 0;
    } else if (lineOpen_) {
        if (!lineEnded_) raised |= irq::kLineLength;
        lineOpen_ = false;
    }
    bool consumed = false;  // the item has been taken by an instruction
    for (int steps = 0; steps < kMaxStepsPerItem; ++steps) {
        uint32_t w[5] = {};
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
            if (!consumed) raised |= irq::kDataExpected;  // the code is lost
            return raised;
        }
        if (!lineOpen_ || lineEnded_) return raised;  // wait for the next line
        consumed = true;
        const bool threePlanes = opcode == op::kWrite123 || opcode == op::kSkip123 || opcode == op::kWrite1S23;
        uint32_t count[3] = {w[0] & 0xFFF, 0, 0};
        if (threePlanes) {
            count[1] = w[1] & 0xFFF;
            count[2] = opcode == op::kSkip123 ? count[1] : (w[1] >> 16) & 0xFFF;
        }
        // Planes past the item's take nothing, so their counts stay 0 (and are
        // not read: one wide read of counts just stored stalls).
        if ((w[0] & op::kSol) && (used_[0] || (item.planes > 1 && (used_[1] || used_[2]))))
            raised |= irq::kLineLength;
        const int planes = threePlanes ? 3 : 1;
        for (int p = 0; p < planes; ++p) {
            const uint32_t avail = p < item.planes ? item.length[p] - used_[p] : 0;
            const uint32_t take = std::min(count[p], avail);
            if (take < count[p]) raised |= irq::kLineLength;
            bool store = false;
            uint32_t addr = 0;
            if (opcode == op::kWrite && p == 0) store = true, addr = w[1];
            if (opcode == op::kWrite123) store = true, addr = w[2 + p];
            if (opcode == op::kWrite1S23 && p == 0) store = true, addr = w[2];
            if (store && take) {
                if (!Store(addr, item.data[p] + used_[p], take)) return raised | Halt(irq::kStoreFault);
                lastStoreEnd_ = uint64_t(addr) + take;
            }
            if (opcode == op::kWriteC && take) {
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
            lineEnded_ = true;  // taken exactly without an EOL: the line is done
            continue;
        }
    }
    return raised;
}

}  // namespace sim
