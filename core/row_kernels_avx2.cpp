// AVX2 version of the row kernels, eight floats at a time; built with -mavx2
// and run only where the processor reports AVX2.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "row_kernels_impl.h"

namespace ostrel {

namespace {

// For each mask of eight lanes, the indices of its set lanes packed to the
// front: AVX2 has no compress instruction, and a permutation by these does
// its work without a branch per lane.
struct PackedLanes {
    std::int32_t index[256][8];
    constexpr PackedLanes() : index() {
        for (int mask = 0; mask < 256; ++mask) {
            int at = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if (mask & (1 << lane)) index[mask][at++] = lane;
            }
            for (; at < 8; ++at) index[mask][at] = 0;
        }
    }
};
constexpr PackedLanes kPackedLanes{};

struct Avx2 {
    using F = __m256;
    using Bad = __m256i;
    static constexpr bool kCompresses = true;
    static constexpr std::size_t kWidth = 8;
    // Packs the lanes set in `bits` to the front and stores whole vectors.
    static void compress_store(std::uint32_t* columns, float* values, unsigned bits, std::size_t first, F v) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPackedLanes.index[bits]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns),
                            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)), index));
        _mm256_storeu_ps(values, _mm256_permutevar8x32_ps(v, index));
    }
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F splat(float v) { return _mm256_set1_ps(v); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }  // a > b ? a : b
    static F min(F a, F b) { return _mm256_min_ps(a, b); }  // a < b ? a : b
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static unsigned equal_bits(F a, F b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ)));
    }
    static unsigned above_bits(F v, F bar) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, bar, _CMP_GT_OQ)));
    }
    static unsigned not_below_bits(F v, F bound) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, bound, _CMP_NLT_UQ)));
    }
    static Bad no_bad() { return _mm256_setzero_si256(); }
    static Bad mark_bad(Bad) { return _mm256_set1_epi32(-1); }
    static Bad add_bad(Bad bad, F v) {
        const __m256i exponent = _mm256_set1_epi32(0x7F800000);
        return _mm256_or_si256(
            bad, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(v), exponent), exponent));
    }
    static bool any_bad(Bad bad) { return _mm256_movemask_epi8(bad) != 0; }
    static float reduce_max(F v) {
        float lanes[8];
        _mm256_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 8; ++i) m = lanes[i] > m ? lanes[i] : m;
        return m;
    }
    static float reduce_min(F v) {
        float lanes[8];
        _mm256_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 8; ++i) m = lanes[i] < m ? lanes[i] : m;
        return m;
    }
};

}  // namespace

extern const RowKernels kAvx2RowKernels = VectorKernels<Avx2>::table("avx2");

}  // namespace ostrel
#endif
