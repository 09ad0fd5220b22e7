/*
 * Flattens a trie and an alphabet into arrays indexed by node id: each node's info, its children
 * as one contiguous range of links, and its rank in prefix order. Each alphabet column also gets a
 * dense symbol id and a flag saying whether that symbol occurs in any node.
 */
#include "keyword_layout.h"

#include <algorithm>

namespace ostrel {

KeywordLayout::KeywordLayout(const Trie& trie, const std::vector<char32_t>& alphabet) {
    // Dense symbol ids: the alphabet's distinct characters in code-point order.
    std::vector<char32_t> symbols(alphabet);
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    symbol_count_ = symbols.size();
    // Binary search in the sorted, deduplicated list, with -1 for a character not in it. For
    // example, alphabet {b, a, b} gives symbols {a, b}, so the columns' ids are {1, 0, 1}.
    auto id_of = [&symbols](char32_t c) -> std::int32_t {
        auto it = std::lower_bound(symbols.begin(), symbols.end(), c);
        return it != symbols.end() && *it == c ? static_cast<std::int32_t>(it - symbols.begin())
                                               : -1;
    };
    column_symbols_.reserve(alphabet.size());
    for (char32_t c : alphabet) column_symbols_.push_back(id_of(c));

    nodes_.resize(trie.node_count());
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
        const TrieNode* n = trie.node(static_cast<std::uint32_t>(id));
        // The root's symbol is no character of a prefix, so it gets id -1; rank is filled in by
        // the walk below.
        nodes_[id] = NodeInfo{0, id == 0 ? -1 : id_of(n->symbol), n->depth, n->symbol, n->is_end};
        max_depth_ = std::max(max_depth_, n->depth);
    }

    // Node 1 onward, so the root's symbol never marks a column as spelling.
    std::vector<std::uint8_t> symbol_spells(symbol_count_, 0);
    for (std::size_t id = 1; id < nodes_.size(); ++id) {
        if (nodes_[id].symbol_id >= 0) symbol_spells[static_cast<std::size_t>(nodes_[id].symbol_id)] = 1;
    }
    column_spells_.reserve(alphabet.size());
    for (std::int32_t symbol : column_symbols_) {
        column_spells_.push_back(symbol >= 0 ? symbol_spells[static_cast<std::size_t>(symbol)] : 0);
    }

    // One start per node plus a final end, so children_end(id) can read link_start_[id + 1] even
    // for the last node.
    link_start_.reserve(nodes_.size() + 1);
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
        link_start_.push_back(links_.size());
        for (const TrieNode* child : trie.node(static_cast<std::uint32_t>(id))->children) {
            // Reads nodes_[child->id].symbol_id, so nodes_ must be filled before this loop.
            links_.push_back(ChildLink{child->id, nodes_[child->id].symbol_id, child->symbol});
        }
    }
    link_start_.push_back(links_.size());

    // Prefix order is a pre-order walk with each node's children visited in
    // ascending (unsigned) symbol order: a prefix comes before its extensions.
    std::uint32_t next_rank = 0;
    by_rank_.resize(nodes_.size());
    std::vector<const TrieNode*> stack{trie.root()};
    std::vector<const TrieNode*> kids;
    while (!stack.empty()) {
        const TrieNode* n = stack.back();
        stack.pop_back();
        by_rank_[next_rank] = n->id;
        nodes_[n->id].rank = next_rank++;
        kids.assign(n->children.begin(), n->children.end());
        // Children are pushed in descending symbol order, so the smallest is on top and is popped
        // first. Pushing 'c' then 'a' visits 'a' first.
        std::sort(kids.begin(), kids.end(),
                  [](const TrieNode* a, const TrieNode* b) { return a->symbol > b->symbol; });
        stack.insert(stack.end(), kids.begin(), kids.end());
    }
}

}  // namespace ostrel
