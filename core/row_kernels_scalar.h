// The row kernels one element at a time: the plain version is made of these,
// and every vector version finishes the entries after its last whole vector
// with them, so a tail is computed exactly as the plain version computes it.
// Everything here has internal linkage: each including file compiles its own
// copy with its own target flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "row_kernels.h"

namespace ostrel {
namespace {

// Finiteness by the exponent bits.
inline bool finite_bits(float v) {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// RowKernels::scan.
inline RowSummary scalar_summary(const float* row, std::size_t n) {
    RowSummary s{0.0f, 0.0f, true};
    for (std::size_t c = 0; c < n; ++c) {
        const float v = row[c];
        s.finite = s.finite && finite_bits(v);
        s.max = v > s.max ? v : s.max;
        s.min = v < s.min ? v : s.min;
    }
    return s;
}

// The lanes of RowKernels::scan_groups_sum, added up in order.
inline double lane_total(const float* lanes) {
    double sum = 0.0;
    for (std::size_t l = 0; l < kGroupsPerChunk; ++l) sum += static_cast<double>(lanes[l]);
    return sum;
}

// RowKernels::find_first over columns c .. n - 1.
inline std::size_t scalar_find_first(const float* row, std::size_t c, std::size_t n, float value) {
    while (c < n && !(row[c] == value)) ++c;
    return c;
}

// RowKernels::max_into.
inline void scalar_max_into(float* acc, const float* v, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) acc[c] = acc[c] > v[c] ? acc[c] : v[c];
}

// RowKernels::pool_pair.
inline void scalar_pool_pair(float* out, const float* a, const float* b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        const float m = 0.0f > a[c] ? 0.0f : a[c];
        out[c] = m > b[c] ? m : b[c];
    }
}

// RowKernels::collect_at_least over columns c .. n - 1, appending after the
// `count` entries already stored; returns the new count.
inline std::size_t scalar_collect(const float* v, std::size_t c, std::size_t n, float bound,
                                  std::uint32_t* columns, float* values, std::size_t count) {
    for (; c < n; ++c) {
        if (!(bound > v[c])) {
            columns[count] = static_cast<std::uint32_t>(c);
            values[count++] = v[c];
        }
    }
    return count;
}

}  // namespace
}  // namespace ostrel
