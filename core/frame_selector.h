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
#include "row_kernels.h"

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

    // Points `frame` at the pooled columns of the next run and sets `end_row`
    // to the first row after the run. The run still open at the last row is
    // closed by the end of the matrix. Returns false when no rows remain. The
    // frame stays valid until the next call: it is the matrix row itself when
    // the run is one row with no negative entry (flooring it would change
    // nothing), else storage of the selector. Throws std::domain_error on a NaN
    // or infinite entry.
    bool next(const float*& frame, std::int64_t& end_row);

    // The group maxima (row_kernels.h) of the frame last returned by next.
    const float* group_maxima() const { return run_groups_.data(); }

private:
    // Reads row r once: its best symbol, with every entry checked, and the
    // group maxima of its pooled columns into fresh_groups_.
    std::int64_t read_row(std::int64_t r);
    // The column-wise maximum of rows [begin, end), floored at 0.0, into run_.
    void pool_rows(std::int64_t begin, std::int64_t end);
    const float* dense_row(std::int64_t r) const {
        return reinterpret_cast<const float*>(data_ + r * row_stride_);
    }

    const RowKernels& kernels_;
    const char* data_;
    std::int64_t rows_;
    std::int64_t columns_;
    std::int64_t pooled_columns_;
    std::ptrdiff_t row_stride_;
    std::ptrdiff_t column_stride_;
    bool contiguous_rows_;        // rows are aligned, densely packed floats
    std::int64_t next_row_ = 0;   // first row not yet pooled
    std::int64_t next_best_ = 0;  // best symbol of next_row_, once known
    bool next_best_known_ = false;  // then fresh_groups_ and fresh_negative_ are row next_row_'s
    bool fresh_negative_ = false;   // the row read last has an entry below 0.0
    std::vector<float> run_;        // pooled columns of the run, when not a row itself
    std::vector<float> run_groups_;
    std::vector<float> fresh_groups_;
    std::vector<float> strided_row_;  // a strided row gathered, for its group maxima
};

}  // namespace ostrel
