/*
 * Builds the read-only spotting plan from its settings. The constructor checks the settings, puts
 * every spelling into a trie, and derives tables from it: each spelling's tokens as indices among
 * the tracked columns, its reach and its prefix nodes, each trie node's lookback, and how many
 * runs a stream keeps. stream_bytes turns those tables into a memory estimate, and
 * check_streamable turns an estimate over the limit into an error that names its causes. The
 * helpers rank strings in code-point order, test whether characters name columns, and format byte
 * counts.
 */
#include "spot_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "alignment.h"
#include "run_table.h"
#include "search.h"

namespace ostrel {

namespace {

// Positions of the strings in code-point order (std::u32string compares code
// points, as Python compares its strings).
std::vector<std::int32_t> ranks(const std::vector<std::u32string>& strings) {
    // Indices are sorted stably by their strings and then inverted. For example, {"b","a","b"}
    // sorts to order [1,0,2], which gives rank [1,0,2]; equal strings keep their index order, so
    // every rank is distinct.
    std::vector<std::int32_t> order(strings.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return strings[static_cast<std::size_t>(a)] < strings[static_cast<std::size_t>(b)];
    });
    std::vector<std::int32_t> rank(strings.size());
    for (std::size_t i = 0; i < order.size(); ++i) rank[static_cast<std::size_t>(order[i])] = static_cast<std::int32_t>(i);
    return rank;
}

// Whether no two columns share a character and every spelling's characters
// are its columns' ones.
bool characters_name_columns(const SpotSettings& s) {
    std::vector<char32_t> distinct = s.alphabet;
    std::sort(distinct.begin(), distinct.end());
    // A character that two columns share makes the answer false at once.
    if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) return false;
    for (const SpellingSettings& spelling : s.spellings) {
        for (std::size_t i = 0; i < spelling.columns.size(); ++i) {
            // The constructor has already checked every column against the alphabet and matched
            // column and character counts, so this lookup stays in range.
            if (s.alphabet[static_cast<std::size_t>(spelling.columns[i])] != spelling.word[i]) return false;
        }
    }
    return true;
}

// "74 MiB", "1.5 TiB".
std::string in_units(double bytes) {
    const char* units[] = {"MiB", "GiB", "TiB", "PiB"};
    // The loop divides by 1024 until below 1024, stopping at PiB. For example, 77,594,624 bytes
    // gives 74 MiB, and 1,649,267,441,664 bytes gives 1.5 TiB.
    double size = bytes / (1024.0 * 1024.0);
    std::size_t unit = 0;
    while (size >= 1024.0 && unit + 1 < std::size(units)) {
        size /= 1024.0;
        ++unit;
    }
    char text[32];
    // Sizes under 10 keep one decimal, so 1.5 does not print as 2.
    std::snprintf(text, sizeof text, size < 10.0 ? "%.1f %s" : "%.0f %s", size, units[unit]);
    return text;
}

}  // namespace

SpotPlan::SpotPlan(SpotSettings settings) : settings_(std::move(settings)) {
    // Every leading column of the alphabet is tried as an extension.
    settings_.params.alphabet_size = static_cast<std::int32_t>(settings_.alphabet.size());
    const SpotSettings& s = settings_;
    check_search_params(s.params, s.alphabet.size(), static_cast<std::int64_t>(s.alphabet.size()));
    const auto columns = static_cast<std::int32_t>(s.alphabet.size());
    if (!std::isfinite(s.calibration.bias) ||
        !std::all_of(s.calibration.weights.begin(), s.calibration.weights.end(), [](double w) { return std::isfinite(w); })) {
        throw std::invalid_argument("the calibration's bias and weights must be finite");
    }
    for (const SpellingSettings& spelling : s.spellings) {
        if (!std::isfinite(spelling.logit_offset)) throw std::invalid_argument("a spelling's logit offset must be finite");
    }
    if (s.pause_rows < 0) throw std::invalid_argument("pause_rows must not be negative");
    if (s.params.blank_index < 0 || s.params.blank_index >= columns) {
        throw std::invalid_argument("the blank's column is outside the alphabet");
    }
    if (!s.fold.empty()) {
        folding_ = ColumnFolding(s.fold, columns);
        // Exactly one input column may fold into the blank's column. Zero or two such columns are
        // refused.
        if (std::count(s.fold.begin(), s.fold.end(), s.params.blank_index) != 1) {
            throw std::invalid_argument("the blank must fold alone into the search's blank");
        }
    }
    if (!s.variants.empty() && s.variants.size() != s.alphabet.size()) {
        throw std::invalid_argument("variants need one group per column");
    }
    if (s.least_confidence.size() != s.keywords.size()) {
        throw std::invalid_argument("one least confidence per keyword is needed");
    }
    std::vector<std::u32string> words;
    for (const SpellingSettings& spelling : s.spellings) {
        // An empty spelling is refused, as is one whose characters and columns differ in count.
        if (spelling.columns.empty() || spelling.columns.size() != spelling.word.size()) {
            throw std::invalid_argument("a spelling needs one column per character");
        }
        if (spelling.columns.size() > kMaxSpellingTokens) {
            throw std::invalid_argument("a spelling has " + std::to_string(spelling.columns.size()) +
                                        " tokens, more than the " + std::to_string(kMaxSpellingTokens) +
                                        " a spelling may have");
        }
        for (const std::int32_t c : spelling.columns) {
            if (c < 0 || c >= columns || c == s.params.blank_index) {
                throw std::invalid_argument("a spelling's column is outside the alphabet or the blank");
            }
        }
        if (spelling.keyword < 0 || static_cast<std::size_t>(spelling.keyword) >= s.keywords.size()) {
            throw std::invalid_argument("a spelling names no keyword");
        }
        // Duplicates still reach the trie here. They are caught below, where two spellings end on
        // one node.
        trie_.add_word(spelling.word);
        words.push_back(spelling.word);
    }
    // Built only once every spelling is in the trie.
    layout_ = std::make_unique<KeywordLayout>(trie_, s.alphabet);

    spelling_of_node_.assign(trie_.node_count(), -1);
    for (std::size_t i = 0; i < s.spellings.size(); ++i) {
        // The word was added above, so find_node finds it.
        const std::uint32_t node = trie_.find_node(s.spellings[i].word)->id;
        if (spelling_of_node_[node] >= 0) throw std::invalid_argument("two spellings are alike");
        spelling_of_node_[node] = static_cast<std::int32_t>(i);
    }

    // The tracked columns: the blank first, then every token's, in column order.
    std::vector<std::int32_t> used{s.params.blank_index};
    for (const SpellingSettings& spelling : s.spellings) used.insert(used.end(), spelling.columns.begin(), spelling.columns.end());
    // The sort leaves out the blank, which stays at index 0 (tracked_blank_). Token columns never
    // equal the blank's column, so unique cannot merge a token into it.
    std::sort(used.begin() + 1, used.end());
    used.erase(std::unique(used.begin() + 1, used.end()), used.end());
    tracked_columns_ = used;
    tracked_blank_ = 0;
    // Finds a token's position by binary search past the blank. For example, with blank 0 and
    // token columns 5 and 3, the tracked columns are [0,3,5], and column 5 maps to 2.
    auto tracked_index = [&](std::int32_t column) {
        return static_cast<std::int32_t>(std::lower_bound(tracked_columns_.begin() + 1, tracked_columns_.end(), column) -
                                         tracked_columns_.begin());
    };

    // A max_gap of 0 or less still counts as one run.
    const std::int64_t gap = s.params.max_gap > 1 ? s.params.max_gap : 1;
    keyword_spellings_.resize(s.keywords.size());
    std::int64_t longest = 0;
    for (std::size_t i = 0; i < s.spellings.size(); ++i) {
        std::vector<std::int32_t> tokens;
        for (const std::int32_t c : s.spellings[i].columns) tokens.push_back(tracked_index(c));
        tracked_tokens_.push_back(std::move(tokens));
        // Two runs per token (a token and a blank), plus the gap and one run. For example, 3
        // tokens with max_gap 4 reach 11 runs.
        reach_.push_back(2 * static_cast<std::int64_t>(s.spellings[i].columns.size()) + gap + 1);
        keyword_spellings_[static_cast<std::size_t>(s.spellings[i].keyword)].push_back(static_cast<std::int32_t>(i));
        longest = std::max(longest, reach_.back());
        // One step down the trie per character: each prefix's node is the
        // child of the one before.
        std::vector<std::uint32_t> prefixes{trie_.root()->id};
        prefixes.reserve(s.spellings[i].word.size() + 1);
        for (const char32_t c : s.spellings[i].word) prefixes.push_back(trie_.child_id(prefixes.back(), c));
        prefix_nodes_.push_back(std::move(prefixes));
    }
    lookback_from_.assign(trie_.node_count(), 0);
    for (std::size_t i = 0; i < prefix_nodes_.size(); ++i) {
        const std::vector<std::uint32_t>& prefixes = prefix_nodes_[i];
        const auto length = static_cast<std::int64_t>(prefixes.size()) - 1;
        for (std::int64_t d = 0; d <= length; ++d) {
            // A prefix of d characters needs length-1-d more steps, never fewer than 0. For a
            // 3-character spelling with reach 11, this gives 9, 10, 11 and 11 for d = 0 to 3. A
            // node shared by several spellings keeps the largest value.
            const std::int64_t back = reach_[i] - std::max<std::int64_t>(length - 1 - d, 0);
            std::int64_t& node_back = lookback_from_[prefixes[static_cast<std::size_t>(d)]];
            node_back = std::max(node_back, back);
        }
    }
    // Saturated where size_t is 32 bits: the ring only grows as runs come.
    runs_kept_wanted_ = longest + gap + 3;
    // Capped at half of size_t's maximum. runs_kept_wanted_ keeps the uncapped count for the byte
    // estimate and the error message.
    runs_kept_ = static_cast<std::size_t>(
        std::min<std::int64_t>(runs_kept_wanted_, static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / 2)));
    keyword_rank_ = ranks(s.keywords);
    spelling_rank_ = ranks(words);
    // Needs spelling_of_node_ complete, so it is built after every spelling has its node.
    links_ = SpellingLinks(trie_, spelling_of_node_);
    characters_are_columns_ = characters_name_columns(s);
}

double SpotPlan::stream_bytes() const {
    const auto kept = static_cast<double>(runs_kept_wanted_);
    double alignment = 0.0;
    for (std::size_t i = 0; i < reach_.size(); ++i) {
        // An alignment window covers the reach plus the hit's own run, but never more runs than a
        // stream keeps.
        const double window = std::min(static_cast<double>(reach_[i]) + 1.0, kept);
        alignment = std::max(alignment, Aligner::bytes_for(window, tracked_tokens_[i].size()));
    }
    // The run sums of every kept run, plus the single largest alignment over all spellings.
    return kept * static_cast<double>(RunTable::bytes_per_run(tracked_columns_.size())) + alignment;
}

void SpotPlan::check_streamable() const {
    const double bytes = stream_bytes();
    // At or under the limit, it returns without a word.
    if (bytes <= kMaxStreamBytes) return;
    std::size_t longest = 0;
    // The longest spelling's token count is gathered only for the message.
    for (const SpellingSettings& spelling : settings_.spellings) longest = std::max(longest, spelling.columns.size());
    throw std::invalid_argument(
        "it would keep about " + in_units(bytes) + ", more than the " + in_units(kMaxStreamBytes) +
        " a stream may keep: the sums of its last " + std::to_string(runs_kept_wanted_) + " runs (twice max_gap " +
        std::to_string(settings_.params.max_gap) + " and twice the longest spelling's " + std::to_string(longest) +
        " tokens) over " + std::to_string(tracked_columns_.size()) +
        " columns; lower max_gap or spot whole matrices");
}

}  // namespace ostrel
