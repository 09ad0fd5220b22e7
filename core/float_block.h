// Four floats processed at once, through the compiler's vector extension: SSE on
// x86, NEON on ARM, plain scalar code elsewhere. Used only in the loops that
// read every element of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

typedef float FloatBlock __attribute__((vector_size(16)));
typedef std::int32_t MaskBlock __attribute__((vector_size(16)));

constexpr int kBlockWidth = 4;

inline FloatBlock load_block(const float* p) {
    FloatBlock b;
    std::memcpy(&b, p, sizeof b);  // no alignment assumed
    return b;
}

inline FloatBlock splat(float v) { return FloatBlock{v, v, v, v}; }

inline bool any_lane(MaskBlock m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// Lanes holding an infinity or a NaN (all exponent bits set).
inline MaskBlock non_finite_lanes(FloatBlock b) {
    const MaskBlock exponent = {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
    MaskBlock bits;
    std::memcpy(&bits, &b, sizeof bits);
    return (bits & exponent) == exponent;
}

// Calls visit(i) for each i in [begin, n), skipping whole blocks on which
// `may_pass` holds for no lane. visit makes the exact decision for each element,
// so a block test that is only a necessary condition is enough.
template <typename BlockTest, typename Visit>
inline void visit_passing_blocks(const float* values, std::size_t begin, std::size_t n,
                                 BlockTest may_pass, Visit visit) {
    std::size_t i = begin;
    for (; i + kBlockWidth <= n; i += kBlockWidth) {
        if (!any_lane(may_pass(load_block(values + i)))) continue;
        for (std::size_t j = i; j < i + kBlockWidth; ++j) visit(j);
    }
    for (; i < n; ++i) visit(i);
}

}  // namespace ostrel
