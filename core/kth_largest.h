// The k-th largest of a list of floats, equal values counted one by one.
#pragma once

#include <cstddef>
#include <vector>

namespace ostrel {

// Requires 1 <= k <= n and no NaN among values[0..n). `scratch` is working
// storage kept by the caller so that repeated calls do not allocate.
float kth_largest(const float* values, std::size_t n, std::size_t k, std::vector<float>& scratch);

}  // namespace ostrel
