// Spotting over a stream of rows: the search's hits become detections with
// their rows and confidence, merged, weighed against rival readings of the
// same rows and filtered, each handed over as soon as nothing later can
// change it.
//
// The detections are those of the whole matrix, however the rows are cut into
// feeds. A hit is final once the next run cannot replace it (max_gap runs
// after it); it is aligned on the runs before it and filtered on its
// confidence and, for whole words, on the runs around it. A kept detection can
// still be merged with a later one of the same keyword whose rows overlap its
// own; a later hit's alignment starts no earlier than `reach` runs before that
// hit, so once every run up to then has passed the rows of a group of
// overlapping detections, the group is merged. A merged detection is handed
// over once no detection of any keyword still to come can overlap it, as its
// rivals (see calibration.h) are then all known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alignment.h"
#include "calibration.h"
#include "matrix_totals.h"
#include "matrix_view.h"
#include "overlap_merge.h"
#include "rival_sums.h"
#include "row_kernels.h"
#include "run_table.h"
#include "search_cancel.h"
#include "search_result.h"
#include "search_stream.h"
#include "spot_detection.h"
#include "spot_plan.h"

namespace ostrel {

class SpotStream {
public:
    // The plan must outlive the stream. Rows have plan.input_columns() columns.
    // `whole` streams hand nothing over before finish(), so they need not
    // work out as they go what is final: for one whole matrix, whose totals()
    // they also count as the search reads it.
    explicit SpotStream(const SpotPlan& plan, bool whole = false);

    // Searches rows (2-D), appending the detections that became final. A
    // NaN or infinite entry throws std::domain_error and a cancellation
    // SearchCancelled; after either the stream must not be fed again.
    void feed(const MatrixView& rows, std::vector<SpotDetection>& out, const CancelCheck& cancelled = {});
    // Ends the stream, appending every detection left.
    void finish(std::vector<SpotDetection>& out, const CancelCheck& cancelled = {});

    std::int64_t rows_seen() const { return search_.rows_seen(); }
    // Of a whole stream: what its rows hold (see matrix_totals.h).
    const MatrixTotals& totals() const { return totals_; }

    // How many of the rows seen the blank leads, and the word separator
    // (whole words only): what tells a wrong blank or separator.
    struct Leads {
        std::int64_t blank = 0;
        std::int64_t separator = 0;
    };
    const Leads& leads() const { return leads_; }

    // Puts detections[first:] in the order of a whole matrix's: by first row,
    // last row and keyword (raw: the search's, by spelling and timestep).
    // Each feed's and finish()'s detections come in this order.
    static void sort(const SpotPlan& plan, std::vector<SpotDetection>& detections, std::size_t first = 0);

private:
    // A detection that passed the confidence bar and waits: for the runs
    // after it (whole words), or for nothing later to overlap it.
    struct Candidate {
        SpotDetection detection;
        bool bounded_known = true;   // whether the whole-word test is decided
        std::int64_t next_run = 0;   // while not: the first run not yet looked at
        bool dropped = false;        // the test failed
    };

    void row_read(std::int64_t row, const char* values, std::ptrdiff_t stride, std::int64_t best,
                  const RowSummary* summary, double sum);
    void stepped();
    void take_hits(bool all);
    void admit(const SearchStream::Hit& hit);
    bool bounded_before(std::int64_t start_row) const;
    // Decides the whole-word test after a candidate where the runs seen allow.
    // Returns false when it fails.
    bool look_after(Candidate& candidate) const;
    void decide_word_ends();
    void settle(bool ending);
    // The first row that a later detection of the keyword may begin on.
    std::int64_t horizon(std::size_t keyword);
    void merge_into_output(std::vector<Candidate>& group);
    void contest(std::int64_t settled);

    // A merged detection, kept while it may still be another's rival.
    struct Merged {
        SpotDetection detection;
        bool handed = false;  // its fate is decided: handed over or below the bar
    };

    const SpotPlan& plan_;
    SearchStream search_;
    RunTable runs_;
    Aligner aligner_;
    std::vector<SpotDetection>* out_ = nullptr;
    std::vector<SearchStream::Hit> hits_;   // scratch
    std::vector<SearchStream::Hit> open_;   // scratch
    std::vector<std::vector<Candidate>> waiting_;  // per keyword
    std::vector<std::int32_t> waiting_keywords_;   // keywords with candidates, each once
    std::vector<std::uint8_t> listed_;             // by keyword: in waiting_keywords_
    std::size_t undecided_ = 0;                    // candidates whose whole-word test waits
    std::vector<std::int64_t> open_start_;         // per keyword: earliest row an open hit may align to
    std::vector<Candidate> group_;                 // scratch
    std::vector<std::uint32_t> beam_;              // scratch: the prefixes of the next step
    std::vector<std::int64_t> in_beam_;            // by trie node: the step it was in the beam at
    std::vector<Merged> merged_;
    OverlapMerge overlap_merge_;
    std::vector<OverlapMerge::Span> spans_;        // scratch: a group's rows, strongest first
    std::vector<std::uint32_t> kept_into_;         // scratch
    std::vector<std::size_t> merged_at_;           // scratch: where in merged_ a kept one went
    std::vector<float> folded_;                    // the rows of a feed with their columns folded
    std::vector<std::uint32_t> handing_;           // scratch: merged_ handed over by contest()
    std::vector<RivalEntry> rival_entries_;        // scratch: merged_ as rivals see them
    std::vector<double> contested_;                // scratch: the handed ones' logits, rivals counted
    RivalSums rival_sums_;
    bool whole_;
    bool rivals_;                                  // whether rival readings count
    MatrixTotals totals_;
    Leads leads_;
    bool ended_ = false;
};

}  // namespace ostrel
