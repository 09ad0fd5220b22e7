#include "search.h"
#include "search_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "float_block.h"
#include "frame_selector.h"
#include "kth_largest.h"
#include "row_kernels.h"
#include "step_list.h"

namespace ostrel {

namespace {

constexpr std::uint32_t kRoot = 0;  // the empty prefix
constexpr std::uint32_t kNoChild = ChildIndex::kMissing;
// Up to this many values, selecting by counting beats partial sorting.
constexpr std::size_t kCountingLimit = 128;

// Work units between two questions to a CancelCheck, about 10 ms here; a unit
// is a matrix element read or a beam extended by a column. A prefix the step
// stored costs more (sorting, scoring, pruning, perhaps a hit), and so does the
// rest of a frame.
constexpr std::uint64_t kWorkPerCancelCheck = std::uint64_t{1} << 21;
constexpr std::uint64_t kPrefixWork = 32;
constexpr std::uint64_t kFrameWork = 64;

// One update of a CTC rule: the sum and the product are held in double and the
// result is rounded once, when it is stored as a 32-bit float.
inline float scaled_sum_plus(float b, float n, float q, float current) {
    return static_cast<float>((static_cast<double>(b) + static_cast<double>(n)) *
                                  static_cast<double>(q) +
                              static_cast<double>(current));
}
inline float scaled_plus(float q, float x, float current) {
    return static_cast<float>(static_cast<double>(q) * static_cast<double>(x) +
                              static_cast<double>(current));
}

// A prefix that step t extends, with its probabilities at step t - 1.
struct Beam {
    std::uint32_t node;
    float blank;      // mass of paths ending in the blank
    float non_blank;  // mass of paths ending in a symbol
};

// A non-blank column that passed the frame's threshold.
struct PassingColumn {
    char32_t symbol;
    std::int32_t symbol_id;  // dense id of the symbol
    float q;                 // probability floored at min_clip
    std::int32_t next_same;  // next passing column with the same symbol, or -1
};

// What scoring a step's entry needs of its node, stored in prefix order, the
// order the entries are walked in.
struct RankedNode {
    double length_factor;  // beta^depth
    std::uint32_t node;
    bool is_end;
};

struct Candidate {
    std::uint32_t node;
    float score;
};

class KeywordSearch {
public:
    KeywordSearch(const Trie& trie, const KeywordLayout& layout,
                  const std::vector<char32_t>& alphabet, const SearchParams& params)
        : trie_(trie), layout_(layout), alphabet_(alphabet), params_(params), kernels_(row_kernels()) {
        const std::size_t nodes = layout.node_count();
        blank_.resize(nodes);
        non_blank_.resize(nodes);
        touched_at_.assign(nodes, -1);
        touched_words_.assign((nodes + 63) / 64, 0);
        touched_summary_.assign((touched_words_.size() + 63) / 64, 0);
        hit_list_of_.assign(nodes, -1);
        first_same_.assign(layout.symbol_count() + 1, -1);
        const auto columns = static_cast<std::size_t>(params.alphabet_size < 0 ? 0 : params.alphabet_size);
        reached_.resize(columns + kCollectSlack);
        reached_values_.resize(columns + kCollectSlack);
        // beta^n for every prefix length, so scoring calls no pow in the loop.
        std::vector<double> length_factor(static_cast<std::size_t>(layout.max_depth()) + 1);
        for (std::size_t n = 0; n < length_factor.size(); ++n) {
            length_factor[n] = std::pow(static_cast<double>(params.beta), static_cast<double>(n));
        }
        by_rank_.resize(nodes);
        for (std::uint32_t rank = 0; rank < nodes; ++rank) {
            const std::uint32_t node = layout.node_at_rank(rank);
            const NodeInfo& info = layout.info(node);
            by_rank_[rank] = RankedNode{length_factor[info.depth], node, info.is_end};
        }
    }

    SearchResult run(const MatrixView& probs, const CancelCheck& cancelled) {
        FrameSelector frames(probs, params_.alphabet_size);
        start();
        const float* frame = nullptr;
        std::int64_t end_row = 0;
        std::uint64_t work = 0;  // since `cancelled` was last asked
        while (frames.next(frame, end_row)) {
            work += step(frame, frames.group_maxima(), end_row, frames.columns());
            if (work >= kWorkPerCancelCheck && cancelled) {
                if (cancelled()) throw SearchCancelled();
                work = 0;
            }
        }
        return collect_result();
    }

    // The search starts from the empty prefix, certain to end in a blank.
    void start() { beams_.push_back(Beam{kRoot, 1.0f, 0.0f}); }

    // One step: the pooled frame of the next run, which ends before row
    // `end_row`, with its group maxima. Returns the work it took, counted as
    // matrix elements read, beams extended by a column and prefixes scored, so
    // that a caller asks its CancelCheck within milliseconds on any matrix at a
    // cost that is nothing next to the frames between questions.
    std::uint64_t step(const float* frame, const float* group_max, std::int64_t end_row, std::int64_t columns) {
        const std::int64_t t = steps_;
        frame_ = frame;
        select_passing_columns(t, group_max);
        for (const Beam& beam : beams_) extend_beam(beam);
        record_hits(t, end_row);
        const std::uint64_t work = static_cast<std::uint64_t>(end_row - start_row_) * static_cast<std::uint64_t>(columns) +
                                   beams_.size() * (passing_.size() + 1) + kPrefixWork * touched_count_ + kFrameWork;
        start_row_ = end_row;
        touched_count_ = 0;
        prune_beam();
        ++steps_;
        return work;
    }

    std::int64_t steps() const { return steps_; }

    // A pause ends every prefix and every hit: the search goes on from the
    // empty prefix alone, as at the start, and a later hit of a keyword is a
    // hit of its own however close it comes.
    void end_segment() {
        beams_.clear();
        beams_.push_back(Beam{kRoot, 1.0f, 0.0f});
        segment_start_ = steps_;
    }
    // The first step after the last pause.
    std::int64_t segment_start() const { return segment_start_; }

    // A stream takes each keyword's hits as soon as no later step can replace
    // them, and keeps at most the one that may still be replaced.
    void keep_open_hits_only() { streaming_ = true; }

    // Appends every hit that the next step can no longer replace, oldest
    // first for each keyword; `all` takes the open ones too (the stream ends).
    void take_final_hits(std::vector<SearchStream::Hit>& out, bool all) {
        const float next = static_cast<float>(steps_);
        std::size_t kept = 0;
        for (const std::int32_t index : open_lists_) {
            std::vector<HitRecord>& hits = hit_lists_[static_cast<std::size_t>(index)];
            const std::uint32_t node = hit_nodes_[static_cast<std::size_t>(index)];
            // Only the last hit of a list may still be replaced, and only
            // while a hit at the next step would fall within max_gap of it,
            // with no pause between.
            const bool last_open = !all && static_cast<float>(params_.max_gap) > next - hits.back().timestep &&
                                   hits.back().timestep >= static_cast<float>(segment_start_);
            const std::size_t final_count = hits.size() - (last_open ? 1 : 0);
            for (std::size_t i = 0; i < final_count; ++i) out.push_back(SearchStream::Hit{node, hits[i]});
            hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(final_count));
            if (last_open) {
                open_lists_[kept++] = index;
            } else {
                list_open_[static_cast<std::size_t>(index)] = 0;
            }
        }
        open_lists_.resize(kept);
    }

    // The prefixes the next step extends (the empty one among them).
    void beam_nodes(std::vector<std::uint32_t>& out) const {
        for (const Beam& beam : beams_) out.push_back(beam.node);
    }

    // The timestep of every hit that a later step may still replace, with its node.
    void open_hits(std::vector<SearchStream::Hit>& out) const {
        for (const std::int32_t index : open_lists_) {
            out.push_back(SearchStream::Hit{hit_nodes_[static_cast<std::size_t>(index)],
                                            hit_lists_[static_cast<std::size_t>(index)].back()});
        }
    }

private:
    // Which columns of the frame may extend prefixes: those whose probability
    // reaches the (top_n + 1)-th largest of the first alphabet_size values.
    void select_passing_columns(std::int64_t t, const float* group_max) {
        step_ = t;
        // Heads of the last step's chains are emptied: the rest are empty.
        for (const PassingColumn& col : passing_) first_same_[static_cast<std::size_t>(col.symbol_id) + 1] = -1;
        passing_.clear();
        blank_passes_ = false;
        const std::int32_t size = params_.alphabet_size;
        if (size <= 0) return;
        const float* p = frame_;
        const auto n = static_cast<std::size_t>(size);
        auto pass = [this, p](std::size_t k) {
            const float q = p[k] < params_.min_clip ? params_.min_clip : p[k];
            if (static_cast<std::int64_t>(k) == params_.blank_index) {
                blank_passes_ = true;
                blank_q_ = q;
            } else if (layout_.column_spells(k)) {
                // A column no keyword spells would update nothing; skipping it
                // keeps the per-beam loops over passing columns short.
                passing_.push_back(PassingColumn{alphabet_[k], layout_.column_symbol(k), q, -1});
            }
        };
        if (params_.top_n < 0 || params_.top_n >= size) {
            for (std::size_t k = 0; k < n; ++k) pass(k);
        } else {
            const auto rank = static_cast<std::size_t>(params_.top_n) + 1;
            const std::size_t groups = group_count(n);
            if (groups >= 4 * rank) {
                // A lower bound of the threshold from the group maxima (the
                // groups are disjoint, so the bound is met by as many frame
                // values as by group maxima): the few columns reaching it hold
                // every passing one.
                const float bound = block_bound(group_max, groups, rank);
                // Values above the bound are collected first: rows whose tail is
                // one repeated value put that value at the bound, and all of it
                // would otherwise be collected. Fewer than rank values above it
                // make the bound itself the threshold.
                const float above = std::nextafter(bound, std::numeric_limits<float>::infinity());
                std::size_t count =
                    kernels_.collect_at_least(p, n, above, reached_.data(), reached_values_.data());
                float threshold = bound;
                if (count >= rank) {
                    threshold = select_kth(reached_values_.data(), count, rank);
                } else {
                    count = kernels_.collect_at_least(p, n, bound, reached_.data(), reached_values_.data());
                }
                for (std::size_t i = 0; i < count; ++i) {
                    if (!(threshold > p[reached_[i]])) pass(reached_[i]);
                }
            } else {
                // A value equal to the threshold passes (frames hold no NaN).
                // Blocks are tested together first: few columns of a frame pass.
                const float threshold = n <= kCountingLimit ? kernels_.kth_largest_by_count(p, n, rank)
                                                            : kth_largest(p, n, rank, scratch_);
                const FloatBlock bar = splat(threshold);
                visit_passing_blocks(
                    p, 0, n, [bar](FloatBlock b) { return b >= bar; },
                    [&pass, p, threshold](std::size_t k) {
                        if (!(threshold > p[k])) pass(k);
                    });
            }
        }
        // Chain the passing columns of each symbol in ascending column order; the
        // chain head is stored per symbol, at symbol id + 1.
        for (std::size_t i = passing_.size(); i-- > 0;) {
            const auto s = static_cast<std::size_t>(passing_[i].symbol_id) + 1;
            passing_[i].next_same = first_same_[s];
            first_same_[s] = static_cast<std::int32_t>(i);
        }
    }

    // The k-th largest of a list that may be reordered: by counting when short
    // (no branch on the data), else by partial sorting.
    float select_kth(float* values, std::size_t n, std::size_t k) const {
        return n <= kCountingLimit ? kernels_.kth_largest_by_count(values, n, k)
                                   : kth_largest_small(values, n, k);
    }

    // The beam_width-th largest score, scores_.size() >= beam_width. Where
    // nearly every short string is a keyword prefix a step holds hundreds of
    // candidates or more; on those lists counting by key bucket beats a
    // partial sort by about 2.4 times.
    float beam_cutoff(std::size_t beam_width) {
        const std::size_t n = scores_.size();
        if (n <= kCountingLimit) return kernels_.kth_largest_by_count(scores_.data(), n, beam_width);
        return cutoff_selector_.kth_largest(scores_.data(), n, beam_width);
    }

    // The first update of an entry at this step creates it, with 0.0 in both tables.
    void touch(std::uint32_t node) {
        if (touched_at_[node] == step_) return;
        touched_at_[node] = step_;
        blank_[node] = 0.0f;
        non_blank_[node] = 0.0f;
        ++touched_count_;
        // Marked by rank, so that walking the marks walks prefix order.
        const std::uint32_t rank = layout_.info(node).rank;
        touched_words_[rank / 64] |= std::uint64_t{1} << (rank % 64);
        touched_summary_[rank / 4096] |= std::uint64_t{1} << (rank / 64 % 64);
    }

    // A node's symbol may be in no column (id -1): its slot 0 stays empty.
    std::int32_t first_passing(std::int32_t symbol_id) const {
        return first_same_[static_cast<std::size_t>(symbol_id + 1)];
    }

    // Extends one beam prefix by every passing column, in ascending column order.
    // Only extensions that stay in the trie are stored: no later step can read
    // any other. Contributions to each entry arrive in the same order whichever
    // loop below produces them.
    void extend_beam(const Beam& beam) {
        const std::uint32_t l = beam.node;
        const bool empty = l == kRoot;
        const char32_t last = layout_.info(l).symbol;
        const float b = beam.blank;
        const float n = beam.non_blank;

        // Blank: the prefix stays, now ending in a blank. The empty prefix is
        // skipped: pruning re-seeds it at every step, overwriting this update.
        if (blank_passes_ && !empty) {
            touch(l);
            blank_[l] = scaled_sum_plus(b, n, blank_q_, blank_[l]);
        }

        const ChildLink* const first_child = layout_.children_begin(l);
        const ChildLink* const end_child = layout_.children_end(l);
        if (static_cast<std::size_t>(end_child - first_child) > passing_.size()) {
            // Many children (the root, under a large alphabet): look each passing
            // column's child up.
            for (const PassingColumn& col : passing_) {
                const std::uint32_t child = trie_.child_id(l, col.symbol);
                if (!empty && col.symbol == last) {
                    // Repeat: l' only through a blank in between; l itself absorbs
                    // the repeated symbol.
                    if (child != kNoChild) {
                        touch(child);
                        non_blank_[child] = scaled_plus(col.q, b, non_blank_[child]);
                    }
                    touch(l);
                    non_blank_[l] = scaled_plus(col.q, n, non_blank_[l]);
                } else if (child != kNoChild) {
                    // New symbol: l' from every path of l.
                    touch(child);
                    non_blank_[child] = scaled_sum_plus(b, n, col.q, non_blank_[child]);
                }
            }
            return;
        }

        // Few children: walk them and the passing columns of their symbols.
        for (const ChildLink* link = first_child; link != end_child; ++link) {
            const std::uint32_t child = link->node;
            const bool repeat = !empty && link->symbol == last;
            for (std::int32_t i = first_passing(link->symbol_id); i >= 0;
                 i = passing_[static_cast<std::size_t>(i)].next_same) {
                const float q = passing_[static_cast<std::size_t>(i)].q;
                touch(child);
                non_blank_[child] = repeat ? scaled_plus(q, b, non_blank_[child])      // repeat, first update
                                           : scaled_sum_plus(b, n, q, non_blank_[child]);  // new symbol
            }
        }
        if (!empty) {
            // Repeat, second update: l absorbs its own repeated last symbol.
            for (std::int32_t i = first_passing(layout_.info(l).symbol_id); i >= 0;
                 i = passing_[static_cast<std::size_t>(i)].next_same) {
                touch(l);
                non_blank_[l] = scaled_plus(passing_[static_cast<std::size_t>(i)].q, n, non_blank_[l]);
            }
        }
    }

    float prefix_score(const RankedNode& r) const {
        // The merged entry: blank plus non-blank, added in 32-bit precision.
        const float m = blank_[r.node] + non_blank_[r.node];
        return static_cast<float>(static_cast<double>(m) * r.length_factor);
    }

    // Walks the step's prefixes in prefix order: those scoring at least
    // min_keyword_score become candidates (every stored prefix is a trie node,
    // so every one can still grow into a keyword), and whole keywords are hits.
    void record_hits(std::int64_t t, std::int64_t end_row) {
        candidates_.clear();
        candidates_.reserve(touched_count_);  // every entry may become one
        // The step's entries in prefix order, from the marks, which are cleared
        // on the way for the next step: no sort, and only marked words are read.
        for (std::size_t si = 0; si < touched_summary_.size(); ++si) {
            for (std::uint64_t summary = touched_summary_[si]; summary != 0; summary &= summary - 1) {
                const std::size_t wi = si * 64 + static_cast<std::size_t>(__builtin_ctzll(summary));
                for (std::uint64_t word = touched_words_[wi]; word != 0; word &= word - 1) {
                    const auto rank = static_cast<std::uint32_t>(wi * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
                    const RankedNode& r = by_rank_[rank];
                    const std::uint32_t node = r.node;
                    const float s = prefix_score(r);
                    const bool kept = !(params_.min_keyword_score > s);
                    candidates_.push_if(Candidate{node, s}, kept);
                    if (kept & r.is_end) record_hit(node, s, t, end_row);
                }
                touched_words_[wi] = 0;
            }
            touched_summary_[si] = 0;
        }
    }

    // Hits of one keyword closer than max_gap steps belong to one detection,
    // which keeps its best-scoring record.
    void record_hit(std::uint32_t node, float score, std::int64_t t, std::int64_t end_row) {
        const HitRecord hit{static_cast<float>(end_row), score, static_cast<float>(t)};
        std::int32_t& index = hit_list_of_[node];
        if (index < 0) {
            index = static_cast<std::int32_t>(hit_lists_.size());
            hit_nodes_.push_back(node);
            hit_lists_.emplace_back();
            list_open_.push_back(0);
        }
        std::vector<HitRecord>& hits = hit_lists_[static_cast<std::size_t>(index)];
        if (streaming_ && !list_open_[static_cast<std::size_t>(index)]) {
            list_open_[static_cast<std::size_t>(index)] = 1;
            open_lists_.push_back(index);
        }
        if (!hits.empty() && hits.back().timestep >= static_cast<float>(segment_start_)) {
            HitRecord& last = hits.back();
            const float gap = static_cast<float>(t) - last.timestep;
            if (static_cast<float>(params_.max_gap) > gap) {
                if (score > last.score) last = hit;
                return;
            }
        }
        hits.push_back(hit);
    }

    // Keeps the candidates that score at least the beam_width-th best score
    // (0.0 when there are fewer candidates; ties all enter) in prefix order,
    // then the empty prefix, re-seeded as certain to end in a blank.
    void prune_beam() {
        scores_.clear();
        scores_.reserve(candidates_.size());
        for (const Candidate& c : candidates_) {
            scores_.push_if(c.score, !std::isnan(c.score));  // NaN has no rank
        }
        next_beams_.clear();
        next_beams_.reserve(candidates_.size() + 1);  // and the empty prefix
        if (params_.beam_width > 0) {
            const float cutoff = scores_.size() < params_.beam_width
                                     ? 0.0f
                                     : beam_cutoff(params_.beam_width);
            for (const Candidate& c : candidates_) {
                next_beams_.push_if(Beam{c.node, blank_[c.node], non_blank_[c.node]}, c.score >= cutoff);
            }
        }
        next_beams_.push_back(Beam{kRoot, 1.0f, 0.0f});
        beams_.swap(next_beams_);
    }

    // Moves the hit lists out: the search is over.
    SearchResult collect_result() {
        SearchResult result;
        for (std::size_t i = 0; i < hit_nodes_.size(); ++i) {
            std::uint32_t node = hit_nodes_[i];
            std::u32string keyword(layout_.info(node).depth, U'\0');
            for (std::size_t pos = keyword.size(); pos-- > 0; node = trie_.node(node)->parent) {
                keyword[pos] = trie_.node(node)->symbol;
            }
            result.emplace(std::move(keyword), std::move(hit_lists_[i]));
        }
        return result;
    }

    const Trie& trie_;
    const KeywordLayout& layout_;
    const std::vector<char32_t>& alphabet_;
    const SearchParams& params_;
    const RowKernels& kernels_;

    // Entries of the current step, by node id; an entry exists at step t only
    // when touched_at_ says t. Those of step t - 1 that are read live in beams_.
    std::vector<float> blank_;
    std::vector<float> non_blank_;
    std::vector<std::int64_t> touched_at_;
    std::vector<std::uint64_t> touched_words_;    // bit per rank: the entry exists at this step
    std::vector<std::uint64_t> touched_summary_;  // bit per word of touched_words_ not zero
    std::size_t touched_count_ = 0;               // entries created at this step
    std::int64_t step_ = -1;
    std::int64_t steps_ = 0;                      // steps taken
    std::int64_t start_row_ = 0;                  // first row of the next step's run
    std::int64_t segment_start_ = 0;              // first step after the last pause

    const float* frame_ = nullptr;  // pooled frame of the current step
    StepList<PassingColumn> passing_;
    std::vector<std::uint32_t> reached_;  // columns reaching the threshold's lower bound
    std::vector<float> reached_values_;
    std::vector<std::int32_t> first_same_;  // by symbol id + 1: first passing column, or -1
    bool blank_passes_ = false;
    float blank_q_ = 0.0f;

    std::vector<RankedNode> by_rank_;  // in prefix order
    StepList<Beam> beams_;
    StepList<Beam> next_beams_;
    StepList<Candidate> candidates_;
    StepList<float> scores_;
    std::vector<float> scratch_;
    RadixSelector cutoff_selector_;

    std::vector<std::int32_t> hit_list_of_;
    std::vector<std::uint32_t> hit_nodes_;
    std::vector<std::vector<HitRecord>> hit_lists_;
    // For a stream: the hit lists holding a hit not yet taken, each once.
    bool streaming_ = false;
    std::vector<std::int32_t> open_lists_;
    std::vector<std::uint8_t> list_open_;  // by hit list: listed in open_lists_
};

// Names a value that failed a finiteness test.
std::string non_finite_name(float v) {
    return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
}

}  // namespace

void check_search_params(const SearchParams& params, std::size_t alphabet_length,
                         std::int64_t columns) {
    const std::int64_t size = params.alphabet_size;
    if (size > columns) {
        throw std::invalid_argument("alphabet_size (" + std::to_string(size) +
                                    ") is larger than the number of columns of probs (" +
                                    std::to_string(columns) + ")");
    }
    if (size > 0 && static_cast<std::size_t>(size) > alphabet_length) {
        throw std::invalid_argument("alphabet_size (" + std::to_string(size) +
                                    ") is larger than the number of characters in the alphabet (" +
                                    std::to_string(alphabet_length) + ")");
    }
    if (!std::isfinite(params.beta)) {
        throw std::invalid_argument("beta must be finite, got " + non_finite_name(params.beta));
    }
    if (!std::isfinite(params.min_clip)) {
        throw std::invalid_argument("min_clip must be finite, got " + non_finite_name(params.min_clip));
    }
    if (std::isnan(params.min_keyword_score)) {
        throw std::invalid_argument("min_keyword_score must not be nan");
    }
}

SearchResult run_search(const Trie& trie, const KeywordLayout& layout,
                        const std::vector<char32_t>& alphabet, const SearchParams& params,
                        const MatrixView& probs, const CancelCheck& cancelled) {
    return KeywordSearch(trie, layout, alphabet, params).run(probs, cancelled);
}

struct SearchStream::State {
    State(const Trie& trie, const KeywordLayout& layout, const std::vector<char32_t>& alphabet,
          const SearchParams& params, std::int64_t columns, std::int64_t pause_rows)
        : search(trie, layout, alphabet, params),
          frames(columns, params.alphabet_size, PauseRule{params.blank_index, pause_rows}) {}
    KeywordSearch search;
    FrameSelector frames;
    std::uint64_t work = 0;  // since the CancelCheck was last asked
};

SearchStream::SearchStream(const Trie& trie, const KeywordLayout& layout,
                           const std::vector<char32_t>& alphabet, const SearchParams& params,
                           std::int64_t columns, std::int64_t pause_rows)
    : state_(std::make_unique<State>(trie, layout, alphabet, params, columns, pause_rows)) {
    state_->search.keep_open_hits_only();
    state_->search.start();
}

SearchStream::~SearchStream() = default;

void SearchStream::observe(const RowObserver& observer) { state_->frames.observe(observer); }

void SearchStream::feed(const MatrixView& rows, const StepObserver& stepped, const CancelCheck& cancelled) {
    state_->frames.feed(rows);
    steps(stepped, cancelled);
}

void SearchStream::finish(const StepObserver& stepped, const CancelCheck& cancelled) {
    state_->frames.finish();
    steps(stepped, cancelled);
}

void SearchStream::steps(const StepObserver& stepped, const CancelCheck& cancelled) {
    State& s = *state_;
    const float* frame = nullptr;
    std::int64_t end_row = 0;
    while (s.frames.next(frame, end_row)) {
        s.work += s.search.step(frame, s.frames.group_maxima(), end_row, s.frames.columns());
        if (s.frames.ends_segment()) s.search.end_segment();
        stepped(end_row);
        if (s.work >= kWorkPerCancelCheck && cancelled) {
            if (cancelled()) throw SearchCancelled();
            s.work = 0;
        }
    }
}

std::int64_t SearchStream::steps_taken() const { return state_->search.steps(); }

std::int64_t SearchStream::segment_start() const { return state_->search.segment_start(); }

std::int64_t SearchStream::rows_seen() const { return state_->frames.rows_seen(); }

void SearchStream::take_final_hits(std::vector<Hit>& out, bool all) { state_->search.take_final_hits(out, all); }

void SearchStream::open_hits(std::vector<Hit>& out) const { state_->search.open_hits(out); }

void SearchStream::beam_nodes(std::vector<std::uint32_t>& out) const { state_->search.beam_nodes(out); }

}  // namespace ostrel
