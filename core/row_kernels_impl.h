// The vector versions of the row kernels, written once over an instruction
// set's operations `Ops`. Each including file compiles this with its own target
// flags; everything here has internal linkage and uses no library templates, so
// no code built for a wider instruction set can stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "row_kernels.h"
#include "row_kernels_scalar.h"

namespace ostrel {
namespace {

// Each kernel runs whole vectors of W floats through Ops and hands the remaining entries to the
// scalar helpers. This way the tail is computed exactly as the plain version computes it, and
// table() gathers the kernels into one RowKernels.
template <typename Ops>
struct VectorKernels {
    using F = typename Ops::F;
    static constexpr std::size_t W = Ops::kWidth;
    // W must divide the group count: SSE2 (W = 4) keeps four accumulators per chunk, AVX-512 (W =
    // 16) one.
    static constexpr std::size_t kLaneSets = kGroupsPerChunk / W;  // vectors per 16 groups

    static RowSummary scan_groups(const float* row, std::size_t n, float* group_max,
                                  const float* next) {
        return scan_groups_with<false>(row, n, group_max, next, nullptr);
    }

    static RowSummary scan_groups_sum(const float* row, std::size_t n, float* group_max,
                                      const float* next, double* sum) {
        return scan_groups_with<true>(row, n, group_max, next, sum);
    }

    // Chunks start at multiples of 16 columns, so lane s * W + i of `total`
    // holds the columns c with c % 16 == s * W + i, as the plain version's.
    template <bool kSum>
    static RowSummary scan_groups_with(const float* row, std::size_t n, float* group_max,
                                       const float* next, double* sum) {
        const F zero = Ops::splat(0.0f);
        // Starting at 0.0 gives the same result as scalar_summary's {0, 0} start: the max returned
        // is never below 0 and the min never above it.
        F best = zero;
        F least = zero;
        F total[kLaneSets];
        for (std::size_t s = 0; s < kLaneSets; ++s) total[s] = zero;
        // Zeroed so that lanes with no leftover column add nothing to the sum.
        float tail_lanes[kGroupsPerChunk] = {};
        typename Ops::Bad bad = Ops::no_bad();
        std::size_t c = 0;
        std::size_t g = 0;
        while (c < n) {
            // Compares the remaining count rather than computing c + kChunkColumns first, so the
            // chunk end cannot overflow past n.
            const std::size_t chunk_end = n - c < kChunkColumns ? n : c + kChunkColumns;
            const std::size_t chunk_begin = c;
            F acc[kLaneSets];
            for (std::size_t s = 0; s < kLaneSets; ++s) acc[s] = zero;
            // Stops with c at the first column of a partial final group, or at chunk_end.
            for (; c + kGroupsPerChunk <= chunk_end; c += kGroupsPerChunk) {
                // 16 floats are one 64-byte cache line; hinted to the L2 cache.
                if (next != nullptr) __builtin_prefetch(next + c, 0, 2);
                for (std::size_t s = 0; s < kLaneSets; ++s) {
                    const F v = Ops::load(row + c + s * W);
                    bad = Ops::add_bad(bad, v);
                    best = Ops::max(v, best);      // v > best ? v : best
                    least = Ops::min(v, least);    // v < least ? v : least
                    // Lane i of acc[s] keeps the maximum of the chunk columns with (c -
                    // chunk_begin) % 16 == s * W + i, floored at 0 as the plain version's m =
                    // 0.0f.
                    acc[s] = Ops::max(acc[s], v);  // starts at 0.0: the floored maximum
                    // Each lane adds its columns in column order and the tail last, the same order
                    // as the plain version's lane sums.
                    if constexpr (kSum) total[s] = Ops::add(total[s], v);
                }
            }
            float lanes[kGroupsPerChunk];
            for (std::size_t s = 0; s < kLaneSets; ++s) Ops::store(lanes + s * W, acc[s]);
            // Its 0.0 start changes nothing, since best and least already include 0.
            const RowSummary tail = scalar_summary(row + c, chunk_end - c);
            for (; c < chunk_end; ++c) {
                // Relative to the chunk start, this is the group index the plain version uses:
                // group j holds chunk columns j, j + 16, ...
                float& lane = lanes[(c - chunk_begin) % kGroupsPerChunk];
                lane = lane > row[c] ? lane : row[c];
                if constexpr (kSum) tail_lanes[c % kGroupsPerChunk] = row[c];
            }
            // A non-finite tail marks every lane, since Bad is only ever tested as a whole by
            // any_bad.
            if (!tail.finite) bad = Ops::mark_bad(bad);
            best = Ops::max(Ops::splat(tail.max), best);
            least = Ops::min(Ops::splat(tail.min), least);
            // A chunk shorter than 16 columns has one group per column: with 5 columns, lanes 5 to
            // 15 (still 0.0) are dropped.
            const std::size_t groups =
                chunk_end - chunk_begin < kGroupsPerChunk ? chunk_end - chunk_begin : kGroupsPerChunk;
            for (std::size_t j = 0; j < groups; ++j) group_max[g + j] = lanes[j];
            g += groups;
        }
        if constexpr (kSum) {
            // The tail is the row's last columns, at most one of each lane.
            float lanes[kGroupsPerChunk];
            for (std::size_t s = 0; s < kLaneSets; ++s) Ops::store(lanes + s * W, total[s]);
            for (std::size_t l = 0; l < kGroupsPerChunk; ++l) lanes[l] += tail_lanes[l];
            *sum = lane_total(lanes);
        }
        return RowSummary{Ops::reduce_max(best), Ops::reduce_min(least), !Ops::any_bad(bad)};
    }

    static RowSummary scan(const float* row, std::size_t n) {
        F best = Ops::splat(0.0f);
        F least = best;
        typename Ops::Bad bad = Ops::no_bad();
        std::size_t c = 0;
        for (; c + W <= n; c += W) {
            const F v = Ops::load(row + c);
            bad = Ops::add_bad(bad, v);
            best = Ops::max(v, best);
            least = Ops::min(v, least);
        }
        const RowSummary tail = scalar_summary(row + c, n - c);
        if (!tail.finite) bad = Ops::mark_bad(bad);
        best = Ops::max(Ops::splat(tail.max), best);
        least = Ops::min(Ops::splat(tail.min), least);
        return RowSummary{Ops::reduce_max(best), Ops::reduce_min(least), !Ops::any_bad(bad)};
    }

    // Ordered equality: a NaN never matches. The lowest set bit is the first matching column; for
    // example, W = 4, bits 0b0100 at c = 8 gives 10. With no match, the result is n.
    static std::size_t find_first(const float* row, std::size_t n, float value) {
        const F target = Ops::splat(value);
        std::size_t c = 0;
        for (; c + W <= n; c += W) {
            const unsigned bits = Ops::equal_bits(Ops::load(row + c), target);
            if (bits != 0) return c + static_cast<std::size_t>(__builtin_ctz(bits));
        }
        return scalar_find_first(row, c, n, value);
    }

    static void max_into(float* acc, const float* v, std::size_t n) {
        std::size_t c = 0;
        for (; c + W <= n; c += W) {
            Ops::store(acc + c, Ops::max(Ops::load(acc + c), Ops::load(v + c)));
        }
        scalar_max_into(acc + c, v + c, n - c);
    }

    static void pool_pair(float* out, const float* a, const float* b, std::size_t n) {
        const F zero = Ops::splat(0.0f);
        std::size_t c = 0;
        for (; c + W <= n; c += W) {
            Ops::store(out + c, Ops::max(Ops::max(zero, Ops::load(a + c)), Ops::load(b + c)));
        }
        scalar_pool_pair(out + c, a + c, b + c, n - c);
    }

    // count never exceeds c, and c + W <= n, so a whole-vector compress store stays within the
    // first n entries of columns and values.
    static std::size_t collect_at_least(const float* v, std::size_t n, float bound,
                                        std::uint32_t* columns, float* values) {
        const F bar = Ops::splat(bound);
        std::size_t count = 0;
        std::size_t c = 0;
        for (; c + W <= n; c += W) {
            const F x = Ops::load(v + c);
            const unsigned bits = Ops::not_below_bits(x, bar);
            if constexpr (Ops::kCompresses) {
                // No branch per column: the passing lanes are packed and stored.
                Ops::compress_store(columns + count, values + count, bits, c, x);
                count += static_cast<std::size_t>(__builtin_popcount(bits));
            } else {
                // Clears the lowest set bit each turn, so columns are appended in ascending order.
                for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
                    const std::size_t k = c + static_cast<std::size_t>(__builtin_ctz(rest));
                    columns[count] = static_cast<std::uint32_t>(k);
                    values[count++] = v[k];
                }
            }
        }
        return scalar_collect(v, c, n, bound, columns, values, count);
    }

    // x is the k-th largest when fewer than k values exceed it and at least k reach it. Example:
    // {5, 3, 5, 1} with k = 3: x = 5 has reaching 2, so it fails; x = 3 has above 2 and reaching
    // 3, so 3 is returned. This takes n * n comparisons.
    static float kth_largest_by_count(const float* values, std::size_t n, std::size_t k) {
        for (std::size_t i = 0; i < n; ++i) {
            const float x = values[i];
            const F bar = Ops::splat(x);
            std::size_t above = 0;
            std::size_t reaching = 0;
            std::size_t j = 0;
            for (; j + W <= n; j += W) {
                const F v = Ops::load(values + j);
                above += static_cast<std::size_t>(__builtin_popcount(Ops::above_bits(v, bar)));
                reaching += static_cast<std::size_t>(__builtin_popcount(Ops::not_below_bits(v, bar)));
            }
            for (; j < n; ++j) {
                above += values[j] > x;
                reaching += !(values[j] < x);
            }
            if (above < k && reaching >= k) return x;
        }
        return values[0];  // not reached for 1 <= k <= n without NaN
    }

    // The pointer order must match RowKernels' fields, as in the plain version's table.
    static constexpr RowKernels table(const char* name) {
        return RowKernels{name,       &scan_groups, &scan_groups_sum, &scan,
                          &find_first, &max_into,    &pool_pair,
                          &collect_at_least, &kth_largest_by_count};
    }
};

}  // namespace
}  // namespace ostrel
