#include "kth_largest.h"

#include <algorithm>
#include <functional>

namespace ostrel {

float kth_largest(const float* values, std::size_t n, std::size_t k, std::vector<float>& scratch) {
    if (k * 16 <= n) {
        // Few winners among many values: one pass with a min-heap of the k largest
        // seen so far; most values fail the first comparison with its top.
        scratch.assign(values, values + k);
        std::make_heap(scratch.begin(), scratch.end(), std::greater<float>());
        for (std::size_t i = k; i < n; ++i) {
            if (values[i] > scratch.front()) {
                std::pop_heap(scratch.begin(), scratch.end(), std::greater<float>());
                scratch.back() = values[i];
                std::push_heap(scratch.begin(), scratch.end(), std::greater<float>());
            }
        }
        return scratch.front();
    }
    scratch.assign(values, values + n);
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k - 1),
                     scratch.end(), std::greater<float>());
    return scratch[k - 1];
}

}  // namespace ostrel
