// The plain version of the row kernels: one element at a time. It is the
// fallback where no vector version applies and the reference the others are
// tested against.
#include <cstring>

#include "row_kernels.h"

namespace ostrel {

namespace {

bool is_finite(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

RowSummary scan(const float* row, std::size_t n) {
    RowSummary summary{0.0f, 0.0f, true};
    for (std::size_t c = 0; c < n; ++c) {
        const float v = row[c];
        summary.finite = summary.finite && is_finite(v);
        summary.max = v > summary.max ? v : summary.max;
        summary.min = v < summary.min ? v : summary.min;
    }
    return summary;
}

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
    return scan(row, n);
}

std::size_t find_first(const float* row, std::size_t n, float value) {
    std::size_t c = 0;
    while (c < n && !(row[c] == value)) ++c;
    return c;
}

void max_into(float* acc, const float* v, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) acc[c] = acc[c] > v[c] ? acc[c] : v[c];
}

void pool_pair(float* out, const float* a, const float* b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        const float m = 0.0f > a[c] ? 0.0f : a[c];
        out[c] = m > b[c] ? m : b[c];
    }
}

std::size_t collect_at_least(const float* v, std::size_t n, float bound, std::uint32_t* columns,
                             float* values) {
    std::size_t count = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (!(bound > v[c])) {
            columns[count] = static_cast<std::uint32_t>(c);
            values[count++] = v[c];
        }
    }
    return count;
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

extern const RowKernels kPlainRowKernels = {"plain",    &scan_groups, &scan,
                                            &find_first, &max_into,    &pool_pair,
                                            &collect_at_least, &kth_largest_by_count};

}  // namespace ostrel
