// What the search needs to know of every trie node, laid out by node id.
//
// Built from the decoder's trie and alphabet and kept until keywords change: a
// search over a short matrix should not pay for walking a large trie again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trie.h"

namespace ostrel {

struct NodeInfo {
    std::uint32_t rank;       // position of the node's prefix in prefix order
    std::int32_t symbol_id;   // dense id of the node's symbol in the alphabet, -1 if absent
    std::uint32_t depth;      // prefix length
    char32_t symbol;          // last character of the prefix
    bool is_end;              // the prefix is a whole keyword
};

// A child as the search walks it: everything it reads of the child, together.
struct ChildLink {
    std::uint32_t node;
    std::int32_t symbol_id;
    char32_t symbol;
};

class KeywordLayout {
public:
    KeywordLayout(const Trie& trie, const std::vector<char32_t>& alphabet);

    const NodeInfo& info(std::uint32_t id) const { return nodes_[id]; }
    // The node whose prefix is at position `rank` of prefix order.
    std::uint32_t node_at_rank(std::uint32_t rank) const { return by_rank_[rank]; }
    std::size_t node_count() const { return nodes_.size(); }
    // The children of node `id` in creation order, contiguous.
    const ChildLink* children_begin(std::uint32_t id) const { return links_.data() + link_start_[id]; }
    const ChildLink* children_end(std::uint32_t id) const { return links_.data() + link_start_[id + 1]; }
    std::uint32_t max_depth() const { return max_depth_; }

    // Dense id of the character of alphabet column k; columns that share a
    // character share an id.
    std::int32_t column_symbol(std::size_t k) const { return column_symbols_[k]; }
    // Whether the character of column k occurs in some keyword: a column whose
    // character does not can extend no prefix the trie holds.
    bool column_spells(std::size_t k) const { return column_spells_[k] != 0; }
    std::size_t symbol_count() const { return symbol_count_; }

private:
    std::vector<NodeInfo> nodes_;
    std::vector<std::uint32_t> by_rank_;
    std::vector<ChildLink> links_;
    std::vector<std::size_t> link_start_;  // node id -> first of its links; one more at the end
    std::vector<std::int32_t> column_symbols_;
    std::vector<std::uint8_t> column_spells_;
    std::size_t symbol_count_ = 0;
    std::uint32_t max_depth_ = 0;
};

}  // namespace ostrel
