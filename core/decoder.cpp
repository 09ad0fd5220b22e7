/*
 * Ostrel keeps the keyword trie, the alphabet and the search parameters. Adding words drops the
 * cached layout; the next search rebuilds it from the trie before running over the matrix.
 */
#include "decoder.h"

#include "frame_selector.h"
#include "search.h"

#include <utility>

namespace ostrel {

Ostrel::Ostrel(std::vector<char32_t> alphabet, std::int32_t blank_index)
    : alphabet_(std::move(alphabet)) {
    params_.blank_index = blank_index;
    params_.alphabet_size = static_cast<std::int32_t>(alphabet_.size());
}

void Ostrel::add_words(const std::vector<std::u32string>& words) {
    // Dropped so that the next search lays out the updated trie.
    layout_.reset();
    for (const auto& word : words) trie_.add_word(word);
}

SearchResult Ostrel::search(const MatrixView& probs, const CancelCheck& cancelled) const {
    check_two_dimensional(probs);
    if (probs.shape[0] == 0) return {};  // no rows: no pooled frame, whatever the columns
    // An empty matrix returns before this check, so its column count is never checked.
    check_search_params(params_, alphabet_.size(), probs.shape[1]);
    if (!layout_) layout_ = std::make_unique<KeywordLayout>(trie_, alphabet_);
    return run_search(trie_, *layout_, alphabet_, params_, probs, cancelled);
}

}  // namespace ostrel
