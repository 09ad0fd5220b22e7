// SSE2 version of the row kernels: the x86 baseline, four floats at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "row_kernels_impl.h"

namespace ostrel {

namespace {

// No compress instruction here: kCompresses is false, so collect_at_least walks the passing bits
// one at a time.
struct Sse2 {
    using F = __m128;
    using Bad = __m128i;
    static constexpr bool kCompresses = false;
    static constexpr std::size_t kWidth = 4;
    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F splat(float v) { return _mm_set1_ps(v); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }  // a > b ? a : b
    static F min(F a, F b) { return _mm_min_ps(a, b); }  // a < b ? a : b
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    // Bit i of the movemask is lane i's sign bit, that is, column c + i, which find_first's ctz
    // relies on.
    static unsigned equal_bits(F a, F b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(a, b))); }
    static unsigned above_bits(F v, F bar) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(v, bar))); }
    static unsigned not_below_bits(F v, F bound) {
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpnlt_ps(v, bound)));  // !(v < bound)
    }
    static Bad no_bad() { return _mm_setzero_si128(); }
    static Bad mark_bad(Bad) { return _mm_set1_epi32(-1); }
    // A lane turns bad when all exponent bits are set, meaning infinity or NaN; OR keeps it bad
    // over later loads.
    static Bad add_bad(Bad bad, F v) {
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        return _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent));
    }
    // Takes each byte's top bit, so any all-ones lane makes the mask nonzero.
    static bool any_bad(Bad bad) { return _mm_movemask_epi8(bad) != 0; }
    // Reduces through a stored array with the same comparison as the scalar loops.
    static float reduce_max(F v) {
        float lanes[4];
        _mm_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 4; ++i) m = lanes[i] > m ? lanes[i] : m;
        return m;
    }
    static float reduce_min(F v) {
        float lanes[4];
        _mm_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 4; ++i) m = lanes[i] < m ? lanes[i] : m;
        return m;
    }
};

}  // namespace

extern const RowKernels kSse2RowKernels = VectorKernels<Sse2>::table("sse2");

}  // namespace ostrel
#endif
