// Everything a spotting search needs that does not change from one matrix or
// stream to the next: the keywords' spellings in a trie, the search's
// parameters, and what the spotter keeps of its hits. Made once; any number of
// streams read it at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibration.h"
#include "column_folding.h"
#include "keyword_layout.h"
#include "matrix_totals.h"
#include "search_params.h"
#include "spelling_links.h"
#include "trie.h"

namespace ostrel {

struct SpellingSettings {
    std::u32string word;                // in the decoder's characters, one per column
    std::vector<std::int32_t> columns;  // its tokens' columns
    std::int32_t keyword = 0;           // index of its keyword
    // Added to the logit of its detections: what reading the keyword through
    // the model's confusions (a variant of a spelling) costs in confidence.
    double logit_offset = 0.0;
};

struct SpotSettings {
    std::vector<char32_t> alphabet;  // one character per column
    SearchParams params;             // alphabet_size is set by the plan: the alphabet's
    std::vector<SpellingSettings> spellings;  // no two alike
    std::vector<std::u32string> keywords;     // the keywords' names, by index
    std::vector<double> least_confidence;     // per keyword
    Calibration calibration;
    // Per column: its group of variants (one letter in either case or with
    // accents), or -1; empty when no column has a variant.
    std::vector<std::int32_t> variants;
    // Per column of the model's output: the column of the alphabet it is
    // summed into before the search; empty when the two are the same.
    std::vector<std::int32_t> fold;
    std::int32_t separator = -1;  // whole words only: the separator's column
    // A run the blank leads ends at this many rows, and a run that long is a
    // pause: the search starts afresh after it, no keyword's rows reach
    // across it, and it bounds a whole word as the matrix's edges do. Without
    // it a keyword followed by silence would be known only when the silence
    // ends. 0: no pause. 14 rows (0.28 s of 20 ms frames) is the fewest that
    // changes no detection of the development sets: the longest blank inside
    // one is 9 rows in speech and 13 in a blurred text line.
    std::int64_t pause_rows = 14;
    bool raw = false;             // every hit as it is: no filter, no merging
    // When rows are searched as they are, without first being converted or
    // refused: what the caller takes for plainly probabilities.
    ProbabilityTolerance tolerance;
};

class SpotPlan {
public:
    // The most tokens a spelling may have. A detection's alignment walks one
    // state per token and blank over a window of about twice as many runs,
    // keeping a byte for each pair: about 4n^2 bytes and as many steps for n
    // tokens, 64 MiB and half a second at this limit, 16 GiB at 65,536. So
    // the limit is what one detection may cost, not what a model's output
    // could hold.
    static constexpr std::size_t kMaxSpellingTokens = 4096;

    // Throws std::invalid_argument for settings that contradict each other
    // or that the search refuses (see check_search_params), and for a
    // spelling of more than kMaxSpellingTokens tokens.
    explicit SpotPlan(SpotSettings settings);

    const SpotSettings& settings() const { return settings_; }
    const Trie& trie() const { return trie_; }
    const KeywordLayout& layout() const { return *layout_; }
    // The search's columns, and those of the rows fed (more when columns fold).
    std::int64_t columns() const { return static_cast<std::int64_t>(settings_.alphabet.size()); }
    std::int64_t input_columns() const { return folding_.active() ? folding_.input_columns() : columns(); }
    const ColumnFolding& folding() const { return folding_; }

    // The spelling that ends at a trie node, or -1.
    std::int32_t spelling_at(std::uint32_t node) const { return spelling_of_node_[node]; }
    // The columns the run table tracks: every token's and the blank's.
    const std::vector<std::int32_t>& tracked_columns() const { return tracked_columns_; }
    // A spelling's tokens as indices among the tracked columns, and the blank's.
    const std::vector<std::int32_t>& tracked_tokens(std::size_t spelling) const { return tracked_tokens_[spelling]; }
    std::int32_t tracked_blank() const { return tracked_blank_; }
    // How many runs before its hit's run a spelling's alignment looks back: a
    // token or a blank per run, and up to max_gap more runs for a hit that
    // follows the keyword's best one.
    std::int64_t reach(std::size_t spelling) const { return reach_[spelling]; }
    // How many runs before the next step a hit of a later step may align
    // back to, when the trie node is in the beam: over the spellings it is a
    // prefix of, their reach less the steps still needed to complete them
    // from it. The root's value holds for spellings with no prefix in the beam.
    std::int64_t lookback_from(std::uint32_t node) const { return lookback_from_[node]; }
    // The trie nodes of a spelling's prefixes, by length: the root first, the
    // spelling's own node last.
    const std::vector<std::uint32_t>& prefix_nodes(std::size_t spelling) const { return prefix_nodes_[spelling]; }
    // The spellings of a keyword.
    const std::vector<std::int32_t>& keyword_spellings(std::size_t keyword) const { return keyword_spellings_[keyword]; }
    // Runs a stream keeps: the longest reach, the runs a hit may stay open,
    // and the run before a window (for the whole-word test).
    std::size_t runs_kept() const { return runs_kept_; }
    // The most a stream keeps, in bytes, however long it runs: the sums of
    // runs_kept() runs, and one alignment over as many of them as a window
    // reaches. A whole matrix keeps no more runs than it has; a stream, with
    // a very large max_gap, would keep nearly all it is fed, and returns
    // nothing before max_gap runs pass without a hit.
    double stream_bytes() const;
    // Streams refuse plans that would keep more than this.
    static constexpr double kMaxStreamBytes = 256.0 * 1024 * 1024;
    // Throws std::invalid_argument, saying why, for a plan a stream would
    // keep more than kMaxStreamBytes of.
    void check_streamable() const;
    // How spellings end inside one another (see spelling_links.h).
    const SpellingLinks& links() const { return links_; }
    // Whether each spelling's characters are its columns' ones, one character
    // to a column: then spellings that share characters share columns.
    bool characters_are_columns() const { return characters_are_columns_; }
    // Position of a keyword's name, and of a spelling, in code-point order.
    std::int32_t keyword_rank(std::size_t keyword) const { return keyword_rank_[keyword]; }
    std::int32_t spelling_rank(std::size_t spelling) const { return spelling_rank_[spelling]; }

private:
    SpotSettings settings_;
    Trie trie_;
    std::unique_ptr<KeywordLayout> layout_;
    std::vector<std::int32_t> spelling_of_node_;
    std::vector<std::int32_t> tracked_columns_;
    std::vector<std::vector<std::int32_t>> tracked_tokens_;
    std::int32_t tracked_blank_ = 0;
    std::vector<std::int64_t> reach_;
    std::vector<std::vector<std::uint32_t>> prefix_nodes_;
    std::vector<std::int64_t> lookback_from_;
    std::vector<std::vector<std::int32_t>> keyword_spellings_;
    ColumnFolding folding_;
    std::size_t runs_kept_ = 0;
    std::int64_t runs_kept_wanted_ = 0;  // runs_kept() before saturating
    std::vector<std::int32_t> keyword_rank_;
    std::vector<std::int32_t> spelling_rank_;
    SpellingLinks links_;
    bool characters_are_columns_ = false;
};

}  // namespace ostrel
