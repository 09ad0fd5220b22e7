#include "spot_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace ostrel {

namespace {

constexpr std::int64_t kNoRow = std::numeric_limits<std::int64_t>::max();

}  // namespace

SpotStream::SpotStream(const SpotPlan& plan, bool whole)
    : plan_(plan),
      search_(plan.trie(), plan.layout(), plan.settings().alphabet, plan.settings().params, plan.columns(),
              plan.settings().pause_rows),
      runs_(plan.tracked_columns(), plan.settings().params.blank_index, plan.runs_kept(), plan.settings().pause_rows),
      waiting_(plan.settings().keywords.size()),
      listed_(plan.settings().keywords.size(), 0),
      open_start_(plan.settings().keywords.size(), kNoRow),
      in_beam_(plan.trie().node_count(), -1),
      rival_sums_(plan),
      whole_(whole),
      rivals_(plan.settings().calibration.rivals && plan.settings().keywords.size() > 1 && !plan.settings().raw) {
    search_.observe(RowObserver{
        [](void* stream, std::int64_t row, const char* values, std::ptrdiff_t stride, std::int64_t best,
           const RowSummary* summary, double sum) {
            static_cast<SpotStream*>(stream)->row_read(row, values, stride, best, summary, sum);
        },
        this, whole});
}

void SpotStream::row_read(std::int64_t row, const char* values, std::ptrdiff_t stride, std::int64_t best,
                          const RowSummary* summary, double sum) {
    runs_.add_row(row, values, stride, best);
    if (best == plan_.settings().params.blank_index) {
        ++leads_.blank;
    } else if (best == plan_.settings().separator) {
        ++leads_.separator;
    }
    if (!whole_) return;
    // A whole matrix is checked as the search reads it, while each row is in cache.
    if (summary != nullptr) {
        totals_.add(row, summary->max, summary->min, summary->finite, sum, false);
        return;
    }
    const RowSummary s = strided_row_summary(values, stride, plan_.columns(), &sum);
    totals_.add(row, s.max, s.min, s.finite, sum, false);
}

void SpotStream::feed(const MatrixView& rows, std::vector<SpotDetection>& out, const CancelCheck& cancelled) {
    if (ended_) throw std::logic_error("the stream has ended");
    out_ = &out;
    const std::size_t first = out.size();
    const ColumnFolding& folding = plan_.folding();
    search_.feed(folding.active() ? folding.fold(rows, folded_) : rows, [this](std::int64_t) { stepped(); }, cancelled);
    sort(plan_, out, first);
    out_ = nullptr;
}

void SpotStream::finish(std::vector<SpotDetection>& out, const CancelCheck& cancelled) {
    if (ended_) throw std::logic_error("the stream has ended");
    out_ = &out;
    const std::size_t first = out.size();
    runs_.finish();  // every row is in: the last run is whole
    search_.finish([this](std::int64_t) { stepped(); }, cancelled);
    take_hits(true);
    decide_word_ends();
    settle(true);
    sort(plan_, out, first);
    ended_ = true;
    out_ = nullptr;
}

void SpotStream::stepped() {
    take_hits(false);
    decide_word_ends();
    if (!whole_) settle(false);
}

// Decides the whole-word test of the detections that wait for it from the runs
// begun since, while those are still kept; one that fails is dropped.
void SpotStream::decide_word_ends() {
    if (undecided_ == 0) return;
    for (const std::int32_t keyword : waiting_keywords_) {
        std::vector<Candidate>& waiting = waiting_[static_cast<std::size_t>(keyword)];
        for (Candidate& c : waiting) {
            if (c.bounded_known) continue;
            c.dropped = !look_after(c);
            undecided_ -= c.bounded_known ? 1 : 0;
        }
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const Candidate& c) { return c.dropped; }),
                      waiting.end());
    }
}

void SpotStream::take_hits(bool all) {
    hits_.clear();
    search_.take_final_hits(hits_, all);
    for (const SearchStream::Hit& hit : hits_) admit(hit);
}

// A final hit: aligned, then handed over (raw) or kept waiting if it passes.
void SpotStream::admit(const SearchStream::Hit& hit) {
    const std::int32_t spelling = plan_.spelling_at(hit.node);
    const auto w = static_cast<std::size_t>(spelling);
    SpotDetection d;
    d.spelling = spelling;
    d.hit = hit.hit;
    const auto end = static_cast<std::int64_t>(hit.hit.end);
    const std::int64_t hit_run = runs_.run_of(end - 1);
    if (!aligner_.align(runs_, plan_.tracked_tokens(w), plan_.tracked_blank(), hit_run, plan_.reach(w), plan_.settings().variants, d.alignment)) {
        // Cannot happen for a hit the search made; kept safe.
        d.alignment = Alignment{};
        d.alignment.start_row = runs_.start(hit_run);
        d.alignment.end_row = end;
        d.alignment.token_posteriors.assign(plan_.tracked_tokens(w).size(), 0.0);
        d.alignment.span_fit = 0.0;
        d.alignment.mean_log_posterior = d.alignment.least_log_posterior = std::log(RunTable::kTiny);
    }
    d.logit = plan_.settings().calibration.logit(d.alignment) + plan_.settings().spellings[w].logit_offset;
    d.confidence = logistic(d.logit);
    const SpotSettings& s = plan_.settings();
    if (s.raw) {
        out_->push_back(std::move(d));
        return;
    }
    const auto k = static_cast<std::size_t>(s.spellings[w].keyword);
    // The bar is set once rivals are known, on the merged detection (see
    // contest()), so that a confidence does not depend on the bar.
    Candidate c{std::move(d), true, 0, false};
    if (s.separator >= 0) {
        if (!bounded_before(c.detection.alignment.start_row)) return;
        c.bounded_known = false;
        c.next_run = -1;  // from the run of the detection's end row
        if (!look_after(c)) return;
        undecided_ += c.bounded_known ? 0 : 1;
    }
    if (!listed_[k]) {
        listed_[k] = 1;
        waiting_keywords_.push_back(static_cast<std::int32_t>(k));
    }
    waiting_[k].push_back(std::move(c));
}

// Whether the nearest run before the row that the blank does not lead is led
// by the separator, or there is none in the row's segment.
bool SpotStream::bounded_before(std::int64_t start_row) const {
    if (start_row == 0) return true;
    const std::int64_t run = runs_.run_of(start_row - 1);
    if (runs_.segment_start(runs_.run_of(start_row)) > run) return true;  // a pause ends just before
    const std::int64_t blank = plan_.settings().params.blank_index;
    const std::int64_t label = runs_.label(run) != blank ? runs_.label(run) : runs_.marked_label_before(run);
    return label < 0 || label == plan_.settings().separator;
}

// The same after the detection's rows: the first run from its end row on
// that the blank does not lead, once it has begun; none at all before a
// pause or the matrix's end bounds it.
bool SpotStream::look_after(Candidate& c) const {
    const std::int64_t end_row = c.detection.alignment.end_row;
    if (c.next_run < 0) {
        if (end_row >= runs_.rows()) {
            c.next_run = runs_.runs();  // that row's run has not begun
        } else {
            c.next_run = runs_.run_of(end_row);
        }
    }
    const std::int64_t blank = plan_.settings().params.blank_index;
    for (; c.next_run < runs_.runs(); ++c.next_run) {
        const std::int64_t label = runs_.label(c.next_run);
        if (label != blank) {
            c.bounded_known = true;
            return label == plan_.settings().separator;
        }
        if (runs_.pause(c.next_run)) {
            c.bounded_known = true;
            return true;
        }
        // The open run may still grow into a pause: looked at again.
        if (c.next_run + 1 == runs_.runs() && !runs_.finished()) break;
    }
    if (runs_.finished()) c.bounded_known = true;
    return true;
}

// Hands over every group of overlapping waiting detections of a keyword that
// no later detection can reach: one that starts at or past the group's end.
void SpotStream::settle(bool ending) {
    if (waiting_keywords_.empty() && merged_.empty()) return;
    // The earliest row a detection not yet merged may begin on, of any keyword.
    std::int64_t unmerged = kNoRow;
    if (!ending) {
        beam_.clear();
        search_.beam_nodes(beam_);
        const std::int64_t next_step = search_.steps_taken();
        for (const std::uint32_t node : beam_) in_beam_[node] = next_step;
        // The earliest row each keyword's open hits may still align to.
        open_.clear();
        search_.open_hits(open_);
        for (const SearchStream::Hit& hit : open_) {
            const auto w = static_cast<std::size_t>(plan_.spelling_at(hit.node));
            const auto k = static_cast<std::size_t>(plan_.settings().spellings[w].keyword);
            const auto hit_run = static_cast<std::int64_t>(hit.hit.timestep);
            const std::int64_t run = std::max<std::int64_t>(hit_run - plan_.reach(w), runs_.segment_start(hit_run));
            unmerged = std::min(unmerged, runs_.start(run));
            if (waiting_[k].empty()) continue;
            open_start_[k] = std::min(open_start_[k], runs_.start(run));
        }
        // A hit of a later step comes no sooner than its spelling can be
        // completed from its longest prefix in the beam, and aligns no earlier
        // than its reach before that (see horizon()) nor before the last
        // pause; over every spelling.
        std::int64_t back = plan_.lookback_from(plan_.trie().root()->id);
        for (const std::uint32_t node : beam_) back = std::max(back, plan_.lookback_from(node));
        const std::int64_t run = std::max<std::int64_t>(next_step - back, search_.segment_start());
        unmerged = std::min(unmerged, run < runs_.runs() ? runs_.start(run) : runs_.rows());
    }
    std::size_t still_waiting = 0;
    for (const std::int32_t keyword : waiting_keywords_) {
        const auto k = static_cast<std::size_t>(keyword);
        std::vector<Candidate>& waiting = waiting_[k];
        const std::int64_t earliest = ending ? kNoRow : horizon(k);
        std::stable_sort(waiting.begin(), waiting.end(), [](const Candidate& a, const Candidate& b) {
            return a.detection.alignment.start_row < b.detection.alignment.start_row;
        });
        // Groups of overlapping detections, in row order.
        std::size_t left = 0;
        for (std::size_t first = 0; first < waiting.size();) {
            std::size_t last = first + 1;
            std::int64_t group_end = waiting[first].detection.alignment.end_row;
            bool known = waiting[first].bounded_known;
            while (last < waiting.size() && waiting[last].detection.alignment.start_row < group_end) {
                group_end = std::max(group_end, waiting[last].detection.alignment.end_row);
                known = known && waiting[last].bounded_known;
                ++last;
            }
            if (known && group_end <= earliest) {
                group_.assign(std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(first)),
                              std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(last)));
                merge_into_output(group_);
            } else {
                for (std::size_t i = first; i < last; ++i, ++left) {
                    if (left != i) waiting[left] = std::move(waiting[i]);
                }
            }
            first = last;
        }
        waiting.resize(left);
        for (const Candidate& c : waiting) unmerged = std::min(unmerged, c.detection.alignment.start_row);
        if (waiting.empty()) {
            listed_[k] = 0;
        } else {
            waiting_keywords_[still_waiting++] = keyword;
        }
    }
    waiting_keywords_.resize(still_waiting);
    contest(ending ? kNoRow : unmerged);
}

// Hands over the merged detections that no detection still to come can
// overlap (each ends by `settled`, the earliest row one may begin on): each
// with its confidence against its rivals among the merged ones, if that
// passes its keyword's bar.
void SpotStream::contest(std::int64_t settled) {
    const SpotSettings& s = plan_.settings();
    if (!rivals_) settled = kNoRow;  // no rivals to wait for
    std::int64_t pending_start = kNoRow;
    handing_.clear();
    for (std::size_t i = 0; i < merged_.size(); ++i) {
        Merged& m = merged_[i];
        if (m.handed) continue;
        if (m.detection.alignment.end_row > settled) {
            pending_start = std::min(pending_start, m.detection.alignment.start_row);
            continue;
        }
        m.handed = true;
        handing_.push_back(static_cast<std::uint32_t>(i));
    }
    if (rivals_ && !handing_.empty()) {
        rival_entries_.clear();
        for (const Merged& m : merged_) {
            const SpotDetection& d = m.detection;
            rival_entries_.push_back(RivalEntry{d.alignment.start_row, d.alignment.end_row, d.spelling, d.logit});
        }
        rival_sums_.contest(rival_entries_, handing_, contested_);
    }
    for (std::size_t i = 0; i < handing_.size(); ++i) {
        const SpotDetection& d = merged_[handing_[i]].detection;
        const double confidence = logistic(rivals_ ? contested_[i] : d.logit);
        const auto k = static_cast<std::size_t>(s.spellings[static_cast<std::size_t>(d.spelling)].keyword);
        if (!(confidence >= s.least_confidence[k])) continue;
        out_->push_back(d);
        out_->back().confidence = confidence;
    }
    // A merged detection that ends before every one still to be handed over
    // and every one to come can be no one's rival any more.
    const std::int64_t needed_from = std::min(settled, pending_start);
    merged_.erase(std::remove_if(merged_.begin(), merged_.end(),
                                 [&](const Merged& m) { return m.handed && m.detection.alignment.end_row <= needed_from; }),
                  merged_.end());
}

// A later detection comes from a hit that is still open, aligned no earlier
// than its reach before its run, or from a hit at a later step: no sooner
// than the step that could first complete the spelling from the longest of
// its prefixes in the beam, and aligned no earlier than its reach before that.
// Neither aligns before the last pause.
std::int64_t SpotStream::horizon(std::size_t keyword) {
    const std::int64_t next_step = search_.steps_taken();
    std::int64_t earliest = open_start_[keyword];
    open_start_[keyword] = kNoRow;
    for (const std::int32_t spelling : plan_.keyword_spellings(keyword)) {
        const auto w = static_cast<std::size_t>(spelling);
        const std::vector<std::uint32_t>& prefixes = plan_.prefix_nodes(w);
        auto longest = static_cast<std::int64_t>(prefixes.size()) - 1;
        while (longest > 0 && in_beam_[prefixes[static_cast<std::size_t>(longest)]] != next_step) --longest;
        const auto length = static_cast<std::int64_t>(prefixes.size()) - 1;
        const std::int64_t first_step = next_step + std::max<std::int64_t>(length - 1 - longest, 0);
        const std::int64_t run = std::max<std::int64_t>(first_step - plan_.reach(w), search_.segment_start());
        // A run not begun yet begins at the rows seen so far or later.
        earliest = std::min(earliest, run < runs_.runs() ? runs_.start(run) : runs_.rows());
    }
    return earliest;
}

// The strongest of overlapping detections keeps the others' hits: strength is
// the score, then the confidence, then the earlier start, then the search's
// order (spelling, then timestep).
void SpotStream::merge_into_output(std::vector<Candidate>& group) {
    // A variant's hit (a reading through the model's confusions) counts for
    // less by what it costs in confidence, so that a keyword read as spelled
    // keeps the detection the variant would otherwise take over.
    auto strength = [this](const SpotDetection& d) {
        const double offset = plan_.settings().spellings[static_cast<std::size_t>(d.spelling)].logit_offset;
        const double score = offset == 0.0 ? d.hit.score : d.hit.score * std::exp(offset);
        return std::make_tuple(-score, -d.alignment.confidence, d.alignment.start_row,
                               plan_.spelling_rank(static_cast<std::size_t>(d.spelling)), d.hit.timestep);
    };
    std::sort(group.begin(), group.end(), [&](const Candidate& a, const Candidate& b) {
        return strength(a.detection) < strength(b.detection);
    });
    spans_.clear();
    for (const Candidate& c : group) spans_.emplace_back(c.detection.alignment.start_row, c.detection.alignment.end_row);
    overlap_merge_.merge(spans_, kept_into_);
    // Kept ones go to merged_ in order of strength; the others add their hits
    // to the one they joined, which came before them.
    merged_at_.resize(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (kept_into_[i] == i) {
            merged_at_[i] = merged_.size();
            merged_.push_back(Merged{std::move(group[i].detection), false});
        } else {
            merged_[merged_at_[kept_into_[i]]].detection.hits += group[i].detection.hits;
        }
    }
}

void SpotStream::sort(const SpotPlan& plan, std::vector<SpotDetection>& detections, std::size_t first) {
    const auto begin = detections.begin() + static_cast<std::ptrdiff_t>(first);
    if (plan.settings().raw) {
        std::stable_sort(begin, detections.end(), [&](const SpotDetection& a, const SpotDetection& b) {
            return std::make_tuple(plan.spelling_rank(static_cast<std::size_t>(a.spelling)), a.hit.timestep) <
                   std::make_tuple(plan.spelling_rank(static_cast<std::size_t>(b.spelling)), b.hit.timestep);
        });
        return;
    }
    auto key = [&](const SpotDetection& d) {
        const auto k = static_cast<std::size_t>(plan.settings().spellings[static_cast<std::size_t>(d.spelling)].keyword);
        return std::make_tuple(d.alignment.start_row, d.alignment.end_row, plan.keyword_rank(k));
    };
    std::stable_sort(begin, detections.end(), [&](const SpotDetection& a, const SpotDetection& b) { return key(a) < key(b); });
}

}  // namespace ostrel
