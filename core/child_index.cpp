/*
 * Keeps an open-addressing hash table with linear probing, whose size is a power of two so that
 * masking wraps the probe; a slot whose child is kMissing is empty. insert doubles the table
 * before it passes half full, and grow re-places every entry.
 */
#include "child_index.h"

namespace ostrel {

namespace {
constexpr std::size_t kInitialSlots = 16;
}

ChildIndex::ChildIndex() : slots_(kInitialSlots, Slot{0, kMissing}), mask_(kInitialSlots - 1) {}

void ChildIndex::insert(std::uint32_t parent, char32_t symbol, std::uint32_t child) {
    // Keep the load at most one half so probe runs stay short.
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::uint64_t key = pack(parent, symbol);
    std::size_t slot = hash(key) & mask_;
    while (slots_[slot].child != kMissing) slot = (slot + 1) & mask_;
    slots_[slot] = Slot{key, child};
    ++used_;
}

void ChildIndex::grow() {
    // The bigger table is swapped in, leaving `old` with the entries to re-place.
    std::vector<Slot> old(slots_.size() * 2, Slot{0, kMissing});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.child == kMissing) continue;
        std::size_t slot = hash(s.key) & mask_;
        while (slots_[slot].child != kMissing) slot = (slot + 1) & mask_;
        slots_[slot] = s;
    }
}

}  // namespace ostrel
