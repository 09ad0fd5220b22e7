// The k-th largest of a list of floats, equal values counted one by one.
#pragma once

#include <cstddef>
#include <vector>

namespace ostrel {

// Requires 1 <= k <= n and no NaN among values[0..n). `scratch` is working
// storage kept by the caller so that repeated calls do not allocate.
float kth_largest(const float* values, std::size_t n, std::size_t k, std::vector<float>& scratch);

// A lower bound of the k-th largest of values[0..n), 1 <= k <= n, no NaN: the
// smallest maximum of k consecutive blocks, each of which holds a value at
// least that large.
float block_bound(const float* values, std::size_t n, std::size_t k);

// The k-th largest, reordering values[0..n) in place; for short lists.
float kth_largest_small(float* values, std::size_t n, std::size_t k);

}  // namespace ostrel
