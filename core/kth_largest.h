// The k-th largest of a list of floats, equal values counted one by one.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The k-th largest of values[0..n), 1 <= k <= n, no NaN, by the leading bits
// of each value's order-preserving integer key: one pass counts the values per
// key bucket, and only the bucket holding the k-th largest is selected from.
// For lists of hundreds or thousands with no helpful order, such as a step's
// candidate scores. Keeps its counts and a copy of one bucket between calls.
class RadixSelector {
public:
    RadixSelector();
    float kth_largest(const float* values, std::size_t n, std::size_t k);

private:
    std::vector<std::uint32_t> counts_;  // per bucket; all zero between calls
    std::vector<float> bucket_;
};

}  // namespace ostrel
