#include "rival_sums.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "calibration.h"
#include "exact_sum.h"

namespace ostrel {

namespace {

// Below these, weighing pair by pair costs less than making classes.
constexpr std::size_t kFewQueries = 16;
constexpr std::size_t kFewEntries = 64;
// A class this small gives its rivals one by one; a larger one its sum, less
// the non-rivals found by key.
constexpr std::size_t kSmallClass = 16;
// Up to this logit exp() stays far enough below the largest double that no
// exact sum of the weights can overflow, which it must not to stay exact.
constexpr double kLargestSummedLogit = 600.0;

// What a member is found by: the kind of key in the high bits, an id below.
enum KeyKind : std::uint64_t {
    kKeyword = 0,  // its keyword
    kSpelling,     // its spelling
    kInside,       // a spelling that runs inside its own
    kPrefix,       // a prefix of its spelling, of two tokens or more
    kEnding,       // such a prefix of some spelling that ends its own
};

std::uint64_t key(KeyKind kind, std::uint64_t id) { return (static_cast<std::uint64_t>(kind) << 32) | id; }

bool overlap_enough(std::int64_t a_start, std::int64_t a_end, std::int64_t b_start, std::int64_t b_end) {
    const std::int64_t shared = std::min(a_end, b_end) - std::max(a_start, b_start);
    const std::int64_t shorter = std::min(a_end - a_start, b_end - b_start);
    return shared > 0 && 2 * shared >= shorter;
}

}  // namespace

std::int32_t RivalSums::keyword_of(const RivalEntry& e) const {
    return plan_.settings().spellings[static_cast<std::size_t>(e.spelling)].keyword;
}

bool RivalSums::rivals(const RivalEntry& a, const RivalEntry& b) const {
    const SpotSettings& s = plan_.settings();
    const SpellingSettings& x = s.spellings[static_cast<std::size_t>(a.spelling)];
    const SpellingSettings& y = s.spellings[static_cast<std::size_t>(b.spelling)];
    if (x.keyword == y.keyword) return false;
    if (!overlap_enough(a.start_row, a.end_row, b.start_row, b.end_row)) return false;
    return !compatible_spellings(x.columns, y.columns);
}

void RivalSums::contest(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                        std::vector<double>& contested, Method method) {
    contested.resize(queries.size());
    if (method == Method::kCheapest) {
        method = queries.size() < kFewQueries || entries.size() < kFewEntries ? Method::kPairs : Method::kClasses;
    }
    const bool summable = std::all_of(entries.begin(), entries.end(), [](const RivalEntry& e) {
        return std::isfinite(e.logit) && e.logit <= kLargestSummedLogit;
    });
    if (method == Method::kPairs || !summable) {
        contest_by_pairs(entries, queries, contested);
    } else {
        contest_by_classes(entries, queries, contested);
    }
}

void RivalSums::contest_by_pairs(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                                 std::vector<double>& contested) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const RivalEntry& d = entries[queries[i]];
        rival_logits_.clear();
        for (const RivalEntry& other : entries) {
            if (rivals(d, other)) rival_logits_.push_back(other.logit);
        }
        contested[i] = contested_logit(d.logit, rival_logits_, terms_, sum_);
    }
}

void RivalSums::contest_by_classes(const std::vector<RivalEntry>& entries, const std::vector<std::uint32_t>& queries,
                                   std::vector<double>& contested) {
    make_classes(entries);
    found_.assign(entries.size(), 0);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        query_ = static_cast<std::uint32_t>(i) + 1;
        sum_rivals(entries, queries[i]);
        // With no rivals the sum is 0 and the logit stays as it is, as
        // contested_logit() leaves it.
        contested[i] = entries[queries[i]].logit - std::log1p(rounded_sum(sum_));
    }
}

// Entries with the same rows make a class, in order of their first row and
// then their last; each class's weight is summed exactly once.
void RivalSums::make_classes(const std::vector<RivalEntry>& entries) {
    weights_.resize(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) weights_[e] = std::exp(entries[e].logit);
    by_rows_.resize(entries.size());
    std::iota(by_rows_.begin(), by_rows_.end(), 0u);
    std::sort(by_rows_.begin(), by_rows_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const RivalEntry& x = entries[a];
        const RivalEntry& y = entries[b];
        if (x.start_row != y.start_row) return x.start_row < y.start_row;
        if (x.end_row != y.end_row) return x.end_row < y.end_row;
        return a < b;
    });
    classes_.clear();
    partials_.clear();
    keys_.clear();
    class_of_.resize(entries.size());
    reach_end_.clear();
    for (std::size_t first = 0; first < by_rows_.size();) {
        const RivalEntry& head = entries[by_rows_[first]];
        std::size_t last = first;
        sum_.clear();
        for (; last < by_rows_.size() && entries[by_rows_[last]].start_row == head.start_row &&
               entries[by_rows_[last]].end_row == head.end_row;
             ++last) {
            add_exactly(sum_, weights_[by_rows_[last]]);
            class_of_[by_rows_[last]] = classes_.size();
        }
        RowClass c{head.start_row, head.end_row, first, last - first, partials_.size(), 0};
        partials_.insert(partials_.end(), sum_.begin(), sum_.end());
        c.partials_to = partials_.size();
        classes_.push_back(c);
        reach_end_.push_back(reach_end_.empty() ? head.end_row : std::max(reach_end_.back(), head.end_row));
        first = last;
    }
}

// Over the classes whose rows meet the query's: those after its own in row
// order until one begins where it ends, and those before it while any of
// them still reaches past its first row.
void RivalSums::sum_rivals(const std::vector<RivalEntry>& entries, std::uint32_t query) {
    sum_.clear();
    query_keys_made_ = false;
    const std::size_t own = class_of_[query];
    const std::int64_t end_row = classes_[own].end_row;
    const std::int64_t start_row = classes_[own].start_row;
    for (std::size_t c = own; c < classes_.size() && classes_[c].start_row < end_row; ++c) {
        add_class(entries, query, classes_[c]);
    }
    for (std::size_t c = own; c-- > 0 && reach_end_[c] > start_row;) add_class(entries, query, classes_[c]);
}

void RivalSums::add_class(const std::vector<RivalEntry>& entries, std::uint32_t query, RowClass& other) {
    const RivalEntry& d = entries[query];
    if (!overlap_enough(d.start_row, d.end_row, other.start_row, other.end_row)) return;
    if (other.count <= kSmallClass || !plan_.characters_are_columns()) {
        for (std::size_t i = other.first; i < other.first + other.count; ++i) {
            const std::uint32_t e = by_rows_[i];
            if (rivals(d, entries[e])) add_exactly(sum_, weights_[e]);
        }
        return;
    }
    for (std::size_t i = other.partials_from; i < other.partials_to; ++i) add_exactly(sum_, partials_[i]);
    if (!other.keyed) key_members(entries, other);
    if (!query_keys_made_) {
        query_keys_.clear();
        query_keys(d, query_keys_);
        query_keys_made_ = true;
    }
    const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(other.keys_from);
    const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(other.keys_to);
    for (const std::uint64_t k : query_keys_) {
        auto at = std::lower_bound(begin, end, Keyed{k, 0});
        for (; at != end && at->key == k; ++at) {
            if (found_[at->entry] == query_) continue;  // found by another key already
            found_[at->entry] = query_;
            add_exactly(sum_, -weights_[at->entry]);
        }
    }
}

void RivalSums::key_members(const std::vector<RivalEntry>& entries, RowClass& c) {
    c.keys_from = keys_.size();
    for (std::size_t i = c.first; i < c.first + c.count; ++i) {
        const std::uint32_t e = by_rows_[i];
        member_keys_.clear();
        member_keys(entries[e], member_keys_);
        for (const std::uint64_t k : member_keys_) keys_.push_back(Keyed{k, e});
    }
    std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(c.keys_from), keys_.end());
    c.keys_to = keys_.size();
    c.keyed = true;
}

// A member of another keyword is no rival of the query when their spellings
// are parts of one reading: each way the query looks that up, the member is
// keyed by the matching part of its own spelling.
void RivalSums::member_keys(const RivalEntry& e, std::vector<std::uint64_t>& keys) {
    const auto w = static_cast<std::size_t>(e.spelling);
    keys.push_back(key(kKeyword, static_cast<std::uint64_t>(keyword_of(e))));
    keys.push_back(key(kSpelling, w));
    spellings_inside(e.spelling, inside_);
    for (const std::int32_t x : inside_) keys.push_back(key(kInside, static_cast<std::uint64_t>(x)));
    const std::vector<std::uint32_t>& prefixes = plan_.prefix_nodes(w);
    for (std::size_t i = 2; i < prefixes.size(); ++i) keys.push_back(key(kPrefix, prefixes[i]));
    ending_prefixes(e.spelling, nodes_);
    for (const std::uint32_t node : nodes_) keys.push_back(key(kEnding, node));
}

void RivalSums::query_keys(const RivalEntry& e, std::vector<std::uint64_t>& keys) {
    const auto w = static_cast<std::size_t>(e.spelling);
    keys.push_back(key(kKeyword, static_cast<std::uint64_t>(keyword_of(e))));
    keys.push_back(key(kInside, w));  // members whose spelling its own runs inside
    spellings_inside(e.spelling, inside_);
    for (const std::int32_t x : inside_) keys.push_back(key(kSpelling, static_cast<std::uint64_t>(x)));
    // Members whose end is the start of its own: a prefix of it ends theirs.
    const std::vector<std::uint32_t>& prefixes = plan_.prefix_nodes(w);
    for (std::size_t i = 2; i < prefixes.size(); ++i) keys.push_back(key(kEnding, prefixes[i]));
    // Members whose start is its own end: a prefix of theirs ends it.
    ending_prefixes(e.spelling, nodes_);
    for (const std::uint32_t node : nodes_) keys.push_back(key(kPrefix, node));
}

// At each of the spelling's prefixes, the spellings ending there are the
// prefix itself (if a spelling) and its chain of spelling suffixes. A node met
// before was met with all of its chain, so a walk stops there, and each
// spelling found costs one step.
void RivalSums::spellings_inside(std::int32_t spelling, std::vector<std::int32_t>& out) {
    out.clear();
    const SpellingLinks& links = plan_.links();
    if (seen_node_.size() != plan_.trie().node_count()) seen_node_.assign(plan_.trie().node_count(), 0);
    if (++walk_ == 0) {  // the counter wrapped: forget every mark
        std::fill(seen_node_.begin(), seen_node_.end(), 0);
        walk_ = 1;
    }
    const std::vector<std::uint32_t>& prefixes = plan_.prefix_nodes(static_cast<std::size_t>(spelling));
    const std::size_t length = prefixes.size() - 1;
    for (std::size_t i = 1; i <= length; ++i) {
        const std::uint32_t node = prefixes[i];
        std::uint32_t x = i < length && plan_.spelling_at(node) >= 0 ? node : links.spelling_suffix(node);
        while (x != SpellingLinks::kNone && seen_node_[x] != walk_) {
            seen_node_[x] = walk_;
            out.push_back(plan_.spelling_at(x));
            x = links.spelling_suffix(x);
        }
    }
}

void RivalSums::ending_prefixes(std::int32_t spelling, std::vector<std::uint32_t>& out) const {
    out.clear();
    const Trie& trie = plan_.trie();
    for (std::uint32_t node = plan_.prefix_nodes(static_cast<std::size_t>(spelling)).back();
         trie.node(node)->depth >= 2; node = plan_.links().suffix(node)) {
        out.push_back(node);
    }
}

}  // namespace ostrel
