/*
 * Summarises a 2-D matrix in one pass. Each row is summarised into its max, min, finiteness and
 * double sum, using the dense row kernel when the layout allows it and a strided loop otherwise.
 * MatrixTotals::add folds each row's summary into the totals and keeps the row whose sum strays
 * farthest. plainly_probabilities then checks those totals against the tolerances. A caller-given
 * cancel check is asked about every 4M entries read.
 */
#include "matrix_totals.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "row_kernels.h"

namespace ostrel {

bool plainly_probabilities(const MatrixTotals& totals, const ProbabilityTolerance& tolerance) {
    // For a matrix with no rows, the default totals (finite, min and max 0.0, worst_sum 1.0) pass
    // for any non-negative tolerance.
    return totals.finite && totals.min >= 0.0f && static_cast<double>(totals.max) <= 1.0 + tolerance.entry &&
           std::fabs(totals.worst_sum - 1.0) <= tolerance.row_sum;
}

RowSummary strided_row_summary(const char* row, std::ptrdiff_t column_stride, std::int64_t columns, double* sum) {
    // min and max start at 0.0, so a row of all-positive entries reports a min of 0.0, as the
    // kernels do.
    RowSummary s{0.0f, 0.0f, true};
    *sum = 0.0;
    for (std::int64_t c = 0; c < columns; ++c) {
        float v;
        // Copied rather than dereferenced, since a strided entry need not be aligned for float.
        std::memcpy(&v, row + c * column_stride, sizeof v);
        s.finite = s.finite && std::isfinite(v);
        s.max = v > s.max ? v : s.max;
        s.min = v < s.min ? v : s.min;
        *sum += static_cast<double>(v);
    }
    return s;
}

void MatrixTotals::add(std::int64_t r, float row_max, float row_min, bool row_finite, double sum,
                       bool log_distance) {
    finite = finite && row_finite;
    max = row_max > max ? row_max : max;
    min = row_min < min ? row_min : min;
    // A sum of 0.5 gives |log 0.5| ≈ 0.693, or 0.5 by the linear measure.
    const double distance = log_distance ? std::fabs(std::log(sum)) : std::fabs(sum - 1.0);
    // Strict comparison keeps the first of equally distant rows. worst_distance starts at -1, so
    // the first row with a non-NaN distance is always taken, even at distance 0.
    if (distance > worst_distance) {
        worst_distance = distance;
        worst_row = r;
        worst_sum = sum;
    }
}

// Entries read between two questions to a CancelCheck: a few milliseconds.
constexpr std::int64_t kEntriesPerCancelCheck = std::int64_t{1} << 22;

MatrixTotals summarise_matrix(const MatrixView& probs, bool log_distance, const CancelCheck& cancelled) {
    const RowKernels& kernels = row_kernels();
    const std::int64_t rows = probs.shape[0];
    const std::int64_t columns = probs.shape[1];
    const std::ptrdiff_t row_stride = probs.strides[0];
    const std::ptrdiff_t column_stride = probs.strides[1];
    // The dense kernel is used only for unit float steps and float-aligned data and rows; any
    // other layout goes through strided_row_summary.
    const bool dense = column_stride == static_cast<std::ptrdiff_t>(sizeof(float)) &&
                       reinterpret_cast<std::uintptr_t>(probs.data) % alignof(float) == 0 &&
                       row_stride % static_cast<std::ptrdiff_t>(alignof(float)) == 0;
    MatrixTotals totals;
    std::vector<float> groups(group_count(static_cast<std::size_t>(columns)));  // made on the way; unused
    std::int64_t read = 0;  // entries since `cancelled` was last asked
    for (std::int64_t r = 0; r < rows; ++r) {
        // The 16 extra charge each row's call overhead. With 4 columns a row counts 20, so the
        // check is asked about every 209,716 rows.
        read += columns + 16;  // a row costs a call besides its entries
        // An empty check is never asked, and then read is never reset.
        if (read >= kEntriesPerCancelCheck && cancelled) {
            if (cancelled()) throw SearchCancelled();
            read = 0;
        }
        const char* row = probs.data + r * row_stride;
        double sum = 0.0;
        const RowSummary s =
            dense ? kernels.scan_groups_sum(reinterpret_cast<const float*>(row), static_cast<std::size_t>(columns),
                                            groups.data(), nullptr, &sum)
                  : strided_row_summary(row, column_stride, columns, &sum);
        totals.add(r, s.max, s.min, s.finite, sum, log_distance);
    }
    return totals;
}

}  // namespace ostrel
