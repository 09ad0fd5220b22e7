// Prefix tree of keywords over 32-bit characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_index.h"

namespace ostrel {

struct TrieNode {
    bool is_end = false;                // some inserted word ends here
    char32_t symbol = U'@';             // character on the edge from the parent
    std::vector<TrieNode*> children;    // in creation order
    std::uint32_t id = 0;               // creation index; the root is 0
    std::uint32_t depth = 0;            // length of the prefix this node stands for
    std::uint32_t parent = 0;           // id of the parent; the root names itself
};

class Trie {
public:
    Trie();
    Trie(const Trie&) = delete;
    Trie& operator=(const Trie&) = delete;

    void add_word(const std::u32string& word);
    bool has_word(const std::u32string& word) const;
    bool is_promising(const std::u32string& prefix) const;

    // Lookups answer the root when the node sought does not exist: the root is
    // no node's child, so it cannot be a real answer.
    const TrieNode* find_child(const TrieNode* node, char32_t symbol) const;
    const TrieNode* find_node(const std::u32string& prefix) const;

    const TrieNode* root() const { return nodes_.front().get(); }
    const TrieNode* node(std::uint32_t id) const { return nodes_[id].get(); }
    std::size_t node_count() const { return nodes_.size(); }

    // Child id by (parent id, symbol), ChildIndex::kMissing when absent.
    std::uint32_t child_id(std::uint32_t parent, char32_t symbol) const {
        return children_.find(parent, symbol);
    }

private:
    TrieNode* add_child(TrieNode* parent, char32_t symbol);

    // Every node is allocated by itself and owned here; index = node id.
    std::vector<std::unique_ptr<TrieNode>> nodes_;
    ChildIndex children_;
};

}  // namespace ostrel
