// The plain version of the row kernels: one element at a time. It is the
// fallback where no vector version applies and the reference the others are
// tested against.
#include "row_kernels.h"
#include "row_kernels_scalar.h"

namespace ostrel {

namespace {

// Group j of a chunk holds its columns j, j + 16, j + 32, ...
RowSummary scan_groups(const float* row, std::size_t n, float* group_max, const float*) {
    for (std::size_t begin = 0, g = 0; begin < n; begin += kChunkColumns) {
        const std::size_t end = n - begin < kChunkColumns ? n : begin + kChunkColumns;
        const std::size_t groups = end - begin < kGroupsPerChunk ? end - begin : kGroupsPerChunk;
        for (std::size_t j = 0; j < groups; ++j) {
            float m = 0.0f;
            for (std::size_t c = begin + j; c < end; c += kGroupsPerChunk) m = m > row[c] ? m : row[c];
            group_max[g + j] = m;
        }
        g += groups;
    }
    return scalar_summary(row, n);
}

RowSummary scan_groups_sum(const float* row, std::size_t n, float* group_max, const float* next, double* sum) {
    float lanes[kGroupsPerChunk] = {};
    for (std::size_t c = 0; c < n; ++c) lanes[c % kGroupsPerChunk] += row[c];
    *sum = lane_total(lanes);
    return scan_groups(row, n, group_max, next);
}

std::size_t find_first(const float* row, std::size_t n, float value) {
    return scalar_find_first(row, 0, n, value);
}

std::size_t collect_at_least(const float* v, std::size_t n, float bound, std::uint32_t* columns,
                             float* values) {
    return scalar_collect(v, 0, n, bound, columns, values, 0);
}

float kth_largest_by_count(const float* values, std::size_t n, std::size_t k) {
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t above = 0;
        std::size_t reaching = 0;
        for (std::size_t j = 0; j < n; ++j) {
            above += values[j] > values[i];
            reaching += !(values[j] < values[i]);
        }
        if (above < k && reaching >= k) return values[i];
    }
    return values[0];
}

}  // namespace

extern const RowKernels kPlainRowKernels = {"plain",     &scan_groups,     &scan_groups_sum, &scalar_summary,
                                            &find_first, &scalar_max_into, &scalar_pool_pair,
                                            &collect_at_least, &kth_largest_by_count};

}  // namespace ostrel
