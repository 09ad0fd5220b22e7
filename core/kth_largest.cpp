#include "kth_largest.h"

#include "float_block.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ostrel {

namespace {

// The k-th element in `Before` order: a heap of the k first elements seen so
// far, whose top is replaced whenever a value comes before it. Most values fail
// that first comparison, so this is one cheap pass when k is small.
// `before` orders single floats and compares blocks lane by lane, as the
// transparent std::greater<> and std::less<> do.
template <typename Before>
float kth_by_heap(const float* values, std::size_t n, std::size_t k, std::vector<float>& heap,
                  Before before) {
    heap.assign(values, values + k);
    std::make_heap(heap.begin(), heap.end(), before);
    auto offer = [&heap, before](float v) {
        if (before(v, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = v;
            std::push_heap(heap.begin(), heap.end(), before);
        }
    };
    // Blocks are first tested together, in vector code: in a peaky frame almost
    // no block holds a value that enters the heap.
    visit_passing_blocks(
        values, k, n, [&heap, before](FloatBlock b) { return before(b, splat(heap.front())); },
        [&offer, values](std::size_t j) { offer(values[j]); });
    return heap.front();
}

// The k-th largest when n is large beside k: only the values reaching the
// block bound can be it, and they are typically a small multiple of k.
float kth_by_block_bound(const float* values, std::size_t n, std::size_t k,
                         std::vector<float>& scratch) {
    const float bound = block_bound(values, n, k);
    // Only values above the bound are kept: many values equal to it (a row's
    // flat tail) would otherwise all be. Fewer than k above it make the bound
    // itself the answer, since at least k values reach it.
    scratch.resize(n);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        scratch[count] = values[i];  // kept only when above the bound; no branch
        count += values[i] > bound;
    }
    return count >= k ? kth_largest_small(scratch.data(), count, k) : bound;
}

// Leading key bits that pick a bucket: 4,096 buckets split the scores of one
// binary order of magnitude into 8 and leave a bucket of a few dozen values.
constexpr int kBucketBits = 12;
constexpr int kBucketShift = 32 - kBucketBits;

// A key that orders as the float does: negative values have every bit flipped,
// the others their sign bit set. (-0.0 comes just below 0.0, which it equals;
// the value selected is then one equal to the k-th largest.)
inline std::uint32_t order_key(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

inline std::uint32_t bucket_of(float v) { return order_key(v) >> kBucketShift; }

}  // namespace

RadixSelector::RadixSelector() : counts_(std::size_t{1} << kBucketBits, 0) {}

float RadixSelector::kth_largest(const float* values, std::size_t n, std::size_t k) {
    std::uint32_t low = ~0u;
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t b = bucket_of(values[i]);
        ++counts_[b];
        low = b < low ? b : low;
        high = b > high ? b : high;
    }
    // From the highest bucket down, the first whose values bring the count to
    // k holds the k-th largest.
    std::size_t above = 0;
    std::uint32_t bucket = high;
    while (above + counts_[bucket] < k) above += counts_[bucket--];
    std::memset(counts_.data() + low, 0, sizeof(std::uint32_t) * (high - low + 1));
    bucket_.resize(n);
    std::size_t in_bucket = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bucket_[in_bucket] = values[i];  // kept only when in the bucket; no branch
        in_bucket += bucket_of(values[i]) == bucket;
    }
    return kth_largest_small(bucket_.data(), in_bucket, k - above);
}

float block_bound(const float* values, std::size_t n, std::size_t k) {
    const std::size_t block = n / k;
    float bound = 0.0f;
    for (std::size_t b = 0; b < k; ++b) {
        const float* v = values + b * block;
        const std::size_t len = b + 1 == k ? n - b * block : block;
        float m = v[0];
        for (std::size_t i = 1; i < len; ++i) m = v[i] > m ? v[i] : m;
        bound = b == 0 || bound > m ? m : bound;
    }
    return bound;
}

float kth_largest_small(float* values, std::size_t n, std::size_t k) {
    std::nth_element(values, values + static_cast<std::ptrdiff_t>(k - 1), values + n,
                     std::greater<float>());
    return values[k - 1];
}

float kth_largest(const float* values, std::size_t n, std::size_t k, std::vector<float>& scratch) {
    // The k-th largest is also the (n - k + 1)-th smallest; keep the smaller heap.
    const std::size_t from_bottom = n - k + 1;
    if (k * 8 <= n && k >= 8) return kth_by_block_bound(values, n, k, scratch);
    if (k * 4 <= n) return kth_by_heap(values, n, k, scratch, std::greater<>());
    if (from_bottom * 4 <= n) return kth_by_heap(values, n, from_bottom, scratch, std::less<>());
    scratch.assign(values, values + n);
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k - 1),
                     scratch.end(), std::greater<float>());
    return scratch[k - 1];
}

}  // namespace ostrel
