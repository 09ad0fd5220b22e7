// Pools runs of matrix rows that share their best symbol into single frames.
//
// Frames are produced one at a time as the search asks for them, so memory stays
// at one frame whatever the number of rows. Every element is read through the
// matrix's own strides; the matrix is never copied or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix_view.h"

namespace ostrel {

// Rejects anything but a two-dimensional matrix, before any element is read.
void check_two_dimensional(const MatrixView& probs);

class FrameSelector {
public:
    // probs must be 2-D. Only the first `pooled_columns` columns of a frame are
    // pooled (the search reads no others); every column takes part in a row's
    // best symbol.
    FrameSelector(const MatrixView& probs, std::int64_t pooled_columns);

    std::int64_t rows() const { return rows_; }
    std::int64_t columns() const { return columns_; }

    // Pools the next run into `frame` (resized to the pooled columns) and sets
    // `end_row` to the first row after the run. The run still open at the last
    // row is closed by the end of the matrix. Returns false when no rows remain.
    // Throws std::domain_error on a NaN or infinite entry.
    bool next(std::vector<float>& frame, std::int64_t& end_row);

private:
    template <typename Row>
    std::int64_t best_symbol(const Row& row, std::int64_t r) const;
    template <typename Row>
    bool pool_run(std::vector<float>& frame, std::int64_t& end_row);

    const char* data_;
    std::int64_t rows_;
    std::int64_t columns_;
    std::int64_t pooled_columns_;
    std::ptrdiff_t row_stride_;
    std::ptrdiff_t column_stride_;
    bool contiguous_rows_;        // rows are aligned, densely packed floats
    std::int64_t next_row_ = 0;   // first row not yet pooled
    std::int64_t next_best_ = 0;  // best symbol of next_row_, once known
    bool next_best_known_ = false;
};

}  // namespace ostrel
