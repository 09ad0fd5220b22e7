// How the spellings in a trie end inside one another: for each node, the
// longest proper suffix of its prefix that is a node too (the failure link of
// Aho-Corasick's automaton), and the longest one that is a whole spelling.
// Following them finds, in time linear in a spelling's length and in what is
// found, every spelling that occurs in it and every prefix of a spelling that
// ends it.
#pragma once

#include <cstdint>
#include <vector>

#include "trie.h"

namespace ostrel {

class SpellingLinks {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    SpellingLinks() = default;
    // `spelling_of_node`: by node, the spelling that ends there, or -1.
    SpellingLinks(const Trie& trie, const std::vector<std::int32_t>& spelling_of_node);

    // The node of the longest proper suffix of the node's prefix that is a
    // node; the root for a node of depth 1 and for the root.
    std::uint32_t suffix(std::uint32_t node) const { return suffix_[node]; }
    // The node of the longest proper suffix that is a spelling, or kNone.
    std::uint32_t spelling_suffix(std::uint32_t node) const { return spelling_suffix_[node]; }

private:
    std::vector<std::uint32_t> suffix_;
    std::vector<std::uint32_t> spelling_suffix_;
};

}  // namespace ostrel
