// Hash index from (parent node, symbol) to child node.
//
// A trie node under a large alphabet can have thousands of children; scanning them
// for every lookup would make the search quadratic in the alphabet. Siblings carry
// distinct symbols, so the key (parent id, symbol) names at most one child and the
// index answers exactly what a scan of the children would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

class ChildIndex {
public:
    static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;

    ChildIndex();

    // The child of `parent` that carries `symbol`, or kMissing.
    std::uint32_t find(std::uint32_t parent, char32_t symbol) const {
        const std::uint64_t key = pack(parent, symbol);
        for (std::size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.child == kMissing) return kMissing;
            if (s.key == key) return s.child;
        }
    }

    // Records a new child; the pair must not be present yet.
    void insert(std::uint32_t parent, char32_t symbol, std::uint32_t child);

private:
    struct Slot {
        std::uint64_t key;
        std::uint32_t child;
    };

    static std::uint64_t pack(std::uint32_t parent, char32_t symbol) {
        return (static_cast<std::uint64_t>(parent) << 32) | static_cast<std::uint64_t>(symbol);
    }
    static std::size_t hash(std::uint64_t key) {
        // Fibonacci hashing: the high bits of the product mix parent and symbol.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    }
    void grow();

    std::vector<Slot> slots_;
    std::size_t mask_;
    std::size_t used_ = 0;
};

}  // namespace ostrel
