/*
 * Backs simulated physical addresses with host memory and copies between the two. Allocate takes a
 * page-aligned host buffer, picks free physical page numbers and enters each host page in a table
 * that the access calls read without the lock. Free withdraws the entries and releases the host
 * memory. Both keep the table, the used flags and the buffer map in step under one exclusive lock.
 */
#include "platform/kernel/phys_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kernel {

struct PhysicalMemory::Allocation {
    uint8_t* host = nullptr;  // page aligned
    std::vector<uint64_t> pageNumbers;
    ~Allocation() { std::free(host); }
};

PhysicalMemory::PhysicalMemory() : pages_(new std::atomic<uint8_t*>[kPageCount]), used_(kPageCount, false) {
    for (uint64_t i = 0; i < kPageCount; ++i) pages_[i].store(nullptr, std::memory_order_relaxed);
}
// Defined here because destroying the buffer map needs the complete Allocation type; buffers still
// in the map are released with it.
PhysicalMemory::~PhysicalMemory() = default;

PhysicalMemory::Block PhysicalMemory::Allocate(size_t bytes, Placement placement, uint32_t offset) {
    Block out;
    if (bytes == 0 || offset >= kPage) return out;
    int f = failNext_.load();
    // A failed exchange reloads f, so f stays above zero only when this call took one failure from
    // the count. With 1 left and two callers, one is refused and the other sees 0 and goes on.
    while (f > 0 && !failNext_.compare_exchange_weak(f, f - 1)) {
    }
    if (f > 0) return out;
    // The offset counts too: 4096 bytes at offset 100 take two pages.
    const size_t pages = (offset + bytes + kPage - 1) / kPage;
    auto a = std::make_unique<Allocation>();
    a->host = static_cast<uint8_t*>(std::aligned_alloc(kPage, pages * kPage));
    if (!a->host) return out;
    std::memset(a->host, 0, pages * kPage);

    std::unique_lock g(lock_);
    // Physical page numbers: a run of `need` free numbers from the cursor on,
    // of which every page takes its place by the placement.
    const size_t need = placement == Placement::Contiguous ? pages
                        : placement == Placement::Scattered ? 2 * pages
                                                            : pages + (pages + 1) / 2;
    // For three pages, need is 3 contiguous, 6 scattered or 5 in pairs; the spare numbers become
    // the gaps.
    size_t start = SIZE_MAX;
    // Up to two laps, so that a free run lying across the cursor's starting point is still found
    // whole.
    for (size_t tries = 0, run = 0, p = cursor_; tries < 2 * kPageCount; ++tries, p = (p + 1) % kPageCount) {
        if (p == 0) run = 0;  // a run never wraps
        run = used_[p] ? 0 : run + 1;
        if (run == need) {
            start = p + 1 - need;
            break;
        }
    }
    // Nothing is marked yet; leaving here just frees the host memory through the Allocation.
    if (start == SIZE_MAX) return out;
    cursor_ = (start + need) % kPageCount;
    a->pageNumbers.resize(pages);
    for (size_t i = 0; i < pages; ++i) {
        size_t slot = i;
        // Three pages get slots 4, 2, 0 here; in pairs, four pages get 0, 1, 3, 4.
        if (placement == Placement::Scattered) slot = 2 * (pages - 1 - i);  // falling, a gap between
        if (placement == Placement::Pairs) slot = i + i / 2;                // two together, then a gap
        a->pageNumbers[i] = kFirstPage + start + slot;
    }
    for (size_t i = 0; i < pages; ++i) {
        used_[a->pageNumbers[i] - kFirstPage] = true;
        // Release pairs with the acquire in HostPage: whoever sees the pointer also sees the
        // zeroed page.
        pages_[a->pageNumbers[i] - kFirstPage].store(a->host + i * kPage, std::memory_order_release);
    }
    inUse_ += pages;
    // Pieces: page by page, merged where physically adjacent.
    size_t left = bytes;
    for (size_t i = 0; i < pages && left > 0; ++i) {
        const uint32_t from = i == 0 ? offset : 0;
        const uint32_t len = uint32_t(std::min<size_t>(kPage - from, left));
        const uint64_t phys = a->pageNumbers[i] * kPage + from;
        if (!out.pieces.empty() && out.pieces.back().phys + out.pieces.back().length == phys)
            out.pieces.back().length += len;
        else
            out.pieces.push_back({phys, len});
        left -= len;
    }
    out.virt = a->host + offset;
    out.bytes = bytes;
    // Keyed by the offset address, which Free receives; the Allocation keeps the aligned one that
    // std::free needs.
    allocations_[out.virt] = std::move(a);
    return out;
}

void PhysicalMemory::Free(const Block& block) {
    if (!block.virt) return;
    std::unique_lock g(lock_);
    auto it = allocations_.find(block.virt);
    // An unknown or already freed address is ignored.
    if (it == allocations_.end()) return;
    for (uint64_t n : it->second->pageNumbers) {
        pages_[n - kFirstPage].store(nullptr, std::memory_order_release);
        used_[n - kFirstPage] = false;
    }
    inUse_ -= it->second->pageNumbers.size();
    // Counted after the entries are cleared, so a reader that sees the new count also sees them
    // gone.
    frees_.fetch_add(1, std::memory_order_release);
    allocations_.erase(it);
}

template <typename F>
bool PhysicalMemory::Walk(uint64_t phys, size_t n, F&& f) const {
    // Check every page first so that a refused access changes nothing.
    uint8_t* hosts[64];
    // An empty range still needs its one page backed.
    const size_t first = phys / kPage, last = n ? (phys + n - 1) / kPage : first;
    // Longer ranges do not fit `hosts`, so their pages are looked up again while copying.
    if (last - first >= 64) {
        for (size_t p = first; p <= last; ++p)
            if (!HostPage(p)) return false;
        for (size_t done = 0; done < n;) {
            const uint64_t at = phys + done;
            const size_t len = std::min<size_t>(n - done, kPage - at % kPage);
            f(HostPage(at / kPage) + at % kPage, done, len);
            done += len;
        }
        return true;
    }
    for (size_t p = first; p <= last; ++p)
        if (!(hosts[p - first] = HostPage(p))) return false;
    for (size_t done = 0; done < n;) {
        const uint64_t at = phys + done;
        // 32 bytes at 0x10000FF0 go as 16 up to the page end and 16 from the next page.
        const size_t len = std::min<size_t>(n - done, kPage - at % kPage);
        f(hosts[at / kPage - first] + at % kPage, done, len);
        done += len;
    }
    return true;
}

bool PhysicalMemory::Write(uint64_t phys, const void* src, size_t n) {
    const auto* s = static_cast<const uint8_t*>(src);
    if (phys % kPage + n <= kPage) {  // most stores stay in one page
        uint8_t* page = HostPage(phys / kPage);
        if (!page) return false;
        std::memcpy(page + phys % kPage, s, n);
        return true;
    }
    return Walk(phys, n, [&](uint8_t* host, size_t done, size_t len) { std::memcpy(host, s + done, len); });
}

bool PhysicalMemory::Fill(uint64_t phys, uint8_t value, size_t n) {
    return Walk(phys, n, [&](uint8_t* host, size_t, size_t len) { std::memset(host, value, len); });
}

bool PhysicalMemory::Read(uint64_t phys, void* dst, size_t n) const {
    auto* d = static_cast<uint8_t*>(dst);
    return Walk(phys, n, [&](uint8_t* host, size_t done, size_t len) { std::memcpy(d + done, host, len); });
}

bool PhysicalMemory::ReadWord(uint64_t phys, uint32_t& word) const {
    // An aligned word cannot cross a page, and atomic_ref needs the alignment.
    if (phys % 4) return false;
    uint8_t* page = HostPage(phys / kPage);
    if (!page) return false;
    // Acquire pairs with the release in StoreWord.
    word = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(page + phys % kPage)).load(std::memory_order_acquire);
    return true;
}

size_t PhysicalMemory::PagesInUse() const { return inUse_.load(); }

}  // namespace kernel
