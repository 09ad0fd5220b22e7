/*
 * Builds and queries the keyword prefix tree. Each node is owned by a list indexed by its id and
 * linked both through its parent's children vector and through a (parent id, symbol) index that
 * every lookup uses. A missing node is answered with the root, and adding a word creates whatever
 * children its path lacks.
 */
#include "trie.h"

#include <stdexcept>

namespace ostrel {

Trie::Trie() {
    nodes_.push_back(std::make_unique<TrieNode>());
}

const TrieNode* Trie::find_child(const TrieNode* node, char32_t symbol) const {
    const std::uint32_t id = children_.find(node->id, symbol);
    return id == ChildIndex::kMissing ? root() : nodes_[id].get();
}

const TrieNode* Trie::find_node(const std::u32string& prefix) const {
    const TrieNode* node = root();
    for (char32_t c : prefix) {
        node = find_child(node, c);
        // Stopping here matters: stepping on from the root would match the rest of the prefix as
        // if it began a word.
        if (node == root()) break;  // the path leaves the trie
    }
    return node;
}

TrieNode* Trie::add_child(TrieNode* parent, char32_t symbol) {
    // Ids stay below kMissing, so no real child id can equal the absent marker.
    if (nodes_.size() >= ChildIndex::kMissing) throw std::length_error("trie has too many nodes");
    auto owned = std::make_unique<TrieNode>();
    owned->symbol = symbol;
    owned->id = static_cast<std::uint32_t>(nodes_.size());
    owned->depth = parent->depth + 1;
    owned->parent = parent->id;
    TrieNode* child = owned.get();

    // Link in three steps; if one of them runs out of memory, undo the earlier
    // ones so that the tree, the node list and the index always agree.
    nodes_.push_back(std::move(owned));
    try {
        parent->children.push_back(child);
    } catch (...) {
        nodes_.pop_back();
        throw;
    }
    try {
        children_.insert(parent->id, symbol, child->id);
    } catch (...) {
        parent->children.pop_back();
        nodes_.pop_back();
        throw;
    }
    return child;
}

void Trie::add_word(const std::u32string& word) {
    TrieNode* node = nodes_.front().get();
    for (char32_t c : word) {
        const std::uint32_t id = children_.find(node->id, c);
        node = id == ChildIndex::kMissing ? add_child(node, c) : nodes_[id].get();
    }
    node->is_end = true;
}

bool Trie::has_word(const std::u32string& word) const {
    const TrieNode* node = find_node(word);
    // The empty prefix ends at the root, so it is reported false even when add_word marked the
    // root as an end.
    return node != root() && node->is_end;
}

bool Trie::is_promising(const std::u32string& prefix) const {
    return find_node(prefix) != root();
}

}  // namespace ostrel
