// The loops that read every element of a matrix row or a pooled frame, in one
// version per instruction set; row_kernels() picks the widest the processor
// runs. Every version returns exactly what the plain one does: maxima and
// comparisons are exact, so vector width cannot change a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

// Columns are split into chunks of kChunkColumns; column c of a chunk belongs
// to group c % kGroupsPerChunk, so a group's maximum is one lane of a running
// vector maximum, whatever the vector width.
constexpr std::size_t kGroupsPerChunk = 16;
constexpr std::size_t kChunkColumns = 256;
constexpr std::size_t kCollectSlack = 16;

// Number of groups of an n-column frame (a short last chunk has one group per
// column up to 16).
constexpr std::size_t group_count(std::size_t n) {
    return n / kChunkColumns * kGroupsPerChunk +
           (n % kChunkColumns < kGroupsPerChunk ? n % kChunkColumns : kGroupsPerChunk);
}

struct RowSummary {
    float max;    // largest entry, starting from 0.0 (so at least 0.0)
    float min;    // smallest entry, starting from 0.0 (so at most 0.0)
    bool finite;  // no entry is NaN or infinite
};

struct RowKernels {
    const char* name;
    // The row's summary, and the maximum of each group of the row floored at
    // 0.0 into group_max[0 .. group_count(n)). When `next` is not null, the n
    // floats there (the next row) are fetched into cache meanwhile, so that
    // they arrive while the search works on this row.
    RowSummary (*scan_groups)(const float* row, std::size_t n, float* group_max, const float* next);
    // scan_groups, and the row's sum into *sum: column c is added into lane
    // c % 16 of sixteen float lanes, in column order, and the lanes are then
    // added in order in double precision, so every version gives the same sum.
    RowSummary (*scan_groups_sum)(const float* row, std::size_t n, float* group_max, const float* next,
                                  double* sum);
    // The summary alone, for columns that are not pooled.
    RowSummary (*scan)(const float* row, std::size_t n);
    // The first c with row[c] == value, or n.
    std::size_t (*find_first)(const float* row, std::size_t n, float value);
    // acc[c] = (acc[c] > v[c] ? acc[c] : v[c]).
    void (*max_into)(float* acc, const float* v, std::size_t n);
    // What max_into of a and then of b gives when acc starts at 0.0, in one
    // pass and without reading acc: out[c] = (m > b[c] ? m : b[c]) with
    // m = (0.0 > a[c] ? 0.0 : a[c]). a may be b.
    void (*pool_pair)(float* out, const float* a, const float* b, std::size_t n);
    // Stores, in ascending order, every c with !(bound > v[c]) in `columns`
    // and its v[c] in `values`; returns how many. Both must have room for
    // n + kCollectSlack entries: whole vectors are stored past the count.
    std::size_t (*collect_at_least)(const float* v, std::size_t n, float bound,
                                    std::uint32_t* columns, float* values);
    // The k-th largest of values[0..n), 1 <= k <= n, no NaN: the value with
    // fewer than k values above it and at least k at or above it. Counting
    // takes n * n comparisons but no branch on the data; for short lists.
    float (*kth_largest_by_count)(const float* values, std::size_t n, std::size_t k);
};

// The widest version this processor supports.
const RowKernels& row_kernels();

// Every version this processor supports, the plain one first.
std::vector<const RowKernels*> supported_row_kernels();

}  // namespace ostrel
