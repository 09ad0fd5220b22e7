// The keyword decoder: alphabet, keywords and search parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keyword_layout.h"
#include "matrix_view.h"
#include "search_cancel.h"
#include "search_params.h"
#include "search_result.h"
#include "trie.h"

namespace ostrel {

class Ostrel {
public:
    Ostrel(std::vector<char32_t> alphabet, std::int32_t blank_index);
    Ostrel(const Ostrel&) = delete;
    Ostrel& operator=(const Ostrel&) = delete;

    void add_words(const std::vector<std::u32string>& words);

    // Spots the keywords in a frames-by-symbols probability matrix. Throws
    // SearchCancelled, leaving the decoder as it was, once `cancelled` says so.
    SearchResult search(const MatrixView& probs, const CancelCheck& cancelled = {}) const;

    std::int32_t get_blank_index() const { return params_.blank_index; }
    std::int32_t get_alphabet_size() const { return params_.alphabet_size; }
    std::size_t get_beam_width() const { return params_.beam_width; }
    float get_beta() const { return params_.beta; }
    float get_min_keyword_score() const { return params_.min_keyword_score; }
    std::int32_t get_max_gap() const { return params_.max_gap; }
    float get_min_clip() const { return params_.min_clip; }
    std::int32_t get_top_n() const { return params_.top_n; }

    void set_blank_index(std::int32_t v) { params_.blank_index = v; }
    void set_alphabet_size(std::int32_t v) { params_.alphabet_size = v; }
    void set_beam_width(std::size_t v) { params_.beam_width = v; }
    void set_beta(float v) { params_.beta = v; }
    void set_min_keyword_score(float v) { params_.min_keyword_score = v; }
    void set_max_gap(std::int32_t v) { params_.max_gap = v; }
    void set_min_clip(float v) { params_.min_clip = v; }
    void set_top_n(std::int32_t v) { params_.top_n = v; }

private:
    Trie trie_;
    std::vector<char32_t> alphabet_;  // alphabet_[k] is the character of column k
    SearchParams params_;
    // Built by the first search after keywords change; searches only read it.
    mutable std::unique_ptr<KeywordLayout> layout_;
};

}  // namespace ostrel
