#include "spelling_links.h"

#include <cstddef>

namespace ostrel {

SpellingLinks::SpellingLinks(const Trie& trie, const std::vector<std::int32_t>& spelling_of_node)
    : suffix_(trie.node_count(), 0), spelling_suffix_(trie.node_count(), kNone) {
    // Breadth first, so that a node's parent and every shorter suffix are done
    // before it. Along any one spelling, each step down raises the suffix's
    // depth by at most one and each link followed lowers it, so building
    // costs the spellings' total length.
    std::vector<std::uint32_t> queue;
    queue.reserve(trie.node_count());
    const std::uint32_t root = trie.root()->id;
    for (const TrieNode* child : trie.root()->children) queue.push_back(child->id);
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const TrieNode* node = trie.node(queue[next]);
        if (node->parent != root) {
            std::uint32_t from = suffix_[node->parent];
            std::uint32_t found = trie.child_id(from, node->symbol);
            while (found == ChildIndex::kMissing && from != root) {
                from = suffix_[from];
                found = trie.child_id(from, node->symbol);
            }
            suffix_[node->id] = found == ChildIndex::kMissing ? root : found;
        }
        const std::uint32_t s = suffix_[node->id];
        spelling_suffix_[node->id] = spelling_of_node[s] >= 0 ? s : spelling_suffix_[s];
        for (const TrieNode* child : node->children) queue.push_back(child->id);
    }
}

}  // namespace ostrel
