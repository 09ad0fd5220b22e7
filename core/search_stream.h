// The keyword search over a stream of rows, fed a block at a time.
//
// It takes the same steps as run_search over the whole matrix, however the
// rows are cut into feeds: a run still open at the end of a feed is carried to
// the next, and only finish() closes the last one. A keyword's hit is handed
// over as soon as no later step can replace it, so memory holds one step's
// state and the hits still open, whatever the length of the stream.
//
// A stream may cut pauses (frame_selector.h): a run of `pause_rows` rows that
// the blank leads ends there, and it ends every prefix and every hit, so that
// the search after it starts afresh from the empty prefix. The whole-matrix
// search never cuts, and with pause_rows 0 neither does a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame_selector.h"
#include "keyword_layout.h"
#include "matrix_view.h"
#include "search_cancel.h"
#include "search_params.h"
#include "search_result.h"
#include "trie.h"

namespace ostrel {

class SearchStream {
public:
    // A hit of the keyword that ends at trie node `node`.
    struct Hit {
        std::uint32_t node;
        HitRecord hit;
    };
    // Called after every step with the first row after the step's run.
    using StepObserver = std::function<void(std::int64_t end_row)>;

    // The trie, layout, alphabet and parameters must outlive the stream and
    // stay as they are; the parameters must have passed check_search_params
    // for `columns` columns.
    SearchStream(const Trie& trie, const KeywordLayout& layout, const std::vector<char32_t>& alphabet,
                 const SearchParams& params, std::int64_t columns, std::int64_t pause_rows = 0);
    ~SearchStream();
    SearchStream(const SearchStream&) = delete;
    SearchStream& operator=(const SearchStream&) = delete;

    // Calls `observer` for every row the search reads, in row order.
    void observe(const RowObserver& observer);

    // Searches the runs that the rows close (2-D, `columns` columns). Throws
    // std::domain_error on a NaN or infinite entry and SearchCancelled when
    // `cancelled` says so; after either the stream must not be fed again.
    void feed(const MatrixView& rows, const StepObserver& stepped, const CancelCheck& cancelled = {});
    // Closes the last run and searches it.
    void finish(const StepObserver& stepped, const CancelCheck& cancelled = {});

    // Steps taken so far: the timestep of the next one.
    std::int64_t steps_taken() const;
    // The first step after the last pause (0 before any): no later hit holds
    // a token of a run before it.
    std::int64_t segment_start() const;
    // Rows read so far, over every feed.
    std::int64_t rows_seen() const;

    // Moves every hit that the next step can no longer replace into `out`, in
    // timestep order for each keyword; with `all`, every hit (after finish).
    void take_final_hits(std::vector<Hit>& out, bool all = false);
    // Appends the hits a later step may still replace: one per keyword at most.
    void open_hits(std::vector<Hit>& out) const;
    // Appends the trie nodes of the prefixes the next step extends. A prefix
    // grows by one character a step at most, so a keyword of n characters
    // whose longest prefix here has d is hit no earlier than n - 1 - d steps
    // from the next.
    void beam_nodes(std::vector<std::uint32_t>& out) const;

private:
    void steps(const StepObserver& stepped, const CancelCheck& cancelled);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ostrel
