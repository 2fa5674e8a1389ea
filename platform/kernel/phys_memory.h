#pragma once
// The simulated physical address space: host memory seen through 4 KB pages
// at 32-bit physical addresses, as a bus-master card sees it.
//
// A buffer is contiguous in the host (its virtual view) while its pages may
// lie anywhere physically, like a user buffer locked for DMA. The card
// reaches memory only through Write/Read/ReadWord and HostPage, which refuse
// addresses that no page backs (the card then raises its bus-error bits). Those take
// no lock: like a real bus master, the card may only touch pages whose
// buffer the driver has not handed back and freed.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kernel {

// One physically contiguous piece of a buffer.
struct PhysPiece {
    uint64_t phys = 0;
    uint32_t length = 0;
};

// How the pages of a buffer are laid out physically.
enum class Placement {
    Contiguous,  // one run of pages (reported as one piece)
    Scattered,   // every page apart from its neighbours, in falling order
    Pairs,       // runs of two pages (pieces up to 8 KB that cross a page)
};

class PhysicalMemory {
public:
    static constexpr uint32_t kPage = 4096;
    // Physical pages handed out lie from here up (below 4 GB).
    static constexpr uint64_t kFirstPage = 0x10000;  // 256 MB
    static constexpr uint64_t kPageCount = 0x80000;  // 2 GB of address space

    struct Block {
        uint8_t* virt = nullptr;  // the first byte of the buffer
        size_t bytes = 0;
        std::vector<PhysPiece> pieces;  // in buffer order, adjacent pages merged
        uint64_t Phys() const { return pieces.empty() ? 0 : pieces.front().phys; }
        explicit operator bool() const { return virt != nullptr; }
    };

    PhysicalMemory();
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    // A zeroed buffer of `bytes` starting `offset` bytes into its first page.
    // An empty Block when no memory is left or a failure was injected.
    Block Allocate(size_t bytes, Placement placement, uint32_t offset = 0);
    void Free(const Block& block);

    // The next `count` allocations fail (tests of the refusal paths).
    void FailNextAllocations(int count) { failNext_.store(count); }

    // Card side. False when a byte of the range has no page behind it
    // (nothing is written then).
    bool Write(uint64_t phys, const void* src, size_t n);
    bool Fill(uint64_t phys, uint8_t value, size_t n);
    bool Read(uint64_t phys, void* dst, size_t n) const;
    // One aligned 32-bit word, read as the card fetches instructions while
    // the driver may be patching them.
    bool ReadWord(uint64_t phys, uint32_t& word) const;
    // Driver side: stores a word the card may be fetching at the same time.
    static void StoreWord(void* at, uint32_t word) {
        std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(at)).store(word, std::memory_order_release);
    }
    // Aligned pairs go in one 64-bit store: each word is still whole to a
    // reader, and a list copied into place costs half the stores.
    static void StoreWords(void* at, const uint32_t* words, size_t count) {
        auto* w = static_cast<uint32_t*>(at);
        size_t i = 0;
        if (count && reinterpret_cast<uintptr_t>(w) % 8) StoreWord(w, words[i++]);
        for (; i + 2 <= count; i += 2) {
            const uint64_t lo = words[i], hi = words[i + 1];
            const uint64_t pair = std::endian::native == std::endian::little ? lo | hi << 32 : hi | lo << 32;
            std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(w + i)).store(pair, std::memory_order_release);
        }
        if (i < count) StoreWord(w + i, words[i]);
    }

    size_t PagesInUse() const;

    // Card side, for a reader that keeps the host pages it looked up: the
    // host page behind a physical page number (null: none), and a count
    // that moves on whenever pages are freed (what was looked up before
    // may be gone).
    uint8_t* HostPage(uint64_t pageNumber) const {
        if (pageNumber < kFirstPage || pageNumber >= kFirstPage + kPageCount) return nullptr;
        return pages_[pageNumber - kFirstPage].load(std::memory_order_acquire);
    }
    uint64_t FreeCount() const { return frees_.load(std::memory_order_acquire); }

private:
    struct Allocation;
    template <typename F>
    bool Walk(uint64_t phys, size_t n, F&& f) const;

    mutable std::shared_mutex lock_;  // allocation; card accesses read the table without it
    // Host page of each physical page from kFirstPage on (null: none).
    std::unique_ptr<std::atomic<uint8_t*>[]> pages_;
    std::atomic<size_t> inUse_{0};
    std::atomic<uint64_t> frees_{0};
    std::vector<bool> used_;  // by page number - kFirstPage
    uint64_t cursor_ = 0;                                  // next page to try
    std::unordered_map<uint8_t*, std::unique_ptr<Allocation>> allocations_;  // by virt
    std::atomic<int> failNext_{0};
};

}  // namespace kernel
