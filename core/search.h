// The trie-constrained CTC prefix beam search over pooled frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyword_layout.h"
#include "matrix_view.h"
#include "search_cancel.h"
#include "search_params.h"
#include "search_result.h"
#include "trie.h"

namespace ostrel {

// Throws std::invalid_argument for parameters the search cannot honour with a
// `columns`-wide matrix and an alphabet of `alphabet_length` entries.
void check_search_params(const SearchParams& params, std::size_t alphabet_length,
                         std::int64_t columns);

// Runs one search. `probs` must be two-dimensional and the parameters checked.
// Throws SearchCancelled once `cancelled` returns true.
SearchResult run_search(const Trie& trie, const KeywordLayout& layout,
                        const std::vector<char32_t>& alphabet, const SearchParams& params,
                        const MatrixView& probs, const CancelCheck& cancelled = {});

}  // namespace ostrel
