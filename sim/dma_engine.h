#pragma once
// The card's DMA instruction engine (datasheet section 4): fetches
// instructions live from physical memory and stores the lines of the
// decoder's stream where they say.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/kernel/phys_memory.h"

namespace sim {

// Instruction fields.
namespace op {
inline constexpr uint32_t kWrite = 1, kSkip = 2, kWriteC = 5, kJump = 7, kSync = 8, kWrite123 = 9, kSkip123 = 10,
                          kWrite1S23 = 11;
inline constexpr uint32_t kSol = 1u << 27, kEol = 1u << 26, kIrq = 1u << 24;
inline constexpr uint32_t kResync = 1u << 15;
}  // namespace op

// INT_STAT bits the engine raises.
namespace irq {
inline constexpr uint32_t kVsync = 1u << 1, kI2cDone = 1u << 8, kProgram = 1u << 11, kFifoOverrun = 1u << 12,
                          kLineLength = 1u << 13, kDataExpected = 1u << 14, kBadOpcode = 1u << 15,
                          kSyncData = 1u << 16, kStoreFault = 1u << 17, kFetchFault = 1u << 18,
                          kPictureFault = 1u << 19, kHalted = 1u << 23, kField = 1u << 24, kI2cAck = 1u << 25;
}

// One item of the decoder's stream: a status code or a line (1 or 3 planes).
struct StreamItem {
    bool isCode = false;
    uint8_t code = 0;
    int planes = 1;
    const uint8_t* data[3] = {};
    uint32_t length[3] = {};
};

class DmaEngine {
public:
    explicit DmaEngine(kernel::PhysicalMemory& memory) : memory_(memory) {}

    // Fetch turned on: restart at `pc` when the engine is stopped, else go on.
    void Resume(uint32_t programStart);
    // Fetch turned off: hold.
    void Hold() { running_ = false; }
    // Reset or a new PROG_START: the next Resume starts from the start.
    void Reset();
    bool Running() const { return running_; }
    bool Halted() const { return halted_; }

    // Feeds one item; returns the INT_STAT bits raised (0..23). Program
    // status bits 28..31 are updated in `programStatus`.
    uint32_t Feed(const StreamItem& item, uint32_t& programStatus);

    uint32_t Pc() const { return pc_; }

private:
    // What a line's run fetched and stored, kept so that the next line of
    // the same shape at the same place is replayed: every word it fetched is
    // read again and must still hold, so a rewritten program runs afresh.
    // Stores are host pointers, kept while no page has been freed.
    struct Piece {
        uint8_t* to;
        uint32_t from;  // offset in the plane's data
        uint16_t bytes;
        uint8_t plane;
    };
    static constexpr int kLineRuns = 3, kLineWords = 10, kLinePieces = 3;
    struct PlannedLine {
        uint32_t pc = 0, endPc = 0;
        uint32_t length[3] = {};
        uint8_t planes = 0, runs = 0, pieces = 0;
        bool lineOpen = false, lineEnded = false, stored = false;
        uint8_t clear = 0, set = 0;  // program status bits
        uint32_t raised = 0;
        uint32_t used[3] = {};
        int32_t sibling = -1;  // an older line recorded at the same pc
        uint64_t lastStoreEnd = 0;
        uint32_t* runAt[kLineRuns] = {};  // runs of words fetched, and what they held
        uint8_t runWords[kLineRuns] = {};
        uint32_t value[kLineWords] = {};
        Piece piece[kLinePieces] = {};
    };
    // The run in progress while a line is recorded.
    struct Recording {
        bool ok = true;
        bool stored = false;
        uint32_t clear = 0, set = 0;
        uint32_t unused = 0;  // last words fetched that did not matter
    };

    uint32_t Run(const StreamItem& item, uint32_t& programStatus);
    bool Fetch(uint32_t* words, int n);  // from pc_
    bool Store(uint32_t phys, const uint8_t* from, uint32_t n, int plane, uint32_t offset);
    void Note(uint32_t* at, uint32_t value) {
        if (!wordAt_.empty() && wordAt_.back() == at) {  // the first word read again
            if (wordValue_.back() != value) recording_->ok = false;
            return;
        }
        wordAt_.push_back(at);
        wordValue_.push_back(value);
    }
    bool Matches(const PlannedLine& l, const StreamItem& item) const;
    int32_t FindLine(const StreamItem& item) const;
    void Replay(const PlannedLine& l, const StreamItem& item, uint32_t& programStatus, uint32_t& raised);
    void KeepLine(const StreamItem& item, uint32_t startPc, const Recording& rec, uint32_t raised);
    void ForgetLines();
    // The host page of a physical page, kept from the last look-up while no
    // page has been freed since.
    struct PageCache {
        uint64_t number = ~uint64_t(0);
        uint8_t* host = nullptr;
    };
    uint8_t* HostPage(PageCache& c, uint64_t number) {
        if (c.number != number) {
            c.host = memory_.HostPage(number);
            c.number = c.host ? number : ~uint64_t(0);
        }
        return c.host;
    }
    void Finish(uint32_t w0, uint32_t& programStatus, uint32_t& raised);
    uint32_t Halt(uint32_t cause);

    kernel::PhysicalMemory& memory_;
    bool running_ = false;
    bool halted_ = false;
    bool started_ = false;  // has run since reset
    uint32_t pc_ = 0;
    // the line in progress
    bool lineOpen_ = false;
    bool lineEnded_ = false;  // by an EOL instruction
    uint32_t used_[3] = {};
    uint64_t lastStoreEnd_ = 0;
    PageCache code_, store_;
    uint64_t frees_ = ~uint64_t(0);  // the memory's free count the caches hold for

    Recording* recording_ = nullptr;
    std::vector<PlannedLine> lines_;
    std::vector<uint32_t*> wordAt_;  // what the line being recorded fetched and stored
    std::vector<uint32_t> wordValue_;
    std::vector<Piece> pieces_;
    std::unordered_map<uint32_t, int32_t> linesAt_;  // the newest line recorded at a pc
    uint32_t nextLine_ = 0;                          // the line that followed the last one replayed
};

}  // namespace sim
