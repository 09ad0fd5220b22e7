// What the spotter checks of a matrix before it trusts it as model output, in
// one pass: whether every entry is finite, the largest and smallest entry
// (each counted from 0.0, as the row kernels count them), and the row whose sum
// lies farthest from 1 (or, for probabilities made from log-probabilities, whose
// sum's logarithm lies farthest from 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "matrix_view.h"
#include "row_kernels.h"
#include "search_cancel.h"

namespace ostrel {

struct MatrixTotals {
    bool finite = true;          // no NaN or infinite entry
    float max = 0.0f;            // the largest entry, or 0.0 when every entry is smaller
    float min = 0.0f;            // the smallest entry, or 0.0 when every entry is larger
    std::int64_t worst_row = 0;  // the first row whose sum lies farthest from 1
    double worst_sum = 1.0;      // that row's sum
    double worst_distance = -1.0;

    // Counts in row r, of the summary given and the sum given.
    void add(std::int64_t r, float row_max, float row_min, bool row_finite, double sum, bool log_distance);
};


// How far a matrix may stray from probability rows and still be searched as
// it is: each entry within [0, 1 + entry], each row's sum within row_sum of 1.
// The spotter's Python layer owns the values and passes them in.
struct ProbabilityTolerance {
    double entry = 0.0;
    double row_sum = 0.0;
};

// Whether the totals show rows that are plainly probabilities: finite, no
// entry below 0 or above 1 (within the tolerance), every row summing to
// about 1.
bool plainly_probabilities(const MatrixTotals& totals, const ProbabilityTolerance& tolerance);

// A row read through its column stride: its summary as RowKernels::scan gives
// it, and its sum into *sum.
RowSummary strided_row_summary(const char* row, std::ptrdiff_t column_stride, std::int64_t columns, double* sum);

// probs must be 2-D. A matrix without rows has the totals above. With
// `log_distance`, a row's distance is |log(sum)| rather than |sum - 1|.
// Throws SearchCancelled once `cancelled`, asked now and then, says so.
MatrixTotals summarise_matrix(const MatrixView& probs, bool log_distance = false, const CancelCheck& cancelled = {});

}  // namespace ostrel
