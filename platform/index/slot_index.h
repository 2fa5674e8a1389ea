#pragma once
// An index over items the caller keeps in its own array (names of values,
// ini entries): open addressing, 8 bytes a place (a 32-bit tag of the
// item's hash and the item's number + 1), probed in a row, at most half
// full. A look-up touches one or two cache lines however many items there
// are, nothing is allocated per item, and the caller's comparison runs only
// for items whose tag matches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

class SlotIndex {
public:
    static constexpr uint32_t kMaxItems = 0xFFFFFFFEu;  // numbers + 1 fit 32 bits

    void clear() {
        slots_.clear();
        used_ = 0;
    }
    size_t size() const { return used_; }

    // The number of the item with this hash that `same(number)` accepts.
    template <class Same>
    std::optional<uint32_t> find(size_t hash, Same same) const {
        if (slots_.empty()) return std::nullopt;
        const uint32_t tag = tagOf(hash);
        const size_t mask = slots_.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            const uint32_t item = uint32_t(slot);
            if (item == 0) return std::nullopt;
            if (uint32_t(slot >> 32) == tag && same(item - 1)) return item - 1;
        }
    }

    // Adds item `number` (not in the index yet; at most kMaxItems).
    void insert(size_t hash, uint32_t number) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place((uint64_t(tagOf(hash)) << 32) | (uint64_t(number) + 1));
        ++used_;
    }

private:
    // The hash's bits mixed so the low ones spread the items well.
    static uint32_t tagOf(uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return uint32_t(h);
    }
    void place(uint64_t slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = uint32_t(slot >> 32) & mask;
        while (uint32_t(slots_[i]) != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    void grow() {
        std::vector<uint64_t> old(std::max<size_t>(64, slots_.size() * 2), 0);
        old.swap(slots_);
        for (const uint64_t slot : old)
            if (uint32_t(slot) != 0) place(slot);
    }

    std::vector<uint64_t> slots_;  // 0: empty
    size_t used_ = 0;
};

}  // namespace platform
