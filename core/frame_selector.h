// Pools runs of matrix rows that share their best symbol into single frames.
//
// Frames are produced one at a time as the search asks for them, so memory stays
// at one frame whatever the number of rows. Every element is read through the
// matrix's own strides; the matrix is never copied or written.
//
// The rows may also come as a stream, one block of rows (a feed) after another:
// a run still open at the end of a feed is kept, pooled so far, and continues
// with the next feed's rows, so the frames are the same however the rows are cut.
//
// A stream may also be told to cut pauses: a run led by the blank then ends at
// its `rows`-th row, without waiting for a row with another best symbol, and
// the blank rows after it begin a new run. Such a run is a pause (see
// ends_segment()). A whole matrix is never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix_view.h"
#include "row_kernels.h"

namespace ostrel {

// Rejects anything but a two-dimensional matrix, before any element is read.
void check_two_dimensional(const MatrixView& probs);

// Told of every row as it is read, with the row's best symbol; for callers that
// need more of each row than the search does, while it is in cache. `values`
// points at the row's first entry and `column_stride` gives the bytes between
// entries. Rows of densely packed floats come with their summary over every
// column (RowKernels::scan's) and, when `sums` is set, their sum
// (RowKernels::scan_groups_sum's); others with none.
struct RowObserver {
    void (*seen)(void* context, std::int64_t row, const char* values, std::ptrdiff_t column_stride,
                 std::int64_t best, const RowSummary* summary, double sum) = nullptr;
    void* context = nullptr;
    bool sums = false;
};

// When a run led by the blank is a pause; 0 rows: never.
struct PauseRule {
    std::int64_t blank = 0;
    std::int64_t rows = 0;
};

class FrameSelector {
public:
    // One whole matrix. probs must be 2-D. Only the first `pooled_columns`
    // columns of a frame are pooled (the search reads no others); every column
    // takes part in a row's best symbol.
    FrameSelector(const MatrixView& probs, std::int64_t pooled_columns);
    // A stream of feeds of `columns` columns each, given by feed(), with
    // pauses cut by `pause`.
    FrameSelector(std::int64_t columns, std::int64_t pooled_columns, PauseRule pause = {});

    std::int64_t columns() const { return columns_; }

    // The next rows of a stream: a 2-D view with columns() columns, read in
    // place by the following calls of next(), until it returns false. Rows
    // are numbered on from the previous feeds'.
    void feed(const MatrixView& rows);
    // Ends a stream: the next call of next() closes the run still open.
    void finish();
    // Rows seen so far, over every feed.
    std::int64_t rows_seen() const { return offset_ + next_row_; }

    // Calls `observer` for every row read from now on.
    void observe(const RowObserver& observer) { observer_ = observer; }

    // Points `frame` at the pooled columns of the next run and sets `end_row`
    // to the first row after the run. The run still open at the last row is
    // closed by the end of the matrix (of a stream: by finish()). Returns false
    // when no rows remain (of a stream: until the next feed). The frame stays
    // valid until the next call: it is the matrix row itself when the run is
    // one row with no negative entry (flooring it would change nothing), else
    // storage of the selector. Throws std::domain_error on a NaN or infinite
    // entry.
    bool next(const float*& frame, std::int64_t& end_row);

    // The group maxima (row_kernels.h) of the frame last returned by next.
    const float* group_maxima() const { return run_groups_.data(); }
    // Whether the run last returned by next is a pause: led by the blank and
    // as long as the pause rule's rows.
    bool ends_segment() const { return ends_segment_; }

private:
    // Reads row r of this feed once: its best symbol, with every entry checked,
    // and the group maxima of its pooled columns into fresh_groups_.
    std::int64_t read_row(std::int64_t r);
    // The column-wise maximum of rows [begin, end), floored at 0.0, into run_.
    void pool_rows(std::int64_t begin, std::int64_t end);
    const float* dense_row(std::int64_t r) const {
        return reinterpret_cast<const float*>(data_ + r * row_stride_);
    }

    void use_rows(const MatrixView& rows);
    // read_row without telling the observer; a dense row's summary goes to
    // summary_, and dense_summary_ says whether it is there.
    std::int64_t scan_row(std::int64_t r);
    // acc[c] = max(acc[c], row r's entry c) over the pooled columns.
    void pool_into(std::vector<float>& acc, std::int64_t r) const;

    const RowKernels& kernels_;
    const char* data_ = nullptr;
    std::int64_t rows_ = 0;        // of this feed
    std::int64_t columns_;
    std::int64_t pooled_columns_;
    std::ptrdiff_t row_stride_ = 0;
    std::ptrdiff_t column_stride_ = 0;
    bool contiguous_rows_ = true;  // rows are aligned, densely packed floats
    bool last_feed_ = true;        // the run open at the end of these rows ends there
    std::int64_t offset_ = 0;      // rows of the feeds before this one
    RowObserver observer_;
    RowSummary summary_{};
    double sum_ = 0.0;
    bool dense_summary_ = false;
    // A run open at the end of the last feed: its best symbol and its rows
    // pooled so far, in carry_; its group maxima are in run_groups_.
    bool carrying_ = false;
    std::int64_t carried_symbol_ = 0;
    std::int64_t carried_rows_ = 0;
    PauseRule pause_;
    bool ends_segment_ = false;
    std::vector<float> carry_;
    std::int64_t next_row_ = 0;   // first row not yet pooled
    std::int64_t next_best_ = 0;  // best symbol of next_row_, once known
    bool next_best_known_ = false;  // then fresh_groups_ and fresh_negative_ are row next_row_'s
    bool fresh_negative_ = false;   // the row read last has an entry below 0.0
    std::vector<float> run_;        // pooled columns of the run, when not a row itself
    std::vector<float> run_groups_;
    std::vector<float> fresh_groups_;
};

}  // namespace ostrel
